#include "platform/debug_console.h"

namespace kuvo::platform {

// A Linux program keeps the terminal it was started from.
void openDebugConsole(const std::function<void()>& /*streamsMoved*/) {}

}  // namespace kuvo::platform
