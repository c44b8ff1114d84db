#pragma once

#include "channel/method_handler.h"

namespace kuvo::window {

class ZephWindow;

// The host's side of run.kuvo/window: leaving the application.
class WindowChannel final : public channel::MethodHandler {
 public:
  explicit WindowChannel(ZephWindow& window) : window_(window) {}

  // exitApp succeeds while an exit is under way or once it is queued.
  [[nodiscard]] channel::MethodReply handle(const channel::MethodCall& call) override;

 private:
  ZephWindow& window_;
};

}  // namespace kuvo::window
