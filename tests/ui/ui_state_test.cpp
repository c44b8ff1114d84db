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
  UiState ui;
};

TEST_F(UiStateTest, FollowsTheControllerThroughAConnection) {
  startSignedIn();
  ui.follow(*controller);
  const int lines = static_cast<int>(controller->nodes().size());
  EXPECT_EQ(ui.connection().value("statusWord").toString(), QStringLiteral("尚未连接"));
  EXPECT_TRUE(ui.connection().value("mainButtonEnabled").toBool());
  EXPECT_FALSE(ui.account().value("showLoginForm").toBool());
  EXPECT_EQ(ui.nodes()->rowCount(), lines);

  QSignalSpy resets(ui.nodes(), &QAbstractItemModel::modelReset);
  connectNow();

  EXPECT_EQ(ui.connection().value("statusWord").toString(), QStringLiteral("已连接"));
  EXPECT_EQ(ui.connection().value("mainButton").toString(), QStringLiteral("disconnect"));
  EXPECT_FALSE(ui.connection().value("selector").toMap().value("interactive").toBool());
  // Connecting notifies many times but never changes the lines.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(ui.nodes()->rowCount(), lines);
}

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
    s.nodeTags = {"香港 01", "日本 02"};
    UiState ui;
    ui.setSnapshot(s);
    EXPECT_EQ(ui.acceptsNodeChoice(QString::fromUtf8(c.tag)), c.accepted);
  }
}

}  // namespace
}  // namespace kuvo::test
