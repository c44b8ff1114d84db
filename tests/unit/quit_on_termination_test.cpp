/*
 * Checks that a QuitOnTermination object turns a termination signal into a normal end of the Qt
 * event loop with exit code 0, and that a second object is inactive while the first exists.
 */
#include "quit_on_termination.h"

#include <csignal>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace kuvo::window {
namespace {

constexpr int kNotQuit = 7;

// Runs the application's loop until something quits it; kNotQuit when nothing did in time.
int runLoopWhile(void (*act)()) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNotQuit); });
  guard.start(5'000);
  // Queued, so the signal is raised once exec is running; an exit request made before the loop
  // starts has no effect.
  QTimer::singleShot(0, act);
  return QCoreApplication::exec();
}

TEST(QuitOnTerminationTest, EachTerminationSignalEndsTheLoop) {
  const struct {
    const char* name;
    void (*send)();
  } cases[] = {
      {"SIGTERM", [] { (void)std::raise(SIGTERM); }},
      {"SIGHUP", [] { (void)std::raise(SIGHUP); }},
      {"SIGINT", [] { (void)std::raise(SIGINT); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuitOnTermination quit;
    // With no handler in place the raised signal would kill the test process, so an inactive
    // object must stop the test here.
    ASSERT_TRUE(quit.active());
    EXPECT_EQ(runLoopWhile(c.send), 0);
  }
}

TEST(QuitOnTerminationTest, OnlyOneCatchesAtATimeAndTheSecondIsInactive) {
  const QuitOnTermination first;
  const QuitOnTermination second;
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(second.active());
}

}  // namespace
}  // namespace kuvo::window
