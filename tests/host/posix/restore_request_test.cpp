// Linux restore requests travel over the single-instance lock's socket beside the lock file.
// Only the instance's own user may bring its window up, and a request counts only once the
// instance has answered it.
#include "platform/restore_request.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/lock_folder.h"
#include "support/posix/other_account.h"
#include "support/scratch_dir.h"
#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper bounds only: the waits end as soon as what they wait for happens.
constexpr auto kLimit = 10s;
constexpr auto kPoll = 5ms;

// Takes requests as the running instance does until one arrives.
RestoreRequest acceptNext(const NamedLock& lock, bool answer) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    const RestoreRequest request = acceptRestoreRequest(lock, answer);
    if (request != RestoreRequest::kNone || std::chrono::steady_clock::now() > deadline) {
      return request;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

// One byte from a child process to the test.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    for (const int end : ends_)
      if (end >= 0) ::close(end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void say(char byte) { (void)::write(ends_[1], &byte, 1); }
  // The byte, or 0 when the child ended without a word.
  char hear() {
    ::close(std::exchange(ends_[1], -1));
    char byte = 0;
    return ::read(ends_[0], &byte, 1) == 1 ? byte : 0;
  }

 private:
  int ends_[2];
};

// A plain connection to the lock's socket, as anyone who can reach it may make.
int connectTo(const fs::path& folder, const std::string& name) {
  LockSocketAddress address;
  if (!makeLockSocketAddress(folder, name, address)) return -1;
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket >= 0 && ::connect(socket, address.data(), address.length) == 0) return socket;
  if (socket >= 0) ::close(socket);
  return -1;
}

class RestoreRequestPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other accounts must be able to reach the folders below to try their luck.
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  }

  const test::ScratchDir scratch_{"restore-request"};
  const fs::path folder_ = scratch_.path() / "locks";
  const std::string name_ = test::uniqueInstanceName();
};

TEST_F(RestoreRequestPeerTest, ARequestSucceedsOnlyWhenTheInstanceAnswersIt) {
  NamedLock lock(folder_);
  ASSERT_EQ(lock.acquire(name_), NamedLock::Outcome::kAcquired) << "error " << lock.error();
  EXPECT_TRUE(fs::is_socket(folder_ / (name_ + ".sock")));
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);

  const struct {
    const char* name;
    bool answer;
  } cases[] = {
      {"window comes back", true},
      {"instance exiting", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request =
        std::async(std::launch::async, [&] { return requestRestore(name_, kLimit, folder_); });
    EXPECT_EQ(acceptNext(lock, c.answer), RestoreRequest::kRestore);
    EXPECT_EQ(request.get(), c.answer);
    EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);
  }

  // Queued but never taken, as at an instance busy stopping its core on the way out.
  EXPECT_FALSE(requestRestore(name_, 50ms, folder_));
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kRestore);

  // Nobody to ask once it is gone, nor under another name.
  EXPECT_FALSE(requestRestore(test::uniqueInstanceName(), kLimit, folder_));
  lock.release();
  EXPECT_FALSE(requestRestore(name_, kLimit, folder_));
}

// Only the instance's own user is heard, and only its own instance asked. The private folder
// already keeps other accounts away from the socket (first case); behind it, both ends check
// the other's uid, which the cases after it get past the folder to show.
TEST_F(RestoreRequestPeerTest, OnlyTheInstancesOwnUserIsHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another account needs root";
  if (!test::nobodyCanEnter(scratch_.path()))
    GTEST_SKIP() << scratch_.path() << " is closed to other accounts";
  const test::Account nobody = test::nobodyAccount();
  {
    SCOPED_TRACE("another account asks this user's instance");
    NamedLock lock(folder_);
    ASSERT_EQ(lock.acquire(name_), NamedLock::Outcome::kAcquired) << "error " << lock.error();
    EXPECT_EQ(test::runAsNobody([&] { return requestRestore(name_, kLimit, folder_) ? 0 : 1; }), 1);
    EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone) << "the request got through";
  }
  {
    SCOPED_TRACE("root knocks at an instance of another account");
    const fs::path nobodysFolder = scratch_.path() / "nobody";
    ASSERT_EQ(::mkdir(nobodysFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(nobodysFolder.c_str(), nobody.uid, nobody.gid), 0);
    Pipe ready;
    const pid_t instance = test::startAsNobody([&] {
      NamedLock nobodysLock(nobodysFolder);
      const bool held = nobodysLock.acquire(name_) == NamedLock::Outcome::kAcquired;
      ready.say(held ? 'y' : 'n');
      if (!held) return 2;
      return acceptNext(nobodysLock, true) == RestoreRequest::kRefused ? 0 : 1;
    });
    ASSERT_EQ(ready.hear(), 'y');
    // requestRestore itself would not even knock: the folder is not root's.
    EXPECT_FALSE(requestRestore(name_, kLimit, nobodysFolder));
    const int knock = connectTo(nobodysFolder, name_);
    EXPECT_GE(knock, 0);
    EXPECT_EQ(test::exitCodeOf(instance), 0) << "the instance did not refuse root";
    if (knock >= 0) ::close(knock);
  }
  {
    SCOPED_TRACE("this user is answered by a socket of another account in its folder");
    // Bound in root's folder while the child is still root, listening once it is nobody: the
    // listener's credentials are those of listen().
    LockSocketAddress address;
    ASSERT_TRUE(makeLockSocketAddress(folder_, name_, address));
    Pipe ready;
    const pid_t impostor = ::fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
      const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool listening =
          socket >= 0 && ::bind(socket, address.data(), address.length) == 0 &&
          ::setgroups(0, nullptr) == 0 && ::setresgid(nobody.gid, nobody.gid, nobody.gid) == 0 &&
          ::setresuid(nobody.uid, nobody.uid, nobody.uid) == 0 && ::listen(socket, 1) == 0;
      ready.say(listening ? 'y' : 'n');
      // It answers as an instance whose window came back.
      const int peer = listening ? ::accept(socket, nullptr, nullptr) : -1;
      if (peer >= 0) (void)::send(peer, "k", 1, MSG_NOSIGNAL);
      ::_exit(peer >= 0 ? 0 : 1);
    }
    ASSERT_EQ(ready.hear(), 'y');
    EXPECT_FALSE(requestRestore(name_, kLimit, folder_))
        << "an answer from another account counted";
    EXPECT_EQ(test::exitCodeOf(impostor), 0);
    ::unlink(address.address.sun_path);
  }
}

TEST(RestoreRequestTest, NothingToAcceptWithoutTheLock) {
  const NamedLock notHeld;
  EXPECT_EQ(acceptRestoreRequest(notHeld), RestoreRequest::kNone);
}

}  // namespace
}  // namespace kuvo::platform
