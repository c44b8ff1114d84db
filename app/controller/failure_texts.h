#pragma once

#include <string>
#include <string_view>

#include "controller/host_channel.h"
#include "data/api_failure.h"

// The texts the pages show for failures. Nothing of a request or a reply gets into them.
namespace kuvo {

// The one core version the client runs: the readiness probe asks for exactly this one.
inline constexpr std::string_view kCoreVersion = "1.14.3";

// The failure's message, after its request name when known, and for transport failures the
// stage and the whole seconds it took.
[[nodiscard]] std::string failureText(const ApiFailure& failure);

// The controller's own text for a host error code; the host's message is never shown.
[[nodiscard]] std::string nativeMessage(const HostError& error);

}  // namespace kuvo
