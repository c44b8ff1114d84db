/*
 * Checks that a number names an open descriptor without close-on-exec.
 */
#include "platform/inherited_handle.h"

#include <fcntl.h>

#include <limits>

namespace kuvo::platform {

bool isInheritedHandle(std::uint64_t value) {
  // Must precede the cast, which would turn 2^32 into descriptor 0.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  const int flags = ::fcntl(static_cast<int>(value), F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace kuvo::platform
