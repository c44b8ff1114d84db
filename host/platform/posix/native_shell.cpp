#include "platform/native_shell.h"

namespace kuvo::platform {

// The Linux tray is the toolkit's; restore requests arrive on the single-instance socket.
std::unique_ptr<NativeShell> createNativeShell(ShellEvents& /*events*/,
                                               const NativeShellOptions& /*options*/) {
  return nullptr;
}

void runMessageLoop() {}

}  // namespace kuvo::platform
