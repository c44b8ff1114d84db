/*
 * Decides which client connection may control the single core and passes permitted calls on to the
 * bridge functions with the shared supervisor. Ownership is taken on start and given up when the
 * connection closes; a core still there then becomes an orphan, which repeated ticks take from the
 * stop request to the kill and, at worst, to being given up. Nothing here waits, so progress
 * depends on tick() being called regularly.
 */
#include "helper/helper_service.h"

#include <utility>

#include "bridge/core_methods.h"
#include "channel/argument_readers.h"
#include "channel/channel_names.h"
#include "channel/core_state_map.h"
#include "core/singbox_config.h"
#include "helper/config_check.h"

namespace kuvo::helper {
namespace {

using channel::MethodReply;
namespace method = channel::method;
namespace error_code = channel::error_code;

constexpr std::string_view kInUseElsewhereText =
    "本机另一个 kuvo 连接正在使用代理内核，请等对方断开后再连接。";
constexpr std::string_view kForeignConfigText = "代理内核配置无效。";
constexpr std::string_view kOrphanNotStoppedLine =
    "core of a closed connection did not end after the kill; it is left running.";
constexpr std::string_view kOrphanStopFailedLine =
    "core of a closed connection could not be asked to stop.";

bridge::CoreSupervisor::Options supervisorOptions(const HelperService::Options& options) {
  return {.executableDirectory = options.root,
          .userDataFolder = options.stateFolder,
          // The helper holds what the core needs by its service's definition; a core without
          // it says so in its own output, which the client shows.
          .isElevated = [] { return true; },
          .debugLine = options.debugLine,
          .stopWait = options.stopWait,
          .killWait = options.killWait};
}

}  // namespace

// Members are built in declaration order, so options_ is filled before the two that read it.
HelperService::HelperService(Options options)
    : options_(std::move(options)),
      rulesDirectory_(SingboxConfig::rulesDirectory(options_.root.string())),
      supervisor_(supervisorOptions(options_)) {}

HelperService::Clock::time_point HelperService::now() const {
  return options_.now ? options_.now() : Clock::now();
}

MethodReply HelperService::handle(ConnectionId connection, const channel::MethodCall& call) {
  const std::string& name = call.method;
  if (name == method::kStartCore) return startCore(connection, call);
  const bool owner = owner_ == connection;
  // Whatever another connection's core does is none of this one's business: to it, nothing of
  // its own runs, and there is nothing of its own to stop.
  if (name == method::kCoreState) {
    // An owner keeps this right after its core has ended, so it can still read the final state;
    // others get a default state.
    if (!owner) return MethodReply::success(channel::CoreStateMap{}.toChannelValue());
    return bridge::coreStateReply(supervisor_);
  }
  if (name == method::kStopCore)
    return owner ? bridge::stopCoreReply(supervisor_) : MethodReply::success();
  if (name == method::kKillCore)
    return owner ? bridge::killCoreReply(supervisor_) : MethodReply::success();
  return MethodReply::notImplemented();
}

MethodReply HelperService::startCore(ConnectionId connection, const channel::MethodCall& call) {
  // Refreshing first keeps a core that has already ended from blocking a new start. While an
  // orphan is stopping owner_ is empty, so every connection is refused here.
  supervisor_.refresh();
  if (supervisor_.owned() && owner_ != connection) {
    return MethodReply::error(error_code::kCoreInUseElsewhere, kInUseElsewhereText);
  }
  const auto port = channel::controllerPortArgument(call);
  if (port && !isOwnConfiguration(channel::stringArgument(call, channel::argument::kConfig), *port,
                                  rulesDirectory_)) {
    return MethodReply::error(error_code::kRuntimeSettingsInvalid, kForeignConfigText);
  }
  // Set only after the checks, so a refused call leaves the earlier owner in place, but before the
  // start itself, so the caller can read the state even of a start that fails.
  owner_ = connection;
  return bridge::startCoreReply(supervisor_, call);
}

void HelperService::connectionClosed(ConnectionId connection) {
  if (owner_ != connection) return;
  owner_.reset();
  supervisor_.refresh();
  if (!supervisor_.owned()) return;
  if (!supervisor_.requestStop()) options_.debugLine(kOrphanStopFailedLine);
  // Recorded even when the stop request failed, so that tick() still gets to the kill.
  orphan_ = Orphan{.since = now()};
}

void HelperService::tick() {
  supervisor_.refresh();
  if (!orphan_) return;
  if (!supervisor_.owned()) {
    orphan_.reset();
    return;
  }
  // The record stays after giving up, so the line is logged once; the check above clears it if the
  // core ends later.
  if (orphan_->abandoned) return;
  const auto waited = now() - orphan_->since;
  // With the default waits, the kill comes at the first tick 2,000 ms or more after the closing,
  // and giving up at the first tick 1,000 ms or more after the kill, since the mark is restarted
  // there.
  if (!orphan_->killed && waited >= options_.stopWait) {
    // A failed kill is noticed below, when the core is still there after the kill's wait.
    (void)supervisor_.killCore();
    orphan_->killed = true;
    orphan_->since = now();
    return;
  }
  if (orphan_->killed && waited >= options_.killWait) {
    options_.debugLine(kOrphanNotStoppedLine);
    orphan_->abandoned = true;
  }
}

}  // namespace kuvo::helper
