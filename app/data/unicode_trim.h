#pragma once

#include <string_view>

namespace kuvo {

// Strips white space from both ends of UTF-8 text, in the sense UI toolkits give "trim":
// ASCII white space, NEL, NBSP, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF. The one trim of the project.
[[nodiscard]] std::string_view trimUnicodeWhitespace(std::string_view text);

}  // namespace kuvo
