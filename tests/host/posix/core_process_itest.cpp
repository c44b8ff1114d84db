// The Linux core launcher: what the core inherits of the host, and how the core's ending is seen
// when whoever started the host left SIGCHLD ignored.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core_process.h"
#include "platform/posix/core_process_native.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/fake_core_config.h"
#include "support/helper_program.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"

namespace kuvo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

// Only upper bounds: every wait returns as soon as the awaited thing happens.
constexpr std::chrono::milliseconds kCoreLimit = 10s;
constexpr std::chrono::milliseconds kPollInterval = 5ms;
constexpr std::string_view kSecret = "core-process-test-secret";
constexpr std::uint32_t kFailingCode = 3;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

// A process's open descriptors by number, each with what it refers to (the two ends of a pipe
// share one identity). One that closes while being listed is left out.
std::map<int, Identity> descriptorsOf(const std::string& process) {
  std::map<int, Identity> descriptors;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (const auto identity = identityOf(entry.path())) descriptors[std::stoi(name)] = *identity;
  }
  return descriptors;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Sets how this process treats SIGCHLD for one scope, then puts back what was there.
class ScopedChildSignal {
 public:
  ScopedChildSignal(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    set_ = sigaction(SIGCHLD, &action, &previous_) == 0;
  }
  ~ScopedChildSignal() {
    if (set_) sigaction(SIGCHLD, &previous_, nullptr);
  }
  ScopedChildSignal(const ScopedChildSignal&) = delete;
  ScopedChildSignal& operator=(const ScopedChildSignal&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  struct sigaction previous_ {};
  bool set_ = false;
};

// Reaps a child of the test's once it has ended: its wait status, or nullopt when it did not end
// in time.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// A process of the test's that waits in the given process group until it is signalled.
class GroupMember {
 public:
  explicit GroupMember(pid_t group) : pid_(fork()) {
    if (pid_ == 0) {
      if (setpgid(0, group) != 0) _exit(1);
      for (;;)
        pause();
    }
    // Both sides set the group, so that it is set when either returns.
    joined_ = pid_ > 0 && setpgid(pid_, group) == 0;
  }
  ~GroupMember() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    (void)reapWithin(pid_, kCoreLimit);
  }
  GroupMember(const GroupMember&) = delete;
  GroupMember& operator=(const GroupMember&) = delete;

  [[nodiscard]] bool joined() const { return joined_; }

  // Sends `signal` and returns the signal that ended the process; nullopt if it did not end so.
  [[nodiscard]] std::optional<int> endWith(int signal) const {
    ::kill(pid_, signal);
    const std::optional<int> status = reapWithin(pid_, kCoreLimit);
    if (!status) return std::nullopt;
    ended_ = true;
    if (!WIFSIGNALED(*status)) return std::nullopt;
    return WTERMSIG(*status);
  }

 private:
  pid_t pid_;
  bool joined_ = false;
  mutable bool ended_ = false;
};

class CoreProcessTest : public ::testing::Test {
 protected:
  // Started as the host starts it, with the configuration handed over in memory.
  [[nodiscard]] std::unique_ptr<platform::CoreProcess> start() {
    const auto program =
        fakeCoreRoot() / "runtime" / "sing-box" / std::string(platform::coreProgramName());
    auto started = platform::CoreProcess::start(
        {.program = program, .configText = config_, .workingDirectory = scratch_.path()});
    if (!started.process) ADD_FAILURE() << "cannot start " << program << ": " << started.error;
    return std::move(started.process);
  }

  ScratchDir scratch_{"core-process"};
  int port_ = unusedLoopbackPort();
  std::string config_ = fakeCoreConfig(port_, kSecret);
};

TEST_F(CoreProcessTest, PassesOnlyTheStandardDescriptorsToTheCore) {
  // Opened as careless code in the host would open them: inheritable.
  const Descriptor nullDevice(open("/dev/null", O_RDONLY));
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  const Descriptor pipeRead(ends[0]);
  const Descriptor pipeWrite(ends[1]);
  for (const int fd : {nullDevice.get(), pipeRead.get(), pipeWrite.get()}) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }

  const auto core = start();
  ASSERT_NE(core, nullptr);
  const auto inCore = descriptorsOf(std::to_string(core->native().pid));
  const auto inHost = descriptorsOf("self");

  ASSERT_TRUE(inCore.contains(0) && inCore.contains(1) && inCore.contains(2));
  EXPECT_EQ(inCore.at(0), identityOf("/dev/null"));
  const Identity output = inHost.at(core->native().output);
  EXPECT_EQ(inCore.at(1), output);
  EXPECT_EQ(inCore.at(2), output);

  // The core opens pipes and sockets of its own; none of them is anything the host holds.
  std::vector<std::string> inherited;
  for (const auto& [number, identity] : inCore) {
    if (number <= STDERR_FILENO) continue;
    for (const auto& [hostNumber, hostIdentity] : inHost) {
      if (identity == hostIdentity) {
        inherited.push_back("core's " + std::to_string(number) + " is the host's " +
                            std::to_string(hostNumber));
      }
    }
  }
  EXPECT_THAT(inherited, IsEmpty());
}

