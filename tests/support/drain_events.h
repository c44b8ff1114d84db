#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kuvo::test {

// Objects a test destroys on its way out stop their detached coroutines, which finish on the
// next turns of the event loop (a stopped traffic stream, a cancelled exchange). Those turns run
// before the next test starts, so nothing of one test runs inside another or outlives the
// process.
class DrainEventsAfterEachTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& /*test*/) override {
    // A resumed coroutine may queue one more turn (its exchange, then its session).
    for (int turn = 0; turn < 4; ++turn) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
};

inline void drainEventsAfterEachTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DrainEventsAfterEachTest);
}

}  // namespace kuvo::test
