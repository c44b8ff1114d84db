/*
 * Copies the argument vector into owned strings, or returns nullopt.
 */
#include "platform/command_line.h"

namespace kuvo::platform {

std::optional<std::vector<std::string>> commandLineArguments(int argc, char** argv) {
  // A null argv passes when argc is 0 and gives an empty vector.
  if (argc < 0 || (argc > 0 && argv == nullptr)) return std::nullopt;
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kuvo::platform
