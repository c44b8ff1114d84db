#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kuvo::startup {

// A handle number given to the stop agent on its command line: ASCII digits only (no sign, no
// space, at least one), within 64 bits, and not 0.
[[nodiscard]] std::optional<std::uint64_t> parseHandleNumber(std::string_view text);

}  // namespace kuvo::startup
