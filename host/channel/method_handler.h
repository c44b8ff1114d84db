#pragma once

#include "channel/method_call.h"
#include "channel/method_reply.h"

namespace kuvo::channel {

// The host side of one channel. A call is handled to its end, reply included, on the thread
// that delivers it; the UI side's awaitable channel makes the reply arrive asynchronously.
class MethodHandler {
 public:
  virtual ~MethodHandler() = default;

  // Exactly one reply per call; a method the channel does not know gets notImplemented().
  [[nodiscard]] virtual MethodReply handle(const MethodCall& call) = 0;
};

}  // namespace kuvo::channel
