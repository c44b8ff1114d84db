#include "platform/core_stop.h"

#include <signal.h>

#include <cerrno>

#include "platform/posix/core_process_native.h"

namespace kuvo::platform {

ErrorCode requestCoreStop(CoreProcess& core, const std::filesystem::path& /*rootDir*/) {
  // The core shuts down cleanly on SIGINT; the whole group hears it, as the whole console
  // does on Windows.
  if (kill(-core.native().pid, SIGINT) != 0) return static_cast<ErrorCode>(errno);
  return 0;
}

}  // namespace kuvo::platform
