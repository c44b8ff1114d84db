/*
 * Runs CoreSupervisor against a fake core that is a real child process, and checks what the host
 * learns about it. A typical test builds a configuration for an unused loopback port, passes the
 * same port to startCore, and waits for the controller to answer before it disturbs the core. Two
 * views are then compared: coreStateMap tells what the supervisor reports, HTTP requests tell what
 * the core does. After killCore or stopCore the tests poll with waitUntilEnded, while shutdownCore
 * is expected to have finished the job when it returns.
 */
#include "bridge/core_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_code.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/fake_core_config.h"
#include "support/helper_program.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"
#include "support/wine.h"

namespace kuvo::bridge {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSecret = "fake-controller-secret";
constexpr std::chrono::milliseconds kCoreLimit = 10s;
constexpr std::string_view kNoBreakUnderWine =
    "Wine does not deliver CTRL_BREAK, so the stop agent cannot stop the core";
// The summaries are compared whole, so a new wording in the supervisor has to be repeated here.
constexpr std::string_view kPortInUse = "本次内核控制端口已被占用。";
constexpr std::string_view kConfigRejected =
    "内核拒绝运行配置，请保留此提示；不是节点连通性检测失败。";
constexpr std::string_view kRulesMissing =
    "内核无法加载随程序附带的路由规则，请完整解压新版客户端。";
constexpr std::string_view kAddressTaken =
    "本机端口或网络接口已被占用，请关闭其他代理客户端后重试。";
constexpr std::string_view kCleanupWarning =
    "内核已停止，但临时配置清理失败，请退出客户端后重新启动确认。";

// Called in the Windows branch of expectHandedOver alone, hence maybe_unused. Binary mode keeps
// the bytes as they are on disk, and a file that cannot be opened reads as empty text, which then
// differs from the expected configuration.
[[maybe_unused]] std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The debugLine callback captures the fixture. Supervisors are locals of the test bodies, so they
// are gone before scratch_ and debugLines_ are destroyed.
class CoreSupervisorTest : public ::testing::Test {
 protected:
  // Gives a fresh copy on each call, so a test can change one field, such as stopWait, before it
  // builds its supervisor.
  CoreSupervisor::Options options() {
    return {.executableDirectory = test::fakeCoreRoot(),
            .userDataFolder = scratch_.path(),
            .isElevated = [] { return true; },
            .debugLine = [this](std::string_view line) { debugLines_.emplace_back(line); },
            .stopWait = 2s,
            .killWait = 2s};
  }

  [[nodiscard]] std::filesystem::path configPath() const {
    return scratch_.path() / "kuvo-zeph" / "active.json";
  }

  // Windows starts the core on active.json; Linux hands it the text in memory and never
  // writes it to the folder, where the user could change it before the core reads it.
  void expectHandedOver(const std::string& config) const {
#ifdef _WIN32
    EXPECT_EQ(readFile(configPath()), config);
#else
    // symlink_status does not follow links, so even a link that points nowhere would count as
    // something left in the folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(configPath())))
        << "holds " << config.size() << " bytes";
#endif
  }

  // Polls the state as the UI module does until the core is no longer running.
  static channel::CoreStateMap waitUntilEnded(CoreSupervisor& supervisor) {
    // When the limit passes, the last state is returned with running still true; the caller's own
    // check then fails and the test does not hang.
    const auto deadline = std::chrono::steady_clock::now() + kCoreLimit;
    auto state = supervisor.coreStateMap();
    while (state.running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      state = supervisor.coreStateMap();
    }
    return state;
  }

  // Doubles as the wait for readiness. startCore also succeeds for a core that goes on to refuse
  // its configuration, so its result says nothing about the controller; an answer to /version
  // does.
  static bool answersVersion(int port) {
    const auto reply = test::waitForLoopbackReply(port, "/version", kSecret, kCoreLimit);
    return reply && reply->status == 200 &&
           reply->body.find(R"("version":"sing-box 1.14.3")") != std::string::npos;
  }

  test::ScratchDir scratch_{"core-supervisor"};
  std::vector<std::string> debugLines_;
};

TEST_F(CoreSupervisorTest, StartsACoreThatAnswersOnItsControllerAndKillsIt) {
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  const std::string config = test::fakeCoreConfig(port, kSecret);

  const auto started = supervisor.startCore(config, port);
  ASSERT_TRUE(started.ok) << started.error;
  expectHandedOver(config);
  auto state = supervisor.coreStateMap();
  EXPECT_TRUE(state.running);
  // While the core runs the exit code reads 0, so 0 means a normal end only together with running
  // being false.
  EXPECT_EQ(state.exitCode, 0u);
  EXPECT_TRUE(answersVersion(port));

  ASSERT_TRUE(supervisor.killCore().ok);
  state = waitUntilEnded(supervisor);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.exitCode, 1u);
  // A requested kill ends with exit code 1, the same code a refused configuration gives, yet it
  // must not be explained to the user as a failure.
  EXPECT_EQ(state.errorSummary, "");
  EXPECT_EQ(state.cleanupWarning, "");
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  // With no core left, a kill has nothing to do.
  EXPECT_TRUE(supervisor.killCore().ok);
}

