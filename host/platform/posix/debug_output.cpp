/*
 * Writes one prefixed line to stderr, built whole first so that a single fwrite carries it.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <string>

namespace kuvo::platform {

void writeDebugLine(std::string_view message) {
  std::string line = "kuvo: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kuvo::platform
