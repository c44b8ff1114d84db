/*
 * Checks the model behind the settings page: settingsView turns a controller snapshot, and in some
 * tests a platform, into texts, colours and enabled flags. Further suites cover
 * savedSessionCleanupMessage, which gives the bar with the retry button, the tone colours, and
 * updateSnapshot, which copies the state of a live ClientUpdateController. Several tests are
 * tables of snapshots where unset fields keep their defaults, so an empty one stands for the time
 * before start-up. The last test runs a real update check that is meant to fail, and needs the Qt
 * event loop for it.
 */
#include "ui/settings_view.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "kuvo/settings.h"
#include "ui/controller_snapshot.h"
#include "ui/saved_session_cleanup_message.h"
#include "unit/view_test_support.h"

namespace kuvo {
namespace {

using test::at;

// cpu is printed as given, while os is turned into a name: kLinuxArm shows as Linux arm64.
constexpr UiPlatform kWindows{.os = UiOs::windows, .cpu = "amd64"};
constexpr UiPlatform kLinux{.os = UiOs::gnuLinux, .cpu = "amd64"};
constexpr UiPlatform kLinuxArm{.os = UiOs::gnuLinux, .cpu = "arm64"};

class SettingsViewTest : public test::ViewTest {};

TEST_F(SettingsViewTest, NamesThePageAndItsRows) {
  const SettingsView view = settingsView({});
  EXPECT_EQ(view.title, "设置");
  EXPECT_EQ(view.subtitle, "运行权限与桌面客户端系统信息。");
  EXPECT_EQ(view.rightsHeading, "运行与权限");
  EXPECT_EQ(view.rightsLabel, "管理员权限");
  EXPECT_EQ(view.rightsCaption, "创建虚拟网卡专线通道所需权限");
  EXPECT_EQ(view.closeLabel, "关闭窗口行为");
  EXPECT_EQ(view.closeCaption, "点击右上角关闭按钮收进系统托盘保持连接");
  EXPECT_EQ(view.closeBadge, "托盘常驻");
  EXPECT_EQ(view.closeBadgeColor, "#475569");
  EXPECT_EQ(view.aboutHeading, "关于软件");
  EXPECT_EQ(view.versionLabel, "客户端版本");
  EXPECT_EQ(view.downloadPageText, "前往官网下载页");
  EXPECT_EQ(view.downloadPath, "/download");
  EXPECT_EQ(view.updateNote,
            "更新由官网下载后手动安装。安装前请自行断开连接，并从托盘或设置彻底退出客户端。");
  EXPECT_EQ(view.privacyHeading, "隐私与本机数据");
}

TEST_F(SettingsViewTest, RightsBadge) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    const char* text;
    // Text and colour follow different flags: the text waits for initialized, the colour looks at
    // elevated alone. So rights reported before start-up read 读取中 in green.
    const char* color;
  };
  const Case cases[] = {
      {"before start-up", {}, "读取中", "#EF4444"},
      {"before start-up, rights already reported", {.elevated = true}, "读取中", "#10B981"},
      {"rights present", {.initialized = true, .elevated = true}, "已具备", "#10B981"},
      {"rights missing", {.initialized = true}, "未具备", "#EF4444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsView view = settingsView(c.snapshot);
    EXPECT_EQ(view.rightsBadge, c.text);
    EXPECT_EQ(view.rightsBadgeColor, c.color);
  }
}

TEST_F(SettingsViewTest, ExitButtonAndEverythingItStopsWhileExiting) {
  // A known newer version is included so that the release bar exists and its button can be checked
  // too.
  const ControllerSnapshot running{.initialized = true, .updates = {.availableVersion = "1.3.0"}};
  const SettingsView idle = settingsView(running);
  EXPECT_EQ(idle.exitText, "彻底退出客户端");
  EXPECT_TRUE(idle.exitEnabled);
  EXPECT_TRUE(idle.checkEnabled);
  ASSERT_TRUE(idle.availableRelease.has_value());
  EXPECT_TRUE(idle.availableRelease->actionEnabled);

  ControllerSnapshot leaving = running;
  // The one change from running, so the differences below are due to exiting. The release bar
  // stays in place with its button off.
  leaving.exiting = true;
  const SettingsView exiting = settingsView(leaving);
  EXPECT_EQ(exiting.exitText, "正在退出…");
  EXPECT_FALSE(exiting.exitEnabled);
  EXPECT_FALSE(exiting.checkEnabled);
  ASSERT_TRUE(exiting.availableRelease.has_value());
  EXPECT_FALSE(exiting.availableRelease->actionEnabled);
  EXPECT_EQ(exiting.policyLinks.size(), 4u);
}

TEST_F(SettingsViewTest, VersionNamesThePlatform) {
  struct Case {
    // 未知 and unknown both mean that no version was obtained and give 暂未取得; other text gets a v in
    // front and keeps its build suffix, so 0.1.15+16 becomes v0.1.15+16.
    std::string version;
    UiPlatform platform;
    const char* shown;
  };
  const Case cases[] = {
      {"未知", kWindows, "暂未取得 (Windows amd64)"},
      {"unknown", kWindows, "暂未取得 (Windows amd64)"},
      {"1.2.3", kWindows, "v1.2.3 (Windows amd64)"},
      {"0.1.15+16", kWindows, "v0.1.15+16 (Windows amd64)"},
      {"未知", kLinux, "暂未取得 (Linux amd64)"},
      {"1.2.3", kLinux, "v1.2.3 (Linux amd64)"},
      {"1.2.3", kLinuxArm, "v1.2.3 (Linux arm64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + std::string(c.platform.cpu));
    EXPECT_EQ(settingsView({.version = c.version}, c.platform).versionValue, c.shown);
  }
}

TEST_F(SettingsViewTest, UpdateCheckButton) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    const char* text;
    bool busy;
    // Needs initialized, no check under way and no exit. Of the three, a running check is the one
    // that also changes the text and sets busy.
    bool enabled;
  };
  const Case cases[] = {
      {"ready", {.initialized = true}, "检查更新", false, true},
      {"before start-up", {}, "检查更新", false, false},
      {"checking", {.initialized = true, .updates = {.checking = true}}, "正在检查…", true, false},
      {"exiting", {.initialized = true, .exiting = true}, "检查更新", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsView view = settingsView(c.snapshot);
    EXPECT_EQ(view.checkText, c.text);
    EXPECT_EQ(view.checkBusy, c.busy);
    EXPECT_EQ(view.checkEnabled, c.enabled);
  }
}

TEST_F(SettingsViewTest, UpdateResultLines) {
  struct Case {
    const char* name;
    // The status message is passed on word for word, while the release bar builds its text from
    // availableVersion: 1.3.0 has a v in the bar and none in the status line.
    UpdateSnapshot updates;
    // The reverse of having a release: once a newer version is known, its bar carries the download
    // button and the plain one goes away.
    bool downloadPage;
    const char* available;  // nullptr: no info bar
    const char* status;     // nullptr: no status line
    const char* lastCheck;
  };
  const Case cases[] = {
      {"never checked", {}, true, nullptr, nullptr, "上次检查：尚未检查"},
      {"up to date",
       {.statusMessage = "当前已是最新版本。", .lastCheckedAt = at("2025-03-07T01:05:00Z")},
       true,
       nullptr,
       "当前已是最新版本。",
       "上次检查：2025-03-07 09:05"},
      {"empty status", {.statusMessage = ""}, true, nullptr, nullptr, "上次检查：尚未检查"},
      {"newer release",
       {.availableVersion = "1.3.0",
        .statusMessage = "发现新版本 1.3.0。",
        .lastCheckedAt = at("2025-03-07T01:05:00Z")},
       false,
       "发现新版本 v1.3.0",
       "发现新版本 1.3.0。",
       "上次检查：2025-03-07 09:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsView view = settingsView({.initialized = true, .updates = c.updates});
    EXPECT_EQ(view.showDownloadPage, c.downloadPage);
    // An empty status message counts as none, so the line is hidden rather than left blank.
    EXPECT_EQ(view.showStatus, c.status != nullptr);
    if (c.status != nullptr) {
      EXPECT_EQ(view.statusText, c.status);
    }
    EXPECT_EQ(view.lastCheckLine, c.lastCheck);
    ASSERT_EQ(view.availableRelease.has_value(), c.available != nullptr);
    if (c.available != nullptr) {
      const PageMessage expected{.text = c.available,
                                 .tone = MessageTone::info,
                                 .action = PageMessage::Action::openDownloadPage,
                                 .actionText = "前往官网下载",
                                 .actionEnabled = true,
                                 .actionPath = "/download"};
      EXPECT_EQ(*view.availableRelease, expected);
    }
  }
}

TEST_F(SettingsViewTest, PrivacyParagraphsNameThePlatformOnlyWhereWindowsWasNamed) {
  // Paragraphs two to five, the same on both platforms tested. Neighbouring literals join into one
  // string, so the breaks inside words are not part of the text.
  const char* const fixed[] = {
      "线路仅缓存在本次程序的内存中，彻底退出或重启后清空。连接所需临时配置在停止时尝试清理，异常退"
      "出残留在下次启动时继续清理；清理失败会显示提示。",
      "请求诊断仅保留固定错误、请求名、阶段与耗时。原始内核日志不保存、不显示。联系支持时请勿发送密"
      "码、登录令牌、完整订阅链接或节点配置。",
      "客户端会向官网下载服务检查新版本，请求不携带账户登录凭据或订阅地址。",
      "账户注销和个人信息请求请按官网隐私说明联系支持；退出登录不会注销账户。服务地区与使用条件请阅"
      "读服务条款。",
  };
  struct Case {
    UiPlatform platform;
    const char* first;
  };
  const Case cases[] = {
      {kWindows,
       "记住登录会在当前 Windows 运行用户的本机数据目录保存加密会话，不保存密码。仅退出客户端会保留"
       "已记住的登录；退出登录会清理保存的会话，若清理失败请使用“重试清理”。"},
      {kLinux,
       "记住登录会在当前 Linux 运行用户的本机数据目录保存加密会话，不保存密码。仅退出客户端会保留已"
       "记住的登录；退出登录会清理保存的会话，若清理失败请使用“重试清理”。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform.os == UiOs::windows ? "Windows" : "Linux");
    const SettingsView view = settingsView({}, c.platform);
    EXPECT_EQ(view.privacyParagraphs[0], c.first);
    for (std::size_t i = 0; i < std::size(fixed); ++i) {
      // Shifted by one, as paragraph 0 is checked above; the failure message counts from 1, so i =
      // 0 is reported as paragraph 2.
      EXPECT_EQ(view.privacyParagraphs[i + 1], fixed[i]) << "paragraph " << i + 2;
    }
  }
}

TEST_F(SettingsViewTest, PolicyLinksWithRefundAndTheSupportLine) {
  const SettingsView view = settingsView({});
  // Order counts. The first and last links share /privacy but are kept as separate entries.
  const std::vector<PolicyLink> expected = {
      {"隐私说明", "/privacy"},
      {"服务条款", "/terms"},
      {"退款与售后", "/refund"},
      {"联系支持与隐私申请", "/privacy"},
  };
  EXPECT_EQ(view.policyLinks, expected);
  // The length is passed along with data(), so the conversion does not depend on a terminating
  // zero.
  EXPECT_EQ(view.supportLine,
            QStringLiteral("支持邮箱：") +
                QString::fromUtf8(settings::kSupportEmail.data(),
                                  static_cast<qsizetype>(settings::kSupportEmail.size())) +
                QStringLiteral("（忘记密码时也可联系）"));
  // A second address shows that the line is built from its argument and not from the setting.
  EXPECT_EQ(supportEmailLine("help@example.test"),
            "支持邮箱：help@example.test（忘记密码时也可联系）");
}

TEST_F(SettingsViewTest, MessagesAreTheCleanupBarThenTheNotice) {
  // Four messages are set and two expected: errorMessage and accountMessage are left off this
  // page. The retry bar comes first and is a warning; the notice follows as plain information.
  const SettingsView view = settingsView({.initialized = true,
                                          .errorMessage = "核心已退出。",
                                          .accountMessage = "账户读取失败。",
                                          .cleanupWarning = "无法打开浏览器。",
                                          .sessionCleanupMessage = "无法清除本机保存的登录。"});
  const std::vector<PageMessage> expected = {
      {.text = "无法清除本机保存的登录。",
       .tone = MessageTone::warning,
       .action = PageMessage::Action::retrySessionCleanup,
       .actionText = "重试清理",
       .actionEnabled = true},
      {.text = "无法打开浏览器。", .tone = MessageTone::info},
  };
  EXPECT_EQ(view.messages, expected);
}

TEST(SavedSessionCleanupMessageTest, RetryButtonFollowsTheControllerFlags) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    const char* text;
    // The retry needs initialized and no account request or other retry running; of these, just a
    // running retry changes the text as well.
    bool enabled;
  };
  const Case cases[] = {
      {"ready", {.initialized = true}, "重试清理", true},
      {"before start-up", {}, "重试清理", false},
      {"retry running", {.initialized = true, .sessionCleanupRunning = true}, "正在清理…", false},
      {"account request running", {.initialized = true, .accountBusy = true}, "重试清理", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerSnapshot snapshot = c.snapshot;
    // Set here for all the rows, since without a message there is no bar whose button could be
    // checked.
    snapshot.sessionCleanupMessage = "无法清除本机保存的登录。";
    const std::optional<PageMessage> message = savedSessionCleanupMessage(snapshot);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, "无法清除本机保存的登录。");
    EXPECT_EQ(message->tone, MessageTone::warning);
    EXPECT_EQ(message->action, PageMessage::Action::retrySessionCleanup);
    EXPECT_EQ(message->actionText, c.text);
    EXPECT_EQ(message->actionEnabled, c.enabled);
  }
  // No bar for a missing message, nor for an empty one.
  EXPECT_FALSE(savedSessionCleanupMessage({.initialized = true}).has_value());
  EXPECT_FALSE(savedSessionCleanupMessage({.sessionCleanupMessage = ""}).has_value());
}

TEST(MessageToneTest, EachToneHasItsColour) {
  EXPECT_EQ(toneColor(MessageTone::info), "#475569");
  EXPECT_EQ(toneColor(MessageTone::warning), "#D97706");
  EXPECT_EQ(toneColor(MessageTone::error), "#EF4444");
}

TEST(UpdateSnapshotTest, CopiesTheCheckStateAndItsTime) {
  // Includes 250 ms, so a conversion that cut the time to whole seconds would fail the last
  // comparison.
  const QDateTime checkedAt(QDate(2025, 3, 7), QTime(1, 5, 30, 250), QTimeZone::utc());
  ClientUpdateController::Config config;
  // Nothing listens there, so the check fails at once without leaving the machine.
  config.manifestUrl = QUrl(QStringLiteral("https://127.0.0.1:1/updates/stable.json"));
  // A fixed clock, so the recorded time can be compared exactly.
  config.now = [checkedAt] { return checkedAt; };
  config.connectTimeout = std::chrono::seconds(2);
  config.fetchLimit = std::chrono::seconds(2);
  ClientUpdateController updates(config);
  updates.start("1.0.0+1");

  const UpdateSnapshot before = updateSnapshot(updates);
  EXPECT_FALSE(before.checking);
  EXPECT_FALSE(before.lastCheckedAt.has_value());

  SharedTask<> check = updates.checkForUpdates(true);
  // Taken before the task is waited for: the controller must report the check as running as soon
  // as checkForUpdates returns.
  const UpdateSnapshot during = updateSnapshot(updates);
  EXPECT_TRUE(during.checking);
  EXPECT_EQ(during.statusMessage, std::optional<std::string>("正在检查更新…"));

  // Runs the event loop until the check ends; without it the network result would not be handled.
  QCoro::waitFor(check);
  const UpdateSnapshot after = updateSnapshot(updates);
  EXPECT_FALSE(after.checking);
  EXPECT_FALSE(after.availableVersion.has_value());
  EXPECT_FALSE(after.pendingPrompt.has_value());
  // A failed check still leaves a message; its wording is not pinned.
  EXPECT_TRUE(after.statusMessage.has_value());
  // The time is recorded although the check failed, and comes from config.now.
  EXPECT_EQ(after.lastCheckedAt, at("2025-03-07T01:05:30.250Z"));
}

}  // namespace
}  // namespace kuvo
