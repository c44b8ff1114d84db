// Linux keeps the single-instance lock in a folder of the user's alone: flock() on
// "<name>.lock" is the lock, and the socket "<name>.sock" beside it hears restore requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/named_lock.h"
#include "platform/posix/lock_folder.h"
#include "platform/restore_request.h"
#include "support/environment_variable.h"
#include "support/posix/other_account.h"
#include "support/scratch_dir.h"
#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = NamedLock::Outcome;
using Presence = NamedLock::Presence;

bool makeFolder(const fs::path& path, mode_t mode) {
  // Exact modes whatever the umask.
  return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
}

class LockFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(makeFolder(folder_, 0700)) << std::strerror(errno); }

  const test::ScratchDir scratch_{"lock-folder"};
  const fs::path folder_ = scratch_.path() / "locks";
  const std::string name_ = test::uniqueInstanceName();
};

TEST_F(LockFolderTest, ASecondHolderInTheSameFolderIsRefused) {
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kAbsent);
  NamedLock first(folder_);
  ASSERT_EQ(first.acquire(name_), Outcome::kAcquired) << "error " << first.error();
  EXPECT_TRUE(fs::is_regular_file(folder_ / (name_ + ".lock")));
  EXPECT_TRUE(fs::is_socket(folder_ / (name_ + ".sock")));
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kPresent);

  NamedLock second(folder_);
  EXPECT_EQ(second.acquire(name_), Outcome::kHeldElsewhere);
  EXPECT_FALSE(second.held());
  EXPECT_TRUE(first.held()) << "the refused acquire took the lock away";
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kPresent);

  first.release();
  EXPECT_TRUE(fs::is_empty(folder_)) << "a released lock left its files behind";
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kAbsent);
  EXPECT_EQ(second.acquire(name_), Outcome::kAcquired);
}

// A holder that crashes never releases: the kernel drops its flock, and the files it leaves
// neither look like a holder nor keep the next start from the lock.
TEST_F(LockFolderTest, AHolderThatDiedLeavesNothingThatCounts) {
  int said[2];
  int go[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(said[0]);
    ::close(go[1]);
    NamedLock lock(folder_);
    const char held = lock.acquire(name_) == Outcome::kAcquired ? 'y' : 'n';
    (void)::write(said[1], &held, 1);
    char ignored = 0;
    (void)::read(go[0], &ignored, 1);
    ::_exit(0);  // without release(), as a crash
  }
  ::close(said[1]);
  ::close(go[0]);
  char held = 0;
  ASSERT_EQ(::read(said[0], &held, 1), 1);
  ::close(said[0]);
  EXPECT_EQ(held, 'y');
  NamedLock meanwhile(folder_);
  EXPECT_EQ(meanwhile.acquire(name_), Outcome::kHeldElsewhere);
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kPresent);

  ::close(go[1]);
  EXPECT_EQ(test::exitCodeOf(holder), 0);
  ASSERT_TRUE(fs::is_socket(folder_ / (name_ + ".sock"))) << "nothing stale to show here";
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kAbsent);
  EXPECT_FALSE(requestRestore(name_, 1s, folder_));
  NamedLock next(folder_);
  ASSERT_EQ(next.acquire(name_), Outcome::kAcquired) << "error " << next.error();
  EXPECT_EQ(NamedLock::probe(name_, folder_).presence, Presence::kPresent);
}

