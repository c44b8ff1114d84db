#pragma once

#include <cstdint>
#include <string>

#include "channel/channel_value.h"

namespace kuvo::channel {

// The success value of coreState and startCore. All five keys are always sent.
struct CoreStateMap {
  // The host owns a core process that has not been seen to exit.
  bool running = false;
  // Of the last core that exited; 0 while one runs and before any exited.
  std::uint32_t exitCode = 0;
  // Classified from the core's own output, or "".
  std::string errorSummary;
  // "controller_port_in_use" or "".
  std::string errorCode;
  // Set while the last clean-up of the core's temporary configuration failed.
  std::string cleanupWarning;

  // running, exitCode (a 64-bit integer, never negative), errorSummary, errorCode,
  // cleanupWarning — in this order.
  [[nodiscard]] ChannelValue toChannelValue() const;
};

}  // namespace kuvo::channel
