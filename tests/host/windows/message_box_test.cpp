// The start-up's message box closing itself, which the maintenance notice relies on. Wine makes
// no windows without a display; KUVO_WINE_DISPLAY (an Xvfb's, say) lets this run under Wine.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/message_box.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

// Nobody clicks here: the box returns only because its timer closed it.
TEST(MessageBoxTest, ClosesItselfAfterItsTime) {
  const MessageBoxResult result = showMessageBox("kuvo message box test", 200ms);
  if (result == MessageBoxResult::kFailed) GTEST_SKIP() << "no display to show a message box on";
  EXPECT_EQ(result, MessageBoxResult::kShown);
}

}  // namespace
}  // namespace kuvo::platform
