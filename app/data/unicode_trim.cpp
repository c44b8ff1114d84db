#include "unicode_trim.h"

#include <cstdint>

namespace kuvo {
namespace {

bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Length of the white-space code point that starts at `pos`, or 0.
std::size_t whitespaceAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return isWhitespace(lead) ? 1 : 0;
  // Every white-space code point above ASCII takes two or three bytes.
  if ((lead & 0xE0) == 0xC0 && left >= 2 && (byte(1) & 0xC0) == 0x80) {
    const char32_t c = (char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F);
    return c >= 0x80 && isWhitespace(c) ? 2 : 0;
  }
  if ((lead & 0xF0) == 0xE0 && left >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80) {
    const char32_t c =
        (char32_t{lead} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    return c >= 0x800 && isWhitespace(c) ? 3 : 0;
  }
  return 0;
}

bool isContinuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view trimUnicodeWhitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = whitespaceAt(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point, at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && isContinuation(text[start]))
      --start;
    const std::size_t length = whitespaceAt(text, start);
    if (length == 0 || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kuvo
