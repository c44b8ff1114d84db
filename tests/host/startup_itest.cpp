// Start-up against locks that another process holds, as an installer or a running instance
// would hold them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/helper_program.h"
#include "support/installer_at_work.h"
#include "support/scratch_dir.h"
#include "support/unique_name.h"

namespace kuvo::startup {
namespace {

using namespace std::chrono_literals;

constexpr auto kHelperTimeout = 20s;
const std::string kLockHolder = test::helperProgram("lock_holder");

struct Box {
  std::string text;
  std::optional<std::chrono::milliseconds> closeAfter;
};

class StartupWithHeldLocksTest : public ::testing::Test {
 protected:
  // Starts a process that holds the instance lock; its first line says whether it also listens
  // for restore requests.
  void holdInstanceLockElsewhere() {
    holder_ = test::ChildProcess::start(kLockHolder, {name_});
    ASSERT_TRUE(holder_);
    const auto ready = holder_->readLine(kHelperTimeout);
    ASSERT_TRUE(ready == "ready" || ready == "ready listening")
        << "lock holder said: " << holder_->output();
    holderListens_ = ready == "ready listening";
  }

  // An installer at work where this start-up looks for one; empty (and the reason in whyNot)
  // where this system cannot play it.
  [[nodiscard]] test::StartedInstaller startInstaller() {
    return test::startInstallerAtWork(name_, maintenanceFolder_);
  }

  std::optional<int> start() {
    const StartupCallbacks callbacks{
        .runStopAgent = [](std::uint64_t, std::uint64_t) { return 0; },
        .showMessageBox =
            [this](std::string_view text, std::optional<std::chrono::milliseconds> closeAfter) {
              boxes_.push_back({std::string(text), closeAfter});
              return true;
            },
        .writeDebugLine = [](std::string_view) {},
    };
    return runStartup(std::vector<std::string>{"kuvo_zeph"}, system_, callbacks).exitCode;
  }

  void expectMaintenanceNotice() {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, kMaintenanceText);
    EXPECT_EQ(boxes_[0].closeAfter, kMaintenanceNoticeTime);
  }

  // Linux's lock folder and maintenance marker of this test alone, which its lock holders use
  // too: the files that a killed holder leaves go with the test.
  static std::filesystem::path makeLockFolder(const std::filesystem::path& parent) {
    std::filesystem::create_directory(parent / "locks");
    std::filesystem::permissions(parent / "locks", std::filesystem::perms::owner_all);
    return parent / "locks";
  }

  const std::string name_ = test::uniqueInstanceName();
  const test::ScratchDir scratch_{"startup"};
  const std::filesystem::path lockFolder_ = makeLockFolder(scratch_.path());
  const std::filesystem::path maintenanceFolder_ = scratch_.path() / "run-kuvo";
  const test::ScopedEnvironmentVariable holderFolder_{"KUVO_LOCK_HOLDER_FOLDER",
                                                      lockFolder_.string()};
  NativeStartupSystem system_{NativeStartupSystem::Options{
      .instanceName = name_, .lockFolder = lockFolder_, .maintenanceFolder = maintenanceFolder_}};
  std::unique_ptr<test::ChildProcess> holder_;
  bool holderListens_ = false;
  std::vector<Box> boxes_;
};

TEST_F(StartupWithHeldLocksTest, InstallerHoldsTheMaintenanceLock) {
  const test::StartedInstaller installer = startInstaller();
  if (!installer.installer) GTEST_SKIP() << installer.whyNot;
  EXPECT_EQ(start(), kExitFailure);
  expectMaintenanceNotice();
  EXPECT_FALSE(system_.instanceLock().held());
}

TEST_F(StartupWithHeldLocksTest, MaintenanceWinsOverARunningInstance) {
  const test::StartedInstaller installer = startInstaller();
  if (!installer.installer) GTEST_SKIP() << installer.whyNot;
  ASSERT_NO_FATAL_FAILURE(holdInstanceLockElsewhere());
  EXPECT_EQ(start(), kExitFailure);
  expectMaintenanceNotice();
  EXPECT_FALSE(system_.instanceLock().held());
}

TEST_F(StartupWithHeldLocksTest, SecondStartHandsOverToTheRunningInstance) {
  ASSERT_NO_FATAL_FAILURE(holdInstanceLockElsewhere());
  EXPECT_EQ(start(), kExitSuccess);
  EXPECT_FALSE(system_.instanceLock().held());
  if (holderListens_) {
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(holder_->readLine(kHelperTimeout), "restore");
    return;
  }
  // Without a window to restore (Windows without a display), the user is told instead.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, kAlreadyRunningText);
  EXPECT_EQ(boxes_[0].closeAfter, std::nullopt);
}

// An instance stopping its core on the way out still holds the lock but answers no request: a
// start meanwhile takes its place once it is gone, and shows the notice only if it never goes.
TEST_F(StartupWithHeldLocksTest, StartDuringAnExitWaitsForTheLock) {
  const struct {
    const char* name;
    const char* exitingFor;
    std::optional<int> exitCode;
  } cases[] = {
      {"instance ends within the wait", "1500", std::nullopt},
      {"instance outlasts the wait", "60000", kExitSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    {
      const test::ScopedEnvironmentVariable exiting("KUVO_LOCK_HOLDER_EXITING_MS", c.exitingFor);
      ASSERT_NO_FATAL_FAILURE(holdInstanceLockElsewhere());
    }
    EXPECT_EQ(start(), c.exitCode);
    EXPECT_EQ(system_.instanceLock().held(), !c.exitCode.has_value());
    if (c.exitCode) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, kAlreadyRunningText);
    } else {
      EXPECT_TRUE(boxes_.empty());
    }
    holder_.reset();
    system_.releaseInstanceLock();
  }
}

TEST_F(StartupWithHeldLocksTest, FirstStartKeepsTheLockFromOthers) {
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(system_.instanceLock().held());

  const auto other = test::ChildProcess::start(kLockHolder, {name_});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->readLine(kHelperTimeout), "held elsewhere");
  EXPECT_EQ(other->waitForExit(kHelperTimeout), 3);
}

}  // namespace
}  // namespace kuvo::startup
