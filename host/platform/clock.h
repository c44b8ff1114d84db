#pragma once

#include <cstdint>

namespace kuvo::platform {

// Milliseconds since the system started, including time spent suspended; never decreases.
[[nodiscard]] std::int64_t monotonicMillis();

}  // namespace kuvo::platform
