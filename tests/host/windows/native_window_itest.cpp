// The hidden main window with the real shell under it: a second process finds it by its class,
// the tray's and the session's messages reach the window's behaviour, and the exit request
// tears everything down once before the loop ends. Wine makes windows only with a display.
#include "platform/windows/native_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel_names.h"
#include "support/channel_printers.h"
#include "support/child_process.h"
#include "support/helper_program.h"
#include "support/unique_name.h"
#include "support/wine.h"
#include "window/window_channel.h"
#include "window/zeph_window.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;
using window::ShowCommand;

constexpr auto kTimeout = 10s;
constexpr UINT kBoxTimerMillis = 200;
constexpr std::string_view kNoDisplay = "no display: Wine makes no windows without one";

// A plain top-level window standing in for the toolkit's, driven the way the toolkit's would be
// on Windows.
class TestWindow final : public window::VisibleWindow {
 public:
  TestWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, kClass, L"kuvo test window", WS_OVERLAPPEDWINDOW, 50, 50, 400, 300,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_ != nullptr) ShowWindow(window_, SW_SHOWNORMAL);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void show(ShowCommand command) override {
    switch (command) {
      case ShowCommand::kNormal:
        ShowWindow(window_, SW_SHOWNORMAL);
        return;
      case ShowCommand::kMaximised:
        ShowWindow(window_, SW_SHOWMAXIMIZED);
        return;
      case ShowCommand::kRestore:
        ShowWindow(window_, SW_RESTORE);
        return;
      case ShowCommand::kShow:
        ShowWindow(window_, SW_SHOW);
        return;
    }
  }
  void hide() override { ShowWindow(window_, SW_HIDE); }
  void bringToFront() override { SetForegroundWindow(window_); }
  [[nodiscard]] bool isMaximised() const override { return IsZoomed(window_) != FALSE; }
  [[nodiscard]] bool isMinimised() const override { return IsIconic(window_) != FALSE; }
  [[nodiscard]] std::optional<window::WindowPlacement> placement() const override {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window_, &placement)) return std::nullopt;
    using State = window::WindowPlacement::State;
    const bool restoresMaximised = (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
    switch (placement.showCmd) {
      case SW_SHOWMAXIMIZED:
        return window::WindowPlacement{State::kMaximised, false};
      case SW_SHOWMINIMIZED:
        return window::WindowPlacement{State::kMinimised, restoresMaximised};
      default:
        return window::WindowPlacement{State::kNormal, false};
    }
  }

  [[nodiscard]] HWND handle() const { return window_; }
  [[nodiscard]] bool visible() const { return IsWindowVisible(window_) != FALSE; }

  // Hiding a window costs two seconds under Wine without a window manager, so one window
  // serves every test and lives as long as the program.
  [[nodiscard]] static TestWindow& shared() {
    static TestWindow* const window = new TestWindow;
    return *window;
  }

 private:
  static constexpr wchar_t kClass[] = L"kuvo.test.VisibleWindow";
  HWND window_ = nullptr;
};

// Runs this thread's messages until `done` holds; false when it did not in time.
bool pumpUntil(const std::function<bool()>& done, bool* quitSeen = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT && quitSeen != nullptr) *quitSeen = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Message boxes titled "kuvo" that this thread opened, closed by a thread timer from inside
// their own modal loop; what they said is kept. The timer callback has no context, hence the
// one instance.
class BoxCloser {
 public:
  BoxCloser() {
    instance_ = this;
    timer_ = SetTimer(nullptr, 0, kBoxTimerMillis, tick);
  }
  ~BoxCloser() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    instance_ = nullptr;
  }
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;

  std::vector<std::wstring> texts;

 private:
  static BOOL CALLBACK closeIfBox(HWND window, LPARAM) {
    wchar_t className[16] = {};
    wchar_t title[16] = {};
    GetClassNameW(window, className, 16);
    GetWindowTextW(window, title, 16);
    if (std::wstring_view(className) != L"#32770" || std::wstring_view(title) != L"kuvo") {
      return TRUE;
    }
    // The box's text is its static control's; ID 0xFFFF in the system's message box.
    wchar_t text[256] = {};
    GetDlgItemTextW(window, 0xFFFF, text, 256);
    instance_->texts.emplace_back(text);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
  }
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    EnumThreadWindows(GetCurrentThreadId(), closeIfBox, 0);
  }

  static inline BoxCloser* instance_ = nullptr;
  UINT_PTR timer_ = 0;
};

struct Counts {
  int channelsClosed = 0;
  int coreShutDown = 0;
};

