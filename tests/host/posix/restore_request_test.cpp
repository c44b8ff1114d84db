// Linux restore requests travel over the single-instance lock's socket, which every user can
// reach; only the instance's own user may bring its window up, and a request counts only once
// the instance has answered it.
#include "platform/restore_request.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/unique_name.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
// Upper bounds only: the waits end as soon as what they wait for happens.
constexpr auto kLimit = 10s;
constexpr auto kPoll = 5ms;

// Asks for a restore from a child process running as `uid`; true when the request was answered.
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

TEST(RestoreRequestPeerTest, ARequestSucceedsOnlyWhenTheInstanceAnswersIt) {
  const std::string name = test::uniqueInstanceName();
  NamedLock lock;
  ASSERT_EQ(lock.acquire(name), NamedLock::Outcome::kAcquired);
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
    auto request = std::async(std::launch::async, [&] { return requestRestore(name, kLimit); });
    EXPECT_EQ(acceptNext(lock, c.answer), RestoreRequest::kRestore);
    EXPECT_EQ(request.get(), c.answer);
    EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kNone);
  }

  // Queued but never taken, as at an instance busy stopping its core on the way out.
  EXPECT_FALSE(requestRestore(name, 50ms));
  EXPECT_EQ(acceptRestoreRequest(lock), RestoreRequest::kRestore);
}

TEST(RestoreRequestPeerTest, AnotherUsersInstanceIsNotAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
  const std::string name = test::uniqueInstanceName();
  NamedLock lock;
  ASSERT_EQ(lock.acquire(name), NamedLock::Outcome::kAcquired);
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
