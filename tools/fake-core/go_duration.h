#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kuvo::fake_core {

// Checks a duration text as the core reads one ("300ms", "1h30m", "1.5s", "7d"): nullopt when
// valid, else the core's message ("time: invalid duration \"x\"").
[[nodiscard]] std::optional<std::string> goDurationError(std::string_view text);

}  // namespace kuvo::fake_core
