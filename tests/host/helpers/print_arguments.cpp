// Prints the arguments that the start-up sees, one per line as hexadecimal UTF-8 ("-" for an
// empty one), so that a test can compare them byte for byte.
#include <cstdio>

#include "platform/command_line.h"

int main(int argc, char** argv) {
  const auto arguments = kuvo::platform::commandLineArguments(argc, argv);
  if (!arguments) {
    std::puts("cannot split");
    return 1;
  }
  for (const std::string& argument : *arguments) {
    if (argument.empty()) std::fputs("-", stdout);
    for (const char c : argument)
      std::printf("%02x", static_cast<unsigned char>(c));
    std::fputc('\n', stdout);
  }
  return 0;
}
