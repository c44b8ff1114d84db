#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/native_process.h"

namespace kuvo::test {

// A program started by a test. Its output is collected in the background, so every wait here is
// bounded; the process is killed when this object ends, also when the test fails.
class ChildProcess {
 public:
  // nullptr with a failure added to the current test when it cannot be started.
  [[nodiscard]] static std::unique_ptr<ChildProcess> start(
      const std::string& program, const std::vector<std::string>& arguments);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The next whole output line without its line end; nullopt when none came in time or the
  // output ended.
  [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // The exit code, or nullopt when it had not ended in time.
  [[nodiscard]] std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Everything it wrote so far.
  [[nodiscard]] std::string output();
  // Everything it wrote, once its output has ended (after its exit); what came so far otherwise.
  [[nodiscard]] std::string outputAtEnd(std::chrono::milliseconds timeout);
  void kill() { process_->kill(); }

 private:
  explicit ChildProcess(std::unique_ptr<NativeProcess> process);
  void collectOutput();

  std::unique_ptr<NativeProcess> process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::size_t linesTaken_ = 0;  // bytes of output_ already returned by readLine
  bool ended_ = false;
  std::thread reader_;
};

// Runs a program to its end: its exit code (nullopt when it had to be killed) and its output.
struct ProgramRun {
  std::optional<int> exitCode;
  std::string output;
};
[[nodiscard]] ProgramRun runProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds timeout);

}  // namespace kuvo::test
