/*
 * Builds the whole plan page from one controller snapshot: title, messages, plan name, badge,
 * tiles, usage bar and footer. Control runs top to bottom and leaves early without a session, so
 * the usage bar and the renewal footer are reached only when signed in. The helpers above planView
 * do the arithmetic and tile styling.
 */
#include "plan_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "ui/formatters.h"
#include "ui/palette.h"

namespace kuvo {
namespace {

const QString kDash = QStringLiteral("—");

MetricTile tile(QString label, QString value, bool highlight = false) {
  return MetricTile{.label = std::move(label),
                    .value = std::move(value),
                    .highlight = highlight,
                    .valueColor = highlight ? QStringLiteral("#B45309") : QString(palette::kInk)};
}

// Unknown when either figure is missing. Usage at or over the quota gives 0, not a negative
// amount: 120 used of 100 leaves 0.
std::optional<std::int64_t> remaining(const ServiceInfo& service) {
  if (!service.usedBytes() || !service.quotaBytes()) return std::nullopt;
  return *service.usedBytes() < *service.quotaBytes() ? *service.quotaBytes() - *service.usedBytes()
                                                      : 0;
}

// Whole percent, exact halves rounded up: below 2^53 / 100 bytes used * 100 is exact, so
// 29 of 200 gives 15 and not the 14 that 0.145 * 100 would.
int usedPercent(std::int64_t used, std::int64_t quota) {
  const double percent =
      std::floor(static_cast<double>(used) * 100.0 / static_cast<double>(quota) + 0.5);
  // Clamped while still a double, because converting a value too large for int is undefined. 300
  // used of 200 gives 150 and is shown as 100.
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace

PlanView planView(const ControllerSnapshot& s) {
  PlanView view;
  view.title = QStringLiteral("套餐");
  view.subtitle = QStringLiteral("查看当前专线服务的流量与有效期。");

  const bool signedIn = s.session.has_value();
  view.showSync = signedIn;
  view.syncText = s.accountBusy ? QStringLiteral("同步中…") : QStringLiteral("同步用量");
  view.syncEnabled = !transitioning(s.phase) && !s.accountBusy;

  appendIfText(view.messages, s.accountMessage, MessageTone::info);
  appendIfText(view.messages, s.cleanupWarning, MessageTone::info);

  // Null stands for both a missing profile and a profile without a service, so one check is enough
  // further down. The pointer borrows from the snapshot, and the view keeps copies of what it
  // needs.
  const ServiceInfo* service = s.profile && s.profile->service() ? &*s.profile->service() : nullptr;

  if (service != nullptr && !service->planName().empty()) {
    view.planName = QString::fromStdString(service->planName());
  } else {
    view.planName = signedIn ? QStringLiteral("暂无套餐信息") : QStringLiteral("专线加速套餐");
  }
  const std::string status = service != nullptr ? service->status() : std::string();
  view.badgeText = signedIn ? serviceStatus(status) : QStringLiteral("待登录同步");
  view.badgeColor = status == "active" ? palette::kSuccess : palette::kNeutral;

  if (!signedIn) {
    view.tiles = {tile(QStringLiteral("剩余流量"), kDash, true),
                  tile(QStringLiteral("已用流量"), kDash),
                  tile(QStringLiteral("服务有效期"), kDash)};
    view.footerText = QStringLiteral("登录账号即可自动核对并同步您的服务权益。");
    view.footerAction = PlanView::FooterAction::goToLogin;
    view.footerButtonText = QStringLiteral("前往登录");
    return view;
  }

  // Unknown figures go to the formatters as nullopt. The used tile does not depend on the quota,
  // so it can hold a figure while the remaining one is unknown.
  view.tiles = {
      tile(QStringLiteral("剩余流量"),
           formatBytes(service != nullptr ? remaining(*service) : std::nullopt), true),
      tile(QStringLiteral("已用流量"),
           formatBytes(service != nullptr ? service->usedBytes() : std::nullopt)),
      tile(QStringLiteral("服务有效期"),
           formatDate(service != nullptr ? service->expiresAt() : std::nullopt)),
  };

  // A quota of 0 would divide by zero in both calculations below, so the bar stays hidden then,
  // although the remaining tile still gets its 0.
  if (service != nullptr && service->quotaBytes() && *service->quotaBytes() >= 1 &&
      service->usedBytes()) {
    const std::int64_t used = *service->usedBytes();
    const std::int64_t quota = *service->quotaBytes();
    view.showUsage = true;
    // The bar uses the unrounded share while the text rounds: 29 of 200 fills 0.145 and reads 15%.
    view.usedFraction =
        std::clamp(static_cast<double>(used) / static_cast<double>(quota), 0.0, 1.0);
    view.usedPercentText = QStringLiteral("已用 %1%").arg(usedPercent(used, quota));
    view.showObservedAt = service->observedAt().has_value();
    if (view.showObservedAt) {
      view.observedAtText = QStringLiteral("同步于 ") + formatDate(service->observedAt());
    }
  }

  view.footerText = s.accountSyncedAt
                        ? QStringLiteral("账户读取成功时间：") + formatDate(s.accountSyncedAt)
                        : QStringLiteral("用量信息已保持同步。");
  view.footerAction = PlanView::FooterAction::renewOnWebsite;
  view.footerButtonText = QStringLiteral("前往官网续费");
  view.footerPath = QStringLiteral("/dashboard/billing");
  return view;
}

}  // namespace kuvo
