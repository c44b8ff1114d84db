/*
 * Runs a program for a test while a reader thread gathers its output. The thread appends to
 * output_ under mutex_ and signals changed_, on which readLine and outputAtEnd wait with a time
 * limit. Destruction kills the process before joining the thread, because the thread returns only
 * when the output ends.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

namespace kuvo::test {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  std::string error;
  auto process = startNativeProcess(program, arguments, error);
  if (!process) {
    ADD_FAILURE() << "cannot start " << program << ": " << error;
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(process)));
}

// The thread starts while reader_ is built, so reader_ must stay the last member: the mutex and
// buffers it uses must exist by then.
ChildProcess::ChildProcess(std::unique_ptr<NativeProcess> process)
    : process_(std::move(process)), reader_([this] { collectOutput(); }) {}

ChildProcess::~ChildProcess() {
  process_->kill();
  (void)process_->waitForExit(std::chrono::seconds(10));
  reader_.join();
}

void ChildProcess::collectOutput() {
  char buffer[4096];
  for (;;) {
    // Read without the mutex, since this can block while the child is silent and would hold up
    // readers past their timeouts.
    const std::size_t count = process_->read(buffer, sizeof(buffer));
    const std::lock_guard lock(mutex_);
    if (count == 0) {
      ended_ = true;
      changed_.notify_all();
      return;
    }
    output_.append(buffer, count);
    changed_.notify_all();
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t end = std::string::npos;
  const bool found = changed_.wait_for(lock, timeout, [&] {
    end = output_.find('\n', linesTaken_);
    return end != std::string::npos || ended_;
  });
  // The end of output also ends the wait, so a last line without '\n' gives nullopt and stays in
  // output_.
  if (!found || end == std::string::npos) return std::nullopt;
  std::string line = output_.substr(linesTaken_, end - linesTaken_);
  // After "ready\n", end is 5 and the next search starts at 6.
  linesTaken_ = end + 1;
  // Windows text-mode output ends lines with "\r\n".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  return process_->waitForExit(timeout);
}

std::string ChildProcess::output() {
  const std::lock_guard lock(mutex_);
  return output_;
}

std::string ChildProcess::outputAtEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ended_; });
  return output_;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout) {
  const auto child = ChildProcess::start(program, arguments);
  if (!child) return {};
  ProgramRun run;
  run.exitCode = child->waitForExit(timeout);
  if (!run.exitCode) {
    ADD_FAILURE() << program << " did not end within " << timeout.count() << " ms";
    child->kill();
  }
  run.output = child->outputAtEnd(std::chrono::seconds(10));
  return run;
}

}  // namespace kuvo::test
