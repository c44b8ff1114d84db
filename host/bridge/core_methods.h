#pragma once

#include "bridge/core_supervisor.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"

// The replies of run.kuvo/native's four core methods on a supervisor: the same whether the
// core runs in the client's own process or in the Linux helper service.
namespace kuvo::bridge {

[[nodiscard]] channel::MethodReply startCoreReply(CoreSupervisor& supervisor,
                                                  const channel::MethodCall& call);
[[nodiscard]] channel::MethodReply stopCoreReply(CoreSupervisor& supervisor);
[[nodiscard]] channel::MethodReply killCoreReply(CoreSupervisor& supervisor);
[[nodiscard]] channel::MethodReply coreStateReply(CoreSupervisor& supervisor);

}  // namespace kuvo::bridge
