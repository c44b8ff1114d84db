#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/core_process.h"

namespace kuvo::agent {

// The host's side: asks the owned core to shut down cleanly and returns at once. True when
// there is no core, or when the request was handed over (Windows: to a stop agent started from
// rootDir; Linux: a signal to the core's process group). The core's exit is noticed later.
[[nodiscard]] bool requestStop(platform::CoreProcess* core, const std::filesystem::path& rootDir);

// The agent's side, for a host started as "--stop-owned-core P R" once the numbers are read:
// process is P (the core), pipe is R. The answer is the process exit code, 0 when the core had
// already ended or the break was sent, 1 otherwise (always 1 on Linux, which needs no agent).
[[nodiscard]] int stopOwnedCore(std::uint64_t process, std::uint64_t pipe);

// Whether the process runs this installation's core (runtime/sing-box beside this executable).
[[nodiscard]] bool isOwnedCoreImage(std::uint64_t process);

}  // namespace kuvo::agent
