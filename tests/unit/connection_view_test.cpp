/*
 * Checks what the connection page shows for a given controller state, by building
 * ControllerSnapshot values by hand and comparing the resulting ConnectionView. Most tests are
 * tables: a row holds the inputs and the expected text, colours and flags, and a loop builds the
 * view and compares it. SCOPED_TRACE puts the row into a failure message, and as EXPECT checks do
 * not end the loop, one run reports each row that differs. Tests in which start-up matters pass
 * the snapshot as written; others switch initialized on first. The closing tests call the selector
 * and menu functions directly with plain arguments.
 */
#include "ui/connection_view.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "ui/node_selector_view.h"
#include "unit/view_test_support.h"

namespace kuvo {
namespace {

using test::at;
using test::fakeSession;
using Emblem = ConnectionView::Emblem;
using MainButton = ConnectionView::MainButton;
using Footer = ConnectionView::Footer;

// The two platforms differ in os alone, so when the same snapshot gives different warning text for
// them, the operating system is what made the difference.
constexpr UiPlatform kWindows{.os = UiOs::windows, .cpu = "amd64"};
constexpr UiPlatform kLinux{.os = UiOs::gnuLinux, .cpu = "amd64"};

// Shared list for the selector and menu tests. Rows that need an unlisted line use "首尔 03", so
// adding that tag here would turn their expected result around.
const std::vector<std::string> kTags = {"东京 01", "香港 02"};

class ConnectionViewTest : public test::ViewTest {};

// Uses a default snapshot, so title and subtitle must already be there before start-up has
// finished.
TEST_F(ConnectionViewTest, NamesThePage) {
  const ConnectionView view = connectionView({});
  EXPECT_EQ(view.title, "连接");
  EXPECT_EQ(view.subtitle, "选择线路，一键开启专线网络。");
}

// The status word and the line under it are chosen separately. Lines being loaded changes the line
// but not the word, as the two disconnected rows show. The loading text replaces the default line
// before start-up, while disconnected and after a failure, but gives way to the phase's own text
// while connecting. An unconfirmed stop changes the line in both the disconnecting and failed
// phases, yet changes the word only in the failed one.
TEST_F(ConnectionViewTest, StatusFollowsStartUpAndPhase) {
  struct Case {
    const char* name;
    // Designated initialisers must follow the order in which ControllerSnapshot declares its
    // members, so a new row has to list its fields in that order to compile. Fields left out keep
    // their defaults; rows without a phase expect the disconnected result.
    ControllerSnapshot snapshot;
    const char* word;
    const char* line;
    Emblem emblem;
    // Expected only during connecting and disconnecting. In those phases the emblem itself stays
    // idle, so this flag is what sets them apart from a plain disconnected page.
    bool busy;
  };
  const Case cases[] = {
      {"before start-up", {}, "正在准备", "国内常用服务直连 · 海外流量走专线", Emblem::idle, false},
      {"before start-up, lines loading",
       {.nodesLoading = true},
       "正在准备",
       "正在获取账户可用线路…",
       Emblem::idle,
       false},
      {"disconnected",
       {.initialized = true},
       "尚未连接",
       "国内常用服务直连 · 海外流量走专线",
       Emblem::idle,
       false},
      {"disconnected, lines loading",
       {.initialized = true, .nodesLoading = true},
       "尚未连接",
       "正在获取账户可用线路…",
       Emblem::idle,
       false},
      {"connecting",
       {.initialized = true, .phase = CorePhase::connecting, .nodesLoading = true},
       "正在连接",
       "正在准备连接…",
       Emblem::idle,
       true},
      {"connected",
       {.initialized = true, .phase = CorePhase::connected, .connectedTag = "东京 01"},
       "已连接",
       "当前专线：东京 01",
       Emblem::connected,
       false},
      {"connected without a known line",
       {.initialized = true, .phase = CorePhase::connected},
       "已连接",
       "当前专线：待确认",
       Emblem::connected,
       false},
      {"disconnecting",
       {.initialized = true, .phase = CorePhase::disconnecting},
       "正在断开",
       "正在停止连接并恢复系统网络…",
       Emblem::idle,
       true},
      {"retrying an unconfirmed stop",
       {.initialized = true, .phase = CorePhase::disconnecting, .stopUnconfirmed = true},
       "正在断开",
       "断开尚未完成，请点击下方重试断开。",
       Emblem::idle,
       true},
      {"failed",
       {.initialized = true, .phase = CorePhase::failed, .nodesLoading = true},
       "连接失败",
       "正在获取账户可用线路…",
       Emblem::failed,
       false},
      {"stop not confirmed",
       {.initialized = true, .phase = CorePhase::failed, .stopUnconfirmed = true},
       "断开尚未确认",
       "断开尚未完成，请点击下方重试断开。",
       Emblem::failed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionView view = connectionView(c.snapshot);
    EXPECT_EQ(view.statusWord, c.word);
    EXPECT_EQ(view.statusLine, c.line);
    EXPECT_EQ(view.emblem, c.emblem);
    EXPECT_EQ(view.emblemBusy, c.busy);
    // The dot has no column of its own: it is expected exactly when the row expects the connected
    // emblem, so it stays off during connecting and after a failure.
    EXPECT_EQ(view.showConnectedDot, c.emblem == Emblem::connected);
  }
}

// Connected and failed have their own three colours. Connecting shares the neutral set with
// disconnected, which matches its idle emblem in the status test.
TEST_F(ConnectionViewTest, EmblemIsTintedByItsState) {
  struct Case {
    CorePhase phase;
    const char* fill;
    const char* outline;
    const char* icon;
  };
  const Case cases[] = {
      {CorePhase::connected, "#ECFDF5", "#A7F3D0", "#10B981"},
      {CorePhase::failed, "#FEF2F2", "#FECACA", "#EF4444"},
      {CorePhase::disconnected, "#F1F5F9", "#E2E8F0", "#64748B"},
      {CorePhase::connecting, "#F1F5F9", "#E2E8F0", "#64748B"},
  };
  for (const Case& c : cases) {
    // Rows here have no name, so the numeric value of the phase identifies them in a failure
    // message.
    SCOPED_TRACE(static_cast<int>(c.phase));
    const ConnectionView view = connectionView({.initialized = true, .phase = c.phase});
    EXPECT_EQ(view.emblemFill, c.fill);
    EXPECT_EQ(view.emblemOutline, c.outline);
    EXPECT_EQ(view.emblemIconColor, c.icon);
  }
}

// Kind, text and enabled state are separate results. While idle or failed, the connect button is
// enabled by canConnect; the disconnect button in the connected and unconfirmed-stop rows is
// enabled although canConnect is left unset. The two disconnecting rows differ only in
// stopUnconfirmed: an ordinary disconnect already shows a disabled connect button, whereas a
// retried stop keeps the disconnect button with its progress text. Cancel is offered while
// connecting and in no other row.
TEST_F(ConnectionViewTest, MainButtonFitsTheMoment) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    MainButton kind;
    const char* text;
    bool enabled;
    bool cancel;
  };
  const Case cases[] = {
      {"ready to connect", {.canConnect = true}, MainButton::connect, "连接专线", true, false},
      {"cannot connect yet", {}, MainButton::connect, "连接专线", false, false},
      {"connecting",
       {.phase = CorePhase::connecting},
       MainButton::connect,
       "正在连接…",
       false,
       true},
      {"connected",
       {.phase = CorePhase::connected},
       MainButton::disconnect,
       "断开连接",
       true,
       false},
      {"ordinary disconnect in flight",
       {.phase = CorePhase::disconnecting},
       MainButton::connect,
       "连接专线",
       false,
       false},
      {"retried stop in flight",
       {.phase = CorePhase::disconnecting, .stopUnconfirmed = true},
       MainButton::disconnect,
       "正在断开…",
       false,
       false},
      {"failed, may reconnect",
       {.phase = CorePhase::failed, .canConnect = true},
       MainButton::connect,
       "重新连接",
       true,
       false},
      {"failed, cannot reconnect",
       {.phase = CorePhase::failed},
       MainButton::connect,
       "重新连接",
       false,
       false},
      {"stop not confirmed",
       {.phase = CorePhase::failed, .stopUnconfirmed = true},
       MainButton::disconnect,
       "重试断开",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerSnapshot snapshot = c.snapshot;
    // Set on a copy because the table is const. This keeps start-up out of the rows, so a disabled
    // button comes from the phase or canConnect and not from an uninitialised controller.
    snapshot.initialized = true;
    const ConnectionView view = connectionView(snapshot);
    EXPECT_EQ(view.mainButton, c.kind);
    EXPECT_EQ(view.mainButtonText, c.text);
    EXPECT_EQ(view.mainButtonEnabled, c.enabled);
    EXPECT_EQ(view.showCancel, c.cancel);
    if (c.cancel) {
      EXPECT_EQ(view.cancelText, "取消");
    }
  }
}

// The snapshot goes in unchanged, since being before start-up is one of the cases that must block
// a change. A failed connection leaves the selector usable, but a failed phase with an unconfirmed
// stop locks it, as do the connecting, connected and disconnecting phases and a running load.
TEST_F(ConnectionViewTest, SelectorAllowsAChangeOnlyWhileIdle) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    // Enabled and interactive are not the same. With an empty list and no load running, the
    // selector is enabled but has nothing to pick, so the row expects true and false. Enabled
    // without interactive occurs in that row alone.
    bool enabled;
    bool interactive;
    // The preferred tag shows only if it is in the list: "首尔 03" is not in kTags, so the prompt to
    // choose appears instead. Loading and an empty list have texts that replace the tag, while a
    // selector locked by its phase still shows it.
    const char* text;
  };
  const Case cases[] = {
      {"before start-up", {.nodeTags = kTags, .preferredTag = "香港 02"}, false, false, "香港 02"},
      {"disconnected",
       {.initialized = true, .nodeTags = kTags, .preferredTag = "香港 02"},
       true,
       true,
       "香港 02"},
      {"failed",
       {.initialized = true,
        .phase = CorePhase::failed,
        .nodeTags = kTags,
        .preferredTag = "东京 01"},
       true,
       true,
       "东京 01"},
      {"preferred line not in the list",
       {.initialized = true, .nodeTags = kTags, .preferredTag = "首尔 03"},
       true,
       true,
       "请选择线路"},
      {"nothing preferred", {.initialized = true, .nodeTags = kTags}, true, true, "请选择线路"},
      {"empty list", {.initialized = true, .preferredTag = "东京 01"}, true, false, "暂无可用线路"},
      {"lines loading",
       {.initialized = true, .nodesLoading = true, .nodeTags = kTags, .preferredTag = "东京 01"},
       false,
       false,
       "正在加载线路…"},
      {"connecting",
       {.initialized = true,
        .phase = CorePhase::connecting,
        .nodeTags = kTags,
        .preferredTag = "东京 01"},
       false,
       false,
       "东京 01"},
      {"connected",
       {.initialized = true,
        .phase = CorePhase::connected,
        .nodeTags = kTags,
        .preferredTag = "东京 01"},
       false,
       false,
       "东京 01"},
      {"disconnecting",
       {.initialized = true,
        .phase = CorePhase::disconnecting,
        .nodeTags = kTags,
        .preferredTag = "东京 01"},
       false,
       false,
       "东京 01"},
      {"stop not confirmed",
       {.initialized = true,
        .phase = CorePhase::failed,
        .nodeTags = kTags,
        .preferredTag = "东京 01",
        .stopUnconfirmed = true},
       false,
       false,
       "东京 01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionView view = connectionView(c.snapshot);
    EXPECT_EQ(view.selector.enabled, c.enabled);
    EXPECT_EQ(view.selector.interactive, c.interactive);
    EXPECT_EQ(view.selector.text, c.text);
    // The text colour follows interactive, not enabled, so the enabled selector with an empty list
    // is expected in the muted colour.
    EXPECT_EQ(view.selector.textColor, c.interactive ? "#0F172A" : "#64748B");
    EXPECT_EQ(view.selector.accessibleName, "选择线路");
  }
}

// Neither snapshot is initialised, so the selected tag depends on the list and the preference, not
// on start-up. A preference missing from the list gives no selection rather than a stale tag.
TEST_F(ConnectionViewTest, ShownTagIsThePreferredOneOnlyWhileListed) {
  EXPECT_EQ(connectionView({.nodeTags = kTags, .preferredTag = "香港 02"}).selectedTag,
            std::optional<std::string>("香港 02"));
  EXPECT_EQ(connectionView({.nodeTags = kTags, .preferredTag = "首尔 03"}).selectedTag,
            std::nullopt);
}

// Without a session the login prompt appears, even while connected. With a session, the refresh
// link shows when idle or connected, and the footer is empty while connecting, disconnecting or
// waiting for a stop to be confirmed.
TEST_F(ConnectionViewTest, UnderTheButtonsALoginLinkOrTheRefreshLink) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    Footer footer;
    // The three refresh columns are compared only in rows whose footer is the refresh link; in the
    // other rows they have no effect on the result.
    const char* refreshText;
    bool refreshEnabled;
    const char* refreshColor;
  };
  const Case cases[] = {
      {"signed out", {}, Footer::loginPrompt, "刷新线路", true, "#475569"},
      {"signed out while connected",
       {.phase = CorePhase::connected},
       Footer::loginPrompt,
       "刷新线路",
       true,
       "#475569"},
      {"signed in", {.session = fakeSession()}, Footer::refreshLink, "刷新线路", true, "#475569"},
      {"signed in, fetching",
       {.nodesLoading = true, .session = fakeSession()},
       Footer::refreshLink,
       "正在获取…",
       false,
       "#94A3B8"},
      {"connected",
       {.phase = CorePhase::connected, .session = fakeSession()},
       Footer::refreshLink,
       "刷新线路",
       true,
       "#475569"},
      {"connecting",
       {.phase = CorePhase::connecting, .session = fakeSession()},
       Footer::none,
       "刷新线路",
       true,
       "#475569"},
      {"disconnecting",
       {.phase = CorePhase::disconnecting, .session = fakeSession()},
       Footer::none,
       "刷新线路",
       true,
       "#475569"},
      {"stop not confirmed",
       {.phase = CorePhase::failed, .session = fakeSession(), .stopUnconfirmed = true},
       Footer::none,
       "刷新线路",
       true,
       "#475569"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerSnapshot snapshot = c.snapshot;
    snapshot.initialized = true;
    const ConnectionView view = connectionView(snapshot);
    EXPECT_EQ(view.footer, c.footer);
    if (c.footer == Footer::loginPrompt) {
      EXPECT_EQ(view.loginLine, "未登录账号，无法同步专线。");
      EXPECT_EQ(view.loginLink, "前往登录");
    }
    // The link stays in place during a fetch, but its text changes, it is disabled and it takes a
    // paler colour.
    if (c.footer == Footer::refreshLink) {
      EXPECT_EQ(view.refreshText, c.refreshText);
      EXPECT_EQ(view.refreshEnabled, c.refreshEnabled);
      EXPECT_EQ(view.refreshColor, c.refreshColor);
    }
  }
}

