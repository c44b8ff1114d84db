#pragma once

#include <functional>

namespace kuvo::platform {

// A GUI program has no console: it takes its parent's console when there is one, and opens a
// console of its own only while a debugger watches, so that its output can be seen. Then
// standard output and standard error go there and `streamsMoved` runs. Nothing on Linux.
void openDebugConsole(const std::function<void()>& streamsMoved);

}  // namespace kuvo::platform
