// Says whether SIGCHLD is ignored when main begins, in a program that holds the core launcher as
// the host does, then waits to be killed: kuvo_child_signal_at_start
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/core_process.h"

int main() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return 1;
  std::puts(current.sa_handler == SIG_IGN ? "SIGCHLD ignored" : "SIGCHLD not ignored");
  std::fflush(stdout);
  // Links the launcher in, and with it what it sets up before main, as in the host.
  if (kuvo::platform::coreProgramName().empty()) return 1;
  for (;;)
    pause();
}