// The times block depends on the session, and an unknown time is shown as a fixed placeholder. The
// connection time is stricter: it needs a known start time and the connected phase, so the failed
// row hides it although connectedAt is set.
TEST_F(ConnectionViewTest, TimeLines) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    bool showTimes;
    const char* authorization;
    const char* download;
    const char* connectedAt;  // nullptr: no such line
  };
  // Inputs are UTC and expected texts are eight hours ahead, so 2024-12-31 16:00 becomes
  // 2025-01-01 00:00, crossing both day and year. Seconds are cut, not rounded: 23:59:30 becomes
  // 07:59 on the next day.
  const Case cases[] = {
      {"signed out", {.connectedAt = at("2025-03-07T09:05:00+08:00")}, false, "", "", nullptr},
      {"signed in, nothing known yet",
       {.session = fakeSession()},
       true,
       "授权核对成功时间：暂未取得",
       "线路下载成功时间：暂未取得",
       nullptr},
      {"signed in and connected",
       {.phase = CorePhase::connected,
        .session = fakeSession(),
        .connectedAt = at("2025-03-07T01:05:00Z"),
        .nodesDownloadedAt = at("2025-03-06T23:59:30Z"),
        .authorizationCheckedAt = at("2024-12-31T16:00:00Z")},
       true,
       "授权核对成功时间：2025-01-01 00:00",
       "线路下载成功时间：2025-03-07 07:59",
       "连接于 2025-03-07 09:05"},
      {"connected, start time unknown",
       {.phase = CorePhase::connected, .session = fakeSession()},
       true,
       "授权核对成功时间：暂未取得",
       "线路下载成功时间：暂未取得",
       nullptr},
      {"stop not confirmed keeps the start time but does not show it",
       {.phase = CorePhase::failed,
        .session = fakeSession(),
        .connectedAt = at("2025-03-07T01:05:00Z"),
        .stopUnconfirmed = true},
       true,
       "授权核对成功时间：暂未取得",
       "线路下载成功时间：暂未取得",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerSnapshot snapshot = c.snapshot;
    snapshot.initialized = true;
    const ConnectionView view = connectionView(snapshot);
    EXPECT_EQ(view.showTimes, c.showTimes);
    // Signed-out rows hold empty strings for both lines, so the texts are compared only when the
    // block is shown.
    if (c.showTimes) {
      EXPECT_EQ(view.authorizationCheckedLine, c.authorization);
      EXPECT_EQ(view.nodesDownloadedLine, c.download);
    }
    EXPECT_EQ(view.showConnectedAt, c.connectedAt != nullptr);
    if (c.connectedAt != nullptr) {
      EXPECT_EQ(view.connectedAtLine, c.connectedAt);
    }
  }
}

