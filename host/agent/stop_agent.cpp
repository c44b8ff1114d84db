/*
 * Passes stop and image checks through to the platform layer, where a missing core already counts
 * as stopped and an error code of 0 means success.
 */
#include "agent/stop_agent.h"

#include "platform/core_stop.h"
#include "platform/stop_agent.h"

namespace kuvo::agent {

bool requestStop(platform::CoreProcess* core, const std::filesystem::path& rootDir) {
  if (core == nullptr) return true;
  return platform::requestCoreStop(*core, rootDir) == 0;
}

int stopOwnedCore(std::uint64_t process, std::uint64_t pipe) {
  return platform::runStopAgent(process, pipe);
}

bool isOwnedCoreImage(std::uint64_t process) {
  return platform::isOwnedCoreImage(process);
}

}  // namespace kuvo::agent
