#include <QGuiApplication>

#include <gtest/gtest.h>

#include "support/drain_events.h"

// Windows of these tests are drawn offscreen by the software renderer unless the caller chose a
// platform, so that listing the tests at build time needs no display either.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  kuvo::test::drainEventsAfterEachTest();
  return RUN_ALL_TESTS();
}