TEST_F(CoreSupervisorTest, NoticesACoreThatEndsAfterTheStopRequest) {
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(supervisor.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));

  ASSERT_TRUE(supervisor.stopCore());
  // Skipped after the request, not before it, so that under Wine the test still covers stopCore
  // itself; what cannot be observed there is the core ending because of it.
  if (test::runningUnderWine()) GTEST_SKIP() << kNoBreakUnderWine;
  const auto state = waitUntilEnded(supervisor);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.exitCode, 0u);
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  // Nothing owned any more: a second stop succeeds without asking anyone.
  EXPECT_TRUE(supervisor.stopCore());
}

TEST_F(CoreSupervisorTest, ClassifiesWhyTheCoreRefusedToRun) {
  const int port = test::unusedLoopbackPort();
  std::string unknownField = test::fakeCoreConfig(port, kSecret);
  // Puts a misspelt member in front of "timestamp". The inserted text ends in a comma, so the
  // configuration stays valid JSON and the unknown name is its one fault. If "timestamp" were
  // absent, insert would throw.
  unknownField.insert(unknownField.find(R"("timestamp")"), R"("levle":"info",)");
  const struct {
    const char* name;
    std::string config;
    std::string_view summary;
  } cases[] = {
      {"unknown field", unknownField, kConfigRejected},
      {"missing rule-set",
       test::fakeCoreConfig(port, kSecret, scratch_.path() / "missing" / "geoip-cn.srs"),
       kRulesMissing},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    CoreSupervisor supervisor(options());
    // The start succeeds even for these configurations: the refusal comes from the core itself,
    // afterwards, as exit code 1 and an error summary.
    ASSERT_TRUE(supervisor.startCore(item.config, port).ok);
    const auto state = waitUntilEnded(supervisor);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.exitCode, 1u);
    EXPECT_EQ(state.errorSummary, item.summary);
    EXPECT_EQ(state.errorCode, "");
    EXPECT_FALSE(std::filesystem::exists(configPath()));
  }
}

TEST_F(CoreSupervisorTest, ReportsTheControllerPortOnlyWhenItIsThePortOfThisStart) {
  const test::ScratchDir otherData("core-supervisor-first");
  auto firstOptions = options();
  // The two supervisors get separate data folders, so the second one's configuration file and its
  // removal cannot touch those of the first.
  firstOptions.userDataFolder = otherData.path();
  CoreSupervisor first(firstOptions);
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(first.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));

  // Both cases hand over the same configuration, whose port the first core already holds. They
  // differ in the number given to startCore: when it equals the port in the core's error, the
  // controller port is blamed and a code is set; otherwise the general summary appears without a
  // code.
  const struct {
    const char* name;
    int portOfThisStart;
    std::string_view summary;
    std::string_view code;
  } cases[] = {
      {"the port of this start", port, kPortInUse, "controller_port_in_use"},
      {"another port", port == 65'535 ? port - 1 : port + 1, kAddressTaken, ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    CoreSupervisor second(options());
    ASSERT_TRUE(second.startCore(test::fakeCoreConfig(port, kSecret), item.portOfThisStart).ok);
    const auto state = waitUntilEnded(second);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.exitCode, 1u);
    EXPECT_EQ(state.errorSummary, item.summary);
    EXPECT_EQ(state.errorCode, item.code);
  }
  EXPECT_TRUE(first.coreStateMap().running);
}

TEST_F(CoreSupervisorTest, RefusesAStartWhileACoreRunsAndLeavesItAlone) {
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  const std::string config = test::fakeCoreConfig(port, kSecret);
  ASSERT_TRUE(supervisor.startCore(config, port).ok);

  // The refused start gets a port and configuration of its own, so the checks below can tell the
  // first core's configuration and controller from those of the second request.
  const int otherPort = test::unusedLoopbackPort();
  const auto second = supervisor.startCore(test::fakeCoreConfig(otherPort, kSecret), otherPort);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error, platform::kErrorBusy);
  expectHandedOver(config);
  EXPECT_TRUE(supervisor.coreStateMap().running);
  EXPECT_TRUE(answersVersion(port));
}

