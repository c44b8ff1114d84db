#pragma once

#include <memory>
#include <string_view>

#include "platform/named_lock.h"

namespace kuvo::test {

// Where a program standing in for the running instance hears restore requests: on Linux the
// single-instance lock's own socket; on Windows a hidden top-level window of class
// "<name>.MainWindow", which needs a display (Wine without one makes no windows). It answers
// them as a window that comes back, or leaves them unanswered as an instance that is exiting.
// The window also hears the exit request that an installer sends a running client, and ignores
// it, as a client that will not exit.
class RestoreReceiver {
 public:
  virtual ~RestoreReceiver() = default;
  // How many restore requests arrived since the last call.
  [[nodiscard]] virtual int takeRequests() = 0;
  // How many exit requests arrived since the last call; only a window hears them.
  [[nodiscard]] virtual int takeExitRequests() { return 0; }
};

// nullptr when this system cannot listen here.
[[nodiscard]] std::unique_ptr<RestoreReceiver> openRestoreReceiver(
    const platform::NamedLock& instanceLock, std::string_view instanceName, bool answer = true);

}  // namespace kuvo::test
