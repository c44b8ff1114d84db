#include "platform_texts.h"

namespace kuvo {

UiPlatform currentPlatform() {
#if defined(_WIN32)
  return UiPlatform{.os = UiOs::windows, .cpu = "amd64"};
#elif defined(__aarch64__)
  return UiPlatform{.os = UiOs::gnuLinux, .cpu = "arm64"};
#else
  return UiPlatform{.os = UiOs::gnuLinux, .cpu = "amd64"};
#endif
}

QString versionSuffix(const UiPlatform& platform) {
  const QString cpu = QString::fromUtf8(platform.cpu.data(), platform.cpu.size());
  switch (platform.os) {
    case UiOs::windows:
      return QStringLiteral(" (Windows %1)").arg(cpu);
    case UiOs::gnuLinux:
      return QStringLiteral(" (Linux %1)").arg(cpu);
  }
  return {};
}

QString adminRightsHint(const UiPlatform& platform) {
  switch (platform.os) {
    case UiOs::windows:
      return QStringLiteral("连接需要管理员权限。请退出客户端，右键选择“以管理员身份运行”。");
    case UiOs::gnuLinux:
      // On Linux the host needs uid 0 or the CAP_NET_ADMIN file capability.
      return QStringLiteral(
          "连接需要管理员权限。请退出客户端，以 root 身份运行，或为 kuvo_zeph 授予 CAP_NET_ADMIN "
          "能力后重新启动。");
  }
  return {};
}

QString savedLoginParagraph(const UiPlatform& platform) {
  const QString system =
      platform.os == UiOs::windows ? QStringLiteral("Windows") : QStringLiteral("Linux");
  return QStringLiteral(
             "记住登录会在当前 %1 "
             "运行用户的本机数据目录保存加密会话，不保存密码。仅退出客户端会保留"
             "已记住的登录；退出登录会清理保存的会话，若清理失败请使用“重试清理”。")
      .arg(system);
}

}  // namespace kuvo
