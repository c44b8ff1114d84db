// Prints the file named by its argument, found beside this program the way the client finds its
// licence notices and font: the executable's folder, then a std::filesystem path below it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/executable.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const kuvo::platform::PathResult folder = kuvo::platform::executableDirectory();
  if (folder.error != 0) {
    std::puts("no folder");
    return 1;
  }
  std::ifstream file(folder.path / argv[1], std::ios::binary);
  if (!file) {
    std::puts("cannot open");
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::fputs(text.c_str(), stdout);
  return 0;
}
