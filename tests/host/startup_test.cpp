/*
 * Checks the decisions of runStartup without real locks, windows or processes, and the parsing of
 * handle numbers on its own. A fake system answers from preset fields and logs what start-up asks
 * of it and of the callbacks. The table rows set up a fresh fake, run start-up once and compare
 * the exit code and the whole log, so an extra, missing or reordered entry fails. An empty exit
 * code means that start-up goes on to the UI; a number means that the process ends with it.
 */
#include "startup/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "startup/handle_number.h"

namespace kuvo::startup {
namespace {

using ::testing::ElementsAreArray;
using Arguments = std::optional<std::vector<std::string>>;

// These entries must match the text that FakeStartup::callbacks builds. The 5000 ms is spelled
// out, so a notice with another closing time fails the rows.
const std::string kMaintenanceBox = "box closing after 5000 ms: " + std::string(kMaintenanceText);
const std::string kAlreadyRunningBox = "box: " + std::string(kAlreadyRunningText);
const std::string kNoInstanceLockBox = "box: " + std::string(kNoInstanceLockText);
const std::string kMaintenanceDebug = "debug: " + std::string(kMaintenanceDebugLine);

// Answers as configured and writes every call, its own and the callbacks', into one log, so
// that a test sees the order of everything start-up did.
class FakeStartup final : public StartupSystem {
 public:
  std::deque<MaintenanceLock> maintenance;  // one answer per look; absent once used up
  InstanceLock instance = InstanceLock::kAcquired;
  // Matters only where the instance lock is held elsewhere and no restore succeeds; the default
  // lets that wait end in vain.
  InstanceLock afterWait = InstanceLock::kHeldElsewhere;
  bool restores = false;
  // With 5 and 7 inherited, the 6 and 8 of the command-line cases are well-formed numbers that
  // fail on inheritance alone.
  std::set<std::uint64_t> inheritedHandles = {5, 7};
  // What showMessageBox returns; false on a maintenance notice must lead to a debug line as well.
  bool boxClosesItself = true;
  int agentExitCode = 0;
  std::vector<std::string> log;

  // Answers are used up in order: {kAbsent, kPresent} gives kAbsent to the first look and kPresent
  // to the second, and a third would get kAbsent again.
  MaintenanceLock probeMaintenanceLock() override {
    log.emplace_back("probe maintenance");
    if (maintenance.empty()) return MaintenanceLock::kAbsent;
    const MaintenanceLock answer = maintenance.front();
    maintenance.pop_front();
    return answer;
  }
  InstanceLock acquireInstanceLock() override {
    log.emplace_back("acquire instance");
    return instance;
  }
  void releaseInstanceLock() override { log.emplace_back("release instance"); }
  // Returns at once, so no row really waits; the limit goes into the log, where the rows check it.
  InstanceLock awaitInstanceLock(std::chrono::milliseconds limit) override {
    log.push_back("await instance " + std::to_string(limit.count()) + " ms");
    return afterWait;
  }
  bool requestRestore() override {
    log.emplace_back("request restore");
    return restores;
  }
  // Leaves no log entry, so a stop request refused for its handles still expects an empty log.
  bool isInheritedHandle(std::uint64_t value) override { return inheritedHandles.contains(value); }

  // The lambdas capture this, so the fake must outlive every use of the callbacks.
  StartupCallbacks callbacks() {
    return {
        .runStopAgent =
            [this](std::uint64_t process, std::uint64_t pipe) {
              log.push_back("agent " + std::to_string(process) + " " + std::to_string(pipe));
              return agentExitCode;
            },
        .showMessageBox =
            [this](std::string_view text, std::optional<std::chrono::milliseconds> closeAfter) {
              // A box with a closing time of 5000 ms is logged as "box closing after 5000 ms: "
              // and its text, one without as "box: " and its text.
              std::string entry = "box";
              if (closeAfter)
                entry += " closing after " + std::to_string(closeAfter->count()) + " ms";
              log.push_back(entry + ": " + std::string(text));
              return boxClosesItself;
            },
        .writeDebugLine =
            [this](std::string_view line) { log.push_back("debug: " + std::string(line)); },
    };
  }

