#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/core_process.h"

namespace kuvo::platform {

// What exitCode() reports for a core that someone else reaped: its code went with it, and 0
// would pass for a clean stop. No exit status or signal number comes near this value.
inline constexpr std::uint32_t kExitCodeLost = 0xFFFF'FFFF;

// Puts SIGCHLD back to its default when it is ignored (or set not to leave zombies), which
// makes the kernel reap every child at once and lose its exit code. A launcher may leave it so:
// an ignored signal stays ignored across execve. A handler someone installed is kept.
void disableAutomaticReaping();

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
  // Someone else reaped the core: its code is lost and its group id may be another's by now.
  bool reapedElsewhere = false;
};

}  // namespace kuvo::platform
