// A second start on Linux knocks on the single-instance lock's socket; the running instance
// takes every waiting request, brings its window back once per request of its own user and says
// so, except while exiting.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_lock.h"
#include "platform/restore_request.h"
#include "support/unique_name.h"
#include "support/window_doubles.h"
#include "window/zeph_window.h"

namespace kuvo::window {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;

// Second starts that knock while this thread plays the running instance.
std::vector<std::future<bool>> knock(const std::string& name, int count) {
  std::vector<std::future<bool>> answers;
  for (int i = 0; i < count; ++i) {
    answers.push_back(
        std::async(std::launch::async, [name] { return platform::requestRestore(name, kLimit); }));
  }
  return answers;
}

// Takes requests until every knock has its answer.
void takeUntilAnswered(ZephWindow& zeph, const platform::NamedLock& lock,
                       std::vector<std::future<bool>>& answers) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (auto& answer : answers) {
    while (answer.wait_for(5ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      zeph.takeRestoreRequests(lock);
    }
  }
}

TEST(ZephWindowRestoreTest, EveryWaitingRequestRestoresTheHiddenWindow) {
  const std::string name = test::uniqueInstanceName();
  platform::NamedLock lock;
  ASSERT_EQ(lock.acquire(name), platform::NamedLock::Outcome::kAcquired);
  std::vector<std::string> log;
  test::FakeVisibleWindow window(log);
  window.maximised = true;
  test::FakeShell shell(log);
  ZephWindow zeph(window, ZephWindow::Teardown{});
  zeph.attachShell(shell);
  zeph.closeWindow();
  ASSERT_FALSE(window.visible);

  zeph.takeRestoreRequests(lock);
  EXPECT_FALSE(window.visible) << "nobody asked yet";

  auto answers = knock(name, 2);
  takeUntilAnswered(zeph, lock, answers);
  for (auto& answer : answers)
    EXPECT_TRUE(answer.get());
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.isMaximised());
  EXPECT_EQ(test::countOf(log, "front"), 2);
  EXPECT_EQ(platform::acceptRestoreRequest(lock), platform::RestoreRequest::kNone);

  // Once exiting, a request is still taken from the socket but changes nothing, and the second
  // start hears no yes.
  ASSERT_TRUE(zeph.requestExit());
  window.visible = false;
  auto late = knock(name, 1);
  takeUntilAnswered(zeph, lock, late);
  EXPECT_FALSE(late.front().get());
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(platform::acceptRestoreRequest(lock), platform::RestoreRequest::kNone);
}

}  // namespace
}  // namespace kuvo::window