  StartupResult run(const Arguments& arguments) {
    return runStartup(arguments, *this, callbacks());
  }
};

// One scenario: the answers given to the fake, then the exit code and log that must follow.
// afterWait comes last and has a default, so rows that never wait, or wait in vain, can leave it
// out.
struct LockCase {
  const char* name;
  std::deque<MaintenanceLock> maintenance;
  InstanceLock instance;
  bool restores;
  bool boxClosesItself;
  std::optional<int> exitCode;
  std::vector<std::string> log;
  InstanceLock afterWait = InstanceLock::kHeldElsewhere;
};

// The expected order is to look for maintenance, take the instance lock and look again while
// holding it, because an installer may begin between the first look and the taking. A lock held
// elsewhere leads to a restore request and, if that fails, to a wait; a lock that could not be
// created leads to the request but to no wait. Whenever the second look stops the start, the lock
// is released after the notice.
TEST(StartupTest, ExaminesTheLocksInOrder) {
  using enum MaintenanceLock;
  // In "running instance let go, installer began meanwhile", the first look takes kAbsent, the
  // lock is held elsewhere and the restore fails. The wait then yields kAcquired and the second
  // look takes kPresent, so the notice is shown, the lock is released and the exit code is 1. Rows
  // with an empty maintenance list get kAbsent at every look.
  const LockCase cases[] = {
      {"nothing in the way",
       {kAbsent, kAbsent},
       InstanceLock::kAcquired,
       false,
       true,
       std::nullopt,
       {"probe maintenance", "acquire instance", "probe maintenance"}},
      {"installer at work",
       {kPresent},
       InstanceLock::kAcquired,
       false,
       true,
       1,
       {"probe maintenance", kMaintenanceBox}},
      {"maintenance lock that cannot be examined",
       {kUnknown},
       InstanceLock::kAcquired,
       false,
       true,
       1,
       {"probe maintenance", kMaintenanceBox}},
      {"installer began while the lock was taken",
       {kAbsent, kPresent},
       InstanceLock::kAcquired,
       false,
       true,
       1,
       {"probe maintenance", "acquire instance", "probe maintenance", kMaintenanceBox,
        "release instance"}},
      {"second look cannot examine it",
       {kAbsent, kUnknown},
       InstanceLock::kAcquired,
       false,
       true,
       1,
       {"probe maintenance", "acquire instance", "probe maintenance", kMaintenanceBox,
        "release instance"}},
      {"notice that cannot close itself",
       {kPresent},
       InstanceLock::kAcquired,
       false,
       false,
       1,
       {"probe maintenance", kMaintenanceBox, kMaintenanceDebug}},
      {"late notice that cannot close itself",
       {kAbsent, kPresent},
       InstanceLock::kAcquired,
       false,
       false,
       1,
       {"probe maintenance", "acquire instance", "probe maintenance", kMaintenanceBox,
        kMaintenanceDebug, "release instance"}},
      {"running instance restored",
       {},
       InstanceLock::kHeldElsewhere,
       true,
       true,
       0,
       {"probe maintenance", "acquire instance", "request restore"}},
      {"running instance without a window yet",
       {},
       InstanceLock::kHeldElsewhere,
       false,
       true,
       0,
       {"probe maintenance", "acquire instance", "request restore", "await instance 5000 ms",
        kAlreadyRunningBox}},
      {"running instance let go while exiting",
       {},
       InstanceLock::kHeldElsewhere,
       false,
       true,
       std::nullopt,
       {"probe maintenance", "acquire instance", "request restore", "await instance 5000 ms",
        "probe maintenance"},
       InstanceLock::kAcquired},
      {"running instance let go, installer began meanwhile",
       {kAbsent, kPresent},
       InstanceLock::kHeldElsewhere,
       false,
       true,
       1,
       {"probe maintenance", "acquire instance", "request restore", "await instance 5000 ms",
        "probe maintenance", kMaintenanceBox, "release instance"},
       InstanceLock::kAcquired},
      {"lock cannot be made while waiting",
       {},
       InstanceLock::kHeldElsewhere,
       false,
       true,
       0,
       {"probe maintenance", "acquire instance", "request restore", "await instance 5000 ms",
        kAlreadyRunningBox},
       InstanceLock::kFailed},
      {"lock not created, instance restored",
       {},
       InstanceLock::kFailed,
       true,
       true,
       0,
       {"probe maintenance", "acquire instance", "request restore"}},
      {"lock not created, nobody to restore",
       {},
       InstanceLock::kFailed,
       false,
       true,
       0,
       {"probe maintenance", "acquire instance", "request restore", kNoInstanceLockBox}},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own fake, since a run uses up the maintenance answers and fills the log.
    FakeStartup startup;
    startup.maintenance = c.maintenance;
    startup.instance = c.instance;
    startup.afterWait = c.afterWait;
    startup.restores = c.restores;
    startup.boxClosesItself = c.boxClosesItself;
    EXPECT_EQ(startup.run(std::vector<std::string>{"kuvo_zeph"}).exitCode, c.exitCode);
    EXPECT_THAT(startup.log, ElementsAreArray(c.log));
  }
}

// arguments is optional because start-up can also be handed a command line that could not be
// split. uiArguments is what must remain for the UI, without the program name.
struct CommandLineCase {
  const char* name;
  Arguments arguments;
  std::optional<int> exitCode;
  std::vector<std::string> log;
  std::vector<std::string> uiArguments;
};

// Both looks find nothing here, because a fake with an empty maintenance queue answers kAbsent.
const std::vector<std::string> kNormalStart = {"probe maintenance", "acquire instance",
                                               "probe maintenance"};

// The stop modes come before the locks: their rows expect no probe in the log, and a refusal gives
// 1 with an empty log. Other command lines take the normal start and pass on everything after the
// program name unchanged; with no program name or no split, nothing is passed on.
TEST(StartupTest, ReadsTheCommandLine) {
  // The fake agent answers 0, which no refusal of the stop mode does.
  const CommandLineCase cases[] = {
      {"stop core", std::vector<std::string>{"kuvo_zeph", "--stop-core"}, 1, {}, {}},
      {"stop core with more", std::vector<std::string>{"kuvo_zeph", "--stop-core", "x"}, 1, {}, {}},
      {"stop agent",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "5", "7"},
       0,
       {"agent 5 7"},
       {}},
      {"stop agent without numbers",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core"},
       1,
       {},
       {}},
      {"stop agent with one number",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "5"},
       1,
       {},
       {}},
      {"stop agent with three numbers",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "5", "7", "7"},
       1,
       {},
       {}},
      {"stop agent with an invalid number",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "5", "+7"},
       1,
       {},
       {}},
      {"stop agent with a handle not inherited",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "6", "7"},
       1,
       {},
       {}},
      {"pipe not inherited",
       std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "5", "8"},
       1,
       {},
       {}},
      {"options are matched exactly",
       std::vector<std::string>{"kuvo_zeph", "--Stop-Core"},
       std::nullopt,
       kNormalStart,
       {"--Stop-Core"}},
      {"only the first argument selects a mode",
       std::vector<std::string>{"kuvo_zeph", "--minimized", "--stop-core"},
       std::nullopt,
       kNormalStart,
       {"--minimized", "--stop-core"}},
      {"unknown options go to the UI module",
       std::vector<std::string>{"kuvo_zeph", "--verbose", "中文"},
       std::nullopt,
       kNormalStart,
       {"--verbose", "中文"}},
      {"command line that could not be split", std::nullopt, std::nullopt, kNormalStart, {}},
      {"no program name", std::vector<std::string>{}, std::nullopt, kNormalStart, {}},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStartup startup;
    const StartupResult result = startup.run(c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_THAT(startup.log, ElementsAreArray(c.log));
    EXPECT_THAT(result.uiArguments, ElementsAreArray(c.uiArguments));
  }
}

