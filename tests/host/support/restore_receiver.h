#pragma once

#include <memory>
#include <string_view>

#include "platform/named_lock.h"

namespace kuvo::test {

// Where a program standing in for the running instance hears restore requests: on Linux the
// single-instance lock's own socket; on Windows a hidden top-level window of class
// "<name>.MainWindow", which needs a display (Wine without one makes no windows). It answers
// them as a window that comes back, or leaves them unanswered as an instance that is exiting.
class RestoreReceiver {
 public:
  virtual ~RestoreReceiver() = default;
  // How many restore requests arrived since the last call.
  [[nodiscard]] virtual int takeRequests() = 0;
};

// nullptr when this system cannot listen here.
[[nodiscard]] std::unique_ptr<RestoreReceiver> openRestoreReceiver(
    const platform::NamedLock& instanceLock, std::string_view instanceName, bool answer = true);

}  // namespace kuvo::test
