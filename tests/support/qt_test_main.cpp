/*
 * Runs the GoogleTest suite under one QCoreApplication, draining its events after each test.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/drain_events.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  kuvo::test::drainEventsAfterEachTest();
  return RUN_ALL_TESTS();
}
