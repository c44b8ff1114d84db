/*
 * Reads milliseconds since system start, which wall clock changes don't affect.
 */
#include "platform/clock.h"

#include <windows.h>

namespace kuvo::platform {

std::int64_t monotonicMillis() {
  return static_cast<std::int64_t>(GetTickCount64());
}

}  // namespace kuvo::platform
