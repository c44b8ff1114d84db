/*
 * Drives AppController through sign-in, connecting, failures and restarts, and checks its state
 * against running processes, the stored session and the requests the simulated service received.
 * The fixture wires the parts over one temporary folder, with a probe that records its answers and
 * timers that fire only when ticked. Controller calls run to their end through runTask, while
 * waitUntil pumps Qt events for what arrives later. Knobs go into the environment before
 * connecting, since the core reads them at its start. Where a helper program is built in, a
 * derived fixture runs the core in that separate process.
 */
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "controller/app_controller.h"
#include "controller/controller_probe.h"
#include "controller/timer_source.h"
#include "data/json.h"
#ifdef KUVO_HELPER_PROGRAM
#include "helper/helper_client.h"
#endif
#include "inprocess/in_process_host.h"
#include "service_sim.h"
#include "support/local_client.h"
#include "support/run_task.h"

// The controller over the real native bridge, the fake core and the local service: what the
// unit tests' scripted host cannot show (real processes, files, HTTPS and the /version probe).
namespace kuvo {

// Found by GoogleTest through the enum's namespace, so failures name the phase.
void PrintTo(CorePhase phase, std::ostream* out) {
  // Each named phase returns, so only a value outside the enum reaches the numeric form at the
  // end.
  switch (phase) {
    case CorePhase::disconnected:
      *out << "disconnected";
      return;
    case CorePhase::connecting:
      *out << "connecting";
      return;
    case CorePhase::connected:
      *out << "connected";
      return;
    case CorePhase::disconnecting:
      *out << "disconnecting";
      return;
    case CorePhase::failed:
      *out << "failed";
      return;
  }
  *out << "CorePhase(" << static_cast<int>(phase) << ")";
}

namespace {

using namespace std::chrono_literals;

// The real probe, with a record of what it answered.
class RecordingProbe final : public ControllerProbe {
 public:
  struct Answer {
    int port = 0;
    bool matched = false;
  };

  [[nodiscard]] QCoro::Task<bool> versionMatches(int port, std::string secret,
                                                 std::string expectedVersion) override {
    const bool matched =
        co_await probe_.versionMatches(port, std::move(secret), std::move(expectedVersion));
    // Recorded once the answer is known; a check still waiting does not appear in answers_.
    answers_.push_back({port, matched});
    co_return matched;
  }

  // One match is enough: earlier misses on the same port, such as those from before the core
  // listens, do not count against it.
  [[nodiscard]] bool matchedOn(int port) const {
    return std::ranges::any_of(answers_,
                               [port](const Answer& a) { return a.port == port && a.matched; });
  }

 private:
  VersionProbe probe_;
  std::vector<Answer> answers_;
};

// Timers that fire only when the test ticks them, so a poll happens exactly when it asks.
class ManualTimers final : public TimerSource {
 public:
  // The callback is dropped, so nothing that waits on a one-shot timer ever happens in these
  // tests. The caller still gets a handle to own, as the interface demands.
  [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds,
                                                    std::function<void()>) override {
    return std::make_unique<Timer>();
  }
  [[nodiscard]] std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds,
                                                     std::function<void()> fire) override {
    // The list and the handle share the entry, so either may go first without leaving the other
    // with a dead pointer.
    auto entry = std::make_shared<Periodic>(Periodic{std::move(fire)});
    periodic_.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  // Fires every live periodic timer once.
  void tick() {
    // A copy, because a callback may start another timer and so grow periodic_ during the loop. A
    // timer started that way waits for the next tick.
    const auto live = periodic_;
    for (const auto& entry : live) {
      // Checked right before the call and not when copying: an earlier callback in the same tick
      // may have dropped this timer's handle.
      if (entry->alive) entry->fire();
    }
  }

 private:
  struct Periodic {
    std::function<void()> fire;
    bool alive = true;
  };
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Periodic> entry) : entry_(std::move(entry)) {}
    // Dropping the handle is how a timer is cancelled. The entry stays in the list but no longer
    // fires.
    ~Handle() override { entry_->alive = false; }

   private:
    std::shared_ptr<Periodic> entry_;
  };

  std::vector<std::shared_ptr<Periodic>> periodic_;
};

