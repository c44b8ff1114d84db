/*
 * Sends one message to the debugger's output, prefixed with "kuvo: " and ended by a newline.
 */
#include "platform/debug_output.h"

#include <windows.h>

#include <string>

namespace kuvo::platform {

void writeDebugLine(std::string_view message) {
  const std::string line = "kuvo: " + std::string(message) + "\n";
  OutputDebugStringA(line.c_str());
}

}  // namespace kuvo::platform
