#pragma once

#include <filesystem>

#include "platform/core_process.h"
#include "platform/error_code.h"

namespace kuvo::platform {

// Asks the core to shut down cleanly and returns without waiting for it. Windows: starts the
// stop agent, rootDir\kuvo_zeph.exe --stop-owned-core P R inside the core's job, which sends a
// console break to the core; success means the request was handed over. Linux: SIGINT to the
// core's process group.
[[nodiscard]] ErrorCode requestCoreStop(CoreProcess& core, const std::filesystem::path& rootDir);

}  // namespace kuvo::platform
