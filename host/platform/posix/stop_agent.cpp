#include "platform/stop_agent.h"

namespace kuvo::platform {

namespace {
constexpr int kAgentRefused = 1;
}  // namespace

// The Linux host stops its core with a signal of its own, so an agent never has work to do.
int runStopAgent(std::uint64_t /*processHandle*/, std::uint64_t /*pipeHandle*/) {
  return kAgentRefused;
}

bool isOwnedCoreImage(std::uint64_t /*processHandle*/) {
  return false;
}

}  // namespace kuvo::platform
