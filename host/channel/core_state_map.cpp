/*
 * Builds the core state reply, keys in field order.
 */
#include "channel/core_state_map.h"

namespace kuvo::channel {

ChannelValue CoreStateMap::toChannelValue() const {
  // exitCode goes out as 64-bit: 4294967295 would not fit int32.
  return ChannelMap{
      {"running", running},
      {"exitCode", ChannelValue::int64(exitCode)},
      {"errorSummary", errorSummary},
      {"errorCode", errorCode},
      {"cleanupWarning", cleanupWarning},
  };
}

}  // namespace kuvo::channel
