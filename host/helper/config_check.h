#pragma once

#include <cstdint>
#include <string_view>

namespace kuvo::helper {

// Whether `config` is exactly what the client's own builder makes of its parts: the first
// outbound (which must pass the subscription's rules for a standalone line once more), the
// controller port and secret, and this installation's rule-set folder. Anything else — another
// inbound, a file the core would read or run, a second outbound — is refused, so a caller can
// only ever have the core run as the client would run it.
[[nodiscard]] bool isOwnConfiguration(std::string_view config, std::int64_t controllerPort,
                                      std::string_view rulesDirectory);

}  // namespace kuvo::helper