TEST_F(CoreSupervisorTest, ChecksItsArgumentsBeforeChangingAnything) {
  const int port = test::unusedLoopbackPort();
  const std::string valid = test::fakeCoreConfig(port, kSecret);
  std::string largest = valid;
  // Trailing spaces are valid after a JSON text, so this grows the configuration to exactly the
  // limit without changing its meaning. The refused case adds one more byte.
  largest.resize(CoreSupervisor::kMaxConfigBytes, ' ');
  const struct {
    const char* name;
    std::string config;
    // Wider than a port number, so that 65536 and -1 reach startCore as they are.
    std::int64_t port;
    bool elevated;
  } refused[] = {
      {"empty configuration", "", port, true},
      {"one byte too many", largest + " ", port, true},
      {"port 0", valid, 0, true},
      {"port 65536", valid, 65'536, true},
      {"negative port", valid, -1, true},
      {"not elevated", valid, port, false},
  };

  // The summary of an earlier failed run must survive refused starts.
  const test::ScratchDir noRules("core-supervisor-rules");
  bool elevated = true;
  auto refusingOptions = options();
  // Captured by reference, so one supervisor can be asked with and without elevation. It has to be
  // the same supervisor, because the summary of its failed run is what must survive.
  refusingOptions.isElevated = [&elevated] { return elevated; };
  CoreSupervisor supervisor(refusingOptions);
  ASSERT_TRUE(
      supervisor.startCore(test::fakeCoreConfig(port, kSecret, noRules.path() / "x.srs"), port).ok);
  ASSERT_EQ(waitUntilEnded(supervisor).errorSummary, kRulesMissing);

  for (const auto& item : refused) {
    SCOPED_TRACE(item.name);
    elevated = item.elevated;
    const auto result = supervisor.startCore(item.config, item.port);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, platform::kErrorInvalid);
    const auto state = supervisor.coreStateMap();
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.errorSummary, kRulesMissing);
    EXPECT_FALSE(std::filesystem::exists(configPath()));
  }

  // The last refused case left this false, and the start below would be refused for that reason.
  elevated = true;
  const auto started = supervisor.startCore(largest, port);
  ASSERT_TRUE(started.ok) << started.error;
  expectHandedOver(largest);
  // An accepted start clears the summary of the earlier run, which the refused ones had to leave
  // alone.
  EXPECT_EQ(supervisor.coreStateMap().errorSummary, "");
  EXPECT_TRUE(answersVersion(port));
}

TEST_F(CoreSupervisorTest, FailsWithoutTheCoreProgram) {
  const test::ScratchDir emptyRoot("core-supervisor-root");
  auto withoutCore = options();
  withoutCore.executableDirectory = emptyRoot.path();
  CoreSupervisor supervisor(withoutCore);
  const int port = test::unusedLoopbackPort();

  const auto result = supervisor.startCore(test::fakeCoreConfig(port, kSecret), port);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, platform::kErrorNotFound);
  // The start fails before a configuration is left behind, so a missing program leaves nothing to
  // remove.
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_FALSE(supervisor.coreStateMap().running);
}

TEST_F(CoreSupervisorTest, PrepareRuntimeRemovesAStaleConfiguration) {
  const auto directory = scratch_.path() / "kuvo-zeph";
  std::filesystem::create_directories(directory);
  // The temporary streams close their files at the end of each statement, before prepareRuntime
  // runs. The second file holds broken JSON, as an interrupted write would leave it; its content
  // must not matter for the removal.
  std::ofstream(directory / "active.json") << "{}";
  std::ofstream(directory / "active.json.pending") << "{";

  CoreSupervisor supervisor(options());
  ASSERT_TRUE(supervisor.prepareRuntime().ok);
  EXPECT_EQ(supervisor.dataDir(), directory);
  EXPECT_EQ(supervisor.rootDir(), test::fakeCoreRoot());
  EXPECT_FALSE(std::filesystem::exists(directory / "active.json"));
  EXPECT_FALSE(std::filesystem::exists(directory / "active.json.pending"));
}

