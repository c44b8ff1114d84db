#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kuvo::platform {

// The process's arguments in UTF-8, the program first; nullopt when they cannot be split.
// Windows splits the UTF-16 command line itself (argv is in the ANSI code page there), keeps at
// most 32,767 characters of each argument and turns one that fails to convert into "".
[[nodiscard]] std::optional<std::vector<std::string>> commandLineArguments(int argc, char** argv);

}  // namespace kuvo::platform
