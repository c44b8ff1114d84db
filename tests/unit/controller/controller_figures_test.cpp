/*
 * Checks when the controller times its lines, when it drops the figures and when it marks them as
 * taken before a connection. Each test starts signed in with three lines, calls
 * startMeasureLatencies() and runs the event loop, since results arrive later. The lines are real
 * loopback ports, while the core, its stops and the poll timer are fakes the tests steer. A line
 * is either absent from the map, present with an empty optional while it is being measured, or
 * present with an outcome.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <QTcpServer>

#include <gtest/gtest.h>

#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

// Lines on loopback listeners: two that answer and one whose port refuses.
class LatencyTest : public ControllerTest {
 protected:
  // The service's tags and servers are filled in before startSignedIn(), which loads the nodes.
  // listen() without a port takes a free one, so each port is read back from its listener.
  void SetUp() override {
    ASSERT_TRUE(fast_.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(alsoFast_.listen(QHostAddress::LocalHost));
    // Listening a moment ago, nothing is there now: a connect to it is refused.
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    // Read before close(), because a QTcpServer that no longer listens reports port 0.
    const int refusedPort = gone.serverPort();
    gone.close();
    service->tags = {"fast", "also-fast", "refused"};
    service->servers = {{"fast", {"127.0.0.1", fast_.serverPort()}},
                        {"also-fast", {"127.0.0.1", alsoFast_.serverPort()}},
                        {"refused", {"127.0.0.1", refusedPort}}};
    startSignedIn();
  }

  // A refused line counts as measured too; only an empty optional is still open. The size check is
  // needed because all_of is true for an empty map, which is what a dropped measurement leaves.
  [[nodiscard]] bool allMeasured() const {
    const auto& latencies = controller->lineLatencies();
    return latencies.size() == 3 && std::all_of(latencies.begin(), latencies.end(),
                                                [](const auto& line) { return line.second; });
  }

  // Gives nullopt both for an absent line and for one still being measured; a test that must tell
  // them apart reads lineLatencies() itself.
  [[nodiscard]] std::optional<LatencyOutcome> outcome(const std::string& tag) const {
    const auto found = controller->lineLatencies().find(tag);
    if (found == controller->lineLatencies().end() || !found->second) return std::nullopt;
    return found->second->outcome;
  }

  QTcpServer fast_;
  QTcpServer alsoFast_;
};

TEST_F(LatencyTest, OpeningTheMenuMeasuresEachLineOnceInHalfAMinute) {
  controller->startMeasureLatencies();
  ASSERT_EQ(controller->lineLatencies().size(), 3U) << "every line shows it is being measured";
  // The test has not run the event loop since the start, so the entry is still the empty
  // placeholder.
  EXPECT_FALSE(controller->lineLatencies().at("fast").has_value());
  waitUntil([&] { return allMeasured(); });
  EXPECT_EQ(outcome("fast"), LatencyOutcome::measured);
  EXPECT_EQ(outcome("also-fast"), LatencyOutcome::measured);
  EXPECT_EQ(outcome("refused"), LatencyOutcome::failed);
  EXPECT_FALSE(controller->latenciesBeforeConnecting());
  EXPECT_EQ(controller->preferredTag(), "fast") << "measuring never changes the chosen line";

  // Counted only after the first round is complete, so any signal seen here comes from the second
  // call.
  int changes = 0;
  QObject::connect(controller.get(), &AppController::latenciesChanged, [&] { ++changes; });
  controller->startMeasureLatencies();
  settle();
  EXPECT_EQ(changes, 0) << "a second opening within 30 s measures nothing";
}

TEST_F(LatencyTest, AConnectDropsTheMeasurementAndNoneRunsWhileConnected) {
  controller->startMeasureLatencies();
  ASSERT_EQ(controller->lineLatencies().size(), 3U);
  // connectNow() asserts inside a helper, which by itself would return only from the helper; the
  // wrapper ends this test as well.
  ASSERT_NO_FATAL_FAILURE(connectNow());
  EXPECT_TRUE(controller->lineLatencies().empty()) << "lines still being measured are dropped";

  controller->startMeasureLatencies();
  settle();
  EXPECT_TRUE(controller->lineLatencies().empty()) << "nothing is measured while connected";
  EXPECT_TRUE(controller->latenciesBeforeConnecting());

  runTask(controller->disconnect());
  ASSERT_EQ(controller->phase(), CorePhase::disconnected);
  // The dropped measurement did not count towards the half minute.
  controller->startMeasureLatencies();
  // Had the dropped round counted, this start would be ignored as a second one within 30 s and the
  // wait would run out.
  waitUntil([&] { return allMeasured(); });
  EXPECT_EQ(outcome("fast"), LatencyOutcome::measured);
}

// Until a stop is confirmed the core and its TUN may still route: a measurement would time the
// local TUN stack, so none starts, and what is on hand counts as from before the connection.
TEST_F(LatencyTest, NoneIsMeasuredUntilAStopIsConfirmed) {
  const auto expectNoMeasurement = [this](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(controller->phase(), CorePhase::failed);
    ASSERT_TRUE(controller->stopUnconfirmed());
    controller->startMeasureLatencies();
    settle();
    EXPECT_TRUE(controller->lineLatencies().empty()) << "measured while the core may route";
    EXPECT_TRUE(controller->latenciesBeforeConnecting());
  };
  // With the stop and the kill both ignored, disconnect() cannot confirm that the core ended.
  host.obeysStop = false;
  host.obeysKill = false;

  ASSERT_NO_FATAL_FAILURE(connectNow());
  runTask(controller->disconnect());
  expectNoMeasurement("a disconnect");

  // A disconnect that works comes in between, so the second case does not inherit the unconfirmed
  // stop of the first.
  host.obeysStop = true;
  runTask(controller->disconnect());
  ASSERT_EQ(controller->phase(), CorePhase::disconnected);
  host.obeysStop = false;
  // The core never becomes ready, so connect() gives up after the fixture's 150 ms, and the stop
  // that follows stays unconfirmed as well.
  probe->ready = false;
  runTask(controller->connect());
  expectNoMeasurement("a connect that failed");

  // The poll finds the core gone: from here on the lines are measured.
  host.core.running = false;
  timers->tick();
  waitUntil([&] { return !controller->stopUnconfirmed(); });
  // Confirming the stop does not undo the failure: the phase stays failed, yet measuring is
  // allowed again.
  EXPECT_EQ(controller->phase(), CorePhase::failed);
  EXPECT_FALSE(controller->latenciesBeforeConnecting());
  controller->startMeasureLatencies();
  waitUntil([&] { return allMeasured(); });
  EXPECT_EQ(outcome("fast"), LatencyOutcome::measured);
  EXPECT_EQ(outcome("refused"), LatencyOutcome::failed);
}

TEST_F(LatencyTest, FiguresStayFromBeforeTheConnectionUntilItsStopIsConfirmed) {
  controller->startMeasureLatencies();
  waitUntil([&] { return allMeasured(); });
  // A copy, so the comparisons below hold the figures as they were before connecting.
  const AppController::LineLatencyResults before = controller->lineLatencies();
  EXPECT_FALSE(controller->latenciesBeforeConnecting());

  ASSERT_NO_FATAL_FAILURE(connectNow());
  // Finished figures survive a connect, unlike pending ones, and only this flag tells that they
  // are older.
  EXPECT_TRUE(controller->latenciesBeforeConnecting());
  host.obeysStop = false;
  host.obeysKill = false;
  runTask(controller->disconnect());
  ASSERT_TRUE(controller->stopUnconfirmed());
  EXPECT_TRUE(controller->latenciesBeforeConnecting()) << "figures shown as if measured now";
  EXPECT_EQ(controller->lineLatencies(), before);

  host.core.running = false;
  timers->tick();
  waitUntil([&] { return !controller->stopUnconfirmed(); });
  // The same figures count as current again once the stop is confirmed, without a new measurement.
  EXPECT_FALSE(controller->latenciesBeforeConnecting());
  EXPECT_EQ(controller->lineLatencies(), before);
}

}  // namespace
}  // namespace kuvo::test