TEST_F(LockFolderTest, ANameThatIsNotAFileNameIsRefused) {
  for (const char* name : {"", ".", "..", "a/b", "../locks"}) {
    SCOPED_TRACE(name);
    NamedLock lock(folder_);
    EXPECT_EQ(lock.acquire(name), Outcome::kFailed);
    EXPECT_EQ(lock.error(), static_cast<ErrorCode>(EINVAL));
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

// A folder's state for the tables below, made inside `base`; the path to hand over.
using Scene = std::function<fs::path(const fs::path& base)>;

fs::path privateFolder(const fs::path& base) {
  makeFolder(base / "dir", 0700);
  return base / "dir";
}

struct FolderCase {
  const char* name;
  Scene make;
  bool needsRoot;  // to make it someone else's
};

const FolderCase kUnsafeFolders[] = {
    {"open to its group",
     [](const fs::path& base) {
       makeFolder(base / "dir", 0770);
       return base / "dir";
     },
     false},
    {"open to others",
     [](const fs::path& base) {
       makeFolder(base / "dir", 0701);
       return base / "dir";
     },
     false},
    {"a link to a private folder",
     [](const fs::path& base) {
       fs::create_directory_symlink(privateFolder(base), base / "link");
       return base / "link";
     },
     false},
    {"a file",
     [](const fs::path& base) {
       const fs::path file = base / "file";
       ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
       return file;
     },
     false},
    {"someone else's",
     [](const fs::path& base) {
       const fs::path folder = privateFolder(base);
       const test::Account nobody = test::nobodyAccount();
       (void)::chown(folder.c_str(), nobody.uid, nobody.gid);
       return folder;
     },
     true},
};

// $XDG_RUNTIME_DIR is the user's to set. One that another account could use is passed over,
// and the lock goes to the private fallback instead.
TEST(UserLockFolderTest, AnUnsafeRuntimeFolderIsPassedOver) {
  const uid_t uid = ::geteuid();
  for (const FolderCase& c : kUnsafeFolders) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && uid != 0) continue;
    const test::ScratchDir scratch("runtime-dir");
    const fs::path runtime = c.make(scratch.path());
    const fs::path fallback = scratch.path() / ("kuvo-" + std::to_string(uid));
    const PrivateFolderResult opened = openUserLockFolder(runtime.c_str(), scratch.path(), true);
    ASSERT_EQ(opened.error, 0) << std::strerror(opened.error);
    EXPECT_EQ(opened.folder.path(), fallback);
    struct stat made {};
    ASSERT_EQ(::lstat(fallback.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(made.st_uid, uid);
  }

  const test::ScratchDir scratch("runtime-dir");
  const fs::path runtime = privateFolder(scratch.path());
  EXPECT_EQ(openUserLockFolder(runtime.c_str(), scratch.path(), true).folder.path(), runtime);
  // Relative or missing: also the fallback.
  const char* const notAbsolute[] = {"relative/dir", "", nullptr};
  for (const char* given : notAbsolute) {
    SCOPED_TRACE(given == nullptr ? "unset" : given);
    EXPECT_EQ(openUserLockFolder(given, scratch.path(), true).folder.path(),
              scratch.path() / ("kuvo-" + std::to_string(::geteuid())));
  }
}

// The fallback lives in a folder every account can write to; one that someone else made first
// (or made wrongly) is never used.
TEST(UserLockFolderTest, AFallbackThatIsNotThisUsersAloneIsRefused) {
  const std::string fallbackName = "kuvo-" + std::to_string(::geteuid());
  for (const FolderCase& c : kUnsafeFolders) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    const test::ScratchDir scratch("lock-fallback");
    const fs::path made = c.make(scratch.path());
    fs::rename(made, scratch.path() / fallbackName);
    const PrivateFolderResult opened = openUserLockFolder(nullptr, scratch.path(), true);
    EXPECT_NE(opened.error, 0);
    EXPECT_EQ(opened.folder.fd(), -1);
  }
  // Looking never makes the fallback.
  const test::ScratchDir scratch("lock-fallback");
  EXPECT_EQ(openUserLockFolder(nullptr, scratch.path(), false).error, ENOENT);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// The same choice as the lock makes it from this process's environment.
TEST(UserLockFolderTest, TheLockStaysOutOfAnUnsafeRuntimeFolder) {
  const test::ScratchDir scratch("runtime-dir");
  const fs::path runtime = scratch.path() / "dir";
  ASSERT_TRUE(makeFolder(runtime, 0777));
  const test::ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", runtime.native());
  const std::string name = test::uniqueInstanceName();
  NamedLock lock;
  ASSERT_EQ(lock.acquire(name), Outcome::kAcquired) << "error " << lock.error();
  EXPECT_TRUE(fs::is_empty(runtime));
  EXPECT_EQ(NamedLock::probe(name).presence, Presence::kPresent);
  EXPECT_TRUE(
      fs::exists(fs::path("/tmp") / ("kuvo-" + std::to_string(::geteuid())) / (name + ".lock")));
}

// A folder given to the lock is held to the same rule.
TEST(UserLockFolderTest, AGivenFolderMustBeThisUsersAlone) {
  for (const FolderCase& c : kUnsafeFolders) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    const test::ScratchDir scratch("lock-given");
    NamedLock lock(c.make(scratch.path()));
    EXPECT_EQ(lock.acquire(test::uniqueInstanceName()), Outcome::kFailed);
    EXPECT_NE(lock.error(), 0u);
  }
}

}  // namespace
}  // namespace kuvo::platform
