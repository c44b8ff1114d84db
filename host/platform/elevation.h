#pragma once

namespace kuvo::platform {

// Whether the host may start a core that creates the TUN adapter: an elevated token on
// Windows; on Linux effective uid 0 or CAP_NET_ADMIN in the effective set.
[[nodiscard]] bool isElevated();

}  // namespace kuvo::platform
