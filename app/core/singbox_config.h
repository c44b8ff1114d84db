#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/json.h"
#include "data/models.h"

namespace kuvo {

// The complete configuration of the sing-box core for one start attempt: a TUN adapter that
// captures the machine's traffic, domestic and service traffic sent direct, everything else
// through the selected node, and the loopback controller used to see that the core is ready.
class SingboxConfig {
 public:
  // Pure: reads no files and keeps no state. The result shares nothing with `node`, and its
  // member order is part of the contract (the caller sends `dump()` unchanged).
  // Throws ApiFailure "runtime_settings_invalid" for a port outside 1..65535 or an empty secret.
  // The rule sets' folder of the installation at `root`: the client and the Linux helper
  // service must join it the same way, since the helper compares configurations byte for byte.
  [[nodiscard]] static std::string rulesDirectory(std::string_view root);

  [[nodiscard]] static Json build(std::int64_t controllerPort, const std::string& controllerSecret,
                                  const ProxyNode& node, std::string_view rulesDirectory);
};

}  // namespace kuvo
