#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/core_supervisor.h"
#include "bridge/remote_core.h"
#include "bridge/session_protector.h"
#include "channel/method_handler.h"
#include "platform/browser.h"

namespace kuvo::bridge {

// The host's side of run.kuvo/native: reads each call's arguments, routes it to the core
// supervisor, the session vault or the system, and answers with exactly one reply.
class NativeBridge final : public channel::MethodHandler {
 public:
  struct Services {
    std::function<std::int64_t()> monotonicMillis;
    std::function<platform::BrowserOpenResult(const std::string&)> openInBrowser;
    // Set: the core runs there, and `elevated` means it answered; null: the supervisor runs it.
    RemoteCore* remoteCore = nullptr;
  };

  NativeBridge(CoreSupervisor& supervisor, SessionProtector& protector);
  NativeBridge(CoreSupervisor& supervisor, SessionProtector& protector, Services services);

  [[nodiscard]] channel::MethodReply handle(const channel::MethodCall& call) override;

 private:
  [[nodiscard]] channel::MethodReply bootstrap();
  [[nodiscard]] channel::MethodReply saveSession(const channel::MethodCall& call);
  [[nodiscard]] channel::MethodReply loadSession();
  [[nodiscard]] channel::MethodReply clearSession();
  [[nodiscard]] channel::MethodReply openWebsite(const channel::MethodCall& call);

  CoreSupervisor& supervisor_;
  SessionProtector& protector_;
  Services services_;
};

}  // namespace kuvo::bridge
