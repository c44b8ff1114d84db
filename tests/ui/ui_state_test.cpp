/*
 * Checks UiState from two sides. The fixture tests run a controller on fakes, connect it and
 * compare what UiState or snapshotOf yields with the controller; the others fill a
 * ControllerSnapshot by hand and pass it to setSnapshot. Results are mostly read from property
 * maps by string key. An unknown key gives an invalid QVariant that reads as false or empty, so a
 * check for false needs the exact key.
 */
#include <iterator>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "ui/qml/snapshot_of.h"
#include "ui/qml/ui_state.h"
#include "unit/controller/controller_fixture.h"

namespace kuvo::test {
namespace {

// The bridge against a controller on fakes: what the pages bind to follows the controller.
class UiStateTest : public ControllerTest {
 protected:
  // As a member of the derived fixture it is destroyed before the members of ControllerTest.
  UiState ui;
};

TEST_F(UiStateTest, FollowsTheControllerThroughAConnection) {
  startSignedIn();
  // From here on the test sets no state itself: each later value must arrive through the
  // controller's notifications.
  ui.follow(*controller);
  const int lines = static_cast<int>(controller->nodes().size());
  EXPECT_EQ(ui.connection().value("statusWord").toString(), QStringLiteral("尚未连接"));
  EXPECT_TRUE(ui.connection().value("mainButtonEnabled").toBool());
  EXPECT_FALSE(ui.account().value("showLoginForm").toBool());
  EXPECT_EQ(ui.nodes()->rowCount(), lines);

  // Created after follow, so the first filling of the model is not counted, only resets caused by
  // connecting.
  QSignalSpy resets(ui.nodes(), &QAbstractItemModel::modelReset);
  connectNow();

  EXPECT_EQ(ui.connection().value("statusWord").toString(), QStringLiteral("已连接"));
  EXPECT_EQ(ui.connection().value("mainButton").toString(), QStringLiteral("disconnect"));
  EXPECT_FALSE(ui.connection().value("selector").toMap().value("interactive").toBool());
  // Connecting notifies many times but never changes the lines.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(ui.nodes()->rowCount(), lines);
}

// Compares field by field with the live controller. The two ASSERTs guard the lines after them,
// which dereference the session and index both lists.
TEST_F(UiStateTest, SnapshotCopiesWhatThePagesRead) {
  startSignedIn();
  connectNow();
  const ControllerSnapshot s = snapshotOf(*controller);
  EXPECT_TRUE(s.initialized);
  EXPECT_EQ(s.phase, CorePhase::connected);
  ASSERT_TRUE(s.session.has_value());
  EXPECT_EQ(s.session->email(), controller->session()->email());
  ASSERT_EQ(s.nodeTags.size(), controller->nodes().size());
  for (std::size_t i = 0; i < s.nodeTags.size(); ++i)
    EXPECT_EQ(s.nodeTags[i], controller->nodes()[i].tag());
  EXPECT_EQ(s.preferredTag, controller->preferredTag());
  EXPECT_EQ(s.connectedTag, controller->connectedTag());
  EXPECT_EQ(s.connectedAt.has_value(), controller->connectedAt().has_value());
  EXPECT_EQ(s.canConnect, controller->canConnect());
  EXPECT_EQ(s.version, controller->version());
}

TEST(UiStateMessageTest, MessageMapsCarryTheirKeyAndTheirButtonsPage) {
  ControllerSnapshot s;
  s.initialized = true;
  s.sessionCleanupMessage = "无法清除本机保存的登录。";
  s.cleanupWarning = "无法打开浏览器。";
  s.updates.availableVersion = "1.3.0";
  UiState ui;
  ui.setSnapshot(s);

  const QVariantMap release = ui.settings().value("availableRelease").toMap();
  EXPECT_EQ(release.value("action").toString(), QStringLiteral("openDownloadPage"));
  EXPECT_EQ(release.value("actionPath").toString(), QStringLiteral("/download"));
  EXPECT_EQ(release.value("key").toString(), QStringLiteral("openDownloadPage"));

  // The messages are expected in this order: the cleanup bar first, then the warning. The warning
  // has no button, so its key is "text:" followed by its own text.
  struct Bar {
    const char* key;
    const char* path;
  };
  // A bar with a button is known by its action, so its key outlives a change of its texts.
  const Bar expected[] = {{"retrySessionCleanup", ""}, {"text:无法打开浏览器。", ""}};
  const QVariantList messages = ui.settings().value("messages").toList();
  ASSERT_EQ(messages.size(), static_cast<qsizetype>(std::size(expected)));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    const QVariantMap bar = messages[static_cast<qsizetype>(i)].toMap();
    EXPECT_EQ(bar.value("key").toString(), QString::fromUtf8(expected[i].key));
    EXPECT_EQ(bar.value("actionPath").toString(), QString::fromUtf8(expected[i].path));
  }

  // The same bar while the cleanup runs: the button's text changes, the key does not.
  s.sessionCleanupRunning = true;
  ui.setSnapshot(s);
  const QVariantMap running = ui.settings().value("messages").toList().value(0).toMap();
  EXPECT_EQ(running.value("actionText").toString(), QStringLiteral("正在清理…"));
  EXPECT_EQ(running.value("key").toString(), QStringLiteral("retrySessionCleanup"));
}

// Two conditions must hold together: the tag is among the snapshot's lines, and the phase is
// disconnected or failed with no fetch running. Each rejected case breaks just one of them.
TEST(UiStateChoiceTest, AcceptsAChoiceOnlyWhileTheSelectorIsOpenToIt) {
  struct Case {
    const char* name;
    CorePhase phase;
    bool nodesLoading;
    const char* tag;
    bool accepted;
  };
  const Case cases[] = {
      {"idle, listed line", CorePhase::disconnected, false, "日本 02", true},
      {"failed, listed line", CorePhase::failed, false, "日本 02", true},
      {"unlisted line", CorePhase::disconnected, false, "美国 09", false},
      {"connecting", CorePhase::connecting, false, "日本 02", false},
      {"connected", CorePhase::connected, false, "日本 02", false},
      {"fetching lines", CorePhase::disconnected, true, "日本 02", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerSnapshot s;
    s.initialized = true;
    s.phase = c.phase;
    s.nodesLoading = c.nodesLoading;
    // Each case gets a fresh snapshot and UiState, so no choice or phase carries over.
    s.nodeTags = {"香港 01", "日本 02"};
    UiState ui;
    ui.setSnapshot(s);
    EXPECT_EQ(ui.acceptsNodeChoice(QString::fromUtf8(c.tag)), c.accepted);
  }
}

}  // namespace
}  // namespace kuvo::test
