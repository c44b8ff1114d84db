#include "platform/browser.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kuvo::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

class SpawnSetup {
 public:
  SpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    haveActions_ = true;
    error_ = posix_spawnattr_init(&attributes_);
    if (error_ != 0) return;
    haveAttributes_ = true;
    error_ = configure();
  }
  ~SpawnSetup() {
    if (haveAttributes_) posix_spawnattr_destroy(&attributes_);
    if (haveActions_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  // The opener and the browser it starts must not hold the host's descriptors (the core's
  // pipe, the instance lock), die with the host's terminal group, or inherit its signal setup.
  int configure() {
    if (int error =
            posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        error != 0) {
      return error;
    }
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        error != 0) {
      return error;
    }
    sigset_t signals;
    sigemptyset(&signals);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &signals); error != 0) return error;
    sigfillset(&signals);
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &signals); error != 0) {
      return error;
    }
    if (int error = posix_spawnattr_setpgroup(&attributes_, 0); error != 0) return error;
    return posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool haveActions_ = false;
  bool haveAttributes_ = false;
  int error_ = 0;
};

// xdg-open may run as long as the browser it started, so it is waited for on a thread of its
// own: the host's thread never blocks on it, and it never stays behind as a zombie.
void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the opener stays a zombie until the host exits; the page did open.
  }
}

}  // namespace

BrowserOpenResult openInBrowser(const std::string& url) {
  const SpawnSetup setup;
  if (setup.error() != 0) return {.ok = false, .error = static_cast<ErrorCode>(setup.error())};

  // A fixed argument vector and no shell: the URL reaches xdg-open as one argument, verbatim.
  char* const arguments[] = {const_cast<char*>(kOpener), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int error =
      posix_spawnp(&pid, kOpener, setup.actions(), setup.attributes(), arguments, environ);
  if (error != 0) return {.ok = false, .error = static_cast<ErrorCode>(error)};
  reapInBackground(pid);
  return {.ok = true};
}

}  // namespace kuvo::platform
