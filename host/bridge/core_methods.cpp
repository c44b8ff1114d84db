/*
 * Turns supervisor results into method replies, with an error code and a fixed message on failure
 * and either nothing or the state map on success.
 */
#include "bridge/core_methods.h"

#include "channel/argument_readers.h"
#include "channel/channel_names.h"

namespace kuvo::bridge {

using channel::MethodReply;
namespace error_code = channel::error_code;

MethodReply startCoreReply(CoreSupervisor& supervisor, const channel::MethodCall& call) {
  const std::string_view config = channel::stringArgument(call, channel::argument::kConfig);
  const auto port = channel::controllerPortArgument(call);
  if (!port) {
    return MethodReply::error(error_code::kRuntimeSettingsInvalid, "本机内核控制端口无效。");
  }
  const CoreSupervisor::Result started = supervisor.startCore(config, *port);
  if (!started.ok) {
    return MethodReply::error(error_code::kCoreStartFailed, "无法启动代理内核。",
                              static_cast<std::int64_t>(started.error));
  }
  // Taking the state refreshes the supervisor, so a core that exited right after launch is already
  // released when owned() is asked below. Asking before this call could still see the dead core as
  // owned.
  channel::CoreStateMap state = supervisor.coreStateMap();
  // The core may already be gone because the port it was given turned out to be taken.
  if (!supervisor.owned() && state.errorCode == error_code::kControllerPortInUse) {
    return MethodReply::error(state.errorCode, state.errorSummary);
  }
  return MethodReply::success(state.toChannelValue());
}

MethodReply stopCoreReply(CoreSupervisor& supervisor) {
  if (!supervisor.stopCore()) {
    return MethodReply::error(error_code::kCoreStopSignalFailed, "无法通知内核停止。");
  }
  // Success means the request was handed over, or that there was no core. The core may still be
  // running, and a later state reply shows its exit.
  return MethodReply::success();
}

MethodReply killCoreReply(CoreSupervisor& supervisor) {
  if (!supervisor.killCore().ok) {
    return MethodReply::error(error_code::kCoreStopUnconfirmed, "无法确认内核已停止。");
  }
  return MethodReply::success();
}

MethodReply coreStateReply(CoreSupervisor& supervisor) {
  return MethodReply::success(supervisor.coreStateMap().toChannelValue());
}

}  // namespace kuvo::bridge
