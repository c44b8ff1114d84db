// The main window's behaviour against doubles of the visible window and the shell: hiding to
// the tray and coming back as it was, the tray menu, and the one exit path.
#include "window/zeph_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "channel/channel_names.h"
#include "support/channel_printers.h"
#include "support/window_doubles.h"
#include "window/window_channel.h"

namespace kuvo::window {
namespace {

using platform::TrayMenuChoice;
using Log = std::vector<std::string>;
using test::countOf;

// Drives ZephWindow through its events and reads the effects from one log that both doubles and
// the teardown callbacks write to. log_ is declared before the doubles that hold it, and zeph_
// last, so the window object goes before all it refers to.
class ZephWindowTest : public testing::Test {
 protected:
  // The window starts visible with its icon in the tray, as after start-up.
  void start() {
    // emplace destroys any former ZephWindow, so a test can call start() once per table row. The
    // doubles are not replaced: what one row sets in them stays until the next row sets it again.
    zeph_.emplace(window_, ZephWindow::Teardown{
                               .closeChannels = [this] { log_.push_back("close channels"); },
                               .shutdownCore = [this] { log_.push_back("shut down core"); },
                           });
    // The shell has to be attached before an icon can be added. The result is dropped because some
    // tests make the shell refuse the icon on purpose.
    zeph_->attachShell(shell_);
    (void)zeph_->addTrayIcon();
    // Drops the entries of the start itself, so tests can compare the log from their first event
    // on.
    log_.clear();
  }

  // restoresMaximised is what the window's placement says a minimised window would return to;
  // placementReadable false makes that answer unavailable.
  void setWindow(bool maximised, bool minimised, bool restoresMaximised = false,
                 bool placementReadable = true) {
    window_.visible = true;
    window_.maximised = maximised;
    window_.minimised = minimised;
    window_.restoresMaximised = restoresMaximised;
    window_.placementReadable = placementReadable;
  }

  // Goes through the channel as the UI module's call does, so the reply and its error code are
  // tested along with the window.
  channel::MethodReply exitApp() {
    WindowChannel channel(*zeph_);
    return channel.handle(channel::MethodCall{std::string(channel::method::kExitApp), {}});
  }

