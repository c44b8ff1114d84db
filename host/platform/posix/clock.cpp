#include "platform/clock.h"

#include <time.h>

namespace kuvo::platform {

std::int64_t monotonicMillis() {
  // CLOCK_BOOTTIME keeps counting while suspended, as the Windows tick count does, so a
  // deadline taken on it cannot outlive a sleep.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace kuvo::platform
