/*
 * Runs QtTimerSource on a real Qt event loop, once with a delay that must fire and then with
 * delays too long for an int of milliseconds. Long delays must neither fire early nor draw a Qt
 * warning.
 */
#include "controller/timer_source.h"

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>

#include <gtest/gtest.h>

namespace kuvo {
namespace {

using std::chrono::milliseconds;

void runEventsFor(milliseconds span) {
  QDeadlineTimer deadline(span);
  while (!deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Collects Qt's warnings while it lives; a timer handed an interval it cannot hold warns.
class WarningLog {
 public:
  // Keeps the handler that was installed before, so the destructor can put it back.
  WarningLog() { previous_ = qInstallMessageHandler(&WarningLog::record); }
  ~WarningLog() { qInstallMessageHandler(previous_); }
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  // Qt's message handler is a plain function without a context pointer, so the text is static and
  // outlives each log; every row clears it first.
  static QString& text() {
    static QString collected;
    return collected;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
    text() += message + '\n';
  }

  QtMessageHandler previous_ = nullptr;
};

TEST(QtTimerSourceTest, AShortDelayFires) {
  QtTimerSource timers;
  int fired = 0;
  const auto timer = timers.startOneShot(milliseconds(1), [&] { ++fired; });
  runEventsFor(milliseconds(100));
  EXPECT_EQ(fired, 1);
}

TEST(QtTimerSourceTest, ADelayBeyondTheTimersRangeNeitherWrapsNorStalls) {
  const struct {
    const char* name;
    milliseconds delay;
  } cases[] = {
      // Narrowed to int these become 10 ms, a negative interval and -1 ms.
      {"wraps to a short one", milliseconds((1LL << 32) + 10)},
      {"wraps to a negative one", milliseconds(1LL << 31)},
      {"far beyond", milliseconds::max()},
  };
  QtTimerSource timers;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    WarningLog::text().clear();
    int fired = 0;
    {
      // Declared before the timers, so it is destroyed after them and also records warnings from
      // their destruction.
      const WarningLog log;
      const auto oneShot = timers.startOneShot(row.delay, [&] { ++fired; });
      const auto periodic = timers.startPeriodic(row.delay, [&] { ++fired; });
      // Longer than 10 ms, so a delay wrapped to that value would fire here.
      runEventsFor(milliseconds(60));
    }
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(WarningLog::text().isEmpty()) << WarningLog::text().toStdString();
  }
}

}  // namespace
}  // namespace kuvo
