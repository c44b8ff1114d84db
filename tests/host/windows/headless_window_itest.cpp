// The headless kuvo_zeph with its hidden main window, on the product's own names: a second
// start finds it by its class and hands over, and the end of the session or the exit request
// ends its loop and the process with 0. Wine makes windows only with a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;
constexpr wchar_t kWindowClass[] = L"run.kuvo.zeph.MainWindow";
constexpr UINT kExitRequestMessage = WM_APP + 2;

// The next line that starts with "kuvo: ", skipping whatever Wine writes.
std::optional<std::string> nextHostLine(test::ChildProcess& host) {
  for (;;) {
    auto line = host.readLine(kTimeout);
    if (!line || line->starts_with("kuvo: ")) return line;
  }
}

TEST(HeadlessWindowTest, SecondStartRestoresAndTheLoopEndsOnRequest) {
  const struct {
    const char* name;
    std::function<void(HWND)> end;
  } cases[] = {
      {"end of session",
       [](HWND window) { SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }},
      {"exit request", [](HWND window) { PostMessageW(window, kExitRequestMessage, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto host = test::ChildProcess::start(KUVO_HEADLESS_HOST, {"--headless-window"});
    ASSERT_TRUE(host);
    const auto ready = nextHostLine(*host);
    if (ready == "kuvo: this build has no user interface") {
      GTEST_SKIP() << "no display: Wine makes no windows without one";
    }
    ASSERT_EQ(ready, "kuvo: main window ready") << host->output();
    const HWND window = FindWindowW(kWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));

    const test::ProgramRun second = test::runProgram(KUVO_HEADLESS_HOST, {}, kTimeout);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(nextHostLine(*host), "kuvo: main window shown");

    c.end(window);
    EXPECT_EQ(host->waitForExit(kTimeout), 0) << host->output();
    EXPECT_FALSE(IsWindow(window));
  }
}

}  // namespace
}  // namespace kuvo
