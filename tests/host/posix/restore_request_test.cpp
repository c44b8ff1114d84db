// Linux restore requests travel over the single-instance lock's socket, which every user can
// reach; only the instance's own user may bring its window up.
#include "platform/restore_request.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

constexpr uid_t kNobody = 65534;

// Asks for a restore from a child process running as `uid`; true when the request was sent.
bool requestRestoreAs(uid_t uid, const std::string& name) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(uid) != 0) ::_exit(2);
    ::_exit(requestRestore(name) ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(RestoreRequestPeerTest, AcceptsOnlyTheInstancesOwnUser) {
  const std::string name = test::uniqueInstanceName();
  NamedLock lock;
  ASSERT_EQ(lock.acquire(name), NamedLock::Outcome::kAcquired);
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);

  ASSERT_TRUE(requestRestore(name));
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kRestore);
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);

  if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
  // The instance belongs to someone else: the request is not made, so that this start can say
  // so instead of ending as if a window had come up.
  EXPECT_FALSE(requestRestoreAs(kNobody, name));
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kRefused);
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);
}

TEST(RestoreRequestPeerTest, NothingToAcceptWithoutTheLock) {
  const NamedLock notHeld;
  EXPECT_EQ(acceptRestoreRequest(notHeld), RestoreRequest::kNone);
}

}  // namespace
}  // namespace kuvo::platform