// Both numbers count as inherited and stand in the reverse order of the "stop agent" row, so
// sorting them would show. The agent's 1 equals the code of a refusal, so only the log proves that
// the agent ran.
TEST(StartupTest, HandsTheProcessThenThePipeToTheAgent) {
  FakeStartup startup;
  startup.agentExitCode = 1;
  EXPECT_EQ(
      startup.run(std::vector<std::string>{"kuvo_zeph", "--stop-owned-core", "7", "5"}).exitCode,
      1);
  EXPECT_THAT(startup.log, ElementsAreArray({"agent 7 5"}));
}

// Leading zeros are accepted, so "007" gives 7, but zero is refused however it is written, as are
// signs, spaces and trailing characters.
TEST(HandleNumberTest, AcceptsOnlyPlainNonZeroDecimalsWithin64Bits) {
  // The largest accepted value is 2^64 - 1, which ends in 615. Read digit by digit, the number
  // ending in 616 overflows when its last digit is added, while the one ending in 620 already
  // overflows in the multiplication by ten, so both checks are exercised.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"1", 1},
      {"1234", 1234},
      {"007", 7},
      {"18446744073709551615", kMax},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"0x1f", std::nullopt},
      {"1.0", std::nullopt},
      {"１", std::nullopt},  // a full-width digit
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHandleNumber(c.text), c.value);
  }
}

}  // namespace
}  // namespace kuvo::startup