TEST_F(ConnectionViewTest, MessagesFollowTheCardInFixedOrder) {
  // All four messages are set at once, and the order of these fields differs from the order
  // expected on the page, so a view that simply followed the snapshot would fail.
  const ControllerSnapshot all{.initialized = true,
                               .errorMessage = "核心已退出。",
                               .nodesMessage = "线路暂时无法更新。",
                               .cleanupWarning = "套餐已变更。",
                               .sessionCleanupMessage = "无法清除本机保存的登录。"};
  // Comparing whole vectors checks order, tone and action together. The session cleanup message
  // comes first and is the one entry here with a retry action; the other three leave the action
  // fields at their defaults.
  const std::vector<PageMessage> expected = {
      {.text = "无法清除本机保存的登录。",
       .tone = MessageTone::warning,
       .action = PageMessage::Action::retrySessionCleanup,
       .actionText = "重试清理",
       .actionEnabled = true},
      {.text = "线路暂时无法更新。", .tone = MessageTone::info},
      {.text = "核心已退出。", .tone = MessageTone::error},
      {.text = "套餐已变更。", .tone = MessageTone::info},
  };
  EXPECT_EQ(connectionView(all).messages, expected);

  // A message set to empty text must produce no entry, just like one left unset in the last check,
  // so no blank message box appears.
  const ControllerSnapshot empty{.initialized = true,
                                 .errorMessage = "",
                                 .nodesMessage = "",
                                 .cleanupWarning = "",
                                 .sessionCleanupMessage = ""};
  EXPECT_TRUE(connectionView(empty).messages.empty());
  EXPECT_TRUE(connectionView({.initialized = true}).messages.empty());
}

