#pragma once

#include <cstdint>

namespace kuvo::platform {

// The stop agent, in a process started with "--stop-owned-core P R": P is an inherited handle
// of the core process, R the inherited read end of a pipe that brings the core's job handle.
// It acts only on this installation's core sharing a job with the agent. The answer is the
// process exit code: 0 when the core had already ended or the break was sent, 1 otherwise.
// Linux has no agent (the host signals the core itself): always 1.
[[nodiscard]] int runStopAgent(std::uint64_t processHandle, std::uint64_t pipeHandle);

// Whether the process runs runtime/sing-box/sing-box[.exe] beside this executable.
[[nodiscard]] bool isOwnedCoreImage(std::uint64_t processHandle);

}  // namespace kuvo::platform