// Behaviour knobs of the fake core, read from the environment it inherits at its start.
class CoreKnobs {
 public:
  // The knobs are variables of this process, which a copy of the object would clear a second time
  // at its end; hence no copies.
  CoreKnobs() = default;
  CoreKnobs(const CoreKnobs&) = delete;
  CoreKnobs& operator=(const CoreKnobs&) = delete;
  ~CoreKnobs() { clear(); }

  // A child takes its copy of the environment when it is started, so a knob set after connecting
  // does not reach the core already running.
  void set(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    names_.emplace_back(name);
  }
  // Removes the variables rather than putting former values back, so a knob set outside the test
  // is lost once a test has used it.
  void clear() {
    for (const std::string& name : names_)
      ::unsetenv(name.c_str());
    names_.clear();
  }

 private:
  std::vector<std::string> names_;
};

// Members are destroyed in reverse order: controller, host, knobs, data folder, service. Each part
// goes before those it uses.
class ControllerJourneyTest : public testing::Test {
 protected:
  // The folder and the service come first because makeController reads the folder's path and the
  // service's address and certificate file.
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString();
    makeController();
  }

  // The core is stopped and the knobs are gone whatever the test left behind; the host
  // kills a core that still runs when it goes.
  void TearDown() override {
    // There is no controller if SetUp failed before making one.
    if (controller_) test::runTask(controller_->disconnect());
    knobs_.clear();
    dropController();
  }

  // Virtual so that the helper tests can move the core to another process. It is called from SetUp
  // and not from a constructor, so the override takes effect.
  [[nodiscard]] virtual InProcessHost::Options hostOptions() {
    return test::hostOptions(std::filesystem::path(data_.path().toStdString()));
  }

  // A fresh host and controller over the same data folder, as a restart of the application.
  void makeController() {
    // The controller keeps a pointer to this host's native side, so the host is made first. Call
    // dropController before making a second pair: assigning here destroys the former host while
    // the former controller could still point to it.
    host_ = std::make_unique<InProcessHost>(hostOptions());

    AppController::Collaborators parts;
    parts.native = &host_->native();
    parts.api =
        std::make_unique<DesktopApiService>(test::endpointsOf(sim_.authority(), sim_.caFile()));
    auto probe = std::make_unique<RecordingProbe>();
    // The plain pointer is taken before ownership moves into the controller. It is valid as long
    // as that controller lives, and the same holds for timers_ below.
    probe_ = probe.get();
    parts.probe = std::move(probe);
    auto timers = std::make_unique<ManualTimers>();
    timers_ = timers.get();
    parts.timers = std::move(timers);
    parts.updates = test::quietUpdates();
    parts.timing = test::kQuickTiming;
    controller_ = std::make_unique<AppController>(std::move(parts));
  }

  // The controller goes before the host it points to. After this call probe_ and timers_ must not
  // be used until makeController has set them again.
  void dropController() {
    settle();
    controller_.reset();
    host_.reset();
  }

  // A failed ASSERT leaves only this function, not the test that called it, so callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE. The same goes for connectNow.
  void signIn(bool remember) {
    test::runTask(controller_->initialize());
    ASSERT_TRUE(controller_->initialized());
    test::runTask(
        controller_->login(sim_.email().toStdString(), sim_.password().toStdString(), remember));
    // The service's message goes into the failure text, as the missing session alone would not say
    // why the login failed.
    ASSERT_TRUE(controller_->session().has_value()) << controller_->accountMessage().value_or("");
    ASSERT_FALSE(controller_->nodes().empty()) << controller_->nodesMessage().value_or("");
  }

  void connectNow() {
    test::runTask(controller_->connect());
    ASSERT_EQ(controller_->phase(), CorePhase::connected) << errorText();
  }

  [[nodiscard]] std::string errorText() const {
    return controller_->errorMessage().value_or("<no error>");
  }

  // Asks the system's processes and not the controller, so the tests can notice a core the
  // controller has lost track of. Virtual because the helper keeps its cores under another folder.
  [[nodiscard]] virtual std::vector<std::string> cores() const {
    return test::coreProcesses(host_->supervisor().dataDir());
  }

  // Whether the host's session store answers a saved login; nullopt when the answer is not
  // text. The text itself is never shown: it holds the session token.
  [[nodiscard]] std::optional<bool> sessionSaved() {
    const channel::ChannelValue saved = test::runTask(host_->native().invoke("loadSession"));
    if (saved.asString() == nullptr) return std::nullopt;
    // An empty text is the store's answer for no saved login.
    return !saved.asString()->empty();
  }

  // Gives nullopt when the state is no map, has no exit code or holds one that is not an integer,
  // so a comparison with a number fails instead of crashing.
  [[nodiscard]] std::optional<std::int64_t> coreExitCode() {
    const channel::ChannelValue state = test::runTask(host_->native().invoke("coreState"));
    const channel::ChannelMap* map = state.asMap();
    const channel::ChannelValue* code = map != nullptr ? map->find("exitCode") : nullptr;
    return code != nullptr ? code->asInteger() : std::nullopt;
  }

  // Requests to the service since the mark whose path starts with the prefix.
  [[nodiscard]] std::vector<sim::ServiceSim::Served> servedSince(std::size_t mark,
                                                                 std::string_view prefix) const {
    std::vector<sim::ServiceSim::Served> found;
    // A mark is the length of served() noted before an action: with 12 requests noted, the search
    // starts at index 12, the first one made afterwards.
    for (std::size_t i = mark; i < sim_.served().size(); ++i) {
      if (sim_.served()[i].path.toStdString().starts_with(prefix))
        found.push_back(sim_.served()[i]);
    }
    return found;
  }

  // Waits by running the Qt event loop, without which no reply or signal would arrive. The
  // condition is tested before the deadline, so one that already holds succeeds at once. It is
  // called on every round and may itself do work, such as ticking the timers. Some tests expect
  // false, to show that nothing happened during the whole limit.
  template <typename Condition>
  [[nodiscard]] static bool waitUntil(Condition condition, std::chrono::milliseconds limit = 3s) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // Lets replies still in flight arrive before their receivers go.
  static void settle() {
    // A fixed 50 ms, since there is no single event that says the last reply has arrived.
    QDeadlineTimer deadline(50);
    while (!deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  sim::ServiceSim sim_;
  QTemporaryDir data_;
  CoreKnobs knobs_;
  std::unique_ptr<InProcessHost> host_;
  // Not owned: the controller holds both the probe and the timers.
  RecordingProbe* probe_ = nullptr;
  ManualTimers* timers_ = nullptr;
  std::unique_ptr<AppController> controller_;
};

// The whole path in one test, because each stage needs the state left by the one before. Every
// stage is checked twice, in what the controller reports and in what can be seen outside it:
// processes, the stored session or the service.
TEST_F(ControllerJourneyTest, SignsInConnectsDisconnectsAndSignsOut) {
  test::runTask(controller_->initialize());
  ASSERT_TRUE(controller_->initialized());
  EXPECT_TRUE(controller_->elevated());
  EXPECT_EQ(std::filesystem::path(controller_->root()), std::filesystem::path(KUVO_BUILD_DIR));
  EXPECT_EQ(controller_->phase(), CorePhase::disconnected) << errorText();
  EXPECT_FALSE(controller_->session().has_value());

  test::runTask(
      controller_->login(sim_.email().toStdString(), sim_.password().toStdString(), true));
  ASSERT_TRUE(controller_->session().has_value()) << controller_->accountMessage().value_or("");
  EXPECT_EQ(controller_->session()->email(), sim_.email().toStdString());
  ASSERT_TRUE(controller_->profile().has_value());
  EXPECT_EQ(controller_->profile()->userId(), controller_->session()->userId());
  ASSERT_FALSE(controller_->nodes().empty()) << controller_->nodesMessage().value_or("");
  ASSERT_NE(controller_->selectedNode(), nullptr);
  EXPECT_TRUE(controller_->nodesDownloadedAt().has_value());
  EXPECT_FALSE(servedSince(0, "/sub/").empty());
  // Compared with an optional, so a store that answered with something other than text fails here
  // too.
  EXPECT_EQ(sessionSaved(), true);
  EXPECT_TRUE(controller_->canConnect());

  ASSERT_NO_FATAL_FAILURE(connectNow());
  EXPECT_EQ(controller_->connectedTag(), controller_->preferredTag());
  ASSERT_TRUE(controller_->controllerPort().has_value());
  const int port = *controller_->controllerPort();
  // The phase alone would not show that the core answered; this ties the connection to a version
  // check that matched on the very port the controller reports.
  EXPECT_TRUE(probe_->matchedOn(port));
  const std::vector<std::string> running = cores();
  ASSERT_EQ(running.size(), 1U);
  {
    // Only the address is compared: the text also holds the controller secret and the node.
    const Json config = Json::parse(test::coreConfiguration(running.front()), nullptr, false);
    ASSERT_FALSE(config.is_discarded());
    const Json::json_pointer address("/experimental/clash_api/external_controller");
    // A missing address reads as an empty string and fails the comparison. The core must listen on
    // the loopback address only, at the controller's port.
    EXPECT_EQ(config.value(address, std::string()), "127.0.0.1:" + std::to_string(port));
  }

  test::runTask(controller_->disconnect());
  EXPECT_EQ(controller_->phase(), CorePhase::disconnected) << errorText();
  EXPECT_FALSE(controller_->errorMessage().has_value());
  EXPECT_FALSE(controller_->stopUnconfirmed());
  EXPECT_FALSE(controller_->controllerPort().has_value());
  EXPECT_FALSE(controller_->connectedTag().has_value());
  EXPECT_TRUE(cores().empty());
  // The fake core ends with 0 when it obeys the stop request and with 1 when it is killed, so the
  // code shows which way it went.
  EXPECT_EQ(coreExitCode(), 0) << "the core should have stopped on request, not been killed";

  test::runTask(controller_->logout());
  EXPECT_FALSE(controller_->session().has_value());
  EXPECT_FALSE(controller_->profile().has_value());
  EXPECT_TRUE(controller_->nodes().empty());
  EXPECT_EQ(sessionSaved(), false);
  // Signing out has to end the session at the service as well, not only forget it on this machine.
  EXPECT_EQ(sim_.sessionCount(), 0U);
  EXPECT_FALSE(controller_->cleanupWarning().has_value())
      << controller_->cleanupWarning().value_or("");
}

TEST_F(ControllerJourneyTest, ARememberedLoginSurvivesARestartAndAnotherDoesNot) {
  for (const bool remember : {true, false}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    ASSERT_NO_FATAL_FAILURE(signIn(remember));
    EXPECT_EQ(sessionSaved(), remember);
    // The folder is kept and only the objects are replaced, so whatever survives came from disk.
    dropController();
    makeController();

    // No login follows: initialize alone has to bring back the session, the profile and the nodes.
    test::runTask(controller_->initialize());
    ASSERT_TRUE(controller_->initialized());
    EXPECT_EQ(controller_->session().has_value(), remember);
    // The case without a saved login is the last one and has nothing to sign out of.
    if (!remember) continue;
    EXPECT_EQ(controller_->session()->email(), sim_.email().toStdString());
    EXPECT_TRUE(controller_->profile().has_value());
    EXPECT_FALSE(controller_->nodes().empty()) << controller_->nodesMessage().value_or("");
    // Removes the saved login, which would otherwise be found in the second round and hide a login
    // wrongly kept.
    test::runTask(controller_->logout());
    ASSERT_FALSE(controller_->session().has_value());
    dropController();
    makeController();
  }
}

TEST_F(ControllerJourneyTest, PollTurnsACoreThatExitedIntoAFailureWithItsReason) {
  struct Case {
    const char* name;
    // What the core prints before it exits, or nullopt for a silent exit.
    std::optional<std::string> printed;
    std::string exitCode;
    std::string expected;
  };
  // A silent exit can only be explained by its code, so the message carries the 3. When the output
  // is recognised, its cause is named instead and the code 1 does not appear.
  const Case cases[] = {
      {"unexplained exit", std::nullopt, "3", "代理内核已退出（退出码 3），请保留此提示。"},
      {"classified output",
       "ERROR[0001] dns: listen udp 127.0.0.1:53: bind: address already in use", "1",
       "本机端口或网络接口已被占用，请关闭其他代理客户端后重试。"},
  };
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a knob of the former case, such as its printed text, would still be set for this
    // one.
    knobs_.clear();
    // Long enough for the connect to finish first, short enough to wait for.
    knobs_.set("KUVO_FAKE_CORE_EXIT_AFTER_MS", "600");
    knobs_.set("KUVO_FAKE_CORE_EXIT_CODE", c.exitCode);
    if (c.printed) knobs_.set("KUVO_FAKE_CORE_PRINT", *c.printed);

    ASSERT_NO_FATAL_FAILURE(connectNow());
    ASSERT_EQ(cores().size(), 1U);
    // Watches the process list only, so the controller is not told of the exit by the wait itself.
    ASSERT_TRUE(waitUntil([this] { return cores().empty(); })) << "the core did not exit";
    // Nothing but the poll looks at the core while connected.
    EXPECT_EQ(controller_->phase(), CorePhase::connected);

    // The timers are ticked on every round because a tick only starts the poll; its answer arrives
    // through events processed in between.
    ASSERT_TRUE(waitUntil([this] {
      timers_->tick();
      return controller_->phase() != CorePhase::connected;
    }));
    EXPECT_EQ(controller_->phase(), CorePhase::failed);
    EXPECT_EQ(errorText(), c.expected);
    EXPECT_FALSE(controller_->controllerPort().has_value());
    EXPECT_FALSE(controller_->connectedTag().has_value());
    // Failed is not a dead end: the next case connects from here without disconnecting first.
    EXPECT_TRUE(controller_->canConnect());
  }
}