// Missing rights count only once initialized is true: the default snapshot has elevated unset as
// well, yet expects no warning. The platform then selects the wording.
TEST_F(ConnectionViewTest, RightsWarningOnlyAfterStartUpAndOnlyWhenMissing) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    UiPlatform platform;
    bool shown;
    const char* text;
  };
  const Case cases[] = {
      {"before start-up", {}, kWindows, false, nullptr},
      {"rights present", {.initialized = true, .elevated = true}, kWindows, false, nullptr},
      {"rights missing on Windows",
       {.initialized = true},
       kWindows,
       true,
       "连接需要管理员权限。请退出客户端，右键选择“以管理员身份运行”。"},
      {"rights missing on Linux",
       {.initialized = true},
       kLinux,
       true,
       "连接需要 kuvo-helper 系统服务。请确认当前用户已加入 kuvo 用户组（加入后需重新登录），"
       "且 kuvo-helper 服务正在运行，然后重新启动客户端。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionView view = connectionView(c.snapshot, c.platform);
    EXPECT_EQ(view.showAdminWarning, c.shown);
    // Text is nullptr in rows without a warning, so it must not be compared there.
    if (c.shown) {
      EXPECT_EQ(view.adminWarning, c.text);
    }
  }
}

// Hover and focus change different parts. Hover sets the fill, the shadow and the icon colour;
// focus sets the outline width to 1.5. Both want the outline colour, and focus wins: with both on,
// the outline is #0F172A, not the hover colour #94A3B8. When the selector is not interactive, both
// flags are ignored and the resting look is expected.
TEST(NodeSelectorLookTest, HoverAndFocusOnlyShowOnAnInteractiveSelector) {
  struct Case {
    bool interactive;
    bool hovered;
    bool focused;
    const char* fill;
    const char* outline;
    double width;
    bool shadow;
    const char* icon;
  };
  const Case cases[] = {
      {true, false, false, "#FFFFFF", "#E2E8F0", 1.0, false, "#64748B"},
      {true, true, false, "#F1F5F9", "#94A3B8", 1.0, true, "#0F172A"},
      {true, false, true, "#FFFFFF", "#0F172A", 1.5, false, "#64748B"},
      {true, true, true, "#F1F5F9", "#0F172A", 1.5, true, "#0F172A"},
      {false, true, false, "#FFFFFF", "#E2E8F0", 1.0, false, "#64748B"},
      {false, true, true, "#FFFFFF", "#E2E8F0", 1.0, false, "#64748B"},
  };
  for (const Case& c : cases) {
    // With no row names, the three input flags are written into the trace to identify the failing
    // combination.
    SCOPED_TRACE(testing::Message() << "interactive " << c.interactive << " hovered " << c.hovered
                                    << " focused " << c.focused);
    const NodeSelectorLook look = nodeSelectorLook(c.interactive, c.hovered, c.focused);
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.outline, c.outline);
    EXPECT_DOUBLE_EQ(look.outlineWidth, c.width);
    EXPECT_EQ(look.shadow, c.shadow);
    EXPECT_EQ(look.iconColor, c.icon);
  }
}