// The core reads exactly what the host wrote, and nobody, however privileged, can change it
// in between or afterwards: the memory file is sealed and nothing of it is on disk.
TEST_F(CoreProcessTest, HandsTheConfigurationOverSealedInMemory) {
  const auto core = start();
  ASSERT_NE(core, nullptr);
  const auto reply = waitForLoopbackReply(port_, "/version", kSecret, kCoreLimit);
  ASSERT_TRUE(reply && reply->status == 200) << "the core did not read its configuration";
  const std::string proc = "/proc/" + std::to_string(core->native().pid);

  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  const std::string arguments{std::istreambuf_iterator<char>(cmdline), {}};
  EXPECT_NE(arguments.find(std::string("run\0-c\0/dev/fd/3\0", 17)), std::string::npos);

  const Descriptor handed(open((proc + "/fd/3").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(handed.get(), 0) << "errno " << errno;
  std::string seen(config_.size() + 1, '\0');
  ASSERT_EQ(pread(handed.get(), seen.data(), seen.size(), 0), static_cast<ssize_t>(config_.size()));
  seen.resize(config_.size());
  EXPECT_TRUE(seen == config_) << "the core was handed other bytes";

  const struct {
    const char* name;
    bool (*change)(int fd);
  } changes[] = {
      {"overwrite", [](int fd) { return pwrite(fd, "{}", 2, 0) >= 0; }},
      {"append", [](int fd) { return pwrite(fd, "x", 1, 1 << 20) >= 0; }},
      {"truncate", [](int fd) { return ftruncate(fd, 2) == 0; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_FALSE(change.change(handed.get()));
  }
  EXPECT_EQ(
      fcntl(handed.get(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
      F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

// Both make the kernel reap an ended child at once, leaving no code to wait for.
TEST_F(CoreProcessTest, ReportsTheCoresExitCodeWhenChildrenWouldBeReapedAutomatically) {
  struct Case {
    const char* name;
    void (*handler)(int);
    int flags;
  };
  const ScopedEnvironmentVariable after("KUVO_FAKE_CORE_EXIT_AFTER_MS", "1");
  const ScopedEnvironmentVariable code("KUVO_FAKE_CORE_EXIT_CODE", std::to_string(kFailingCode));
  for (const Case& item :
       {Case{"ignored", SIG_IGN, 0}, Case{"default without zombies", SIG_DFL, SA_NOCLDWAIT}}) {
    SCOPED_TRACE(item.name);
    const ScopedChildSignal childSignal(item.handler, item.flags);
    ASSERT_TRUE(childSignal.set());
    const auto core = start();
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->waitForExit(kCoreLimit));
    EXPECT_EQ(core->exitCode(), kFailingCode);
  }
}

TEST_F(CoreProcessTest, ClaimsNoCodeAndSignalsNoGroupOnceSomeoneElseReapedTheCore) {
  auto core = start();
  ASSERT_NE(core, nullptr);
  const pid_t pid = core->native().pid;
  // Stands for whatever holds the core's group id once the core is reaped behind the launcher's
  // back: the launcher can no longer tell it from one of the core's own.
  const GroupMember stranger(pid);
  ASSERT_TRUE(stranger.joined());
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // As a stray wait for any child elsewhere in the host would.
  ASSERT_TRUE(reapWithin(pid, kCoreLimit));

  ASSERT_TRUE(core->waitForExit(kCoreLimit));
  EXPECT_EQ(core->exitCode(), platform::kExitCodeLost);
  EXPECT_EQ(core->kill(), static_cast<platform::ErrorCode>(ESRCH));
  core.reset();
  // A signal sent earlier would have fixed how it ends, so this one shows whether any came.
  EXPECT_EQ(stranger.endWith(SIGTERM), SIGTERM);
}

// The host's start: a program that holds the launcher finds SIGCHLD as the launcher needs it
// from the first line of main, before any thread could start a child of its own.
TEST(HostStartTest, FindsSigchldNoLongerIgnored) {
  std::unique_ptr<ChildProcess> program;
  {
    const ScopedChildSignal ignored(SIG_IGN, 0);
    ASSERT_TRUE(ignored.set());
    program = ChildProcess::start(helperProgram("child_signal_at_start"), {});
  }
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->readLine(kCoreLimit), std::optional<std::string>("SIGCHLD not ignored"))
      << program->output();
}

}  // namespace
}  // namespace kuvo::test
