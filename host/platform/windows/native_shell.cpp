/*
 * Creates the native window behind the shell interface and pumps the calling thread's messages
 * until WM_QUIT (0) or a failure (-1) ends the loop.
 */
#include "platform/native_shell.h"

#include <windows.h>

#include "platform/windows/native_window.h"

namespace kuvo::platform {

std::unique_ptr<NativeShell> createNativeShell(ShellEvents& events,
                                               const NativeShellOptions& options) {
  return NativeWindow::create(events, options);
}

void runMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace kuvo::platform
