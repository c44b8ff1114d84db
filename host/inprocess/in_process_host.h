#pragma once

#include <memory>

#include "bridge/core_supervisor.h"
#include "bridge/native_bridge.h"
#include "bridge/session_protector.h"
#include "channel/method_handler.h"
#include "controller/host_channel.h"

namespace kuvo {

// The host's NativeBridge behind the controller's run.kuvo/native channel, in this process:
// what the application runs on and what the integration tests drive. The window channel is
// the window's own handler when there is one.
class InProcessHost {
 public:
  struct Options {
    bridge::CoreSupervisor::Options supervisor;
    // Empty: the platform's protector.
    std::unique_ptr<bridge::SessionProtector> protector;
    // Empty members: the platform's clock and browser.
    bridge::NativeBridge::Services services;
    channel::MethodHandler* window = nullptr;
  };

  explicit InProcessHost(Options options);
  ~InProcessHost();
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  [[nodiscard]] HostChannel& native() { return native_; }
  // Null without a window handler.
  [[nodiscard]] HostChannel* window() { return window_.get(); }
  [[nodiscard]] bridge::CoreSupervisor& supervisor() { return supervisor_; }
  [[nodiscard]] bridge::NativeBridge& bridge() { return bridge_; }

 private:
  bridge::CoreSupervisor supervisor_;
  std::unique_ptr<bridge::SessionProtector> protector_;
  bridge::NativeBridge bridge_;
  HandlerChannel native_;
  std::unique_ptr<HandlerChannel> window_;
};

}  // namespace kuvo
