#pragma once

#include <string_view>

#include "platform/named_lock.h"

namespace kuvo::platform {

// Asks the instance holding the single-instance lock `instanceName` to show its main window.
// Windows posts the registered message "<instanceName>.RestoreMainWindow" to the top-level
// window of class "<instanceName>.MainWindow"; Linux connects to the lock's socket and sends a
// byte. False when nobody could be asked.
[[nodiscard]] bool requestRestore(std::string_view instanceName);

enum class RestoreRequest {
  kNone,     // nothing is waiting
  kRestore,  // a process of this user asked
  kRefused,  // a process of another user asked; ignore it
};

// Takes one waiting restore request from the held single-instance lock. On Linux the lock's
// socket is non-blocking, so call this when it becomes readable, until kNone. Windows delivers
// the request to the main window as its registered message instead, so there it is always kNone.
[[nodiscard]] RestoreRequest acceptRestoreRequest(const NamedLock& instanceLock);

}  // namespace kuvo::platform
