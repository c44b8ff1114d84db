#include "bridge/output_classifier.h"

#include <algorithm>
#include <array>
#include <string>

namespace kuvo::bridge {

namespace {

constexpr std::string_view kPortInUse = "本次内核控制端口已被占用。";
constexpr std::string_view kConfigRejected =
    "内核拒绝运行配置，请保留此提示；不是节点连通性检测失败。";
constexpr std::string_view kRulesMissing =
    "内核无法加载随程序附带的路由规则，请完整解压新版客户端。";
constexpr std::string_view kTunRefused = "内核无法创建 TUN，请确认管理员权限并关闭其他代理客户端。";
constexpr std::string_view kAddressTaken =
    "本机端口或网络接口已被占用，请关闭其他代理客户端后重试。";
constexpr std::string_view kFatal = "内核启动发生错误，请保留此提示及退出码。";

constexpr std::array<std::string_view, 3> kConfigDecodeMarks = {"unknown field", "decode config",
                                                                "unmarshal"};
constexpr std::array<std::string_view, 1> kRuleSetAnchor = {"rule-set"};
constexpr std::array<std::string_view, 2> kRuleSetFailureMarks = {"failed", "no such file"};
constexpr std::array<std::string_view, 2> kAddressTakenMarks = {"address already in use",
                                                                "Only one usage"};
// "每个套接字地址" is part of Windows' Chinese text for an address already in use.
constexpr std::array<std::string_view, 3> kControllerBindMarks = {
    "address already in use", "Only one usage", "每个套接字地址"};

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [text](std::string_view needle) { return contains(text, needle); });
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// The core names the adapter "tun" as a word of its own: "inbound/tun[kuvo-tun]", "configure tun
// interface", "/dev/net/tun", "tun0". So "tun" counts only without an ASCII letter or digit just
// before it and without an ASCII letter just after it: not "opportunity", "stun" or "tunnel",
// and not "TUN" (the core writes it in lower case).
bool namesTun(std::string_view line) {
  constexpr std::string_view kTun = "tun";
  for (std::size_t at = line.find(kTun); at != std::string_view::npos;
       at = line.find(kTun, at + 1)) {
    const std::size_t after = at + kTun.size();
    const bool openBefore = at == 0 || !(isAsciiLetter(line[at - 1]) || isAsciiDigit(line[at - 1]));
    if (openBefore && (after == line.size() || !isAsciiLetter(line[after]))) return true;
  }
  return false;
}

bool reportsRuleSetFailure(std::string_view line) {
  return containsAny(line, kRuleSetFailureMarks);
}

// Whether a line that holds one of `anchors` also satisfies `alsoHolds`, so that words from
// unrelated lines never combine. The rarer words are the anchors; each anchor's search reads
// every line at most once, as bounded as searching the whole tail once per word.
bool oneLineHolds(std::string_view text, std::span<const std::string_view> anchors,
                  bool (*alsoHolds)(std::string_view line)) {
  for (const std::string_view anchor : anchors) {
    std::size_t hit = text.find(anchor);
    while (hit != std::string_view::npos) {
      const std::size_t newline = text.rfind('\n', hit);
      const std::size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
      const std::size_t lineEnd = std::min(text.find('\n', hit), text.size());
      if (alsoHolds(text.substr(lineStart, lineEnd - lineStart))) return true;
      hit = lineEnd == text.size() ? std::string_view::npos : text.find(anchor, lineEnd + 1);
    }
  }
  return false;
}

}  // namespace

OutputClassifier::OutputClassifier(std::span<const std::string_view> tunRefusals)
    : tunRefusals_(tunRefusals.begin(), tunRefusals.end()) {}

void OutputClassifier::reset(int controllerPort) {
  controllerPort_ = controllerPort;
  tail_.clear();
  errorSummary_.clear();
  errorCode_.clear();
}

void OutputClassifier::append(std::string_view chunk) {
  tail_.append(chunk);
  if (tail_.size() > kTailBytes) tail_.erase(0, tail_.size() - kTailBytes);
  classify();
}

void OutputClassifier::classify() {
  // The first matching rule acts; later rules are not looked at. A rule's words must stand in
  // one line: words from unrelated lines would give the user a wrong reason.
  if (controllerPortBusy(tail_, controllerPort_)) {
    errorCode_ = kPortInUseCode;
    errorSummary_ = kPortInUse;
    return;
  }
  if (containsAny(tail_, kConfigDecodeMarks)) {
    errorSummary_ = kConfigRejected;
    return;
  }
  if (oneLineHolds(tail_, kRuleSetAnchor, reportsRuleSetFailure)) {
    errorSummary_ = kRulesMissing;
    return;
  }
  if (oneLineHolds(tail_, tunRefusals_, namesTun)) {
    errorSummary_ = kTunRefused;
    return;
  }
  if (containsAny(tail_, kAddressTakenMarks)) {
    errorSummary_ = kAddressTaken;
    return;
  }
  // A generic fatal error never hides a more precise summary found earlier.
  if (contains(tail_, "FATAL") && errorSummary_.empty()) errorSummary_ = kFatal;
}

bool OutputClassifier::controllerPortBusy(std::string_view output, int port) {
  if (port == 0) return false;
  const std::string needle = "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind:";
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    if (contains(line, "external controller listen error") &&
        containsAny(line, kControllerBindMarks) && contains(line, needle)) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    output.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace kuvo::bridge
