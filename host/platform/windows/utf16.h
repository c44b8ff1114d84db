#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kuvo::platform {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
[[nodiscard]] std::wstring utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; nullopt when the text is not valid UTF-16 (a lone surrogate).
[[nodiscard]] std::optional<std::string> utf16ToUtf8(std::wstring_view text);

}  // namespace kuvo::platform