class NativeWindowTest : public testing::Test {
 protected:
  // The shell with the product's icon, from the headless kuvo_zeph beside the tests, unless
  // `withIcon` is false: the test program itself has no icon 101, so adding the icon fails.
  void open(bool withIcon = true, bool quitOnDestroy = false) {
    ASSERT_NE(window_.handle(), nullptr) << "the test window could not be made";
    shell_ = NativeWindow::create(zeph_, NativeShellOptions{
                                             .instanceName = name_,
                                             .iconModule = withIcon ? KUVO_HEADLESS_HOST : "",
                                             .quitOnDestroy = quitOnDestroy,
                                         });
    ASSERT_NE(shell_, nullptr);
    shell_->setVisibleWindow(reinterpret_cast<std::uintptr_t>(window_.handle()));
    zeph_.attachShell(*shell_);
  }

  void SetUp() override {
    if (window_.handle() == nullptr && test::runningUnderWine()) GTEST_SKIP() << kNoDisplay;
    ShowWindow(window_.handle(), SW_SHOWNORMAL);
  }

  window::ZephWindow& zeph() { return zeph_; }
  LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageW(shell_->handle(), message, wParam, lParam);
  }
  LRESULT trayEvent(UINT event, UINT iconId = NativeWindow::kTrayIconId) {
    return send(NativeWindow::kTrayCallbackMessage, 0, MAKELPARAM(event, iconId));
  }

  const std::string name_ = test::uniqueInstanceName();
  TestWindow& window_ = TestWindow::shared();
  Counts counts_;
  window::ZephWindow zeph_{window_, window::ZephWindow::Teardown{
                                        .closeChannels = [this] { ++counts_.channelsClosed; },
                                        .shutdownCore = [this] { ++counts_.coreShutDown; },
                                    }};
  std::unique_ptr<NativeWindow> shell_;
};

