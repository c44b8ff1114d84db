#pragma once

#include <string>

#include "channel/channel_value.h"

namespace kuvo::channel {

// One call from the UI module; the method name is compared exactly, case included.
struct MethodCall {
  std::string method;
  ChannelValue argument;
};

}  // namespace kuvo::channel
