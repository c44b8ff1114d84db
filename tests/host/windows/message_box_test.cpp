// The start-up's message box closing itself, which the maintenance notice relies on. Wine makes
// no windows without a display; KUVO_WINE_DISPLAY (an Xvfb's, say) lets this run under Wine.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/message_box.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(MessageBoxTest, ClosesItselfAfterItsTime) {
  const auto started = std::chrono::steady_clock::now();
  const MessageBoxResult result = showMessageBox("kuvo message box test", 200ms);
  if (result == MessageBoxResult::kFailed) GTEST_SKIP() << "no display to show a message box on";
  EXPECT_EQ(result, MessageBoxResult::kShown);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

}  // namespace
}  // namespace kuvo::platform
