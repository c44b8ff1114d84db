/*
 * Derives the connection page from one controller snapshot: emblem, status texts, node selector,
 * buttons, footer and messages. connectionView fills the view through small helpers that read only
 * the snapshot or its phase, so the helpers do not depend on each other's results. The selector is
 * the exception to free ordering, as it is built from the selected tag worked out just before it.
 * An unconfirmed stop cuts across the phases and changes the status, the main button, the selector
 * and the footer.
 */
#include "connection_view.h"

#include <algorithm>

#include "ui/formatters.h"
#include "ui/palette.h"
#include "ui/saved_session_cleanup_message.h"

namespace kuvo {
namespace {

QString statusWord(const ControllerSnapshot& s) {
  // Tested before the phase, whose default would otherwise read as not connected during start-up.
  if (!s.initialized) return QStringLiteral("正在准备");
  switch (s.phase) {
    case CorePhase::disconnected:
      return QStringLiteral("尚未连接");
    case CorePhase::connecting:
      return QStringLiteral("正在连接");
    case CorePhase::connected:
      return QStringLiteral("已连接");
    case CorePhase::disconnecting:
      return QStringLiteral("正在断开");
    case CorePhase::failed:
      return s.stopUnconfirmed ? QStringLiteral("断开尚未确认") : QStringLiteral("连接失败");
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when a phase is added.
  return {};
}

QString statusLine(const ControllerSnapshot& s) {
  // The order of these tests is the priority: a connected phase wins over everything, an
  // unconfirmed stop over the phases in transit, and loading nodes shows only when none of those
  // apply. A connection whose tag is not known yet still gets a line, with a placeholder for the
  // name.
  if (s.phase == CorePhase::connected) {
    return QStringLiteral("当前专线：") +
           (s.connectedTag ? QString::fromStdString(*s.connectedTag) : QStringLiteral("待确认"));
  }
  if (s.stopUnconfirmed) return QStringLiteral("断开尚未完成，请点击下方重试断开。");
  if (s.phase == CorePhase::connecting) return QStringLiteral("正在准备连接…");
  if (s.phase == CorePhase::disconnecting) return QStringLiteral("正在停止连接并恢复系统网络…");
  if (s.nodesLoading) return QStringLiteral("正在获取账户可用线路…");
  return QStringLiteral("国内常用服务直连 · 海外流量走专线");
}

void setEmblem(ConnectionView& view, CorePhase phase) {
  // Connecting and disconnecting have no emblem of their own: they take the idle colours below,
  // and this flag sets them apart.
  view.emblemBusy = transitioning(phase);
  if (phase == CorePhase::connected) {
    view.emblem = ConnectionView::Emblem::connected;
    view.emblemFill = QStringLiteral("#ECFDF5");
    view.emblemOutline = QStringLiteral("#A7F3D0");
    view.emblemIconColor = palette::kSuccess;
    return;
  }
  if (phase == CorePhase::failed) {
    view.emblem = ConnectionView::Emblem::failed;
    view.emblemFill = QStringLiteral("#FEF2F2");
    view.emblemOutline = QStringLiteral("#FECACA");
    view.emblemIconColor = palette::kDanger;
    return;
  }
  view.emblem = ConnectionView::Emblem::idle;
  view.emblemFill = palette::kLightFill;
  view.emblemOutline = palette::kHairline;
  view.emblemIconColor = palette::kNeutral;
}

void setActions(ConnectionView& view, const ControllerSnapshot& s) {
  const bool connected = s.phase == CorePhase::connected;
  // An unconfirmed stop keeps the disconnect action on offer whatever the phase. A failed phase
  // with it set reads 重试断开 and is enabled; a failed phase without it reads 重新连接 and depends on
  // canConnect.
  if (connected || s.stopUnconfirmed) {
    view.mainButton = ConnectionView::MainButton::disconnect;
    if (s.phase == CorePhase::disconnecting) {
      view.mainButtonText = QStringLiteral("正在断开…");
    } else if (s.stopUnconfirmed) {
      view.mainButtonText = QStringLiteral("重试断开");
    } else {
      view.mainButtonText = QStringLiteral("断开连接");
    }
    view.mainButtonEnabled = !transitioning(s.phase);
  } else {
    view.mainButton = ConnectionView::MainButton::connect;
    if (s.phase == CorePhase::connecting) {
      view.mainButtonText = QStringLiteral("正在连接…");
    } else if (s.phase == CorePhase::failed) {
      view.mainButtonText = QStringLiteral("重新连接");
    } else {
      view.mainButtonText = QStringLiteral("连接专线");
    }
    // The controller's own verdict is used, so the page does not repeat its conditions.
    view.mainButtonEnabled = s.canConnect;
  }
  view.showCancel = s.phase == CorePhase::connecting;
  view.cancelText = QStringLiteral("取消");
}

void setFooter(ConnectionView& view, const ControllerSnapshot& s) {
  view.loginLine = QStringLiteral("未登录账号，无法同步专线。");
  view.loginLink = QStringLiteral("前往登录");
  view.refreshText = s.nodesLoading ? QStringLiteral("正在获取…") : QStringLiteral("刷新线路");
  view.refreshEnabled = !s.nodesLoading;
  view.refreshColor = s.nodesLoading ? palette::kFaint : palette::kSlate;
  // Without a session the login prompt stands in every phase. With one, the refresh link gives way
  // during a transition or an unconfirmed stop.
  if (!s.session) {
    view.footer = ConnectionView::Footer::loginPrompt;
    return;
  }
  view.footer = transitioning(s.phase) || s.stopUnconfirmed ? ConnectionView::Footer::none
                                                            : ConnectionView::Footer::refreshLink;
}

}  // namespace

ConnectionView connectionView(const ControllerSnapshot& s, const UiPlatform& platform) {
  ConnectionView view;
  view.title = QStringLiteral("连接");
  view.subtitle = QStringLiteral("选择线路，一键开启专线网络。");

  // elevated is false by default, so the warning waits for initialization.
  view.showAdminWarning = s.initialized && !s.elevated;
  view.adminWarning = adminRightsHint(platform);

  setEmblem(view, s.phase);
  view.statusWord = statusWord(s);
  view.showConnectedDot = s.phase == CorePhase::connected;
  view.statusLine = statusLine(s);
  // Both conditions are needed: a time left over from an earlier connection stays hidden, and a
  // missing one does not print a placeholder.
  view.showConnectedAt = s.phase == CorePhase::connected && s.connectedAt.has_value();
  if (view.showConnectedAt)
    view.connectedAtLine = QStringLiteral("连接于 ") + formatDate(s.connectedAt);

  // A preference can name a node that is not in the list. With "b" preferred and nodes "a" and
  // "c", selectedTag stays empty.
  if (s.preferredTag &&
      std::find(s.nodeTags.begin(), s.nodeTags.end(), *s.preferredTag) != s.nodeTags.end()) {
    view.selectedTag = s.preferredTag;
  }
  // The node can be changed only at rest: not while connected, in transit, loading the list or
  // waiting for a stop to be confirmed.
  const bool selectorEnabled = s.initialized && !transitioning(s.phase) &&
                               s.phase != CorePhase::connected && !s.nodesLoading &&
                               !s.stopUnconfirmed;
  view.selector =
      nodeSelectorView(view.selectedTag, !s.nodeTags.empty(), s.nodesLoading, selectorEnabled);

  setActions(view, s);
  setFooter(view, s);

  view.showTimes = s.session.has_value();
  view.authorizationCheckedLine =
      QStringLiteral("授权核对成功时间：") + formatDate(s.authorizationCheckedAt);
  view.nodesDownloadedLine = QStringLiteral("线路下载成功时间：") + formatDate(s.nodesDownloadedAt);

  if (auto cleanup = savedSessionCleanupMessage(s)) view.messages.push_back(*cleanup);
  appendIfText(view.messages, s.nodesMessage, MessageTone::info);
  appendIfText(view.messages, s.errorMessage, MessageTone::error);
  appendIfText(view.messages, s.cleanupWarning, MessageTone::info);
  return view;
}

}  // namespace kuvo