TEST_F(ControllerJourneyTest, ServiceOutageDuringConnectUsesTheCachedNodesButADenialDoesNot) {
  struct Case {
    const char* name;
    std::function<void(sim::ServiceSim&)> arrange;
    bool connects;
  };
  // Builds the arrange step for a fault on the subscription request; shape fills in how it fails.
  // The returned function keeps its own copy of shape, as it runs after this call has returned.
  const auto authorizationFault = [](std::function<void(sim::Fault&)> shape) {
    return [shape](sim::ServiceSim& sim) {
      sim::Fault fault;
      fault.path = "/v1/desktop/me/subscription";
      fault.times = 0;
      shape(fault);
      sim.addFault(fault);
    };
  };
  const Case cases[] = {
      {"connections closed", authorizationFault([](sim::Fault& f) { f.close = true; }), true},
      {"service busy", authorizationFault([](sim::Fault& f) {
         f.status = 503;
         f.code = "database_unavailable";
       }),
       true},
      {"plan revoked", [](sim::ServiceSim& sim) { sim.setPlanState(sim::PlanState::revoked); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the fault or the revoked plan of the case before, which would spoil the sign-in.
    sim_.reset();
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    // Taken after the sign-in, whose own download of the node list must not be counted.
    const std::size_t mark = sim_.served().size();
    c.arrange(sim_);

    test::runTask(controller_->connect());
    // Shows that the service was really asked. A controller that skipped the question would also
    // connect during an outage, but would miss a revoked plan.
    EXPECT_FALSE(servedSince(mark, "/v1/desktop/me/subscription").empty());
    EXPECT_TRUE(servedSince(mark, "/sub/").empty()) << "the node list was downloaded again";
    if (c.connects) {
      EXPECT_EQ(controller_->phase(), CorePhase::connected) << errorText();
      EXPECT_EQ(cores().size(), 1U);
      // Without a port this asks about port 0 and fails, instead of reading an empty optional.
      EXPECT_TRUE(probe_->matchedOn(controller_->controllerPort().value_or(0)));
    } else {
      EXPECT_EQ(controller_->phase(), CorePhase::failed);
      EXPECT_FALSE(controller_->errorMessage().value_or("").empty());
      EXPECT_TRUE(cores().empty());
    }

    // Also run for the case that never connected: disconnecting from a failure has to lead back to
    // the disconnected phase.
    test::runTask(controller_->disconnect());
    ASSERT_EQ(controller_->phase(), CorePhase::disconnected) << errorText();
    EXPECT_TRUE(cores().empty());
    dropController();
    makeController();
  }
}

TEST_F(ControllerJourneyTest, ACoreThatIgnoresTheStopRequestIsKilled) {
  // Set before connecting, as the core reads it at its start.
  knobs_.set("KUVO_FAKE_CORE_IGNORE_STOP", "1");
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  ASSERT_NO_FATAL_FAILURE(connectNow());
  ASSERT_EQ(cores().size(), 1U);

  test::runTask(controller_->disconnect());
  EXPECT_EQ(controller_->phase(), CorePhase::disconnected) << errorText();
  // The kill was seen to work, so there is no doubt left to report to the user.
  EXPECT_FALSE(controller_->stopUnconfirmed());
  EXPECT_TRUE(cores().empty());
  EXPECT_EQ(coreExitCode(), 1) << "a killed core ends with 1";
}

// A busy machine's core lists thousands of open connections, over a mebibyte of /connections:
// the live figures still come, with the core's totals.
TEST_F(ControllerJourneyTest, LiveFiguresComeWithThousandsOfConnectionsOpen) {
  knobs_.set("KUVO_FAKE_CORE_CONNECTIONS", "2500");
  knobs_.set("KUVO_FAKE_CORE_TRAFFIC", "100,1000");
  knobs_.set("KUVO_FAKE_CORE_TOTALS", "5,7");
  knobs_.set("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "50");
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  ASSERT_NO_FATAL_FAILURE(connectNow());

  // Figures may first come with rates only, so the wait is for both totals to be present.
  const auto withTotals = [this] {
    const std::optional<TrafficFigures>& figures = controller_->traffic();
    return figures && figures->uploadTotal && figures->downloadTotal;
  };
  ASSERT_TRUE(waitUntil(withTotals, 5s)) << "no figures with the totals";
  // A copy, because traffic() returns a reference to figures that go on changing.
  const TrafficFigures first = *controller_->traffic();
  EXPECT_EQ(first.upRate, 100);
  EXPECT_EQ(first.downRate, 1000);
  // The core's totals and the lines since both grow by the rates: 7 + n * 1000 down and
  // 5 + n * 100 up.
  const std::int64_t intervals = (*first.downloadTotal - 7) / 1000;
  EXPECT_EQ(*first.downloadTotal, 7 + intervals * 1000);
  EXPECT_EQ(*first.uploadTotal, 5 + intervals * 100);
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::optional<TrafficFigures>& figures = controller_->traffic();
        return figures && figures->downloadTotal > first.downloadTotal;
      },
      5s))
      << "the figures stopped";
}

