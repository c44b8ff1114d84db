/*
 * Splits the process's own UTF-16 command line and returns it as UTF-8, ignoring the argc and argv
 * passed in.
 */
#include "platform/command_line.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string_view>

#include "platform/windows/utf16.h"

namespace kuvo::platform {

namespace {
constexpr std::size_t kMaxArgumentChars = 32'767;
}  // namespace

std::optional<std::vector<std::string>> commandLineArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (split == nullptr) return std::nullopt;
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::wstring_view argument(split[i]);
    // An argument that cannot be converted becomes an empty string, so the ones after it keep
    // their positions.
    arguments.push_back(utf16ToUtf8(argument.substr(0, kMaxArgumentChars)).value_or(""));
  }
  LocalFree(split);
  return arguments;
}

}  // namespace kuvo::platform
