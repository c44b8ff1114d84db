#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kuvo::test {

// The operating system's side of ChildProcess: a started program whose standard output and
// standard error share one pipe, and whose standard input is the null device.
class NativeProcess {
 public:
  virtual ~NativeProcess() = default;

  // Blocks until some output arrives; 0 once every writer has gone.
  [[nodiscard]] virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // The exit code (128 + the signal for a signalled Linux process), or nullopt while it runs.
  [[nodiscard]] virtual std::optional<int> waitForExit(std::chrono::milliseconds timeout) = 0;
  virtual void kill() = 0;
};

// Starts `program` with `arguments` (the program itself not among them). nullptr with `error`
// set when it could not be started.
[[nodiscard]] std::unique_ptr<NativeProcess> startNativeProcess(
    const std::string& program, const std::vector<std::string>& arguments, std::string& error);

}  // namespace kuvo::test