// Nobody sees the figures while the window is hidden: the stream stops and nothing is reported
// until it is shown again, when figures with the core's totals come back.
TEST_F(ControllerJourneyTest, LiveFiguresStopWhileNobodyLooks) {
  knobs_.set("KUVO_FAKE_CORE_TRAFFIC", "100,1000");
  knobs_.set("KUVO_FAKE_CORE_TOTALS", "5,7");
  knobs_.set("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "50");
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  // Switched off before connecting, so this first part shows that the stream does not even start.
  controller_->setTrafficWanted(false);
  ASSERT_NO_FATAL_FAILURE(connectNow());
  // At one line every 50 ms, a second would have brought about 20 lines, so silence this long is
  // no accident of timing.
  EXPECT_FALSE(waitUntil([this] { return controller_->traffic().has_value(); }, 1s))
      << "figures came for a hidden window";

  controller_->setTrafficWanted(true);
  const auto withTotals = [this] {
    const std::optional<TrafficFigures>& figures = controller_->traffic();
    return figures && figures->uploadTotal && figures->downloadTotal;
  };
  ASSERT_TRUE(waitUntil(withTotals, 5s)) << "no figures once shown";

  int reports = 0;
  QObject::connect(controller_.get(), &AppController::trafficChanged, controller_.get(),
                   [&reports] { ++reports; });
  controller_->setTrafficWanted(false);
  EXPECT_FALSE(controller_->traffic().has_value()) << "hidden, the figures stay on";
  // Read after the switch, since clearing the figures may itself be reported once. Only reports
  // after that count as a stream still running.
  const int afterHiding = reports;
  EXPECT_FALSE(waitUntil([&] { return reports > afterHiding; }, 1s))
      << "the stream kept reporting while hidden";
  // Hiding the window ends the figures and not the connection.
  EXPECT_EQ(controller_->phase(), CorePhase::connected);
}

#ifdef KUVO_HELPER_PROGRAM
// The same client with its core in the helper service, as a packaged Linux client runs it: the
// configuration the controller builds from the local service's real lines must pass the
// helper's rebuild byte for byte.
class HelperJourneyTest : public ControllerJourneyTest {
 protected:
  // Takes the place of the base SetUp instead of calling it, because the helper has to be
  // listening before the host and controller are made. Its socket and state lie in the data
  // folder, which must therefore be valid first.
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(startHelper());
    makeController();
  }

  void TearDown() override {
    // First, while the helper still runs: the disconnect in there has to go through it.
    ControllerJourneyTest::TearDown();
    helper_.kill();
    helper_.waitForFinished();
  }

  void startHelper() {
    helper_.setProgram(QStringLiteral(KUVO_HELPER_PROGRAM));
    // The helper is given the test's own effective group, so no special group has to exist on the
    // machine.
    helper_.setArguments({QStringLiteral("--socket"), socketPath(), QStringLiteral("--group"),
                          QString::fromLocal8Bit(getgrgid(getegid())->gr_name),
                          QStringLiteral("--root"), QStringLiteral(KUVO_BUILD_DIR),
                          QStringLiteral("--state"), data_.filePath(QStringLiteral("helper"))});
    helper_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper_.start();
    ASSERT_TRUE(helper_.waitForStarted());
    // waitForStarted only says that the process runs. The socket appears somewhat later, and a
    // client made before that would find no helper.
    ASSERT_TRUE(waitUntil([this] { return QFileInfo::exists(socketPath()); }));
  }

  [[nodiscard]] QString socketPath() const { return data_.filePath(QStringLiteral("helper.sock")); }

  [[nodiscard]] InProcessHost::Options hostOptions() override {
    InProcessHost::Options options = ControllerJourneyTest::hostOptions();
    // The supervisor in this process must not be the one that runs anything.
    options.supervisor.isElevated = [] { return false; };
    // The host takes over this connection, through which the core's calls reach the helper.
    options.remoteCore = std::make_unique<helper::HelperConnection>(
        helper::HelperConnection::Options{.socketPath = socketPath().toStdString()});
    return options;
  }

  // The helper runs the core under its own state folder, the one passed as --state, so the base
  // class's search in the host's folder would find nothing.
  [[nodiscard]] std::vector<std::string> cores() const override {
    return test::coreProcesses(data_.filePath(QStringLiteral("helper/kuvo-zeph")).toStdString());
  }

  QProcess helper_;
};

