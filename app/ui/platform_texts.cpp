/*
 * Supplies the texts that name the operating system. currentPlatform fixes the platform at compile
 * time, while the text functions take it as an argument and so can produce either system's wording
 * in any build.
 */
#include "platform_texts.h"

namespace kuvo {

// Windows is tested first, so a Windows build reports amd64 for whatever processor it targets; a
// build matching neither test counts as Linux on amd64.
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
  // A string_view need not end in a null character, so the length is passed along.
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
      // On Linux the kuvo-helper system service runs the core for members of group kuvo.
      return QStringLiteral(
          "连接需要 kuvo-helper 系统服务。请确认当前用户已加入 kuvo 用户组（加入后需重新登录），"
          "且 kuvo-helper 服务正在运行，然后重新启动客户端。");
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