TEST(NodeMenuTest, MarksTheChosenEntry) {
  const NodeMenuEntry chosen = nodeMenuEntry("东京 01", std::string("东京 01"));
  EXPECT_TRUE(chosen.chosen);
  EXPECT_EQ(chosen.tag, "东京 01");
  EXPECT_EQ(chosen.dotColor, "#10B981");
  EXPECT_EQ(chosen.textColor, "#0F172A");
  EXPECT_TRUE(chosen.semiBold);
  EXPECT_TRUE(chosen.checkMark);

  // Another line selected and no line selected must give the same unmarked entry. Both elements
  // are spelled out as optionals because a braced list in a range-for needs one common type.
  for (const std::optional<std::string>& selected :
       {std::optional<std::string>("香港 02"), std::optional<std::string>()}) {
    // The empty optional has no text to print, so "none" stands in for it in the trace.
    SCOPED_TRACE(selected.value_or("none"));
    const NodeMenuEntry other = nodeMenuEntry("东京 01", selected);
    EXPECT_FALSE(other.chosen);
    EXPECT_EQ(other.dotColor, "#94A3B8");
    EXPECT_EQ(other.textColor, "#475569");
    EXPECT_FALSE(other.semiBold);
    EXPECT_FALSE(other.checkMark);
  }
}

// The state can change while the menu is open, so the choice is judged against the values at
// closing time. The first row meets every condition; each later row breaks one: no choice,
// selector disabled, load running, or tag no longer listed. For example, "香港 02" is refused once
// the list holds only "东京 01".
TEST(NodeMenuTest, AChoiceCountsOnlyIfStillAllowedWhenTheMenuCloses) {
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    bool enabled;
    bool loading;
    std::vector<std::string> tags;
    bool accepted;
  };
  const Case cases[] = {
      {"a listed line", "香港 02", true, false, kTags, true},
      {"closed without a choice", std::nullopt, true, false, kTags, false},
      {"connecting started meanwhile", "香港 02", false, false, kTags, false},
      {"a refresh is running", "香港 02", true, true, kTags, false},
      {"a refresh removed the line", "香港 02", true, false, {"东京 01"}, false},
      {"the list is now empty", "香港 02", true, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acceptMenuChoice(c.chosen, c.enabled, c.loading, c.tags), c.accepted);
  }
}

}  // namespace
}  // namespace kuvo
