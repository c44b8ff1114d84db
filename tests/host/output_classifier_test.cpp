/*
 * Feeds the core's output to an OutputClassifier in chunks and checks the summary and code it
 * arrives at. Most cases are rows of one table, each run on a fresh classifier that is reset with
 * a port, fed chunk by chunk and read once at the end. The remaining tests cover what a single
 * reading cannot show: the bounded tail of recent output, a summary that outlives the text it came
 * from, and what clearing the tail and resetting each forget. A reset comes before the first
 * chunk, because it sets the port that the controller rule looks for.
 */
#include "bridge/output_classifier.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kuvo::bridge {
namespace {

// The expected summaries are compared byte for byte with the classifier's, so a change of wording
// there has to be made here as well.
constexpr std::string_view kPortInUse = "本次内核控制端口已被占用。";
constexpr std::string_view kConfigRejected =
    "内核拒绝运行配置，请保留此提示；不是节点连通性检测失败。";
constexpr std::string_view kRulesMissing =
    "内核无法加载随程序附带的路由规则，请完整解压新版客户端。";
constexpr std::string_view kTunRefused = "内核无法创建 TUN，请确认管理员权限并关闭其他代理客户端。";
constexpr std::string_view kAddressTaken =
    "本机端口或网络接口已被占用，请关闭其他代理客户端后重试。";
constexpr std::string_view kFatal = "内核启动发生错误，请保留此提示及退出码。";

constexpr std::array<std::string_view, 3> kWindowsTunRefusals = {
    "access is denied", "Access is denied", "permission denied"};
// Differs from the Windows list only in "operation not permitted". Two rows feed the same line
// with that wording and expect a TUN refusal with this list and no summary with the other.
constexpr std::array<std::string_view, 4> kLinuxTunRefusals = {
    "access is denied", "Access is denied", "permission denied", "operation not permitted"};

// Fits several rules at once: it names the controller and port 9090, says that an address is in
// use, and starts with FATAL. With port 9090 it must give the controller summary; with port 0 or
// 9091 it falls to the address rule, still ahead of the FATAL one.
constexpr std::string_view kBind9090 =
    "FATAL[0000] start service: finish-start clash server: external controller listen error: "
    "listen tcp 127.0.0.1:9090: bind: address already in use\n";

// A row may stop after the last field that differs from its default, so a Linux row has to spell
// out the code and port before its flag. An empty expectedSummary means that no rule may match.
struct Case {
  const char* name;
  std::vector<std::string_view> chunks;
  std::string_view expectedSummary;
  std::string_view expectedCode = "";
  int port = 9090;
  bool linux = false;
};

// Rows come in near pairs that differ in one point, so a failing row shows which condition broke.
// For example, "bind: addr" and "ess already in use" arrive as two chunks but form one line and
// match the controller rule, while the same three parts spread over three lines reach only the
// address rule. Where two rules match, the rows fix which one wins, whichever text arrived first.
const Case kCases[] = {
    {"controller port taken", {kBind9090}, kPortInUse, "controller_port_in_use"},
    {"another port taken falls to the address rule",
     {"external controller listen error: listen tcp 127.0.0.1:9091: bind: address already in "
      "use\n"},
     kAddressTaken},
    {"port test off without a port", {kBind9090}, kAddressTaken, "", 0},
    {"Windows wording of the bind failure",
     {"external controller listen error: listen tcp 127.0.0.1:9090: bind: Only one usage of each "
      "socket address is normally permitted."},
     kPortInUse,
     "controller_port_in_use"},
    {"Chinese system wording of the bind failure",
     {"external controller listen error: listen tcp 127.0.0.1:9090: bind: 通常每个套接字地址"
      "只允许使用一次。\r\n"},
     kPortInUse,
     "controller_port_in_use"},
    {"the three parts on three lines",
     {"external controller listen error\nlisten tcp 127.0.0.1:9090: bind:\naddress already in "
      "use\n"},
     kAddressTaken},
    {"one line arriving in two chunks",
     {"external controller listen error: listen tcp 127.0.0.1:9090: bind: addr",
      "ess already in use\n"},
     kPortInUse,
     "controller_port_in_use"},
    {"bind failure without the controller words",
     {"listen tcp 127.0.0.1:9090: bind: address already in use\n"},
     kAddressTaken},
    {"unknown field",
     {"FATAL[0000] decode config at active.json: log.levle: json: unknown field \"levle\"\n"},
     kConfigRejected},
    {"decode config", {"decode config at active.json\n"}, kConfigRejected},
    {"unmarshal", {"cannot unmarshal string\n"}, kConfigRejected},
    {"rule-set file missing",
     {"FATAL[0000] create service: initialize router: parse rule-set[0]: open "
      "/x/geoip-cn.srs: no such file or directory\n"},
     kRulesMissing},
    {"rule-set failed", {"rule-set geosite-cn: failed to read\n"}, kRulesMissing},
    {"rule-set mentioned without a failure", {"loaded rule-set geosite-cn\n"}, ""},
    {"TUN refused", {"start inbound/tun[kuvo-tun]: permission denied\n"}, kTunRefused},
    {"TUN refused, Windows wording", {"configure tun interface: Access is denied.\n"}, kTunRefused},
    {"adapter named only in upper case", {"TUN: Access is denied\n"}, ""},
    {"Linux refusal wording on Linux",
     {"open tun interface: operation not permitted\n"},
     kTunRefused,
     "",
     9090,
     true},
    {"Linux refusal wording elsewhere", {"open tun interface: operation not permitted\n"}, ""},
    {"address in use", {"listen udp :53: bind: address already in use\n"}, kAddressTaken},
    {"Windows address in use", {"bind: Only one usage of each socket address\n"}, kAddressTaken},
    {"FATAL alone", {"FATAL[0001] something else\n"}, kFatal},
    {"FATAL first, rule-set failure later",
     {"FATAL[0000] start\n", "parse rule-set[1]: open x: no such file or directory\n"},
     kRulesMissing},
    {"rule-set failure first, FATAL later",
     {"parse rule-set[1]: open x: no such file or directory\n", "FATAL[0000] start\n"},
     kRulesMissing},
    {"the earlier rule wins over a later chunk's",
     {"listen udp :53: bind: address already in use\n", "json: unknown field \"x\"\n"},
     kConfigRejected},
    {"the controller port wins over everything",
     {"json: unknown field \"x\"\n", kBind9090},
     kPortInUse,
     "controller_port_in_use"},
    {"plain log lines", {"INFO[0000] sing-box started (0.01s)\n"}, ""},

    // The core's own lines: a rule's words count only within one line, and "tun" only as a word.
    {"the core's missing rule-set line",
     {"INFO[0000] inbound/tun[kuvo-tun]: started at kuvo-zeph\n",
      "FATAL[0000] start service: initialize rule-set[geoip-cn]: open "
      "/opt/kuvo/runtime/rules/geoip-cn.srs: no such file or directory\n"},
     kRulesMissing},
    {"the core's failed rule-set line",
     {"ERROR[0003] rule-set[geosite-cn]: failed to read: unexpected EOF\n"},
     kRulesMissing},
    {"rule-set loaded, an unrelated failure on a later line",
     {"INFO[0000] router: loaded rule-set geosite-cn\n"
      "ERROR[0031] outbound/vless[proxy]: connection to example.com:443 failed: i/o timeout\n"},
     ""},
    {"rule-set loaded, an unrelated missing file on a later line",
     {"INFO[0000] router: loaded rule-set geoip-cn\n",
      "ERROR[0002] open /home/user/.cache/kuvo/cache.db: no such file or directory\n"},
     ""},
    {"unrelated failure first, rule-set loaded later",
     {"ERROR[0031] outbound/vless[proxy]: connection to example.com:443 failed: EOF\n",
      "INFO[0032] router: loaded rule-set geosite-cn\n"},
     ""},
    {"rule-set words on two lines behind a FATAL line",
     {"INFO[0000] router: loaded rule-set geosite-cn\n"
      "FATAL[0000] start service: start outbound/vless[proxy]: failed to parse uuid\n"},
     kFatal},
    {"the core's TUN refusal on Linux",
     {"INFO[0000] router: loaded rule-set geosite-cn\n",
      "FATAL[0000] start service: start inbound/tun[kuvo-tun]: configure tun interface: "
      "operation not permitted\n"},
     kTunRefused,
     "",
     9090,
     true},
    {"the core's TUN refusal on Windows, in two chunks",
     {"ERROR[0000] start inbound/tun[kuvo-tun]: configure tun interface: Acc",
      "ess is denied.\r\n"},
     kTunRefused},
    {"the TUN device refused", {"FATAL[0000] open /dev/net/tun: permission denied\n"}, kTunRefused},
    {"a numbered TUN interface refused",
     {"ERROR[0000] configure tun0: permission denied\n"},
     kTunRefused},
    {"TUN started, an unrelated refusal on a later line",
     {"INFO[0000] inbound/tun[kuvo-tun]: started at kuvo-zeph\n"
      "ERROR[0042] outbound/direct[direct]: open connection to 198.51.100.4:443: dial tcp "
      "198.51.100.4:443: connect: permission denied\n"},
     ""},
    {"TUN started, an unrelated refusal in a later chunk",
     {"INFO[0000] inbound/tun[kuvo-tun]: started at kuvo-zeph\n",
      "ERROR[0042] outbound/direct[direct]: open connection to 198.51.100.4:443: dial tcp "
      "198.51.100.4:443: connect: permission denied\n"},
     ""},
    {"tun inside another word",
     {"ERROR[0042] outbound/direct[direct]: open connection to opportunity.example.com:443: dial "
      "tcp 198.51.100.4:443: connect: permission denied\n"},
     ""},
    {"a tunnel is not the adapter",
     {"ERROR[0007] outbound/ssh[jump]: open tunnel: permission denied\n"},
     ""},
    {"TUN started, a refusal on a later FATAL line",
     {"INFO[0000] inbound/tun[kuvo-tun]: started at kuvo-zeph\n",
      "FATAL[0000] start service: start cache-file: open cache.db: permission denied\n"},
     kFatal},
};

TEST(OutputClassifierTest, ClassifiesByTheFirstMatchingRule) {
  for (const Case& item : kCases) {
    SCOPED_TRACE(item.name);
    // The two arrays have different lengths and so different types; both are turned into spans to
    // give the conditional one common type.
    OutputClassifier classifier(item.linux
                                    ? std::span<const std::string_view>(kLinuxTunRefusals)
                                    : std::span<const std::string_view>(kWindowsTunRefusals));
    classifier.reset(item.port);
    for (const auto chunk : item.chunks)
      classifier.append(chunk);
    // Read only after the last chunk, so a row says nothing about the summary in between: "FATAL
    // first, rule-set failure later" may pass through the FATAL summary on its way.
    EXPECT_EQ(classifier.errorSummary(), item.expectedSummary);
    EXPECT_EQ(classifier.errorCode(), item.expectedCode);
  }
}

// Two chunks of 10,000 bytes exceed the tail together. The closing "c" marks the newest byte, so
// losing bytes at the wrong end would show.
TEST(OutputClassifierTest, KeepsOnlyTheNewestBytes) {
  OutputClassifier classifier(kWindowsTunRefusals);
  classifier.reset(9090);
  const std::string first(10'000, 'a');
  const std::string second = std::string(9'999, 'b') + "c";
  classifier.append(first);
  classifier.append(second);

  ASSERT_EQ(classifier.tail().size(), OutputClassifier::kTailBytes);
  EXPECT_EQ(classifier.tail().substr(OutputClassifier::kTailBytes - second.size()), second);
  // An "a" at the front shows that the tail is cut by bytes, not by whole chunks: part of the
  // first chunk is still there.
  EXPECT_EQ(classifier.tail().front(), 'a');
}

TEST(OutputClassifierTest, ClassifiesOnlyTheTailButKeepsAnEarlierSummary) {
  OutputClassifier classifier(kWindowsTunRefusals);
  classifier.reset(9090);
  // The first line sets the configuration summary. The second names a rule-set without any failure
  // wording, which arrives only after this text has been pushed out.
  classifier.append("json: unknown field \"x\"\nparse rule-set[0]: open x\n");
  // Exactly one tail's length of filler, enough to push out everything before it.
  classifier.append(std::string(OutputClassifier::kTailBytes, '.'));
  EXPECT_EQ(classifier.tail().find("unknown field"), std::string::npos);
  // The words behind this summary are gone from the tail, so it must have been remembered rather
  // than worked out again.
  EXPECT_EQ(classifier.errorSummary(), kConfigRejected);

  // "rule-set" has scrolled out, so its failure no longer matches; nothing else replaces the
  // earlier summary.
  classifier.append(": no such file or directory\n");
  EXPECT_EQ(classifier.errorSummary(), kConfigRejected);

  // A controller line cut by the start of the tail is no longer one whole line.
  const std::size_t cut = kBind9090.find("controller listen error");
  // Without this reset the configuration summary from above would carry over into the next check.
  classifier.reset(9090);
  classifier.append(kBind9090.substr(0, cut));
  // The three pieces add up to kTailBytes + cut + 1, which is 64 bytes too many. The first piece's
  // 63 bytes and one dot drop out, and the tail keeps the remaining dots and the whole last piece.
  classifier.append(std::string(OutputClassifier::kTailBytes - kBind9090.size() + cut + 1, '.'));
  classifier.append(kBind9090.substr(cut));
  // Only the code is checked, because the address wording is still in the tail and may give a
  // summary of its own.
  EXPECT_EQ(classifier.errorCode(), "");
}

TEST(OutputClassifierTest, ResetForgetsTheLastRun) {
  OutputClassifier classifier(kWindowsTunRefusals);
  classifier.reset(9090);
  classifier.append(kBind9090);
  ASSERT_EQ(classifier.errorCode(), "controller_port_in_use");

  // Drops the text but not the verdict, so the reason for a failure can still be read afterwards.
  classifier.clearTail();
  EXPECT_EQ(classifier.tail(), "");
  EXPECT_EQ(classifier.errorCode(), "controller_port_in_use");

  // Clears summary and code and also changes the port. The same line, which names 9090, therefore
  // no longer counts as the controller's and falls to the address rule.
  classifier.reset(9091);
  EXPECT_EQ(classifier.errorSummary(), "");
  EXPECT_EQ(classifier.errorCode(), "");
  classifier.append(kBind9090);
  EXPECT_EQ(classifier.errorCode(), "");
  EXPECT_EQ(classifier.errorSummary(), kAddressTaken);
}

}  // namespace
}  // namespace kuvo::bridge
