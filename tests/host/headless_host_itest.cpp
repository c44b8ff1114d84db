// The headless kuvo_zeph as a process, on the product's own lock names. Its cases share those
// names, so they run one after another, and its tests never beside each other (RESOURCE_LOCK).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "startup/native_startup_system.h"
#include "startup/startup.h"
#include "support/child_process.h"
#include "support/helper_program.h"
#include "support/installer_at_work.h"

namespace kuvo::startup {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;
constexpr std::string_view kNoUserInterface = "kuvo: this build has no user interface";
const std::string kLockHolder = test::helperProgram("lock_holder");

struct HeadlessCase {
  const char* name;
  // Where set, a lock holder takes kInstanceName before the host runs, so the host starts as the
  // second instance.
  bool instanceHeld;
  std::vector<std::string> arguments;
  int exitCode;
  bool reachesTheUserInterface;
  bool mayShowNotice;  // Linux writes the maintenance notice to standard error
};

// Each case gets its own holder, declared inside the loop so that it is released before the next
// case. A failed ASSERT returns from this function, so the cases after it do not run; a failed
// EXPECT lets them go on.
void runCases(const std::vector<HeadlessCase>& cases) {
  for (const HeadlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<test::ChildProcess> holder;
    bool holderListens = false;
    if (c.instanceHeld) {
      holder = test::ChildProcess::start(kLockHolder, {std::string(kInstanceName)});
      ASSERT_TRUE(holder);
      // The holder prints this line once it has the lock. Starting the host before that would let
      // it win the lock and behave as a first instance.
      const auto ready = holder->readLine(kTimeout);
      ASSERT_TRUE(ready == "ready" || ready == "ready listening")
          << "lock holder said: " << holder->output();
      holderListens = ready == "ready listening";
    }

    const test::ProgramRun run = test::runProgram(KUVO_HEADLESS_HOST, c.arguments, kTimeout);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Comparing two booleans checks both directions: the text must be there when expected and
    // absent otherwise.
    EXPECT_EQ(run.output.find(kNoUserInterface) != std::string::npos, c.reachesTheUserInterface)
        << run.output;
    if (!c.mayShowNotice) {
      EXPECT_EQ(run.output.find(kMaintenanceText), std::string::npos) << run.output;
    }
    // A second start that exits with 0 must have asked the running instance to come forward. A
    // holder that said plain "ready" does not report requests, so waiting for "restore" would use
    // up the timeout and fail.
    if (c.instanceHeld && holderListens && c.exitCode == 0) {
      EXPECT_EQ(holder->readLine(kTimeout), "restore");
    }
  }
}

TEST(HeadlessHostTest, StartsLikeTheProduct) {
  runCases({
      {"first start", false, {}, 1, true, false},
      {"first start with options", false, {"--verbose", "x"}, 1, true, false},
      {"stop core", false, {"--stop-core"}, 1, false, false},
      {"stop core beside a running instance", true, {"--stop-core"}, 1, false, false},
      {"second start", true, {}, 0, false, false},
  });
}

TEST(HeadlessHostTest, StartsLikeTheProductWhileAnInstallerWorks) {
  // Kept in a local so that the installer stays at work through all the cases below.
  const test::StartedInstaller installer =
      test::startInstallerAtWork(std::string(kInstanceName), {});
  if (!installer.installer) GTEST_SKIP() << installer.whyNot;
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold, so the handle
  // argument cannot be converted. The stop commands must exit without the maintenance notice,
  // while a plain start may show it.
  runCases({
      {"stop core", false, {"--stop-core"}, 1, false, false},
      {"stop agent with a handle number out of range",
       false,
       {"--stop-owned-core", "18446744073709551616", "1"},
       1,
       false,
       false},
      {"installer at work", false, {}, 1, false, true},
  });
}

}  // namespace
}  // namespace kuvo::startup