  Log log_;
  test::FakeVisibleWindow window_{log_};
  test::FakeShell shell_{log_};
  std::optional<ZephWindow> zeph_;
};

// The whole exit path, in the order the process needs it: nothing reaches the handlers while
// the core is stopped, and the loop ends last.
const Log kTeardown = {"close channels", "remove icon", "shut down core", "close"};

// One row: the window's state before the close, the way it is brought back, and the show command
// that the close must have saved.
struct HideAndRestoreCase {
  const char* name;
  bool maximised;
  bool minimised;
  bool restoresMaximised;
  bool placementReadable;
  std::function<void(ZephWindow&)> restore;
  ShowCommand expected;
};

// For a minimised window the saved command comes from the placement, not from the maximised flag:
// both rows "minimised after maximised" have the flag set, yet the one with an unreadable
// placement expects kNormal. A window that is not minimised needs no placement to be saved as
// maximised.
TEST_F(ZephWindowTest, CloseHidesToTheTrayAndRestoreShowsTheFormerState) {
  const auto trayClick = [](ZephWindow& zeph) { zeph.trayIconActivated(); };
  // True is the answer to the second start that this instance has taken over the request.
  const auto secondStart = [](ZephWindow& zeph) { EXPECT_TRUE(zeph.restoreRequested()); };
  const auto openItem = [this](ZephWindow& zeph) {
    shell_.menuChoice = TrayMenuChoice::kOpenMainWindow;
    zeph.trayMenuRequested();
  };
  const HideAndRestoreCase cases[] = {
      {"normal, tray click", false, false, false, true, trayClick, ShowCommand::kNormal},
      {"maximised, tray click", true, false, false, true, trayClick, ShowCommand::kMaximised},
      {"maximised, second start", true, false, false, true, secondStart, ShowCommand::kMaximised},
      {"maximised, menu item", true, false, false, true, openItem, ShowCommand::kMaximised},
      {"minimised after maximised", true, true, true, true, trayClick, ShowCommand::kMaximised},
      {"minimised from normal", false, true, false, true, secondStart, ShowCommand::kNormal},
      {"maximised, placement unreadable", true, false, false, false, trayClick,
       ShowCommand::kMaximised},
      {"minimised after maximised, placement unreadable", true, true, true, false, trayClick,
       ShowCommand::kNormal},
  };
  for (const HideAndRestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Also makes the window visible again, so no row depends on how the row before it ended.
    setWindow(c.maximised, c.minimised, c.restoresMaximised, c.placementReadable);
    start();

    zeph_->closeWindow();
    // The icon is confirmed before the window is hidden. The other way round, a failing icon would
    // leave the user with no way back to the window.
    EXPECT_EQ(log_, (Log{"modify icon", "hide"}));
    EXPECT_TRUE(zeph_->hiddenToTray());
    EXPECT_EQ(zeph_->savedShowCommand(), c.expected);
    EXPECT_FALSE(window_.visible);

    log_.clear();
    c.restore(*zeph_);
    const std::string shown =
        c.expected == ShowCommand::kMaximised ? "show maximised" : "show normal";
    // Counted rather than compared with the whole log, because the menu row also logs the opening
    // of the menu.
    EXPECT_EQ(countOf(log_, shown), 1) << testing::PrintToString(log_);
    EXPECT_EQ(log_.back(), "front");
    EXPECT_FALSE(zeph_->hiddenToTray());
    EXPECT_TRUE(window_.visible);
  }
}

// A window that was not hidden by a close has no saved command to apply. "show restored" takes it
// out of the minimised state, while plain "show" leaves its size as it is.
TEST_F(ZephWindowTest, RestoreOfAWindowNotHiddenUnminimisesItOrJustRaisesIt) {
  const struct {
    const char* name;
    bool minimised;
    Log expected;
  } cases[] = {
      {"only minimised", true, {"show restored", "front"}},
      {"visible", false, {"show", "front"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setWindow(false, c.minimised);
    start();
    zeph_->trayIconActivated();
    EXPECT_EQ(log_, c.expected);
    EXPECT_FALSE(window_.minimised);
  }
}

// Two ways to have no icon: the tray may not be used at all, or adding the icon fails. Either way
// the close must not hide the window, since nothing could bring it back.
TEST_F(ZephWindowTest, CloseKeepsTheWindowAndWarnsWhenThereCanBeNoIcon) {
  const struct {
    const char* name;
    bool allowTray;
    bool addWorks;
  } cases[] = {
      {"the tray's messages cannot reach the window", false, true},
      {"the shell refuses the icon", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.allowTray = c.allowTray;
    shell_.addWorks = c.addWorks;
    shell_.warnings.clear();
    // Starts minimised, so the checks also show that the refused close brings the window up for
    // the user.
    setWindow(false, true);
    start();
    EXPECT_FALSE(zeph_->iconPresent());

    zeph_->closeWindow();
    EXPECT_EQ(countOf(log_, "hide"), 0);
    EXPECT_TRUE(window_.visible);
    EXPECT_FALSE(window_.minimised);
    EXPECT_FALSE(zeph_->hiddenToTray());
    // The list is emptied for each row, so this expects exactly one warning per close.
    EXPECT_EQ(shell_.warnings, std::vector<std::string>{std::string(kTrayWarningText)});

    // Without an icon, nothing of the tray's reaches the window.
    log_.clear();
    zeph_->trayIconActivated();
    zeph_->trayMenuRequested();
    EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
  }
}

// A failed modify is taken to mean that the icon is gone. Adding it again succeeds here, so the
// window may still hide and no warning is due; the hide comes after the add.
TEST_F(ZephWindowTest, AnIconThatCannotBeModifiedIsAddedAgain) {
  start();
  shell_.modifyWorks = false;
  zeph_->closeWindow();
  EXPECT_EQ(log_, (Log{"modify icon failed", "add icon", "hide"}));
  EXPECT_TRUE(zeph_->iconPresent());
  EXPECT_TRUE(zeph_->hiddenToTray());
  EXPECT_TRUE(shell_.warnings.empty());
}

TEST_F(ZephWindowTest, ShellRestartAddsTheIconAgainOrShowsTheWindowWithAWarning) {
  start();
  zeph_->closeWindow();
  log_.clear();
  zeph_->taskbarRestarted();
  // A new taskbar knows nothing of the former icon, so it is added and not modified. The window
  // stays hidden, as the user left it.
  EXPECT_EQ(log_, Log{"add icon"});
  EXPECT_TRUE(zeph_->iconPresent());
  EXPECT_TRUE(zeph_->hiddenToTray());

  log_.clear();
  shell_.addWorks = false;
  zeph_->taskbarRestarted();
  // Without an icon the hidden window would be out of reach, so it is shown with its saved command
  // before the warning appears.
  EXPECT_EQ(log_, (Log{"add icon failed", "show normal", "front", "warning"}));
  EXPECT_FALSE(zeph_->iconPresent());
  EXPECT_TRUE(window_.visible);
  EXPECT_EQ(shell_.warnings.back(), kTrayWarningText);
}

// A dismissed menu gives the focus back to the icon, and a menu that could not be built shows the
// window instead, so the click still has an effect. Choosing exit only posts a request; if that
// fails, exiting() is false again and the window returns with a warning.
TEST_F(ZephWindowTest, TrayMenuChoices) {
  const struct {
    const char* name;
    TrayMenuChoice choice;
    bool postWorks;
    Log expected;
    bool exiting;
  } cases[] = {
      {"open", TrayMenuChoice::kOpenMainWindow, true, {"menu", "show", "front"}, false},
      {"dismissed", TrayMenuChoice::kDismissed, true, {"menu", "focus icon"}, false},
      {"menu not built", TrayMenuChoice::kUnavailable, true, {"menu", "show", "front"}, false},
      {"exit", TrayMenuChoice::kExit, true, {"menu", "post exit"}, true},
      {"exit cannot be queued",
       TrayMenuChoice::kExit,
       false,
       {"menu", "post exit failed", "show", "front", "warning"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.menuChoice = c.choice;
    shell_.postWorks = c.postWorks;
    shell_.warnings.clear();
    start();
    zeph_->trayMenuRequested();
    EXPECT_EQ(log_, c.expected);
    EXPECT_EQ(zeph_->exiting(), c.exiting);
    // The open flag must be cleared on every outcome, or later requests would be ignored as a
    // second menu.
    EXPECT_FALSE(zeph_->trayMenuOpen());
    if (!c.postWorks) {
      EXPECT_EQ(shell_.warnings, std::vector<std::string>{std::string(kExitFailedText)});
    }
  }
}

TEST_F(ZephWindowTest, NoSecondMenuWhileOneIsOpen) {
  start();
  bool openDuringMenu = false;
  // Runs while the menu call has not yet returned, as messages do that arrive during a menu's own
  // loop. The request inside must be dropped, so "menu" is logged once.
  shell_.whileMenuOpen = [&] {
    openDuringMenu = zeph_->trayMenuOpen();
    zeph_->trayMenuRequested();
  };
  zeph_->trayMenuRequested();
  EXPECT_TRUE(openDuringMenu);
  EXPECT_EQ(countOf(log_, "menu"), 1);

  // Once closed, the next request opens it again.
  shell_.whileMenuOpen = nullptr;
  zeph_->trayMenuRequested();
  EXPECT_EQ(countOf(log_, "menu"), 2);
}

// Walks through the three stages of an exit: queued, arrived and done. exitApp succeeds in each,
// but only the arrival tears anything down.
TEST_F(ZephWindowTest, ExitFromTheTrayThenExitAppTearsDownOnce) {
  start();
  shell_.menuChoice = TrayMenuChoice::kExit;
  zeph_->trayMenuRequested();
  ASSERT_TRUE(zeph_->exiting());

  // The UI module's exitApp while the request is on its way: success, nothing queued again.
  EXPECT_EQ(exitApp(), channel::MethodReply::success());
  EXPECT_EQ(countOf(log_, "post exit"), 1);

  log_.clear();
  zeph_->exitRequestArrived();
  EXPECT_EQ(log_, kTeardown);

  log_.clear();
  // After the teardown every further way to exit does nothing; a second run would stop the core
  // and close the window twice.
  zeph_->exitRequestArrived();
  zeph_->endSession();
  EXPECT_EQ(exitApp(), channel::MethodReply::success());
  EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
}

TEST_F(ZephWindowTest, NothingButTheTeardownHappensOnceExiting) {
  const struct {
    const char* name;
    std::function<void(ZephWindow&)> event;
  } events[] = {
      {"close request", [](ZephWindow& zeph) { zeph.closeWindow(); }},
      {"close request to the hidden window", [](ZephWindow& zeph) { zeph.closeRequested(); }},
      {"tray click", [](ZephWindow& zeph) { zeph.trayIconActivated(); }},
      {"tray menu", [](ZephWindow& zeph) { zeph.trayMenuRequested(); }},
      // Unanswered: the second start then waits for this instance to end.
      {"second start", [](ZephWindow& zeph) { EXPECT_FALSE(zeph.restoreRequested()); }},
      {"shell restart", [](ZephWindow& zeph) { zeph.taskbarRestarted(); }},
  };
  start();
  // Hidden from the start, so an event that wrongly shows the window is noticed by the check in
  // the loop.
  window_.visible = false;
  ASSERT_TRUE(zeph_->requestExit());
  log_.clear();
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    e.event(*zeph_);
    // The log is not cleared between events: it has to stay empty through all of them.
    EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
    EXPECT_FALSE(window_.visible);
    // A new icon during the exit could outlive its removal, so adding one is refused from the
    // moment the exit is requested.
    EXPECT_FALSE(zeph_->addTrayIcon());
  }
}

TEST_F(ZephWindowTest, ExitAppQueuesTheExitOrFails) {
  const struct {
    const char* name;
    bool postWorks;
    channel::MethodReply expected;
  } cases[] = {
      {"queued", true, channel::MethodReply::success()},
      {"cannot be queued", false,
       channel::MethodReply::error(channel::error_code::kExitFailed, kExitFailedText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.postWorks = c.postWorks;
    start();
    EXPECT_EQ(exitApp(), c.expected);
    // exiting() follows the post: if the request was not queued, the window must stay usable.
    EXPECT_EQ(zeph_->exiting(), c.postWorks);
    // The request only queues: the teardown waits for it to arrive.
    EXPECT_EQ(countOf(log_, "shut down core"), 0);
  }
}

TEST_F(ZephWindowTest, ExitAppWithoutTheHiddenWindowFails) {
  // No shell is attached, so there is nothing to post the request to. The call must report this
  // and leave the window as it was, not run the teardown directly.
  zeph_.emplace(window_, ZephWindow::Teardown{});
  EXPECT_EQ(exitApp(),
            channel::MethodReply::error(channel::error_code::kExitFailed, kExitFailedText));
  EXPECT_FALSE(zeph_->exiting());
  EXPECT_FALSE(zeph_->addTrayIcon());
}

TEST_F(ZephWindowTest, WindowChannelKnowsOnlyExitApp) {
  start();
  WindowChannel channel(*zeph_);
  // Names match exactly, including case; anything else is answered as not implemented and starts
  // no exit.
  for (const char* method : {"exitapp", "ExitApp", "exit", ""}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(channel.handle(channel::MethodCall{method, {}}),
              channel::MethodReply::notImplemented());
  }
  EXPECT_FALSE(zeph_->exiting());
}

TEST_F(ZephWindowTest, EndOfSessionTearsDownAtOnce) {
  start();
  zeph_->closeWindow();
  log_.clear();
  // The system may end the process soon after this call, so the teardown runs inside it. The log
  // has no "post exit", and nothing waits for a later message.
  zeph_->sessionEnding();
  EXPECT_TRUE(zeph_->exiting());
  EXPECT_EQ(log_, kTeardown);
  EXPECT_FALSE(zeph_->iconPresent());
}

TEST_F(ZephWindowTest, EndOfSessionWhileTheMenuIsOpenShowsNothingAfterwards) {
  start();
  shell_.menuChoice = TrayMenuChoice::kOpenMainWindow;
  // The session ends while trayMenuRequested is still waiting for the menu, which then returns
  // "open". The choice must be dropped, since the window has been closed in the meantime.
  shell_.whileMenuOpen = [this] { zeph_->sessionEnding(); };
  window_.visible = false;
  zeph_->trayMenuRequested();
  EXPECT_EQ(countOf(log_, "close"), 1);
  EXPECT_FALSE(window_.visible);
  EXPECT_EQ(countOf(log_, "front"), 0);
}

}  // namespace
}  // namespace kuvo::window
