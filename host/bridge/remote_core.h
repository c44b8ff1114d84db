#pragma once

#include "channel/method_handler.h"

namespace kuvo::bridge {

// A core run by another process on the client's behalf (the Linux helper service): it answers
// startCore, stopCore, killCore and coreState as the in-process supervisor would.
class RemoteCore : public channel::MethodHandler {
 public:
  // Whether the other side is there and speaks our protocol, connecting first if need be.
  [[nodiscard]] virtual bool ready() = 0;
  // At the client's end: stops a core it started and waits a bounded time for it.
  virtual void shutdownCore() = 0;
};

}  // namespace kuvo::bridge
