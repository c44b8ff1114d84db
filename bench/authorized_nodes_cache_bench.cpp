/*
 * Measures what storing and looking up a 2,000-node list costs in AuthorizedNodesCache, next to a
 * plain deep copy of the same outbound objects. Nodes, session and trusted time are made before
 * each timed loop, so the loops hold only the copy, the store or the lookup. The node list and the
 * session carry the same user id and expiry, and the lookup asks for the "ent-1" that the list was
 * made with.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/authorized_nodes_cache.h"
#include "data/json.h"
#include "data/models.h"
#include "data/trusted_time.h"
#include "data/utc_time.h"

namespace kuvo {
namespace {

constexpr std::int64_t kNodeCount = 2'000;
// The two readings are 400 ms apart and go into TrustedTime::fromResponse with the server time.
// The store happens at the second one, 10,400, and the lookup 1 ms later, at 10,401.
constexpr std::int64_t kBeforeMillis = 10'000;
constexpr std::int64_t kAnchorMillis = 10'400;
// 2026-01-01T12:00:00Z, and a week later.
constexpr UtcTime kServerTime = UtcTime::fromMicros(1'767'268'800'000'000);
constexpr UtcTime kExpiry = UtcTime::fromMicros(1'767'873'600'000'000);

// A typical subscription line: VLESS over TLS with a uTLS fingerprint and a WebSocket transport.
[[nodiscard]] Json vlessOutbound(std::int64_t index) {
  const std::string tag = "节点 " + std::to_string(index) + " | VLESS";
  // Adding the index to 100,000,000,000 keeps the last UUID group at twelve digits without
  // padding: index 7 gives 100000000007 and index 1,999 gives 100000001999.
  return Json{
      {"type", "vless"},
      {"tag", tag},
      {"server", "node" + std::to_string(index) + ".example.net"},
      {"server_port", 443},
      {"uuid", "00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + index)},
      {"flow", "xtls-rprx-vision"},
      {"packet_encoding", "xudp"},
      {"tls",
       {{"enabled", true},
        {"server_name", "cdn.example.com"},
        {"alpn", {"h2", "http/1.1"}},
        {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}},
      {"transport",
       {{"type", "ws"},
        {"path", "/ray?ed=2048"},
        {"headers", {{"Host", "cdn.example.com"}}},
        {"max_early_data", 2048},
        {"early_data_header_name", "Sec-WebSocket-Protocol"}}},
      {"multiplex", {{"enabled", false}}},
  };
}

[[nodiscard]] AuthorizedNodes downloadedNodes() {
  std::vector<ProxyNode> nodes;
  nodes.reserve(kNodeCount);
  for (std::int64_t i = 0; i < kNodeCount; ++i) {
    Json outbound = vlessOutbound(i);
    // Copied into a string of its own, because the next line hands the whole object over to the
    // node.
    std::string tag = outbound["tag"].get<std::string>();
    nodes.emplace_back(std::move(tag), "vless", std::move(outbound));
  }
  return AuthorizedNodes("user-1", "ent-1", kExpiry, kServerTime, std::move(nodes));
}

[[nodiscard]] AccountSession benchSession() {
  return AccountSession("fake-session-token", "user-1", "bench@example.com", kExpiry);
}

// Baseline: a plain deep copy of the same 2,000 outbound objects, for reading the store
// figure as a ratio.
void BM_CacheBaselineCopyOutbounds(benchmark::State& state) {
  const AuthorizedNodes downloaded = downloadedNodes();
  for (auto _ : state) {
    // Made and destroyed inside the loop, so the figure includes freeing the 2,000 copies as well
    // as making them.
    std::vector<Json> copies;
    copies.reserve(downloaded.nodes().size());
    for (const ProxyNode& node : downloaded.nodes())
      copies.push_back(node.outbound());
    benchmark::DoNotOptimize(copies.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodeCount);
}
BENCHMARK(BM_CacheBaselineCopyOutbounds);

// Replacing the entry of the same session, as every successful download after the first does.
void BM_CacheStore(benchmark::State& state) {
  const AuthorizedNodes downloaded = downloadedNodes();
  const AccountSession session = benchSession();
  const TrustedTime reply = TrustedTime::fromResponse(kBeforeMillis, kAnchorMillis, kServerTime);
  AuthorizedNodesCache cache;
  for (auto _ : state) {
    // The cache outlives the loop and starts empty, so only the first iteration has nothing to
    // replace.
    cache.store(kAnchorMillis, downloaded, session, std::nullopt, reply);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodeCount);
}
BENCHMARK(BM_CacheStore);

void BM_CacheLookup(benchmark::State& state) {
  const AccountSession session = benchSession();
  const TrustedTime reply = TrustedTime::fromResponse(kBeforeMillis, kAnchorMillis, kServerTime);
  AuthorizedNodesCache cache;
  cache.store(kAnchorMillis, downloadedNodes(), session, std::nullopt, reply);
  for (auto _ : state) {
    // The returned optional is destroyed in each iteration, so its release is part of the figure.
    std::optional<CachedAuthorizedNodes> entry = cache.lookup("ent-1", kAnchorMillis + 1, session);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_CacheLookup);

}  // namespace
}  // namespace kuvo
