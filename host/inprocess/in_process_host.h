#pragma once

#include <memory>

#include "bridge/core_supervisor.h"
#include "bridge/native_bridge.h"
#include "bridge/remote_core.h"
#include "bridge/session_protector.h"
#include "channel/method_handler.h"
#include "controller/host_channel.h"

namespace kuvo {

// The host's NativeBridge behind the controller's run.kuvo/native channel, in this process:
// what the application runs on and what the integration tests drive. The run.kuvo/window
// channel exists from the start and reaches the window's handler once one is set.
class InProcessHost {
 public:
  struct Options {
    bridge::CoreSupervisor::Options supervisor;
    // Empty: the platform's protector.
    std::unique_ptr<bridge::SessionProtector> protector;
    // Empty members: the platform's clock and browser.
    bridge::NativeBridge::Services services;
    // Set: the core runs there (the Linux helper service) instead of in this process.
    std::unique_ptr<bridge::RemoteCore> remoteCore;
  };

  explicit InProcessHost(Options options);
  ~InProcessHost();
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  [[nodiscard]] HostChannel& native() { return native_; }
  [[nodiscard]] HostChannel& window() { return window_; }
  // Until then the window channel answers every call as not implemented.
  void setWindowHandler(channel::MethodHandler* handler) { windowHandler_.target = handler; }
  // Both channels stop reaching their handlers, as when the window goes away.
  void closeChannels();
  // At the application's end: stops the core this client owns, wherever it runs, waiting a
  // bounded time.
  void shutdownCore();
  [[nodiscard]] bridge::CoreSupervisor& supervisor() { return supervisor_; }
  [[nodiscard]] bridge::NativeBridge& bridge() { return bridge_; }

 private:
  bridge::CoreSupervisor supervisor_;
  std::unique_ptr<bridge::RemoteCore> remoteCore_;
  std::unique_ptr<bridge::SessionProtector> protector_;
  bridge::NativeBridge bridge_;
  HandlerChannel native_;

  struct ForwardingHandler final : channel::MethodHandler {
    channel::MethodHandler* target = nullptr;
    [[nodiscard]] channel::MethodReply handle(const channel::MethodCall& call) override {
      return target != nullptr ? target->handle(call) : channel::MethodReply::notImplemented();
    }
  };
  ForwardingHandler windowHandler_;
  HandlerChannel window_{windowHandler_};
};

}  // namespace kuvo
