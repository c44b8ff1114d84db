/*
 * Checks what the shell window and the update dialog display, and the rules that decide when that
 * dialog may open or close. The layout and text checks pass plain inputs to shellView and
 * updatePromptView and compare the returned fields. The gate checks follow a request through
 * UpdatePromptGate: queue asks for a show, showAtFrame decides it against a newly supplied shell
 * and snapshot, dismiss or dismissFor asks for a close, closeAtFrame settles that request, and
 * closed ends the showing state. The gate remembers its stage between these calls, so table rows
 * that use a gate build a new one.
 */
#include "ui/shell_view.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ui/update_prompt.h"
#include "unit/view_test_support.h"

namespace kuvo {
namespace {

using test::at;
using Shell = UpdatePromptGate::Shell;

TEST(ShellViewTest, WideFromSevenHundredSixtyOn) {
  struct Case {
    int width;
    bool wide;
    int rail;
    const char* brand;
  };
  // The middle rows sit on both sides of the limit: 760 still gives the 164 rail and the full
  // brand, while 759 drops to a 64 rail with "k". Testing for more than 760 instead of at least
  // 760 would fail the second row.
  const Case cases[] = {
      {1100, true, 164, "kuvo"},
      {760, true, 164, "kuvo"},
      {759, false, 64, "k"},
      {320, false, 64, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const ShellView view = shellView(c.width, 0);
    EXPECT_EQ(view.windowTitle, "kuvo");
    EXPECT_EQ(view.wide, c.wide);
    EXPECT_EQ(view.railWidth, c.rail);
    EXPECT_EQ(view.brand, c.brand);
    EXPECT_EQ(view.brandCentered, !c.wide);
    EXPECT_EQ(view.showTrayStatus, c.wide);
    // The text is expected in narrow rows too; there showTrayStatus alone says that it must stay
    // hidden.
    EXPECT_EQ(view.trayStatus, "托盘后台就绪");
    for (const NavEntry& entry : view.entries) {
      EXPECT_EQ(entry.showLabel, c.wide) << entry.label.toStdString();
    }
  }
}

TEST(ShellViewTest, NavigationEntriesInOrderWithTheSelectedOneMarked) {
  struct Entry {
    ShellPage page;
    const char* label;
    const char* icon;
  };
  const Entry expected[] = {
      {ShellPage::connection, "连接", "power"},
      {ShellPage::plan, "套餐", "pieChart"},
      {ShellPage::account, "账号", "person"},
      {ShellPage::settings, "设置", "sliders"},
  };
  // Each index is selected in turn and all entries are checked every time, so marking the right
  // entry while leaving another one highlighted fails as well.
  for (int selected = 0; selected < 4; ++selected) {
    SCOPED_TRACE(selected);
    const ShellView view = shellView(1100, selected);
    EXPECT_TRUE(view.showPage);
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
      const NavEntry& entry = view.entries[i];
      // An entry's position is also the index that selects it, so reordering the entries changes
      // which one an index marks.
      const bool isSelected = static_cast<int>(i) == selected;
      EXPECT_EQ(entry.page, expected[i].page);
      EXPECT_EQ(entry.label, expected[i].label);
      EXPECT_EQ(entry.icon, expected[i].icon);
      EXPECT_EQ(entry.selected, isSelected);
      EXPECT_EQ(entry.background, isSelected ? "#F1F5F9" : "transparent");
      EXPECT_EQ(entry.foreground, isSelected ? "#0F172A" : "#64748B");
      EXPECT_EQ(entry.semiBold, isSelected);
    }
  }
}

TEST(ShellViewTest, AnIndexOutsideThePagesShowsNothing) {
  // These are the nearest values on either side of the valid 0 to 3. They must hide the page and
  // leave no entry selected, not be clamped to the first or last page.
  for (const int index : {-1, 4}) {
    SCOPED_TRACE(index);
    const ShellView view = shellView(1100, index);
    EXPECT_FALSE(view.showPage);
    for (const NavEntry& entry : view.entries)
      EXPECT_FALSE(entry.selected);
  }
}

TEST(ShellViewTest, LoginLinksLeadToTheAccountPage) {
  // Ties kLoginPageIndex to the third entry: placing a new entry before the account page without
  // moving the constant breaks this check.
  EXPECT_EQ(shellView(1100, kLoginPageIndex).entries[2].selected, true);
  EXPECT_EQ(shellView(1100, kLoginPageIndex).entries[2].label, "账号");
}

class UpdatePromptViewTest : public test::ViewTest {};

TEST_F(UpdatePromptViewTest, DialogTexts) {
  // The blanks before the notes and the newline after them are there to be trimmed; the expected
  // notes below have neither.
  const ClientUpdate release("1.3.0+20", "  修复若干问题。\n", at("2025-03-07T01:05:00Z"));
  // Both versions go in without a "v"; the view adds it and keeps the build suffix after the plus
  // sign.
  const UpdatePromptView view = updatePromptView(release, "1.2.9+19");
  EXPECT_EQ(view.title, "发现新版本 v1.3.0+20");
  EXPECT_EQ(view.currentVersionLine, "当前版本：v1.2.9+19");
  EXPECT_EQ(view.newVersionLine, "新版本：v1.3.0+20");
  // 01:05 UTC appears as 09:05, so the expected text relies on a display zone eight hours ahead of
  // UTC. Seconds are left out.
  EXPECT_EQ(view.releasedLine, "发布日期：2025-03-07 09:05");
  EXPECT_EQ(view.notes, "修复若干问题。");
  EXPECT_EQ(view.hint, "请从官网下载新版本。安装前请自行断开连接，并从托盘或设置彻底退出客户端。");
  EXPECT_EQ(view.laterText, "稍后");
  EXPECT_EQ(view.downloadText, "前往官网下载");
  EXPECT_EQ(view.downloadPath, "/download");
}

TEST_F(UpdatePromptViewTest, NotesAreCutAtCodePointsThenTrimmed) {
  const std::string han = "更";  // three bytes, one code point
  std::string fourThousandHan;
  // The result is 4000 code points but 12,000 bytes, so a limit counted in bytes would cut it far
  // too early.
  for (int i = 0; i < 4000; ++i)
    fourThousandHan += han;
  // 3998 blanks and two characters fill the limit of 4000 exactly. The cut therefore drops "
  // tail", and trimming then leaves the two characters. Trimming first would leave the tail within
  // the limit and show it.
  std::string blanksThenHan = std::string(3998, ' ') + "新版";

  struct Case {
    const char* name;
    std::string notes;
    QString shown;
  };
  // Notes that are empty or hold only white space, the wide blank U+3000 included, get the same
  // fallback text. In the emoji row, 3999 letters and one emoji make 4000 code points but 4001
  // UTF-16 units, so counting QString units would lose or split the emoji that must stay.
  const Case cases[] = {
      {"empty", "", QStringLiteral("本次发布未提供更新说明。")},
      {"white space only", " \n\t\u3000", QStringLiteral("本次发布未提供更新说明。")},
      {"exactly the limit", fourThousandHan, QString::fromStdString(fourThousandHan)},
      {"one code point over", fourThousandHan + "新", QString::fromStdString(fourThousandHan)},
      {"four-byte characters count once", std::string(3999, 'a') + "😀😀",
       QString::fromStdString(std::string(3999, 'a') + "😀")},
      {"trimmed after the cut", blanksThenHan + "   tail", QStringLiteral("新版")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientUpdate release("1.3.0+20", c.notes, at("2025-03-07T01:05:00Z"));
    EXPECT_EQ(updatePromptView(release, "1.2.9+19").notes, c.shown);
  }
}

// Takes the snapshot by value, so a row can name just the members it cares about, such as the
// phase, and still get an initialized controller with a release waiting.
ControllerSnapshot withPending(ControllerSnapshot snapshot = {}) {
  snapshot.initialized = true;
  snapshot.updates.pendingPrompt = ClientUpdate("1.3.0+20", "", at("2025-03-07T01:05:00Z"));
  return snapshot;
}

// The typing member keeps its default here. The rows that expect a show depend on that default not
// counting as typing.
constexpr Shell kForeground{
    .mounted = true, .foreground = true, .topmost = true, .sameController = true};

TEST(UpdatePromptGateTest, QueuesOnlyInTheForegroundWithAPendingRelease) {
  struct Case {
    const char* name;
    Shell shell;
    ControllerSnapshot snapshot;
    bool queued;
  };
  const Case cases[] = {
      {"foreground with a release", kForeground, withPending(), true},
      {"no pending release", kForeground, {.initialized = true}, false},
      {"background", {.foreground = false}, withPending(), false},
      {"unmounted", {.mounted = false, .foreground = true}, withPending(), false},
      // The frame decides about the controller's state; queueing stays cheap.
      {"while connecting", kForeground, withPending({.phase = CorePhase::connecting}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePromptGate gate;
    // The return value and the stored state must agree: a refused request may not leave the gate
    // queued.
    EXPECT_EQ(gate.queue(c.shell, c.snapshot), c.queued);
    EXPECT_EQ(gate.queued(), c.queued);
  }
}

TEST(UpdatePromptGateTest, AtMostOneShowIsScheduled) {
  UpdatePromptGate gate;
  ASSERT_TRUE(gate.queue(kForeground, withPending()));
  // Refused because the first request still waits for its frame. Repeated notifications thus lead
  // to one show, not several.
  EXPECT_FALSE(gate.queue(kForeground, withPending()));
  ASSERT_TRUE(gate.showAtFrame(kForeground, withPending()));
  // The frame uses up the request, and from here the showing state is what blocks another one.
  EXPECT_FALSE(gate.queued());
  EXPECT_TRUE(gate.showing());
  EXPECT_FALSE(gate.queue(kForeground, withPending())) << "a dialog is already open";
  // Without this call the gate would go on refusing requests, since showing lasts until the owner
  // reports that the dialog has gone.
  gate.closed();
  EXPECT_FALSE(gate.showing());
  EXPECT_TRUE(gate.queue(kForeground, withPending()));
}

TEST(UpdatePromptGateTest, TheFrameShowsOnlyWhenNothingCanBeDisturbed) {
  struct Case {
    const char* name;
    Shell shell;
    ControllerSnapshot snapshot;
    bool shows;
  };
  // The settled phases connected and failed allow the dialog, while the two transitions do not.
  // The rows with a changed shell cover conditions that can arise between the request and its
  // frame.
  const Case cases[] = {
      {"idle", kForeground, withPending(), true},
      {"connected", kForeground, withPending({.phase = CorePhase::connected}), true},
      {"failed", kForeground, withPending({.phase = CorePhase::failed}), true},
      {"connecting", kForeground, withPending({.phase = CorePhase::connecting}), false},
      {"disconnecting", kForeground, withPending({.phase = CorePhase::disconnecting}), false},
      {"account request", kForeground, withPending({.accountBusy = true}), false},
      {"exiting", kForeground, withPending({.exiting = true}), false},
      {"a dialog or menu is open", {.foreground = true, .topmost = false}, withPending(), false},
      {"typing into a field", {.foreground = true, .typing = true}, withPending(), false},
      {"went to the background", {.foreground = false}, withPending(), false},
      {"unmounted", {.mounted = false, .foreground = true}, withPending(), false},
      {"another controller", {.foreground = true, .sameController = false}, withPending(), false},
      {"release no longer pending", kForeground, {.initialized = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePromptGate gate;
    // Queueing starts from the permissive shell and snapshot in every row, so a refusal below can
    // come only from the row's own values.
    ASSERT_TRUE(gate.queue(kForeground, withPending()));
    EXPECT_EQ(gate.showAtFrame(c.shell, c.snapshot), c.shows);
    // The request is used up even when the show is refused. If it stayed queued, the next call to
    // queue would be turned down.
    EXPECT_FALSE(gate.queued());
    EXPECT_EQ(gate.showing(), c.shows);
    // A refused show leaves the gate ready for the next notification, build or return.
    if (!c.shows) {
      EXPECT_TRUE(gate.queue(kForeground, withPending()));
    }
  }
}

TEST(UpdatePromptGateTest, ConnectionChangesAndExitCloseAnOpenPrompt) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    bool dismissed;
  };
  // None of these snapshots holds a pending release, yet the last two keep the prompt open, so
  // losing the release is no reason to close it. An account request prevents opening but does not
  // close an open prompt.
  const Case cases[] = {
      {"connecting", {.phase = CorePhase::connecting}, true},
      {"disconnecting", {.phase = CorePhase::disconnecting}, true},
      {"exiting", {.exiting = true}, true},
      {"connected", {.phase = CorePhase::connected}, false},
      {"account request", {.accountBusy = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePromptGate gate;
    ASSERT_TRUE(gate.queue(kForeground, withPending()));
    ASSERT_TRUE(gate.showAtFrame(kForeground, withPending()));
    EXPECT_EQ(gate.dismissFor(c.snapshot), c.dismissed);
    EXPECT_EQ(gate.dismissing(), c.dismissed);
  }
}

TEST(UpdatePromptGateTest, OneCloseIsScheduledAndOnlyForAnOpenPrompt) {
  UpdatePromptGate idle;
  EXPECT_FALSE(idle.dismissFor({.phase = CorePhase::connecting})) << "nothing is open";

  UpdatePromptGate gate;
  ASSERT_TRUE(gate.queue(kForeground, withPending()));
  ASSERT_TRUE(gate.showAtFrame(kForeground, withPending()));
  ASSERT_TRUE(gate.dismiss());
  // While one close is waiting, further requests report false, even when the reason is an exit, so
  // the caller schedules a single close.
  EXPECT_FALSE(gate.dismiss());
  EXPECT_FALSE(gate.dismissFor({.exiting = true}));

  EXPECT_TRUE(gate.closeAtFrame(true, true));
  EXPECT_FALSE(gate.dismissing());
  // closeAtFrame settles the close request; the showing state is ended separately by closed.
  gate.closed();
  EXPECT_FALSE(gate.showing());

  struct Case {
    bool mounted;
    bool routeActive;
    bool removes;
  };
  // The route may be removed only if the shell is still mounted and the prompt is still the active
  // route. In the other rows the answer is false, but the waiting request is cleared all the same.
  for (const Case& c :
       {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    SCOPED_TRACE(testing::Message() << "mounted " << c.mounted << " route " << c.routeActive);
    UpdatePromptGate other;
    ASSERT_TRUE(other.queue(kForeground, withPending()));
    ASSERT_TRUE(other.showAtFrame(kForeground, withPending()));
    ASSERT_TRUE(other.dismiss());
    EXPECT_EQ(other.closeAtFrame(c.mounted, c.routeActive), c.removes);
    EXPECT_FALSE(other.dismissing());
  }
}

TEST(UpdatePromptGateTest, OnlyAYesOpensTheDownloadPage) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    Shell shell;
    ControllerSnapshot snapshot;
    bool opens;
  };
  // A missing answer counts like a refusal. The first row passes a default snapshot, so opening
  // the page needs neither a pending release nor an initialized controller. The last three rows
  // show that a yes is overruled by an exit, an unmounted shell or a replaced controller.
  const Case cases[] = {
      {"download", true, kForeground, {}, true},
      {"later", false, kForeground, {}, false},
      {"closed without an answer", std::nullopt, kForeground, {}, false},
      {"exit began meanwhile", true, kForeground, {.exiting = true}, false},
      {"shell gone", true, {.mounted = false}, {}, false},
      {"controller replaced", true, {.foreground = true, .sameController = false}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdatePromptGate::opensDownload(c.answer, c.shell, c.snapshot), c.opens);
  }
}

}  // namespace
}  // namespace kuvo