TEST_F(HelperJourneyTest, ConnectsAndDisconnectsThroughTheHelper) {
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  // The supervisor here is told it has no rights, so true can only come from the helper.
  EXPECT_TRUE(controller_->elevated());
  // Every line the service offers, each built by the controller and rebuilt by the helper.
  const std::size_t lines = controller_->nodes().size();
  // With a single line the loop would not show that changing lines works.
  ASSERT_GT(lines, 1U);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string tag = controller_->nodes()[i].tag();
    SCOPED_TRACE(i);
    controller_->selectNode(tag);
    ASSERT_NO_FATAL_FAILURE(connectNow());
    EXPECT_EQ(controller_->connectedTag(), tag);
    EXPECT_TRUE(probe_->matchedOn(*controller_->controllerPort()));
    EXPECT_EQ(cores().size(), 1U);
    // Disconnects before the next line is chosen, so each round starts a new core with a
    // configuration of its own.
    test::runTask(controller_->disconnect());
    EXPECT_EQ(controller_->phase(), CorePhase::disconnected) << errorText();
    EXPECT_TRUE(cores().empty());
    EXPECT_EQ(coreExitCode(), 0);
  }
}

TEST_F(HelperJourneyTest, AHelperThatGoesAwayEndsTheConnectionWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  ASSERT_NO_FATAL_FAILURE(connectNow());
  helper_.kill();
  helper_.waitForFinished();
  // As with a core that exited, the loss is noticed by the poll, so the timers have to be ticked.
  ASSERT_TRUE(waitUntil([this] {
    timers_->tick();
    return controller_->phase() != CorePhase::connected;
  }));
  EXPECT_EQ(controller_->phase(), CorePhase::failed);
  // The message has to name the helper, or the user would look for the fault in the core or the
  // network.
  EXPECT_NE(errorText().find("kuvo-helper"), std::string::npos) << errorText();
  // The core went with the helper, which held it.
  EXPECT_TRUE(waitUntil([this] { return cores().empty(); }));
}

TEST_F(HelperJourneyTest, WithoutAHelperTheClientSaysItCannotConnect) {
  helper_.kill();
  helper_.waitForFinished();
  // A killed process leaves its socket file behind. Removing it gives the state of a machine where
  // no helper was started.
  QFile::remove(socketPath());
  // The client is restarted so that it meets the missing helper from its very start, not as a
  // connection lost on the way.
  dropController();
  makeController();
  // Signing in needs only the service, so it still has to work; connecting is the one thing
  // refused.
  ASSERT_NO_FATAL_FAILURE(signIn(false));
  EXPECT_FALSE(controller_->elevated());
  EXPECT_FALSE(controller_->canConnect());
}
#endif

}  // namespace
}  // namespace kuvo