TEST_F(NativeWindowTest, ASecondStartFindsTheWindowByItsClassAndRestoresTheMainWindow) {
  open();
  ASSERT_TRUE(zeph().addTrayIcon()) << "the shell refused the tray icon";
  const struct {
    const char* name;
    std::function<void(HWND)> arrange;
    bool maximised;
  } cases[] = {
      {"normal", [](HWND window) { ShowWindow(window, SW_SHOWNORMAL); }, false},
      {"maximised", [](HWND window) { ShowWindow(window, SW_SHOWMAXIMIZED); }, true},
      {"minimised after maximised",
       [](HWND window) {
         ShowWindow(window, SW_SHOWMAXIMIZED);
         ShowWindow(window, SW_MINIMIZE);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(window_.handle());
    // The close button's request, as the toolkit's window passes it on.
    zeph().closeWindow();
    ASSERT_FALSE(window_.visible());
    EXPECT_EQ(zeph().savedShowCommand(),
              c.maximised ? ShowCommand::kMaximised : ShowCommand::kNormal);

    // The request is sent and waits for the window's answer, so this thread pumps meanwhile.
    const auto requester =
        test::ChildProcess::start(test::helperProgram("restore_requester"), {name_});
    ASSERT_NE(requester, nullptr);
    std::optional<int> exitCode;
    ASSERT_TRUE(pumpUntil([&] {
      exitCode = requester->waitForExit(std::chrono::milliseconds::zero());
      return exitCode.has_value();
    }));
    ASSERT_EQ(exitCode, 0) << "the window did not answer: " << requester->output();
    EXPECT_TRUE(window_.visible());
    EXPECT_EQ(window_.isMaximised(), c.maximised);
    EXPECT_FALSE(window_.isMinimised());
  }
}

TEST_F(NativeWindowTest, ExitRequestTearsDownOnceAndEndsTheLoop) {
  open(true, true);
  window::WindowChannel channel(zeph());
  const channel::MethodCall exitApp{std::string(channel::method::kExitApp), {}};
  const HWND hidden = shell_->handle();

  EXPECT_EQ(channel.handle(exitApp), channel::MethodReply::success());
  EXPECT_EQ(channel.handle(exitApp), channel::MethodReply::success());
  EXPECT_EQ(counts_.coreShutDown, 0) << "the exit only queues the request";
  bool quit = false;
  ASSERT_TRUE(pumpUntil([&] { return quit; }, &quit));
  EXPECT_EQ(counts_.channelsClosed, 1);
  EXPECT_EQ(counts_.coreShutDown, 1);
  EXPECT_EQ(shell_->handle(), nullptr);
  EXPECT_FALSE(IsWindow(hidden));
  EXPECT_EQ(channel.handle(exitApp), channel::MethodReply::success());
}

TEST_F(NativeWindowTest, EndOfSessionTearsDownOnlyWhenTheSessionReallyEnds) {
  open();
  EXPECT_EQ(send(WM_ENDSESSION, FALSE), 0);
  EXPECT_FALSE(zeph().exiting());
  EXPECT_EQ(counts_.coreShutDown, 0);

  EXPECT_EQ(send(WM_ENDSESSION, TRUE), 0);
  EXPECT_TRUE(zeph().exiting());
  EXPECT_EQ(counts_.channelsClosed, 1);
  EXPECT_EQ(counts_.coreShutDown, 1);
  EXPECT_EQ(shell_->handle(), nullptr);
}

TEST_F(NativeWindowTest, TrayEventsOfItsOwnIconRestoreTheWindow) {
  open();
  ASSERT_TRUE(zeph().addTrayIcon()) << "the shell refused the tray icon";
  const struct {
    const char* name;
    UINT event;
    UINT iconId;
    bool restores;
  } cases[] = {
      {"left button up", WM_LBUTTONUP, NativeWindow::kTrayIconId, true},
      {"double click", WM_LBUTTONDBLCLK, NativeWindow::kTrayIconId, true},
      {"selected", NIN_SELECT, NativeWindow::kTrayIconId, true},
      {"selected with the keyboard", NIN_KEYSELECT, NativeWindow::kTrayIconId, true},
      {"mouse move", WM_MOUSEMOVE, NativeWindow::kTrayIconId, false},
      {"another icon", WM_LBUTTONUP, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWindow(window_.handle(), SW_MINIMIZE);
    EXPECT_EQ(trayEvent(c.event, c.iconId), 0);
    EXPECT_EQ(window_.isMinimised(), !c.restores);
  }
}

TEST_F(NativeWindowTest, ShellRestartAddsTheIconAgain) {
  open();
  ASSERT_TRUE(zeph().addTrayIcon()) << "the shell refused the tray icon";
  zeph().closeWindow();
  // A restarted shell has forgotten the icon; this one has not, unless it is taken away.
  shell_->removeTrayIcon();
  BoxCloser boxes;
  EXPECT_EQ(send(shell_->taskbarCreatedMessage()), 0);
  EXPECT_TRUE(zeph().iconPresent());
  EXPECT_FALSE(window_.visible());
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(NativeWindowTest, CloseWithoutAnIconKeepsTheWindowAndWarns) {
  open(false);
  BoxCloser boxes;
  ShowWindow(window_.handle(), SW_MINIMIZE);
  // The close request reaching the hidden window (as an outside close would) takes the same way.
  EXPECT_EQ(send(WM_CLOSE), 0);
  EXPECT_TRUE(IsWindow(shell_->handle()));
  EXPECT_FALSE(zeph().hiddenToTray());
  EXPECT_TRUE(window_.visible());
  EXPECT_FALSE(window_.isMinimised());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(
      boxes.texts[0],
      L"无法创建任务栏通知区域图标，窗口已保留。请在设置中选择“退出客户端”来退出并断开连接。");
}

// The owner-drawn items are measured and drawn through the window while the menu is tracked;
// a timer inside the menu's modal loop looks at that and then dismisses the menu.
class MenuProbe {
 public:
  explicit MenuProbe(NativeWindow& shell) : shell_(shell) {
    instance_ = this;
    timer_ = SetTimer(nullptr, 0, kBoxTimerMillis, tick);
  }
  ~MenuProbe() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    instance_ = nullptr;
  }
  MenuProbe(const MenuProbe&) = delete;
  MenuProbe& operator=(const MenuProbe&) = delete;

  bool sawMenu = false;
  std::vector<LRESULT> measured;  // for the open item, the exit item, another id

 private:
  static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
    MenuProbe& self = *instance_;
    const TrayMenu* menu = self.shell_.activeTrayMenu();
    if (menu != nullptr && !self.sawMenu) {
      self.sawMenu = true;
      for (const auto& [id, record] : {std::pair{TrayMenu::kOpenCommand, 0},
                                       std::pair{TrayMenu::kExitCommand, 1}, std::pair{3u, 0}}) {
        MEASUREITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemID = id;
        item.itemData = reinterpret_cast<ULONG_PTR>(&menu->item(static_cast<std::size_t>(record)));
        self.measured.push_back(
            SendMessageW(self.shell_.handle(), WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&item)));
      }
    }
    EndMenu();
  }

  static inline MenuProbe* instance_ = nullptr;
  NativeWindow& shell_;
  UINT_PTR timer_ = 0;
};

TEST_F(NativeWindowTest, TrayMenuOwnerDrawsThroughTheWindowWhileItIsOpen) {
  open();
  ASSERT_TRUE(zeph().addTrayIcon()) << "the shell refused the tray icon";
  MenuProbe probe(*shell_);
  trayEvent(WM_CONTEXTMENU);
  if (!probe.sawMenu && test::runningUnderWine()) {
    GTEST_SKIP() << "Wine did not track the popup menu here";
  }
  ASSERT_TRUE(probe.sawMenu);
  EXPECT_EQ(probe.measured, (std::vector<LRESULT>{TRUE, TRUE, FALSE}));
  EXPECT_EQ(shell_->activeTrayMenu(), nullptr);
  EXPECT_FALSE(zeph().trayMenuOpen());
  EXPECT_FALSE(zeph().exiting());
}

}  // namespace
}  // namespace kuvo::platform
