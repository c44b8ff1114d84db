#pragma once

#include <string_view>

namespace kuvo::platform {

// One line of the host's diagnostics, written as "kuvo: <message>\n" to the system debugger
// output on Windows and to standard error on Linux.
void writeDebugLine(std::string_view message);

}  // namespace kuvo::platform
