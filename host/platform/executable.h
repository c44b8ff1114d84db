#pragma once

#include "platform/error_code.h"

namespace kuvo::platform {

// The directory holding the running executable, without a trailing separator.
[[nodiscard]] PathResult executableDirectory();

}  // namespace kuvo::platform
