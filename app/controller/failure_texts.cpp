/*
 * Builds the Chinese sentences shown for two kinds of failure. failureText() starts from the
 * failure's own message and adds to it, while nativeMessage() picks a fixed sentence by host error
 * code and adds at most the system error number. Both choose by the code string, and a code that
 * is in no list still gets a text.
 */
#include "failure_texts.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace kuvo {
namespace {

// Only these codes get the stage and the seconds appended by failureText().
constexpr std::array<std::string_view, 4> kTimedCodes = {"request_timeout", "network_unavailable",
                                                         "tls_failed", "http_failed"};

// Linux hosts report errno values, which are not Windows error numbers.
#ifdef _WIN32
constexpr std::string_view kSystemErrorWord = "Windows 错误 ";
#else
constexpr std::string_view kSystemErrorWord = "系统错误 ";
constexpr std::int64_t kNoSuchFile = ENOENT;
#endif

bool isTimedCode(std::string_view code) {
  for (const std::string_view timed : kTimedCodes) {
    if (code == timed) return true;
  }
  return false;
}

}  // namespace

std::string failureText(const ApiFailure& failure) {
  std::string text =
      failure.operation() ? *failure.operation() + "：" + failure.message() : failure.message();
  const auto& elapsed = failure.elapsedMilliseconds();
  if (!elapsed || !failure.stage() || !isTimedCode(failure.code())) return text;
  // Rounds up to whole seconds, so a short wait does not show as 0: 1 ms gives 1, 1000 gives 1 and
  // 1001 gives 2. Zero and negative times give 0.
  const std::int64_t seconds = *elapsed <= 0 ? 0 : (*elapsed + 999) / 1000;
  return text + "（" + *failure.stage() + "，" + std::to_string(seconds) + " 秒）";
}

std::string nativeMessage(const HostError& error) {
  // Stays empty without details, so the sentences below can append it unconditionally.
  const std::string number = error.details() ? "（" + std::string(kSystemErrorWord) +
                                                   std::to_string(*error.details()) + "）"
                                             : std::string();
  const std::string& code = error.code();
  if (code == "controller_port_in_use") return "本地控制端口连续被占用，请稍后重新连接。";
#ifndef _WIN32
  // On Linux the core is installed apart from the client, so a missing one is the usual first
  // state of a new installation rather than a broken unpack.
  if (code == "core_start_failed" && error.details() == kNoSuchFile) {
    return "未找到代理内核" + number + "。请将 sing-box " + std::string(kCoreVersion) +
           " 放到程序目录下的 runtime/sing-box/sing-box（软件包安装时为 "
           "/usr/lib/kuvo/runtime/sing-box/sing-box），然后重新连接。";
  }
#endif
  // Outside Windows only the other error numbers, or none at all, get this far.
  if (code == "core_start_failed")
    return "无法启动代理内核" + number + "，请确认完整解压并以管理员身份运行。";
  if (code == "core_in_use_elsewhere")
    return "本机另一个 kuvo 连接正在使用代理内核，请等对方断开后再连接。";
  if (code == "helper_unavailable") {
    return "无法连接 kuvo-helper 服务" + number +
           "。请确认该服务正在运行，且当前用户已加入 kuvo 用户组并重新登录。";
  }
  if (code == "clock_unavailable") return "无法读取系统经过时间，请重新启动客户端。";
  if (code == "storage_unavailable") return "无法准备本机运行目录，请检查文件权限。";
  if (code == "core_stop_unconfirmed")
    return "未能确认内核已停止，请从托盘/设置退出客户端后检查网络恢复。";
  return "客户端本机操作失败" + number + "，请保留此提示。";
}

}  // namespace kuvo
