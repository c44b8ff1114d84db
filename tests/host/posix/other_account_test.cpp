// Another local account cannot keep this user's client from starting: the names it could take
// before (the abstract sockets "@run.kuvo.zeph" and "@run.kuvo.zeph.maintenance") no longer
// mean anything, and it cannot make files where the lock and the maintenance marker live.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "support/posix/other_account.h"
#include "support/scratch_dir.h"

namespace kuvo::startup {
namespace {

namespace fs = std::filesystem;

// What the other account managed, one bit each.
enum Took : int {
  kTookInstanceName = 1 << 0,
  kTookMaintenanceName = 1 << 1,
  kTookLockFile = 1 << 2,
  kTookSocketFile = 1 << 3,
  kTookMarker = 1 << 4,
};

// Binds and listens on the abstract socket "@<name>"; the socket, or -1.
int holdAbstractName(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(socket, 1) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

bool createFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(OtherAccountTest, CannotTakeTheLockOrFakeMaintenance) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another account needs root";
  const test::ScratchDir scratch("other-account");
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  if (!test::nobodyCanEnter(scratch.path()))
    GTEST_SKIP() << scratch.path() << " is closed to other accounts";
  // This user's lock folder, and the package's maintenance folder as its scripts make it.
  const fs::path locks = scratch.path() / "runtime";
  const fs::path run = scratch.path() / "run-kuvo";
  ASSERT_EQ(::mkdir(locks.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
  const std::string name(kInstanceName);

  int took[2];
  int done[2];
  ASSERT_EQ(::pipe2(took, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t other = test::startAsNobody([&] {
    ::close(took[0]);
    ::close(done[1]);
    // Everything it holds stays held until this user's start is over.
    std::vector<int> held = {holdAbstractName(name), holdAbstractName(name + ".maintenance")};
    int what = (held[0] >= 0 ? kTookInstanceName : 0) | (held[1] >= 0 ? kTookMaintenanceName : 0);
    what |= createFile(locks / (name + ".lock")) ? kTookLockFile : 0;
    what |= createFile(locks / (name + ".sock")) ? kTookSocketFile : 0;
    what |= createFile(run / "maintenance") ? kTookMarker : 0;
    const unsigned char report = static_cast<unsigned char>(what);
    (void)::write(took[1], &report, 1);
    char ignored = 0;
    (void)::read(done[0], &ignored, 1);
    return 0;
  });
  ASSERT_GT(other, 0);
  ::close(took[1]);
  ::close(done[0]);
  unsigned char report = 0;
  ASSERT_EQ(::read(took[0], &report, 1), 1) << "the other account did not get to work";
  ::close(took[0]);
  EXPECT_EQ(report & (kTookLockFile | kTookSocketFile | kTookMarker), 0)
      << "it made files where only this user's lock or root's marker belong";

  NativeStartupSystem system(NativeStartupSystem::Options{
      .instanceName = name, .lockFolder = locks, .maintenanceFolder = run});
  EXPECT_EQ(system.probeMaintenanceLock(), MaintenanceLock::kAbsent);
  std::vector<std::string> boxes;
  const StartupCallbacks callbacks{
      .runStopAgent = [](std::uint64_t, std::uint64_t) { return 0; },
      .showMessageBox =
          [&boxes](std::string_view text, std::optional<std::chrono::milliseconds>) {
            boxes.emplace_back(text);
            return true;
          },
      .writeDebugLine = [](std::string_view) {},
  };
  const StartupResult result = runStartup(std::vector<std::string>{"kuvo_zeph"}, system, callbacks);
  EXPECT_EQ(result.exitCode, std::nullopt) << "the start did not reach its user interface";
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_TRUE(system.instanceLock().held());

  ::close(done[1]);
  EXPECT_EQ(test::exitCodeOf(other), 0);
}

}  // namespace
}  // namespace kuvo::startup
