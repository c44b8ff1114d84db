/*
 * Converts text between UTF-8 and UTF-16 through the Windows API, asking first for the length and
 * then filling a string of that size.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

#include <limits>

namespace kuvo::platform {

// Malformed bytes do not fail, as no strict flag is passed; empty, oversized and unconvertible
// input all return an empty string.
std::wstring utf8ToUtf16(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
  return result;
}

// Strict, unlike the other direction: an unpaired surrogate gives nullopt. Empty input is answered
// first because the API treats a length of 0 as an error.
std::optional<std::string> utf16ToUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr,
                                         0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, result.data(), length,
                      nullptr, nullptr);
  return result;
}

}  // namespace kuvo::platform
