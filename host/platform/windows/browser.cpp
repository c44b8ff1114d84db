/*
 * Hands a URL to the shell's "open" action, which starts whatever is registered for it. Either
 * step can fail: the conversion reports the system's last error, the launch ShellExecuteW's own
 * result, 32 or less.
 */
#include "platform/browser.h"

#include <string>

#include <windows.h>

#include <shellapi.h>

namespace kuvo::platform {
namespace {

// Results of ShellExecuteW above this value mean success; the others are error codes.
constexpr INT_PTR kLastShellError = 32;

[[nodiscard]] bool toUtf16(const std::string& text, std::wstring& wide) {
  wide.clear();
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
  if (text.empty()) return true;
  // Measures only; "é" is two bytes in but one wchar_t out.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length == 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), wide.data(), length) == length;
}

}  // namespace

BrowserOpenResult openInBrowser(const std::string& url) {
  std::wstring wideUrl;
  if (!toUtf16(url, wideUrl)) {
    return {.ok = false, .error = static_cast<ErrorCode>(GetLastError())};
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wideUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > kLastShellError) return {.ok = true};
  return {.ok = false, .error = static_cast<ErrorCode>(result)};
}

}  // namespace kuvo::platform
