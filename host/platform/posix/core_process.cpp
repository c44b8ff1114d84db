#include "platform/core_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/core_process_native.h"

extern char** environ;

namespace kuvo::platform {

namespace {

constexpr int kOutputPipeBytes = 65'536;
constexpr std::uint32_t kExitCodeOfOurKill = 1;
constexpr std::uint32_t kSignalExitBase = 128;
constexpr std::chrono::milliseconds kExitPollInterval{5};
constexpr std::chrono::milliseconds kReapAfterKill{100};
constexpr std::size_t kDirectoryBufferBytes = 4096;
// The core's descriptor for a configuration handed over in memory, and the path it opens.
constexpr int kConfigDescriptor = 3;
constexpr const char* kConfigDescriptorPath = "/dev/fd/3";
// Above every descriptor the child places, so that moving one there clobbers none of the others.
constexpr int kChildScratchDescriptors = 10;
constexpr std::array<std::string_view, 4> kTunRefusals = {
    "access is denied", "Access is denied", "permission denied", "operation not permitted"};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Everything the child needs, made before fork: the child of a multi-threaded process may
// only make async-signal-safe calls, so it must not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  pid_t parent;
  int input;
  int output;
  int config;  // -1: the core reads a file of its own
  int report;
  const char* workingDirectory;
};

// Lets the core inherit CAP_NET_ADMIN when the host holds it without being root. Raw system
// calls only: this runs between fork and exec. Failing leaves the core without the
// capability, which it reports as a refused TUN adapter.
void passNetAdminToChild() {
  if (geteuid() == 0) return;
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  auto& word = data[CAP_TO_INDEX(CAP_NET_ADMIN)];
  if ((word.permitted & CAP_TO_MASK(CAP_NET_ADMIN)) == 0) return;
  word.inheritable |= CAP_TO_MASK(CAP_NET_ADMIN);
  if (syscall(SYS_capset, &header, data) != 0) return;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

// Whether the /proc listing of this process's descriptors was walked to its end, marking each
// from `lowest` up. getdents64 and a hand-made number parser: nothing here may allocate.
bool markListedDescriptors(int lowest) {
  const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  alignas(dirent64) char buffer[kDirectoryBufferBytes];
  ssize_t got = 0;
  while ((got = getdents64(directory, buffer, sizeof(buffer))) > 0) {
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      int fd = 0;
      const char* digit = entry->d_name;
      for (; *digit >= '0' && *digit <= '9'; ++digit)
        fd = fd * 10 + (*digit - '0');
      if (*digit == '\0' && digit != entry->d_name && fd >= lowest) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  close(directory);
  return got == 0;
}

// Every descriptor from `lowest` up is closed by the exec, so that the core, which may hold
// CAP_NET_ADMIN, gets none the host or the host's own parent left inheritable. Marked rather
// than closed: the report pipe must stay open until the exec. Kernels before 5.11 lack the flag.
void closeOnExecFrom(int lowest) {
  if (close_range(static_cast<unsigned>(lowest), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  if (markListedDescriptors(lowest)) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
  for (rlim_t fd = static_cast<rlim_t>(lowest); fd < end; ++fd)
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void reportAndExit(int report) {
  const int error = errno;
  [[maybe_unused]] const auto written = write(report, &error, sizeof(error));
  _exit(127);
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  // Its own process group, so that a stop or a kill reaches every process the core starts.
  if (setpgid(0, 0) != 0) reportAndExit(plan.report);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(plan.report);
  // The host may have died before the death signal was armed; then nobody would send it.
  if (getppid() != plan.parent) _exit(127);

  // Dispositions and the mask survive exec; the core must see SIGINT as a fresh process would.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, &defaults, nullptr);

  passNetAdminToChild();
  // Out of the way first: a host started with a standard descriptor closed may hold one of the
  // pipes on 0, 1, 2 or 3, which the next dup2 would replace.
  const int input = fcntl(plan.input, F_DUPFD_CLOEXEC, kChildScratchDescriptors);
  const int output = fcntl(plan.output, F_DUPFD_CLOEXEC, kChildScratchDescriptors);
  const int config =
      plan.config < 0 ? -1 : fcntl(plan.config, F_DUPFD_CLOEXEC, kChildScratchDescriptors);
  if (input < 0 || output < 0 || (plan.config >= 0 && config < 0)) reportAndExit(plan.report);
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(output, STDERR_FILENO) < 0 || (config >= 0 && dup2(config, kConfigDescriptor) < 0)) {
    reportAndExit(plan.report);
  }
  closeOnExecFrom(config >= 0 ? kConfigDescriptor + 1 : STDERR_FILENO + 1);
  if (chdir(plan.workingDirectory) != 0) reportAndExit(plan.report);
  execve(plan.program, plan.argv, environ);
  reportAndExit(plan.report);
}

// Whether the core's group id is still surely the core's: only while its leader is ours, running
// or a zombie we hold, can no other process have been given that id.
bool leaderHeld(CoreProcess::Native& native) {
  if (native.reapedElsewhere) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(native.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    return true;
  }
  if (errno != ECHILD) return false;
  native.reapedElsewhere = true;
  native.ended = true;
  return false;
}

// The host's start: before main, so before any thread, in every program that holds the launcher.
// CoreProcess::start repeats it for whatever changed the signal since.
const struct AutomaticReapingDisabledAtLoad {
  AutomaticReapingDisabledAtLoad() { disableAutomaticReaping(); }
} kAutomaticReapingDisabledAtLoad;

// The configuration in an anonymous memory file sealed against every change: the core reads
// exactly what the host wrote, and no process (the user's included) can alter it.
Fd sealedConfiguration(std::string_view text) {
  Fd file(memfd_create("kuvo-core-config", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.get() < 0) return file;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = write(file.get(), text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return Fd();
    }
    done += static_cast<std::size_t>(written);
  }
  if (lseek(file.get(), 0, SEEK_SET) != 0 ||
      fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
          0) {
    return Fd();
  }
  return file;
}

}  // namespace

void disableAutomaticReaping() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return;
  const bool handled = (current.sa_flags & SA_SIGINFO) != 0 ||
                       (current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL);
  if (handled) return;
  if (current.sa_handler == SIG_DFL && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(SIGCHLD, &defaults, nullptr);
}

CoreProcess::Started CoreProcess::start(const Launch& launch) {
  auto lastError = [] { return Started{.error = static_cast<ErrorCode>(errno)}; };
  disableAutomaticReaping();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return lastError();
  Fd outputRead(ends[0]);
  Fd outputWrite(ends[1]);
  // Only the host's end is non-blocking: the core's writes wait while the pipe is full.
  const int flags = fcntl(outputRead.get(), F_GETFL);
  if (flags < 0 || fcntl(outputRead.get(), F_SETFL, flags | O_NONBLOCK) != 0) return lastError();
  // The usual default already; a smaller limit would only make the core wait sooner.
  fcntl(outputRead.get(), F_SETPIPE_SZ, kOutputPipeBytes);

  Fd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return lastError();

  Fd configFile;
  if (launch.configText) {
    configFile = sealedConfiguration(*launch.configText);
    if (configFile.get() < 0) return lastError();
  }

  // Closed by a successful exec; otherwise the child writes its errno here.
  if (pipe2(ends, O_CLOEXEC) != 0) return lastError();
  Fd reportRead(ends[0]);
  Fd reportWrite(ends[1]);

  std::string program = launch.program.string();
  std::string run = "run";
  std::string configFlag = "-c";
  std::string config =
      launch.configText ? std::string(kConfigDescriptorPath) : launch.config.string();
  std::string workingDirectory = launch.workingDirectory.string();
  std::array<char*, 5> argv = {program.data(), run.data(), configFlag.data(), config.data(),
                               nullptr};
  const ChildPlan plan{.program = program.c_str(),
                       .argv = argv.data(),
                       .parent = getpid(),
                       .input = input.get(),
                       .output = outputWrite.get(),
                       .config = configFile.get(),
                       .report = reportWrite.get(),
                       .workingDirectory = workingDirectory.c_str()};

  // The death signal goes with the thread that forks; the host starts the core from its one
  // UI thread, which lives as long as the process.
  const pid_t pid = fork();
  if (pid < 0) return lastError();
  if (pid == 0) runChild(plan);

  reportWrite.reset();
  outputWrite.reset();
  input.reset();
  configFile.reset();
  int childError = 0;
  ssize_t got = 0;
  do {
    got = read(reportRead.get(), &childError, sizeof(childError));
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof(childError)) || childError == 0) childError = EIO;
    return {.error = static_cast<ErrorCode>(childError)};
  }

  auto native = std::make_unique<Native>();
  native->pid = pid;
  native->output = outputRead.release();
  return {.process = std::make_unique<CoreProcess>(std::move(native))};
}

CoreProcess::CoreProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

CoreProcess::~CoreProcess() {
  if (native_->output >= 0) close(native_->output);
  if (!leaderHeld(*native_)) return;
  // Like closing the job on Windows: whatever is left of the core's group ends with it.
  ::kill(-native_->pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kReapAfterKill;
  while (waitpid(native_->pid, nullptr, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::optional<std::size_t> CoreProcess::outputWaiting() {
  int waiting = 0;
  if (ioctl(native_->output, FIONREAD, &waiting) != 0 || waiting < 0) return std::nullopt;
  return static_cast<std::size_t>(waiting);
}

std::size_t CoreProcess::readOutput(std::span<char> buffer) {
  ssize_t got = 0;
  do {
    got = read(native_->output, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool CoreProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!native_->ended) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(native_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == native_->pid) {
        native_->ended = true;
        native_->ending = info;
        break;
      }
    } else if (errno == ECHILD) {
      // Reaped behind our back (a stray wait for any child, or SIGCHLD ignored since the start):
      // gone, and its code with it.
      native_->ended = true;
      native_->reapedElsewhere = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kExitPollInterval);
  }
  return true;
}

std::uint32_t CoreProcess::exitCode() {
  if (native_->reapedElsewhere) return kExitCodeLost;
  const siginfo_t& ending = native_->ending;
  if (ending.si_code == CLD_EXITED) return static_cast<std::uint32_t>(ending.si_status);
  if (ending.si_code != CLD_KILLED && ending.si_code != CLD_DUMPED) return 0;
  if (ending.si_status == SIGKILL && native_->killedByUs) return kExitCodeOfOurKill;
  return kSignalExitBase + static_cast<std::uint32_t>(ending.si_status);
}

ErrorCode CoreProcess::kill() {
  if (!leaderHeld(*native_)) return ESRCH;
  if (::kill(-native_->pid, SIGKILL) != 0) return static_cast<ErrorCode>(errno);
  native_->killedByUs = true;
  return 0;
}

bool coreTakesConfigText() {
  return true;
}

std::string_view coreProgramName() {
  return "sing-box";
}

std::span<const std::string_view> tunRefusalWordings() {
  return kTunRefusals;
}

}  // namespace kuvo::platform
