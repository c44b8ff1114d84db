/*
 * Gives a process that runs under a debugger and has no parent console to attach to its own
 * console, then points stdout and stderr at it.
 */
#include "platform/debug_console.h"

#include <windows.h>

#include <cstdio>

namespace kuvo::platform {

void openDebugConsole(const std::function<void()>& streamsMoved) {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  FILE* stream = nullptr;
  (void)freopen_s(&stream, "CONOUT$", "w", stdout);
  (void)freopen_s(&stream, "CONOUT$", "w", stderr);
  if (streamsMoved) streamsMoved();
}

}  // namespace kuvo::platform
