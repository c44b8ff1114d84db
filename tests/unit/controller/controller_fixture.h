#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include "async/launch.h"
#include "controller/app_controller.h"
#include "controller/saved_session.h"
#include "support/run_task.h"
#include "unit/controller/controller_fakes.h"

namespace kuvo::test {

// A controller wired to fakes, with short readiness and stop waits. The poll and the
// authorization timer fire only when a test fires them.
class ControllerTest : public testing::Test {
 protected:
  static constexpr int kJitterSeconds = 7;

  ControllerTest() {
    AppController::Collaborators parts;
    parts.native = &host;
    parts.window = &window;
    auto fakeService = std::make_unique<FakeService>();
    auto fakeTimers = std::make_unique<FakeTimers>();
    auto fakeProbe = std::make_unique<FakeProbe>();
    service = fakeService.get();
    timers = fakeTimers.get();
    probe = fakeProbe.get();
    parts.api = std::move(fakeService);
    parts.timers = std::move(fakeTimers);
    parts.probe = std::move(fakeProbe);
    ClientUpdateController::Config updateConfig;
    updateConfig.firstCheckDelay = std::chrono::hours(1);
    parts.updates = std::make_unique<ClientUpdateController>(updateConfig);
    parts.uniform = [](int low, int high) {
      EXPECT_EQ(low, 0);
      EXPECT_EQ(high, 30);
      return kJitterSeconds;
    };
    parts.freePort = [this] { return std::optional<int>(nextPort++); };
    parts.timing = AppController::Timing{
        .pollInterval = std::chrono::seconds(1),
        .readinessLimit = std::chrono::milliseconds(150),
        .readinessPause = std::chrono::milliseconds(5),
        .stopPause = std::chrono::milliseconds(5),
        .stopLimit = std::chrono::milliseconds(60),
        .killLimit = std::chrono::milliseconds(40),
    };
    controller = std::make_unique<AppController>(std::move(parts));
    QObject::connect(controller.get(), &AppController::changed, [this] {
      if (phases.empty() || phases.back() != controller->phase())
        phases.push_back(controller->phase());
    });
  }

  ~ControllerTest() override {
    // Let every reply in flight arrive before the fakes go away.
    settle();
  }

  // Start-up with the saved login of the fake service's account.
  void startSignedIn() {
    host.saved = savedSessionText(service->session());
    runTask(controller->initialize());
    ASSERT_TRUE(controller->session().has_value());
    ASSERT_FALSE(controller->nodes().empty());
  }

  void connectNow() {
    runTask(controller->connect());
    ASSERT_EQ(controller->phase(), CorePhase::connected) << errorText();
  }

  [[nodiscard]] std::string errorText() const {
    return controller->errorMessage().value_or("<no error>");
  }

  // Runs the event loop until the condition holds, or fails the test after five seconds.
  template <typename Condition>
  void waitUntil(Condition condition) {
    QDeadlineTimer deadline(5'000);
    while (!condition()) {
      ASSERT_FALSE(deadline.hasExpired()) << "condition not reached";
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

  // Runs the event loop until nothing has happened for a while.
  static void settle() {
    QDeadlineTimer deadline(60);
    while (!deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  // A live one-shot timer's delay, in seconds.
  [[nodiscard]] std::optional<long long> scheduledSeconds() const {
    const auto pending = timers->live(false);
    if (pending.empty()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(pending.back()->interval).count();
  }

  // Open to the tables of cases, which arrange them through the fixture.
 public:
  FakeHost host;
  FakeHost window;
  FakeService* service = nullptr;
  FakeTimers* timers = nullptr;
  FakeProbe* probe = nullptr;
  int nextPort = 41'000;
  std::unique_ptr<AppController> controller;
  std::vector<CorePhase> phases;
};

}  // namespace kuvo::test
