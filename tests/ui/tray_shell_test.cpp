// The Linux tray's menu and its exit request, without a tray host: the menu is built as it is
// shown, and the events a shell passes on are checked against a recorder.
#include "tray_shell.h"

#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>

#include <gtest/gtest.h>

namespace kuvo::window {
namespace {

// Adds one word per call to a single list, so a test can check which events came, how often and in
// what order.
class RecordingEvents final : public platform::ShellEvents {
 public:
  bool restoreRequested() override {
    seen.push_back("restore");
    return true;
  }
  void closeRequested() override { seen.push_back("close"); }
  void trayIconActivated() override { seen.push_back("icon"); }
  void trayMenuRequested() override { seen.push_back("menu"); }
  void taskbarRestarted() override { seen.push_back("taskbar"); }
  void exitRequestArrived() override { seen.push_back("exit"); }
  void sessionEnding() override { seen.push_back("session ending"); }

  std::vector<std::string> seen;
};

// fillMenu is static and takes a plain QMenu, so neither a shell nor a tray is needed. The
// returned items are compared by pointer: they must be the very actions in the menu.
TEST(TrayShellTest, MenuOffersTheBoldDefaultThenASeparatorThenExit) {
  QMenu menu;
  const TrayShell::MenuItems items = TrayShell::fillMenu(menu);
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0], items.open);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("打开主窗口"));
  EXPECT_TRUE(actions[0]->font().bold());
  EXPECT_EQ(menu.defaultAction(), items.open);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2], items.exit);
  EXPECT_EQ(actions[2]->text(), QStringLiteral("退出客户端并断开连接"));
  EXPECT_FALSE(actions[2]->font().bold());
}

TEST(TrayShellTest, ExitRequestArrivesOnALaterTurnAndNotAfterClose) {
  RecordingEvents events;
  TrayShell shell(QIcon(), nullptr);
  shell.setEvents(events);

  // The request is only queued here: the recorder stays empty until processEvents runs the loop.
  ASSERT_TRUE(shell.postExitRequest());
  EXPECT_TRUE(events.seen.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(events.seen, std::vector<std::string>{"exit"});

  // After close both calls answer false. The loop turns once more to show that nothing was queued
  // anyway, so the list still holds just the first "exit".
  shell.close();
  EXPECT_FALSE(shell.postExitRequest());
  EXPECT_FALSE(shell.addTrayIcon());
  QCoreApplication::processEvents();
  EXPECT_EQ(events.seen, std::vector<std::string>{"exit"});
}

}  // namespace
}  // namespace kuvo::window

int main(int argc, char** argv) {
  // QMenu is a widget, so a QApplication must exist before the tests run, and its platform has to
  // be chosen before that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
