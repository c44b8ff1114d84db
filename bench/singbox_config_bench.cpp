/*
 * Measures building the core's configuration for one node, with and without turning it into text,
 * against copying and dumping the node's outbound alone. All the benchmarks use the same node,
 * made before the loop, and the builds share one port, secret and rules directory, so the figures
 * can be divided by one another.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/singbox_config.h"
#include "data/json.h"
#include "data/models.h"

namespace kuvo {
namespace {

constexpr std::int64_t kPort = 49152;
constexpr std::string_view kRulesDirectory = "C:\\Program Files\\kuvo\\runtime\\rules";

// A typical subscription line: VLESS over REALITY with a uTLS fingerprint and a gRPC transport.
[[nodiscard]] ProxyNode realisticNode() {
  Json outbound = Json::parse(R"json({
    "type": "vless",
    "tag": "香港 01 | Reality",
    "server": "hk1.example.net",
    "server_port": 443,
    "uuid": "00000000-0000-4000-8000-000000000001",
    "flow": "",
    "packet_encoding": "xudp",
    "tls": {
      "enabled": true,
      "server_name": "www.example.com",
      "alpn": ["h2"],
      "utls": {"enabled": true, "fingerprint": "chrome"},
      "reality": {"enabled": true, "public_key": "fake-reality-public-key-0123456789abcdef",
                  "short_id": "0123abcd"}
    },
    "transport": {"type": "grpc", "service_name": "fake-grpc-service", "idle_timeout": "15s",
                  "ping_timeout": "15s"},
    "multiplex": {"enabled": false}
  })json");
  // The name and type repeat the "tag" and "type" of the JSON above; change them together.
  return ProxyNode("香港 01 | Reality", "vless", std::move(outbound));
}

// A std::string made once at start-up, so the timed loops need no conversion from a view.
const std::string kSecret = "fake-controller-secret-0123456789";

// Baselines: the unavoidable work on the node's own outbound, for reading the figures below as
// ratios.
void BM_ConfigBaselineOutboundCopy(benchmark::State& state) {
  const ProxyNode node = realisticNode();
  for (auto _ : state) {
    // The copy is freed in each iteration, so the figure covers its release too.
    Json copy = node.outbound();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ConfigBaselineOutboundCopy);

void BM_ConfigBaselineOutboundDump(benchmark::State& state) {
  const ProxyNode node = realisticNode();
  for (auto _ : state) {
    std::string text = node.outbound().dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ConfigBaselineOutboundDump);

void BM_ConfigBuild(benchmark::State& state) {
  const ProxyNode node = realisticNode();
  for (auto _ : state) {
    Json config = SingboxConfig::build(kPort, kSecret, node, kRulesDirectory);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ConfigBuild);

// What one start attempt really costs: the caller always sends the compact text.
void BM_ConfigBuildAndDump(benchmark::State& state) {
  const ProxyNode node = realisticNode();
  for (auto _ : state) {
    // The built Json is a temporary, so its destruction is timed with the build and the dump. The
    // difference from BM_ConfigBuild is roughly the cost of the text.
    std::string text = SingboxConfig::build(kPort, kSecret, node, kRulesDirectory).dump();
    benchmark::DoNotOptimize(text);
  }
  // Built once more after the loop, so that taking the text's length adds nothing to the measured
  // time.
  state.counters["bytes"] = static_cast<double>(
      SingboxConfig::build(kPort, kSecret, node, kRulesDirectory).dump().size());
}
BENCHMARK(BM_ConfigBuildAndDump);

}  // namespace
}  // namespace kuvo
