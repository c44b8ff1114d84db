/*
 * Builds the settings page's view from one controller snapshot and the platform, filling the
 * struct from top to bottom without keeping any state. Calling it again with a newer snapshot is
 * how the page changes. Flags such as initialized, exiting and checking decide both the texts and
 * which buttons can be used.
 */
#include "settings_view.h"

#include "kuvo/settings.h"
#include "ui/formatters.h"
#include "ui/palette.h"
#include "ui/saved_session_cleanup_message.h"

namespace kuvo {
namespace {

// Until the snapshot is initialized, elevated is not reported and the badge says that the value is
// being read.
QString rightsBadge(const ControllerSnapshot& s) {
  if (!s.initialized) return QStringLiteral("读取中");
  return s.elevated ? QStringLiteral("已具备") : QStringLiteral("未具备");
}

// Both spellings of an unknown version give a sentence instead of a number, so the page does not
// show "vunknown". A version "1.2.0" becomes "v1.2.0", and both cases end with the platform
// suffix.
QString versionValue(const std::string& version, const UiPlatform& platform) {
  if (version == "unknown" || version == "未知") {
    return QStringLiteral("暂未取得") + versionSuffix(platform);
  }
  return QStringLiteral("v") + QString::fromStdString(version) + versionSuffix(platform);
}

}  // namespace

SettingsView settingsView(const ControllerSnapshot& s, const UiPlatform& platform) {
  SettingsView view;
  view.title = QStringLiteral("设置");
  view.subtitle = QStringLiteral("运行权限与桌面客户端系统信息。");

  // Added before the cleanup warning, so the bar with the retry button comes first.
  if (auto cleanup = savedSessionCleanupMessage(s)) view.messages.push_back(*cleanup);
  appendIfText(view.messages, s.cleanupWarning, MessageTone::info);

  view.rightsHeading = QStringLiteral("运行与权限");
  view.rightsLabel = QStringLiteral("管理员权限");
  view.rightsCaption = QStringLiteral("创建虚拟网卡专线通道所需权限");
  view.rightsBadge = rightsBadge(s);
  // Red also while reading: the rights are not known to be there.
  view.rightsBadgeColor = s.elevated ? palette::kSuccess : palette::kDanger;
  view.closeLabel = QStringLiteral("关闭窗口行为");
  view.closeCaption = QStringLiteral("点击右上角关闭按钮收进系统托盘保持连接");
  view.closeBadge = QStringLiteral("托盘常驻");
  view.closeBadgeColor = palette::kSlate;
  view.exitText = s.exiting ? QStringLiteral("正在退出…") : QStringLiteral("彻底退出客户端");
  view.exitEnabled = !s.exiting;

  const UpdateSnapshot& updates = s.updates;
  view.aboutHeading = QStringLiteral("关于软件");
  view.versionLabel = QStringLiteral("客户端版本");
  view.versionValue = versionValue(s.version, platform);
  view.checkText = updates.checking ? QStringLiteral("正在检查…") : QStringLiteral("检查更新");
  view.checkBusy = updates.checking;
  view.checkEnabled = s.initialized && !updates.checking && !s.exiting;
  // The plain download button and the release bar exclude each other, as both depend on
  // availableVersion.
  view.showDownloadPage = !updates.availableVersion.has_value();
  view.downloadPageText = QStringLiteral("前往官网下载页");
  view.downloadPath = QStringLiteral("/download");
  view.showStatus = hasText(updates.statusMessage);
  // The message is dereferenced only after hasText has accepted it; otherwise statusText stays
  // empty.
  if (view.showStatus) view.statusText = QString::fromStdString(*updates.statusMessage);
  view.lastCheckLine =
      QStringLiteral("上次检查：") +
      (updates.lastCheckedAt ? formatDate(updates.lastCheckedAt) : QStringLiteral("尚未检查"));
  // Must follow the assignment of downloadPath, which the bar copies as its own path.
  if (updates.availableVersion) {
    view.availableRelease = PageMessage{
        .text = QStringLiteral("发现新版本 v") + QString::fromStdString(*updates.availableVersion),
        .tone = MessageTone::info,
        .action = PageMessage::Action::openDownloadPage,
        .actionText = QStringLiteral("前往官网下载"),
        .actionEnabled = !s.exiting,
        .actionPath = view.downloadPath,
    };
  }
  view.updateNote = QStringLiteral(
      "更新由官网下载后手动安装。安装前请自行断开连接，并从托盘或设置彻底退出客户端。");

  view.privacyHeading = QStringLiteral("隐私与本机数据");
  // The array holds exactly five paragraphs: a sixth would not compile, and a missing one would
  // leave an empty string at the end.
  view.privacyParagraphs = {
      savedLoginParagraph(platform),
      QStringLiteral("线路仅缓存在本次程序的内存中，彻底退出或重启后清空。连接所需临时配置在停止时"
                     "尝试清理，异常退出残留在下次启动时继续清理；清理失败会显示提示。"),
      QStringLiteral(
          "请求诊断仅保留固定错误、请求名、阶段与耗时。原始内核日志不保存、不显示。联系支"
          "持时请勿发送密码、登录令牌、完整订阅链接或节点配置。"),
      QStringLiteral("客户端会向官网下载服务检查新版本，请求不携带账户登录凭据或订阅地址。"),
      QStringLiteral(
          "账户注销和个人信息请求请按官网隐私说明联系支持；退出登录不会注销账户。服务地区"
          "与使用条件请阅读服务条款。"),
  };
  view.policyLinks = policyLinks(true);
  view.supportLine = supportEmailLine(settings::kSupportEmail);
  return view;
}

}  // namespace kuvo
