/*
 * Starts a program with posix_spawn and wraps its pid and the pipe's read end in a PosixProcess.
 * Output comes through read(), while waitForExit() polls for the end of the child and keeps its
 * code in exitCode_, which later waits and kill() consult. Destroying the object kills a child not
 * yet reaped, waits up to ten seconds to reap it and closes the pipe.
 */
#include "support/native_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kuvo::test {

namespace {

class PosixProcess final : public NativeProcess {
 public:
  PosixProcess(pid_t pid, int output) : pid_(pid), output_(output) {}
  ~PosixProcess() override {
    kill();
    (void)waitForExit(std::chrono::seconds(10));
    ::close(output_);
  }

  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(output_, buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      // An interrupted read is repeated; other errors look like the end of the output to the
      // caller.
      if (errno != EINTR) return 0;
    }
  }

  std::optional<int> waitForExit(std::chrono::milliseconds timeout) override {
    // A child can be reaped only once, so later calls must answer from the stored code.
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (done < 0 && errno != EINTR) return std::nullopt;
      // Checked after waitpid, so a zero timeout still asks once.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void kill() override {
    // Once the child is reaped, the system may give its pid to another process, which must not get
    // the signal.
    if (!exitCode_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  int output_;
  std::optional<int> exitCode_;
};

}  // namespace

std::unique_ptr<NativeProcess> startNativeProcess(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::string& error) {
  int pipe[2];
  // O_CLOEXEC keeps both pipe ends out of started programs. The dup2 copies made below do not
  // carry the flag, so the child keeps its standard output and error.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);

  std::vector<char*> argv;
  // The pointers borrow the callers' strings, which outlive the spawn call; the list must end with
  // a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's own write end is closed next, on success too, or read() would never see the end
  // of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (result != 0) {
    ::close(pipe[0]);
    // posix_spawn returns the error number itself, so the text comes from result and not from
    // errno.
    error = std::strerror(result);
    return nullptr;
  }
  return std::make_unique<PosixProcess>(pid, pipe[0]);
}

}  // namespace kuvo::test
