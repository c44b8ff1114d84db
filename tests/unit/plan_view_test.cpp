/*
 * Feeds hand-made controller snapshots to planView and checks the page model it returns. The tests
 * move from no session, through a session without service data, to a known service, then take the
 * usage bar, status badge, sync button and messages one by one. profileWith and usage build the
 * account data, so a test names just the values it varies. Times go in as UTC and are expected
 * eight hours later, as in 01:05Z shown as 09:05.
 */
#include "ui/plan_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/view_test_support.h"

namespace kuvo {
namespace {

using test::at;
using test::fakeSession;

class PlanViewTest : public test::ViewTest {};

// Passing nullopt gives a profile that was read but carries no service, which differs from having
// no profile at all.
AccountProfile profileWith(std::optional<ServiceInfo> service) {
  return AccountProfile("u-1001", std::move(service));
}

// Holds the plan name and status fixed and leaves the expiry unset, so the traffic figures and
// their time are what changes between cases.
ServiceInfo usage(std::optional<std::int64_t> used, std::optional<std::int64_t> quota,
                  std::optional<UtcTime> observedAt = std::nullopt) {
  return ServiceInfo("专线月付", "active", std::nullopt, used, quota, observedAt);
}

TEST_F(PlanViewTest, NamesThePage) {
  const PlanView view = planView({});
  EXPECT_EQ(view.title, "套餐");
  EXPECT_EQ(view.subtitle, "查看当前专线服务的流量与有效期。");
}

TEST_F(PlanViewTest, SignedOutShowsPlaceholdersAndTheWayToLogIn) {
  const PlanView view = planView({.initialized = true});
  EXPECT_EQ(view.planName, "专线加速套餐");
  EXPECT_EQ(view.badgeText, "待登录同步");
  EXPECT_EQ(view.badgeColor, "#64748B");
  for (const MetricTile& tile : view.tiles) {
    SCOPED_TRACE(tile.label.toStdString());
    EXPECT_EQ(tile.value, "—");
  }
  EXPECT_FALSE(view.showUsage);
  EXPECT_FALSE(view.showSync);
  EXPECT_EQ(view.footerText, "登录账号即可自动核对并同步您的服务权益。");
  EXPECT_EQ(view.footerAction, PlanView::FooterAction::goToLogin);
  EXPECT_EQ(view.footerButtonText, "前往登录");
}

TEST_F(PlanViewTest, SignedInWithoutAServiceShowsItIsUnknown) {
  // Two ways of having no service: the account has not been read yet, or it was read and has none.
  // Both must give the same page.
  for (const std::optional<AccountProfile>& profile :
       {std::optional<AccountProfile>(),
        std::optional<AccountProfile>(profileWith(std::nullopt))}) {
    SCOPED_TRACE(profile ? "profile without a service" : "no profile yet");
    const PlanView view =
        planView({.initialized = true, .session = fakeSession(), .profile = profile});
    EXPECT_EQ(view.planName, "暂无套餐信息");
    EXPECT_EQ(view.badgeText, "状态待同步");
    EXPECT_EQ(view.badgeColor, "#64748B");
    for (const MetricTile& tile : view.tiles) {
      SCOPED_TRACE(tile.label.toStdString());
      EXPECT_EQ(tile.value, "暂未取得");
    }
    EXPECT_FALSE(view.showUsage);
    EXPECT_EQ(view.footerText, "用量信息已保持同步。");
    EXPECT_EQ(view.footerAction, PlanView::FooterAction::renewOnWebsite);
    EXPECT_EQ(view.footerButtonText, "前往官网续费");
    EXPECT_EQ(view.footerPath, "/dashboard/billing");
  }
}

TEST_F(PlanViewTest, TilesOfAKnownService) {
  // Used is 1536 bytes, shown as 1.50 KiB. What remains is 3145728 - 1536 = 3144192 bytes, or
  // 2.9985 MiB, which rounds to the 3.00 MiB expected below.
  const ServiceInfo service("专线季付", "active", at("2025-06-30T15:59:00Z"), 1536, 3 * 1024 * 1024,
                            at("2025-03-07T01:05:00Z"));
  const PlanView view = planView({.initialized = true,
                                  .session = fakeSession(),
                                  .profile = profileWith(service),
                                  .accountSyncedAt = at("2025-03-07T02:00:00Z")});
  EXPECT_EQ(view.planName, "专线季付");
  struct Tile {
    const char* label;
    const char* value;
    bool highlight;
    const char* color;
  };
  const Tile expected[] = {
      {"剩余流量", "3.00 MiB", true, "#B45309"},
      {"已用流量", "1.50 KiB", false, "#0F172A"},
      {"服务有效期", "2025-06-30 23:59", false, "#0F172A"},
  };
  for (std::size_t i = 0; i < view.tiles.size(); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(view.tiles[i].label, expected[i].label);
    EXPECT_EQ(view.tiles[i].value, expected[i].value);
    EXPECT_EQ(view.tiles[i].highlight, expected[i].highlight);
    EXPECT_EQ(view.tiles[i].valueColor, expected[i].color);
  }
  // Comes from accountSyncedAt, 02:00Z, and not from the 01:05Z at which the usage was observed.
  EXPECT_EQ(view.footerText, "账户读取成功时间：2025-03-07 10:00");
}

TEST_F(PlanViewTest, PlanNameFallsBackWhenTheServiceHasNone) {
  const ServiceInfo unnamed("", "active", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(planView({.session = fakeSession(), .profile = profileWith(unnamed)}).planName,
            "暂无套餐信息");
}

TEST_F(PlanViewTest, UsageBarAndRemainingTraffic) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> quota;
    std::optional<UtcTime> observedAt;
    const char* remaining;
    // The bar needs both figures and a quota above zero, since the fraction divides by it. A quota
    // of 0 still gives 0 B remaining, while an unknown figure makes the remainder unknown too.
    bool bar;
    // Capped at 1.0: 5 KiB used of 4 KiB gives a full bar, 100% and 0 B left rather than a
    // negative amount.
    double fraction;
    // Halves round up: 1/8 is 12.5% and shows 13%. 29/200 is 14.5%, but 0.145 has no exact double,
    // so rounding the stored fraction could drop to 14%; the row expects 15%.
    const char* percent;
    const char* observed;  // nullptr: no observed line
  };
  const std::optional<UtcTime> observed = at("2025-03-07T01:05:00Z");
  const Case cases[] = {
      {"a third used", 1, 3, observed, "2 B", true, 1.0 / 3.0, "已用 33%",
       "同步于 2025-03-07 09:05"},
      {"an eighth used rounds the half up", 1, 8, std::nullopt, "7 B", true, 0.125, "已用 13%",
       nullptr},
      {"an exact half percent rounds up", 29, 200, std::nullopt, "171 B", true, 0.145, "已用 15%",
       nullptr},
      {"nothing used", 0, 100, observed, "100 B", true, 0.0, "已用 0%", "同步于 2025-03-07 09:05"},
      {"all used", 100, 100, std::nullopt, "0 B", true, 1.0, "已用 100%", nullptr},
      {"over the quota", 5 * 1024, 4 * 1024, observed, "0 B", true, 1.0, "已用 100%",
       "同步于 2025-03-07 09:05"},
      {"zero quota", 5, 0, observed, "0 B", false, 0.0, nullptr, nullptr},
      {"quota unknown", 5, std::nullopt, observed, "暂未取得", false, 0.0, nullptr, nullptr},
      {"usage unknown", std::nullopt, 100, observed, "暂未取得", false, 0.0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanView view = planView(
        {.session = fakeSession(), .profile = profileWith(usage(c.used, c.quota, c.observedAt))});
    EXPECT_EQ(view.tiles[0].value, c.remaining);
    EXPECT_EQ(view.showUsage, c.bar);
    // The time line needs a bar as well as a time: the zero-quota row has observedAt set and still
    // expects none.
    EXPECT_EQ(view.showObservedAt, c.observed != nullptr);
    if (c.bar) {
      EXPECT_DOUBLE_EQ(view.usedFraction, c.fraction);
      EXPECT_EQ(view.usedPercentText, c.percent);
    }
    if (c.observed != nullptr) {
      EXPECT_EQ(view.observedAtText, c.observed);
    }
  }
}

TEST_F(PlanViewTest, BadgeWordAndColourFollowTheStatus) {
  struct Case {
    // Matched exactly, case included: "Active" is not "active", so it is shown as it came and in
    // the grey of the other states. An empty status gets the words used when no service is known.
    std::string status;
    const char* text;
    const char* color;
  };
  const Case cases[] = {
      {"active", "生效中", "#10B981"},        {"expired", "已到期", "#64748B"},
      {"exhausted", "流量已用尽", "#64748B"}, {"Active", "Active", "#64748B"},
      {"suspended", "suspended", "#64748B"},  {"", "状态待同步", "#64748B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const ServiceInfo service("专线月付", c.status, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt);
    const PlanView view = planView({.session = fakeSession(), .profile = profileWith(service)});
    EXPECT_EQ(view.badgeText, c.text);
    EXPECT_EQ(view.badgeColor, c.color);
  }
}

TEST_F(PlanViewTest, SyncActionOnlyWithASessionAndNeverDuringChanges) {
  struct Case {
    const char* name;
    ControllerSnapshot snapshot;
    bool shown;
    const char* text;
    // A running account request changes both the words and the state; connecting and disconnecting
    // just disable the button, whose text stays 同步用量.
    bool enabled;
  };
  const Case cases[] = {
      {"signed out", {}, false, nullptr, false},
      {"idle", {.session = fakeSession()}, true, "同步用量", true},
      {"connected",
       {.phase = CorePhase::connected, .session = fakeSession()},
       true,
       "同步用量",
       true},
      {"failed", {.phase = CorePhase::failed, .session = fakeSession()}, true, "同步用量", true},
      {"account request running",
       {.accountBusy = true, .session = fakeSession()},
       true,
       "同步中…",
       false},
      {"connecting",
       {.phase = CorePhase::connecting, .session = fakeSession()},
       true,
       "同步用量",
       false},
      {"disconnecting",
       {.phase = CorePhase::disconnecting, .session = fakeSession()},
       true,
       "同步用量",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const, so initialized is set on a copy; this keeps it out of the rows and
    // leaves session, phase and accountBusy as the differences between them.
    ControllerSnapshot snapshot = c.snapshot;
    snapshot.initialized = true;
    const PlanView view = planView(snapshot);
    EXPECT_EQ(view.showSync, c.shown);
    if (c.shown) {
      EXPECT_EQ(view.syncText, c.text);
      EXPECT_EQ(view.syncEnabled, c.enabled);
    }
  }
}

TEST_F(PlanViewTest, MessagesAreAccountThenNoticeWithoutTheCleanupBar) {
  // All three messages are set, but sessionCleanupMessage must not appear on this page; the other
  // two come out in this order, both as info.
  const PlanView view = planView({.initialized = true,
                                  .accountMessage = "账户读取失败。",
                                  .cleanupWarning = "线路已更新。",
                                  .sessionCleanupMessage = "无法清除本机保存的登录。"});
  const std::vector<PageMessage> expected = {
      {.text = "账户读取失败。", .tone = MessageTone::info},
      {.text = "线路已更新。", .tone = MessageTone::info},
  };
  EXPECT_EQ(view.messages, expected);
  // An empty string counts as no message, so no blank bar is made.
  EXPECT_TRUE(planView({.accountMessage = "", .cleanupWarning = ""}).messages.empty());
}

}  // namespace
}  // namespace kuvo