TEST_F(CoreSupervisorTest, WarnsWhileTheConfigurationCannotBeRemoved) {
#ifndef _WIN32
  GTEST_SKIP() << "the core's configuration is a file only on Windows";
#endif
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(supervisor.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));
  // A non-empty directory in its place cannot be deleted as a file, not even by root.
  std::filesystem::remove(configPath());
  // The core has answered by now, so it no longer needs the file. The file has to go first, since
  // a directory cannot be created where a file stands.
  std::filesystem::create_directories(configPath() / "occupied");

  ASSERT_TRUE(supervisor.killCore().ok);
  auto state = waitUntilEnded(supervisor);
  EXPECT_EQ(state.exitCode, 1u);
  EXPECT_EQ(state.cleanupWarning, kCleanupWarning);

  // The core has already ended, so shutdownCore has just the removal left to try. The warning
  // stays and the debug callback has heard of the failure exactly once.
  supervisor.shutdownCore();
  EXPECT_EQ(debugLines_,
            std::vector<std::string>{"owned core exited; temporary configuration cleanup failed."});
  EXPECT_EQ(supervisor.coreStateMap().cleanupWarning, kCleanupWarning);

  std::filesystem::remove_all(configPath());
  // With the obstacle gone, another shutdownCore removes the leftover state: the warning is
  // withdrawn, and the count of debug lines stays at 1.
  supervisor.shutdownCore();
  EXPECT_EQ(supervisor.coreStateMap().cleanupWarning, "");
  EXPECT_EQ(debugLines_.size(), 1u);
}

TEST_F(CoreSupervisorTest, ShutdownStopsACooperativeCore) {
  if (test::runningUnderWine()) GTEST_SKIP() << kNoBreakUnderWine;
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(supervisor.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));

  supervisor.shutdownCore();
  // Read once, without polling: when shutdownCore returns, the core must have ended and its exit
  // code must be known.
  const auto state = supervisor.coreStateMap();
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.exitCode, 0u);
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_TRUE(debugLines_.empty());
}

TEST_F(CoreSupervisorTest, ShutdownReadsWhatACoreWritesWhileStopping) {
  if (test::runningUnderWine()) GTEST_SKIP() << kNoBreakUnderWine;
  // Four times what the pipe holds: unread, the core blocks on its write until it is killed.
  const test::ScopedEnvironmentVariable stopFlood("KUVO_FAKE_CORE_STOP_FLOOD_BYTES", "262144");
  CoreSupervisor supervisor(options());
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(supervisor.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));

  supervisor.shutdownCore();
  const auto state = supervisor.coreStateMap();
  EXPECT_FALSE(state.running);
  // A killed core reports 1; 0 only comes from the core finishing its own shutdown.
  EXPECT_EQ(state.exitCode, 0u);
  EXPECT_EQ(state.errorSummary, "");
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_TRUE(debugLines_.empty());
}

TEST_F(CoreSupervisorTest, ShutdownKillsACoreThatIgnoresTheStop) {
  // Set before the start, because a process receives its environment when it is created.
  const test::ScopedEnvironmentVariable ignoreStop("KUVO_FAKE_CORE_IGNORE_STOP", "1");
  auto impatient = options();
  // The core will ignore the request, so the whole stopWait is spent before the kill. 300 ms
  // instead of 2 s keeps the test short.
  impatient.stopWait = 300ms;
  CoreSupervisor supervisor(impatient);
  const int port = test::unusedLoopbackPort();
  ASSERT_TRUE(supervisor.startCore(test::fakeCoreConfig(port, kSecret), port).ok);
  ASSERT_TRUE(answersVersion(port));

  supervisor.shutdownCore();
  const auto state = supervisor.coreStateMap();
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.exitCode, 1u);
  EXPECT_FALSE(std::filesystem::exists(configPath()));
  EXPECT_TRUE(debugLines_.empty());
  // Asks the port as well, so the test does not rest on the supervisor's word that the core is
  // gone.
  EXPECT_FALSE(test::getFromLoopback(port, "/version", kSecret));
}

TEST_F(CoreSupervisorTest, TheCoreDiesWithItsHost) {
  const int port = test::unusedLoopbackPort();
  // A separate program owns the core here, since the test cannot kill its own process. It gets the
  // scratch folder, the port and the secret, and reports "started" on its output.
  const auto owner = test::ChildProcess::start(
      test::helperProgram("core_owner"),
      {scratch_.path().string(), std::to_string(port), std::string(kSecret)});
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(owner->readLine(kCoreLimit), "started") << owner->output();
  ASSERT_TRUE(answersVersion(port));

  // A killed owner runs no destructor and no shutdownCore, so the core's end cannot come from an
  // orderly stop.
  owner->kill();
  ASSERT_TRUE(owner->waitForExit(kCoreLimit));
  const auto deadline = std::chrono::steady_clock::now() + kCoreLimit;
  // Starts as true so that at least one request is made. The core may outlive its owner for a
  // moment, so the port is polled until it stops answering or the limit passes.
  bool answered = true;
  while (answered && std::chrono::steady_clock::now() < deadline) {
    answered = test::getFromLoopback(port, "/version", kSecret).has_value();
    if (answered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(answered) << "the core outlived its host";
}

}  // namespace
}  // namespace kuvo::bridge
