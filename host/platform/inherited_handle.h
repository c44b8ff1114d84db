#pragma once

#include <cstdint>

namespace kuvo::platform {

// Whether `value` names a handle of this process that a child would inherit: on Windows a valid
// handle with HANDLE_FLAG_INHERIT, on Linux an open descriptor without FD_CLOEXEC.
[[nodiscard]] bool isInheritedHandle(std::uint64_t value);

}  // namespace kuvo::platform
