#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error_code.h"

namespace kuvo::platform {

// The proxy core as a child process: started with its output on one pipe and held so that it
// cannot outlive the host (Windows: a kill-on-close job; Linux: its own process group with
// the parent-death signal). Destroying the object ends whatever still runs in that job or
// group.
class CoreProcess {
 public:
  // Each platform's handles; defined in the platform's core_process_native.h.
  struct Native;

  struct Launch {
    std::filesystem::path program;
    // Passed as `run -c <config>` when there is no configText.
    std::filesystem::path config;
    // Linux only (coreTakesConfigText): the configuration itself, handed to the core in a
    // sealed memory file that it reads as /dev/fd/3. Nobody can change it between the host's
    // write and the core's read, as they could a file in a folder the user owns.
    std::optional<std::string_view> configText;
    std::filesystem::path workingDirectory;
  };

  struct Started {
    std::unique_ptr<CoreProcess> process;  // null when the start failed
    ErrorCode error = 0;                   // the failing step's error
  };

  // Starts the core with the host's environment, the null device as standard input and one
  // pipe for standard output and standard error. Nothing is left behind when it fails.
  [[nodiscard]] static Started start(const Launch& launch);

  explicit CoreProcess(std::unique_ptr<Native> native);
  ~CoreProcess();
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Bytes waiting in the output pipe, without blocking; nullopt when the pipe cannot be asked.
  [[nodiscard]] std::optional<std::size_t> outputWaiting();
  // Reads at most buffer.size() bytes that are waiting; 0 when nothing could be read.
  [[nodiscard]] std::size_t readOutput(std::span<char> buffer);

  // Whether the core has ended, waiting at most `timeout` (zero only looks).
  [[nodiscard]] bool waitForExit(std::chrono::milliseconds timeout);
  // The exit code once waitForExit has returned true: 1 after kill(), on Linux 128 + the signal
  // number for a core ended by any other signal.
  [[nodiscard]] std::uint32_t exitCode();

  // Ends every process of the core's job or group at once; does not wait.
  [[nodiscard]] ErrorCode kill();

  [[nodiscard]] Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// Whether Launch::configText can be used (Linux); Windows starts the core on a file.
[[nodiscard]] bool coreTakesConfigText();

// The file name of the core program: "sing-box" or "sing-box.exe".
[[nodiscard]] std::string_view coreProgramName();

// How the core words a TUN adapter refused for want of rights on this system (the core's rule
// also needs the word "tun" in the same line).
[[nodiscard]] std::span<const std::string_view> tunRefusalWordings();

}  // namespace kuvo::platform
