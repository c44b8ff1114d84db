/*
 * Measures how fast a large generated subscription is turned into nodes, split so that the cost of
 * JSON parsing can be told apart from the cost of the node rules. One text is built on first use
 * from numbered outbounds of six protocols, then shared by all three benchmarks, so their figures
 * refer to the same bytes. Each benchmark prepares its input before its timing loop and reports
 * throughput after it. One loop only parses, one decodes and reads, and one reads a tree that was
 * decoded beforehand.
 */
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "data/json.h"
#include "data/models.h"
#include "data/reply_readers.h"
#include "data/subscription.h"
#include "data/utc_time.h"

namespace kuvo {
namespace {

// Just under the download limit of 4,194,304 bytes, the largest body that can reach the reader.
constexpr std::size_t kTargetBytes = 4'000'000;

// Pads with zeros to at least four digits and never cuts: 7 becomes "0007", 12345 stays "12345".
// The subtraction is guarded by the size test because it is unsigned and would wrap for longer
// texts.
[[nodiscard]] std::string number(std::size_t i) {
  std::string text = std::to_string(i);
  return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

// Returns a fresh object on each call, so a caller can add keys to its copy, as the vless case of
// outbound() does.
[[nodiscard]] Json tls(const std::string& serverName) {
  return {{"enabled", true},
          {"server_name", serverName},
          {"insecure", false},
          {"alpn", {"h2", "http/1.1"}},
          {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}};
}

// The protocols and transports a large provider mixes, with fake credentials.
[[nodiscard]] Json outbound(std::size_t i) {
  static const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "台湾", "德国"};
  const std::string n = number(i);
  const std::string server = "node" + n + ".edge.example.net";
  // The fixed part ends in eight digits of the last group, so a four-digit number completes the
  // usual twelve. That holds for i below 10000.
  const std::string uuid = "00000000-0000-4000-8000-00000000" + n;
  // The list has six regions and the switch has six cases, so both cycle together and a protocol
  // keeps its region: i = 7 gives 7 % 6 = 1, a trojan node in 日本. The number in the tag keeps tags
  // distinct.
  const std::string region = kRegions[i % std::size(kRegions)];
  switch (i % 6) {
    case 0: {
      Json reality = tls("www.example.com");
      // Adds to the object from tls(), so its ALPN and uTLS entries stay beside the new key.
      reality["reality"] = {{"enabled", true},
                            {"public_key", "fake-reality-public-key-" + n + "-abcdefghijklmnop"},
                            {"short_id", "0123abcd"}};
      return {{"type", "vless"},
              {"tag", region + " " + n + " | Reality"},
              {"server", server},
              {"server_port", 443},
              {"uuid", uuid},
              {"flow", "xtls-rprx-vision"},
              {"packet_encoding", "xudp"},
              {"tls", reality},
              {"multiplex", {{"enabled", false}}}};
    }
    case 1:
      return {{"type", "trojan"},
              {"tag", region + " " + n + " | Trojan"},
              {"server", server},
              {"server_port", 443},
              {"password", "fake-trojan-password-" + n},
              {"tls", tls(server)},
              {"transport",
               {{"type", "ws"},
                {"path", "/fake-ws-path-" + n},
                {"headers", {{"Host", server}}},
                {"max_early_data", 2048},
                {"early_data_header_name", "Sec-WebSocket-Protocol"}}},
              {"detour", ""}};
    case 2:
      // The TLS object is written inline here and for tuic because both offer h3, while tls()
      // offers h2 and http/1.1 and adds a uTLS block.
      return {{"type", "hysteria2"},
              {"tag", region + " " + n + " | Hy2"},
              {"server", server},
              {"server_port", 8443},
              {"server_ports", {"20000:30000"}},
              {"hop_interval", "30s"},
              {"up_mbps", 100},
              {"down_mbps", 500},
              {"obfs", {{"type", "salamander"}, {"password", "fake-obfs-" + n}}},
              {"password", "fake-hysteria-password-" + n},
              {"tls", {{"enabled", true}, {"server_name", server}, {"alpn", {"h3"}}}}};
    case 3:
      return {{"type", "shadowsocks"},
              {"tag", region + " " + n + " | SS"},
              {"server", server},
              {"server_port", 8388},
              {"method", "2022-blake3-aes-128-gcm"},
              {"password", "ZmFrZS1zaGFkb3dzb2Nrcy1rZXk=:" + n},
              {"udp_over_tcp", false},
              {"multiplex",
               {{"enabled", true},
                {"protocol", "h2mux"},
                {"max_connections", 4},
                {"min_streams", 4},
                {"padding", false}}},
              {"domain_resolver", nullptr}};
    case 4:
      return {{"type", "vmess"},
              {"tag", region + " " + n + " | VMess"},
              {"server", server},
              {"server_port", 443},
              {"uuid", uuid},
              {"security", "auto"},
              {"alter_id", 0},
              {"global_padding", false},
              {"authenticated_length", true},
              {"tls", tls(server)},
              {"transport",
               {{"type", "grpc"},
                {"service_name", "fake-grpc-" + n},
                {"idle_timeout", "15s"},
                {"ping_timeout", "15s"},
                {"permit_without_stream", false}}}};
    // Only remainder 5 gets here; as the default, it also makes every path return a value.
    default:
      return {{"type", "tuic"},
              {"tag", region + " " + n + " | TUIC"},
              {"server", server},
              {"server_port", 443},
              {"uuid", uuid},
              {"password", "fake-tuic-password-" + n},
              {"congestion_control", "bbr"},
              {"udp_relay_mode", "native"},
              {"zero_rtt_handshake", false},
              {"heartbeat", "10s"},
              {"tls", {{"enabled", true}, {"server_name", server}, {"alpn", {"h3"}}}}};
  }
}

// A full provider profile: the nodes plus the groups, DNS and direct entries that are skipped.
[[nodiscard]] std::string makeSubscription() {
  // Nodes are collected apart from the final list because the two groups come first there and need
  // the complete tag list.
  Json nodes = Json::array();
  Json tags = Json::array();
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < kTargetBytes; ++i) {
    Json node = outbound(i);
    // Estimates the node's share of the final text: its own dump, its tag once in each of the two
    // groups, and 8 bytes that cover the quotes and commas. Sizes are UTF-8 bytes, so "香港 0000 |
    // Reality" counts 21 and adds 2 * 21 + 8 = 50 to the dump. The loop stops after the node that
    // reaches the target, so the text passes it slightly.
    bytes += node.dump().size() + 2 * node["tag"].get_ref<const std::string&>().size() + 8;
    // The tag must be copied before the next line moves the node away.
    tags.push_back(node["tag"]);
    nodes.push_back(std::move(node));
  }
  Json outbounds = Json::array();
  outbounds.push_back({{"type", "selector"}, {"tag", "节点选择"}, {"outbounds", tags}});
  outbounds.push_back({{"type", "urltest"},
                       {"tag", "自动选择"},
                       {"outbounds", tags},
                       {"url", "https://www.gstatic.com/generate_204"},
                       {"interval", "3m"}});
  for (Json& node : nodes)
    outbounds.push_back(std::move(node));
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  outbounds.push_back({{"type", "dns"}, {"tag", "dns-out"}});
  outbounds.push_back({{"type", "block"}, {"tag", "block"}});
  const Json subscription = {
      {"log", {{"level", "warn"}, {"timestamp", true}}},
      {"dns", {{"servers", {{{"tag", "remote"}, {"address", "tls://1.1.1.1"}}}}}},
      {"outbounds", outbounds},
      {"route", {{"final", "节点选择"}, {"auto_detect_interface", true}}}};
  return subscription.dump();
}

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. Call it before the timing loop, or the first iteration would include the generation.
const std::string& subscriptionText() {
  static const std::string text = makeSubscription();
  return text;
}

// Uses fixed times, the first 31 days after the second, instead of the clock, so each run reads
// with the same grant.
[[nodiscard]] AuthorizationGrant grant() {
  return AuthorizationGrant("user-1", "entitlement-1", UtcTime::fromMicros(1'769'947'200'000'000),
                            UtcTime::fromMicros(1'767'268'800'000'000),
                            "https://sub.kuvo.run/sub/fake-token/sing-box");
}

// Call after the timing loop, when iterations() holds the full count. The "bytes" counter is the
// size of one text, not a total.
void report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// Baseline: the bare parse of the same bytes; the reader's cost is read against it.
void BM_SubscriptionBaselineParse(benchmark::State& state) {
  const std::string& text = subscriptionText();
  for (auto _ : state) {
    // The tree is also destroyed within the iteration, so freeing it is part of the measured time.
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  report(state, text);
}
BENCHMARK(BM_SubscriptionBaselineParse)->Unit(benchmark::kMillisecond);

// What the node download does with a body: strict decode, then the node rules.
void BM_SubscriptionDecodeAndRead(benchmark::State& state) {
  const std::string& text = subscriptionText();
  const AuthorizationGrant authorization = grant();
  std::size_t kept = 0;
  for (auto _ : state) {
    // Decodes anew in each iteration, so building the tree is timed together with the node rules.
    const AuthorizedNodes nodes = readSubscriptionNodes(reply::decode(text), authorization);
    kept = nodes.nodes().size();
    benchmark::DoNotOptimize(kept);
  }
  report(state, text);
  // Holds the count of the last iteration, which stands for the others because the input does not
  // change.
  state.counters["nodes"] = static_cast<double>(kept);
}
BENCHMARK(BM_SubscriptionDecodeAndRead)->Unit(benchmark::kMillisecond);

// The node rules alone, on an already decoded body.
void BM_SubscriptionReadOnly(benchmark::State& state) {
  const std::string& text = subscriptionText();
  // Decoded once outside the loop, which keeps parsing out of the timing. Being const, the tree
  // cannot be moved from, so it serves every iteration.
  const Json decoded = reply::decode(text);
  const AuthorizationGrant authorization = grant();
  for (auto _ : state) {
    const AuthorizedNodes nodes = readSubscriptionNodes(decoded, authorization);
    benchmark::DoNotOptimize(nodes.nodes().data());
  }
  // The loop does not touch the text; its size is used so that the throughput compares directly
  // with the other two benchmarks.
  report(state, text);
}
BENCHMARK(BM_SubscriptionReadOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kuvo
