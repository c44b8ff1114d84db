#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/core_supervisor.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"

namespace kuvo::helper {

// The Linux helper's rules for its one core: a core belongs to the client connection that
// started it; no other connection may stop it or read its state; it is stopped when that
// connection ends. Independent of sockets, so the rules are tested on their own.
class HelperService {
 public:
  using ConnectionId = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  struct Options {
    // The installation: the core under runtime/sing-box, the rule sets under runtime/rules.
    std::filesystem::path root;
    // A folder the helper may write; the core's working directory is made inside it.
    std::filesystem::path stateFolder;
    std::function<void(std::string_view)> debugLine;
    // How long an orphaned core gets after the stop request, then after the kill.
    std::chrono::milliseconds stopWait{2'000};
    std::chrono::milliseconds killWait{1'000};
    // Empty: the steady clock.
    std::function<Clock::time_point()> now;
  };

  explicit HelperService(Options options);

  // One of startCore, stopCore, killCore, coreState from `connection`.
  [[nodiscard]] channel::MethodReply handle(ConnectionId connection,
                                            const channel::MethodCall& call);
  // The connection is gone: a core it owns is asked to stop, and killed if it does not.
  void connectionClosed(ConnectionId connection);
  // Reads the core's output, notices its end and moves an orphaned core's stop along.
  void tick();
  // A core process exists, owned or on its way out.
  [[nodiscard]] bool coreExists() const { return supervisor_.owned(); }
  // At the helper's end.
  void shutdown() { supervisor_.shutdownCore(); }

 private:
  [[nodiscard]] channel::MethodReply startCore(ConnectionId connection,
                                               const channel::MethodCall& call);
  [[nodiscard]] Clock::time_point now() const;

  Options options_;
  std::string rulesDirectory_;
  bridge::CoreSupervisor supervisor_;
  // The connection whose core runs or ran last; its state is that connection's alone.
  std::optional<ConnectionId> owner_;
  // Set while a core whose connection ended is being stopped.
  struct Orphan {
    Clock::time_point since;
    bool killed = false;
    bool abandoned = false;
  };
  std::optional<Orphan> orphan_;
};

}  // namespace kuvo::helper
