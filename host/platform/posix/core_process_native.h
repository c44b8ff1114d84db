#pragma once

#include <signal.h>
#include <sys/types.h>

#include "platform/core_process.h"

namespace kuvo::platform {

struct CoreProcess::Native {
  // The core's process id, which is also its process group's id.
  pid_t pid = -1;
  // The read end of the output pipe, non-blocking.
  int output = -1;
  // The core's ending as seen by waitid; the zombie is reaped only when the object goes away,
  // so the group id cannot be reused by another process while we may still signal it.
  bool ended = false;
  siginfo_t ending{};
  bool killedByUs = false;
};

}  // namespace kuvo::platform
