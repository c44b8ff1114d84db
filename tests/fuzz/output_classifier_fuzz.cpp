// The classifier of the core's output, fed chunk by chunk as the host drains the pipe.
//
// Input: the output, cut into chunks wherever a byte 0xFF stands (the byte itself is dropped;
// the core writes UTF-8, which never holds it); after 64 cuts the rest is one chunk, which keeps
// every run short. Each input runs twice: with a controller port (9090) and without one (0).
//
// Properties, after every chunk: the tail is the newest 16,384 bytes of everything appended;
// the summary is "" or one of the six fixed texts; the code is "" or controller_port_in_use,
// never set without a port, and the port text never stands without it; the port test holds
// exactly when one line holds all three of its parts, and then wins; once set, a code stays and
// a summary never goes back to ""; output holding "FATAL" always has a summary. Clearing the
// tail keeps the summary and code, and a reset clears everything.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/output_classifier.h"
#include "fuzz/fuzz_support.h"
#include "platform/core_process.h"

namespace {

using kuvo::bridge::OutputClassifier;
using kuvo::fuzz::require;

constexpr std::string_view kPortInUse = "本次内核控制端口已被占用。";
constexpr std::array<std::string_view, 6> kSummaries = {
    kPortInUse,
    "内核拒绝运行配置，请保留此提示；不是节点连通性检测失败。",
    "内核无法加载随程序附带的路由规则，请完整解压新版客户端。",
    "内核无法创建 TUN，请确认管理员权限并关闭其他代理客户端。",
    "本机端口或网络接口已被占用，请关闭其他代理客户端后重试。",
    "内核启动发生错误，请保留此提示及退出码。",
};
constexpr std::string_view kPortCode = "controller_port_in_use";
constexpr char kCut = '\xFF';
constexpr int kMaxCuts = 64;

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The port test, line by line: one line holds the controller's words, a bind failure's wording
// and this port's listen address.
bool portLineIn(std::string_view output, int port) {
  if (port == 0) return false;
  const std::string address = "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind:";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = output.find('\n', start);
    const std::string_view line = output.substr(start, end - start);
    if (holds(line, "external controller listen error") && holds(line, address) &&
        (holds(line, "address already in use") || holds(line, "Only one usage") ||
         holds(line, "每个套接字地址"))) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

void run(std::string_view input, int port) {
  OutputClassifier classifier(kuvo::platform::tunRefusalWordings());
  classifier.reset(port);
  std::string everything;
  bool codeSet = false;
  bool summarySet = false;
  std::size_t start = 0;
  for (int cuts = 0;; ++cuts) {
    const std::size_t cut = cuts < kMaxCuts ? input.find(kCut, start) : std::string_view::npos;
    const std::string_view chunk = input.substr(start, cut - start);
    classifier.append(chunk);
    everything.append(chunk);

    const std::string_view tail = classifier.tail();
    const std::size_t kept = std::min(everything.size(), OutputClassifier::kTailBytes);
    require(tail == std::string_view(everything).substr(everything.size() - kept),
            "the tail is the newest output");
    const std::string& summary = classifier.errorSummary();
    const std::string& code = classifier.errorCode();
    require(summary.empty() || std::ranges::find(kSummaries, summary) != kSummaries.end(),
            "the summary is one of the fixed texts");
    require(code.empty() || code == kPortCode, "the code is the port code or nothing");
    require(port != 0 || code.empty(), "without a port there is no port code");
    require(summary != kPortInUse || code == kPortCode, "the port text comes with the port code");
    const bool portLine = portLineIn(tail, port);
    require(OutputClassifier::controllerPortBusy(tail, port) == portLine,
            "the port test holds exactly for one line with all its parts");
    require(!portLine || (summary == kPortInUse && code == kPortCode),
            "the port test wins over every other rule");
    require(!codeSet || code == kPortCode, "a code stays until the next start");
    require(!summarySet || !summary.empty(), "a summary stays until the next start");
    require(!holds(tail, "FATAL") || !summary.empty(), "output with FATAL has a summary");
    codeSet = !code.empty();
    summarySet = !summary.empty();
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }

  const std::string summary = classifier.errorSummary();
  const std::string code = classifier.errorCode();
  classifier.clearTail();
  require(classifier.tail().empty() && classifier.errorSummary() == summary &&
              classifier.errorCode() == code,
          "clearing the tail keeps what was derived from it");
  classifier.reset(port);
  require(classifier.tail().empty() && classifier.errorSummary().empty() &&
              classifier.errorCode().empty(),
          "a reset forgets everything");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kuvo::fuzz::textOf(data, size);
  run(input, 9090);
  run(input, 0);
  return 0;
}
