// A second start on Linux knocks on the single-instance lock's socket; the running instance
// takes every waiting request and brings its window back once per request of its own user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "platform/restore_request.h"
#include "support/unique_name.h"
#include "support/window_doubles.h"
#include "window/zeph_window.h"

namespace kuvo::window {
namespace {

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

  ASSERT_TRUE(platform::requestRestore(name));
  ASSERT_TRUE(platform::requestRestore(name));
  zeph.takeRestoreRequests(lock);
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.isMaximised());
  EXPECT_EQ(test::countOf(log, "front"), 2);
  EXPECT_EQ(platform::acceptRestoreRequest(lock), platform::RestoreRequest::kNone);

  // Once exiting, a request is still taken from the socket but changes nothing.
  ASSERT_TRUE(zeph.requestExit());
  window.visible = false;
  ASSERT_TRUE(platform::requestRestore(name));
  zeph.takeRestoreRequests(lock);
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(platform::acceptRestoreRequest(lock), platform::RestoreRequest::kNone);
}

}  // namespace
}  // namespace kuvo::window
