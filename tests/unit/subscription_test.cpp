/*
 * Checks how a subscription address is normalised and how a subscription body becomes a list of
 * usable nodes. Address tests give singboxSubscription an address and the configured authority and
 * expect either the rewritten address or a failure. Body tests give JSON and a grant to
 * readSubscriptionNodes, which skips some outbounds, fails the whole list on others, and returns
 * the kept nodes together with the grant's data. containsLocalOption is also tested alone, since
 * its rule depends on member names at any depth. Expected failures go through one helper that
 * compares code and message exactly.
 */
#include "data/subscription.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data/api_failure.h"
#include "data/json.h"
#include "data/models.h"
#include "data/reply_readers.h"
#include "data/utc_time.h"

namespace kuvo {
namespace {

constexpr std::string_view kHost = "sub.kuvo.run";
constexpr std::string_view kToken = "Fake_Token-0123";

constexpr std::string_view kUrlInvalid = "授权订阅地址不符合当前接口约定。";
constexpr std::string_view kNoOutbounds = "订阅没有返回 sing-box 节点，请保留此提示。";
constexpr std::string_view kUnsupported =
    "订阅含当前版本不支持的独立节点类型，请联系支持提供兼容订阅。";
constexpr std::string_view kLocalOption = "订阅节点引用了本机文件或程序，当前客户端不支持该配置。";
constexpr std::string_view kDependency =
    "订阅节点依赖其他线路、DNS "
    "或网络命名空间，当前仅支持无外部引用的独立节点。请联系支持提供兼容订阅。";
constexpr std::string_view kDuplicate = "订阅中存在重名节点，请刷新线路。";
constexpr std::string_view kEmpty = "当前账户订阅没有可用节点，请刷新线路。";
constexpr std::string_view kResponseInvalid = "服务返回的数据不符合接口约定，请保留此提示。";

// Runs the action and requires an ApiFailure with exactly this code and message. Finishing
// normally is reported as an error, and another exception type passes through to GoogleTest, which
// fails the test.
void expectFailure(const std::function<void()>& action, std::string_view code,
                   std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected " << code;
  } catch (const ApiFailure& failure) {
    EXPECT_EQ(failure.code(), code);
    EXPECT_EQ(failure.message(), message);
    // These failures arise while checking data that is already at hand, so no HTTP status and no
    // operation may be attached.
    EXPECT_FALSE(failure.statusCode());
    EXPECT_FALSE(failure.operation());
  }
}

// Puts the sample token between a prefix and a suffix, so that the tables show just the part of
// the address that varies.
[[nodiscard]] std::string address(std::string_view prefix, std::string_view suffix = "") {
  return std::string(prefix).append(kToken).append(suffix);
}

// Shared by the accepted and the refused table. Refused rows leave rewritten empty, and it is not
// read there.
struct AddressCase {
  std::string_view authority;
  std::string address;
  std::string rewritten;
};

TEST(SubscriptionAddressTest, AcceptedFormsAreRewrittenToSingBoxOnTheConfiguredAuthority) {
  const std::string production = address("https://sub.kuvo.run/sub/", "/sing-box");
  const std::string loopback = address("https://127.0.0.1:8443/sub/", "/sing-box");
  // The result is built on the configured authority, not on the spelling received: an explicit
  // :443 disappears when the authority has no port, while a configured :8443 stays. A format
  // already at the end of the path is replaced, so "/clash-meta/" becomes "/sing-box".
  std::vector<AddressCase> cases = {
      {kHost, address("https://sub.kuvo.run/sub/"), production},
      {kHost, address("https://sub.kuvo.run/sub/", "/"), production},
      {kHost, address("https://sub.kuvo.run:443/sub/"), production},
      {kHost, address("https://sub.kuvo.run:443/sub/", "/clash-meta/"), production},
      {kHost, "https://sub.kuvo.run/sub/aZ09_-", "https://sub.kuvo.run/sub/aZ09_-/sing-box"},
      {"127.0.0.1:8443", address("https://127.0.0.1:8443/sub/", "/clash"), loopback},
      {"[::1]", address("https://[::1]:443/sub/"), address("https://[::1]/sub/", "/sing-box")},
      {"[::1]:8443", address("https://[::1]:8443/sub/", "/"),
       address("https://[::1]:8443/sub/", "/sing-box")},
  };
  // Adds each known format with and without a trailing slash: six formats in two forms bring the
  // eight rows above to twenty.
  for (const std::string_view format :
       {"clash-meta", "clash", "sing-box", "v2ray-json", "v2ray", "outline"}) {
    const std::string path = "/" + std::string(format);
    cases.push_back({kHost, address("https://sub.kuvo.run/sub/", path), production});
    cases.push_back({kHost, address("https://sub.kuvo.run/sub/", path + "/"), production});
  }
  for (const AddressCase& entry : cases) {
    SCOPED_TRACE(entry.address);
    EXPECT_EQ(singboxSubscription(entry.address, entry.authority), entry.rewritten);
  }
}

TEST(SubscriptionAddressTest, EveryOtherFormIsRefused) {
  // Most rows differ from an accepted address in one detail. Hosts such as "subxkuvo.run" and
  // "127x0x0x1" would pass if the dots of the authority were treated as pattern wildcards. Scheme,
  // host and path must match in case, and the token may hold only letters, digits, underscore and
  // hyphen, so a dot, tilde, percent escape or non-ASCII letter is refused. The row ending in a
  // newline guards against an end-of-text match that tolerates one.
  const AddressCase cases[] = {
      {kHost, "", ""},
      {kHost, address("https://sub.kuvo.run:8443/sub/"), ""},
      {kHost, address("https://sub.kuvo.run:443:443/sub/"), ""},
      {kHost, address("https://sub.kuvo.run:/sub/"), ""},
      {kHost, address("http://sub.kuvo.run/sub/"), ""},
      {kHost, address("HTTPS://sub.kuvo.run/sub/"), ""},
      {kHost, address("https://SUB.KUVO.RUN/sub/"), ""},
      {kHost, address("https://subxkuvo.run/sub/"), ""},
      {kHost, address("https://sub.kuvo.run.example.net/sub/"), ""},
      {kHost, address("https://user@sub.kuvo.run/sub/"), ""},
      {kHost, address("https://sub.kuvo.run/SUB/"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "?format=clash"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "#top"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "//"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "/clash//"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "/Clash"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "/clash-met"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "/yaml"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "/clash/extra"), ""},
      {kHost, address("https://sub.kuvo.run/sub/", "\n"), ""},
      {kHost, address(" https://sub.kuvo.run/sub/"), ""},
      {kHost, "https://sub.kuvo.run/sub/", ""},
      {kHost, "https://sub.kuvo.run/sub//clash", ""},
      {kHost, "https://sub.kuvo.run/sub/fake.token", ""},
      {kHost, "https://sub.kuvo.run/sub/fake%2Dtoken", ""},
      {kHost, "https://sub.kuvo.run/sub/fake~token", ""},
      {kHost, "https://sub.kuvo.run/sub/f\xC3\xA4ke", ""},
      // A configured port is part of the literal authority; nothing else stands in for it.
      {"127.0.0.1:8443", address("https://127.0.0.1/sub/"), ""},
      {"127.0.0.1:8443", address("https://127.0.0.1:443/sub/"), ""},
      {"127.0.0.1:8443", address("https://127.0.0.1:8443:443/sub/"), ""},
      {"127.0.0.1:8443", address("https://127x0x0x1:8443/sub/"), ""},
  };
  for (const AddressCase& entry : cases) {
    SCOPED_TRACE(entry.address);
    // The discarded result is cast to void because the call is expected to throw and its value is
    // of no interest.
    expectFailure([&] { (void)singboxSubscription(entry.address, entry.authority); },
                  "subscription_url_invalid", kUrlInvalid);
  }
}

TEST(SubscriptionLocalOptionTest, FindsLocalKeysAtAnyDepth) {
  // A member counts when its name ends in "_path" or equals "executable" or "data_directory",
  // whatever its value: null and an empty string count as well. Names that merely contain these
  // words, such as "path_x" or "executable_name", do not, nor do the same words as string values.
  // Lists are searched too, also at the top level. The dotless i is not folded to an ordinary i,
  // so that row stays false.
  const struct {
    const char* json;
    bool expected;
  } cases[] = {
      {R"({"type":"vless","server":"a.example","tls":{"enabled":true}})", false},
      {R"({"tls":{"certificate_path":"/etc/ca.pem"}})", true},
      {R"({"tls":{"reality":{"enabled":true},"ech":{"key_path":""}}})", true},
      {R"({"transport":{"headers":[{"x":1},{"config_path":null}]}})", true},
      {R"({"plugin":{"executable":"obfs"}})", true},
      {R"({"data_directory":"/var/lib/x"})", true},
      {R"({"_path":1})", true},
      {R"({"a":[[[{"b":{"c":[{"file_path":"x"}]}}]]]})", true},
      {R"([{"x":1},{"executable":"x"}])", true},
      {R"({"path":"/ws","paths":["/a"],"path_x":1,"executable_name":"x","data_dir":"x"})", false},
      {R"({"note":"key_path","list":["executable","data_directory"]})", false},
      // The core reads member names in any case, and folds the Kelvin sign and the long s.
      {R"({"tls":{"Certificate_Path":"/etc/ca.pem"}})", true},
      {R"({"tls":{"KEY_PATH":"k.pem"}})", true},
      {"{\"tls\":{\"\u212Aey_path\":\"k.pem\"}}", true},
      {R"({"Executable":"obfs"})", true},
      {R"({"DATA_Directory":"/var/lib/x"})", true},
      {R"({"x":[{"file_PATH":"x"}]})", true},
      {"{\"executable\u017F\":1,\"data_dir\u0131ctory\":1}", false},
      {R"("certificate_path")", false},
      {R"(null)", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.json);
    EXPECT_EQ(containsLocalOption(Json::parse(entry.json)), entry.expected);
  }
}

// 2026-01-01T12:00:00Z and a month later.
constexpr UtcTime kObservedAt = UtcTime::fromMicros(1'767'268'800'000'000);
// Exactly 31 days, or 2,678,400 seconds, after the observation, which makes it noon UTC on 1
// February 2026.
constexpr UtcTime kExpiresAt = UtcTime::fromMicros(1'769'947'200'000'000);

// The values here are compared again after reading, to show that the nodes carry the grant's user,
// entitlement and times unchanged.
[[nodiscard]] AuthorizationGrant grant() {
  return AuthorizationGrant("user-1", "entitlement-7", kExpiresAt, kObservedAt,
                            "https://sub.kuvo.run/sub/Fake_Token-0123/sing-box");
}

// Wraps a list of outbounds in a body that also has a log member, so reading has to cope with
// members it does not need.
[[nodiscard]] Json subscription(std::string_view outbounds) {
  return Json::parse(R"({"log":{"level":"warn"},"outbounds":)" + std::string(outbounds) + "}");
}

TEST(SubscriptionNodesTest, OutboundsMustBeAList) {
  // The list must be present under the exact name "outbounds". Unlike the option names inside an
  // outbound, a capitalised "Outbounds" is not accepted here, and a string that looks like a list
  // is no list.
  for (const char* body : {R"({})", R"({"outbounds":null})", R"({"outbounds":{}})",
                           R"({"outbounds":"[]"})", R"({"Outbounds":[]})"}) {
    SCOPED_TRACE(body);
    expectFailure([&] { (void)readSubscriptionNodes(Json::parse(body), grant()); },
                  "subscription_invalid", kNoOutbounds);
  }
}

// Every proxy element below is valid on its own; each case breaks one rule, and cases that break
// two show which rule is tested first.
TEST(SubscriptionNodesTest, OneBrokenRuleFailsTheWholeList) {
  // A minimal element that passes every rule. Placed ahead of a broken one, it shows that a good
  // node does not save the list.
  const std::string valid = R"({"type":"vless","tag":"ok","server":"a.example"})";
  // The rows together fix an order for each element: it must be an object with a non-empty string
  // type, then the type must be supported, then local options, dependencies, the tag and finally
  // duplicates are tested. An element with several faults reports the earliest, so {"tag":"x"}
  // fails on its missing type although it has no server either. Reordering the checks would change
  // which message the user sees.
  const struct {
    const char* name;
    std::string outbounds;
    std::string_view code;
    // Both code and message are listed because one code can carry different texts:
    // subscription_invalid stands for a duplicate tag here and for a missing list in the test
    // above.
    std::string_view message;
  } cases[] = {
      {"element not an object", "[" + valid + R"(,"vless"])", "response_invalid", kResponseInvalid},
      {"element a list", R"([[]])", "response_invalid", kResponseInvalid},
      {"type missing", R"([{"tag":"x","server":"a.example"}])", "response_invalid",
       kResponseInvalid},
      {"type empty", R"([{"type":"","tag":"x","server":"a.example"}])", "response_invalid",
       kResponseInvalid},
      {"type a number", R"([{"type":1,"tag":"x","server":"a.example"}])", "response_invalid",
       kResponseInvalid},
      {"type checked before server", R"([{"tag":"x"}])", "response_invalid", kResponseInvalid},
      {"wireguard among valid, no server", "[" + valid + R"(,{"type":"wireguard","tag":"w"}])",
       "subscription_unsupported", kUnsupported},
      {"type case matters", R"([{"type":"VLESS","tag":"x","server":"a.example"}])",
       "subscription_unsupported", kUnsupported},
      {"local option in tls",
       R"([{"type":"trojan","tag":"t","server":"a.example","tls":{"certificate_path":"c.pem"}}])",
       "subscription_local_option", kLocalOption},
      {"local option in a list",
       R"([{"type":"vmess","tag":"v","server":"a.example","x":[{"y":{"data_directory":"d"}}]}])",
       "subscription_local_option", kLocalOption},
      {"local option checked before dependency",
       R"([{"type":"naive","tag":"n","server":"a.example","detour":"x","executable":"e"}])",
       "subscription_local_option", kLocalOption},
      {"detour names an outbound",
       R"([{"type":"trojan","tag":"t","server":"a.example","detour":"other"}])",
       "subscription_dependency_unsupported", kDependency},
      {"domain_resolver an object",
       R"([{"type":"tuic","tag":"t","server":"a.example","domain_resolver":{"server":"d"}}])",
       "subscription_dependency_unsupported", kDependency},
      {"netns a number", R"([{"type":"ssh","tag":"s","server":"a.example","netns":0}])",
       "subscription_dependency_unsupported", kDependency},
      {"detour false", R"([{"type":"http","tag":"h","server":"a.example","detour":false}])",
       "subscription_dependency_unsupported", kDependency},
      {"dependency checked before tag", R"([{"type":"socks","server":"a.example","netns":"n"}])",
       "subscription_dependency_unsupported", kDependency},
      {"Detour in capitals", R"([{"type":"trojan","tag":"t","server":"a.example","Detour":"o"}])",
       "subscription_dependency_unsupported", kDependency},
      {"NETNS in capitals", R"([{"type":"ssh","tag":"s","server":"a.example","NETNS":"n"}])",
       "subscription_dependency_unsupported", kDependency},
      {"Domain_Resolver mixed",
       R"([{"type":"tuic","tag":"t","server":"a.example","Domain_Resolver":"dns"}])",
       "subscription_dependency_unsupported", kDependency},
      {"netns with a long s",
       "[{\"type\":\"ssh\",\"tag\":\"s\",\"server\":\"a.example\","
       "\"netn\u017F\":\"n\"}]",
       "subscription_dependency_unsupported", kDependency},
      {"an empty DETOUR beside a named detour",
       R"([{"type":"trojan","tag":"t","server":"a.example","DETOUR":"","detour":"o"}])",
       "subscription_dependency_unsupported", kDependency},
      {"snell, which the core does not know",
       "[" + valid + R"(,{"type":"snell","tag":"s","server":"s.example"}])",
       "subscription_unsupported", kUnsupported},
      {"tag missing", "[" + valid + R"(,{"type":"vless","server":"b.example"}])",
       "response_invalid", kResponseInvalid},
      {"tag empty", R"([{"type":"vless","tag":"","server":"a.example"}])", "response_invalid",
       kResponseInvalid},
      {"tag a number", R"([{"type":"vless","tag":7,"server":"a.example"}])", "response_invalid",
       kResponseInvalid},
      {"duplicate kept tags",
       "[" + valid + R"(,{"type":"trojan","tag":"ok","server":"b.example"}])",
       "subscription_invalid", kDuplicate},
      {"first broken element wins",
       "[" + valid + "," + valid + R"(,{"type":"wireguard","tag":"w","server":"w.example"}])",
       "subscription_invalid", kDuplicate},
      {"empty list", R"([])", "subscription_empty", kEmpty},
      {"only direct, dns and block",
       R"([{"type":"direct","tag":"d"},{"type":"dns","tag":"n"},{"type":"block","tag":"b"}])",
       "subscription_empty", kEmpty},
      {"no usable server",
       R"([{"type":"vless","tag":"a","server":7},{"type":"vless","tag":"b","server":""},
           {"type":"vless","tag":"c","server":null},{"type":"vless","tag":"d"}])",
       "subscription_empty", kEmpty},
  };
  // Two rows deserve care when the reader changes. An empty "DETOUR" beside a named "detour" must
  // still fail, so the search may not stop at the first spelling it finds. In "first broken
  // element wins" the duplicate comes before the wireguard element and is the one reported, so
  // duplicates have to be noticed during the walk, not after it.
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Parsed outside the checked action, so a typing error in a row's JSON cannot be mistaken for
    // the expected failure.
    const Json body = subscription(entry.outbounds);
    expectFailure([&] { (void)readSubscriptionNodes(body, grant()); }, entry.code, entry.message);
  }
}

TEST(SubscriptionNodesTest, KeepsUsableNodesInOrderUnderTheGrant) {
  // Skipped elements reuse kept tags and would break every later rule; they leave no trace.
  const Json body = subscription(R"([
    {"type":"direct","tag":"香港 01"},
    {"type":"direct","tag":"香港 01"},
    {"type":"selector","tag":"香港 01","outbounds":["香港 01"],"detour":"x","executable":"e"},
    {"type":"vless","tag":"香港 01","server":"hk.example","server_port":443,
     "tls":{"enabled":true,"reality":{"enabled":true,"public_key":"fake"}}},
    {"type":"trojan","tag":"日本 02","server":7,"detour":"x","executable":"e"},
    {"type":"trojan","tag":"日本 02","server":"jp.example","detour":"","Netns":null},
    {"type":"urltest","tag":"auto"},
    {"type":"hysteria2","server":"","tag":null},
    {"type":"hysteria2","tag":"美国 03","server":"us.example","domain_resolver":""},
    {"type":"dns","tag":"dns-out"},
    {"type":"block"}
  ])");
  // Elements that are not proxies, or that lack a non-empty string server, are dropped before
  // their options, dependencies and tag are looked at. The first trojan element has the server 7
  // and would otherwise fail on "executable". In kept elements an empty string or null for detour,
  // netns or domain_resolver means no dependency and is accepted.
  const AuthorizedNodes nodes = readSubscriptionNodes(body, grant());

  EXPECT_EQ(nodes.userId(), "user-1");
  EXPECT_EQ(nodes.entitlementId(), "entitlement-7");
  EXPECT_EQ(nodes.expiresAt(), kExpiresAt);
  EXPECT_EQ(nodes.observedAt(), kObservedAt);
  // Pairs of tag and type in the order of the body; the skipped elements in between must not
  // disturb it.
  const std::array<std::array<std::string_view, 2>, 3> expected = {{
      {"香港 01", "vless"},
      {"日本 02", "trojan"},
      {"美国 03", "hysteria2"},
  }};
  ASSERT_EQ(nodes.nodes().size(), expected.size());
  // Zero-based positions of the kept elements in the body above. Adding or removing an element
  // there means updating these numbers.
  const std::array<std::size_t, 3> elementIndex = {3, 5, 8};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes.nodes()[i].tag(), expected[i][0]);
    EXPECT_EQ(nodes.nodes()[i].type(), expected[i][1]);
    // The whole element with its member order, not a selection.
    EXPECT_EQ(nodes.nodes()[i].outbound().dump(), body["outbounds"][elementIndex[i]].dump());
  }
}

TEST(SubscriptionNodesTest, ANumberBeyondADoubleFailsOnlyANodeThatIsKept) {
  const auto read = [](const std::string& body) {
    // Goes through reply::decode instead of Json::parse, because the behaviour under test needs a
    // decoder that lets an oversized number through and leaves its refusal to the reader.
    return readSubscriptionNodes(reply::decode(body), grant());
  };
  const std::string kept = R"({"type":"vless","tag":"ok","server":"a.example"})";
  // Ignored: outside the outbounds, in a skipped outbound, in one without a server.
  for (const std::string& body : {
           R"({"log":{"x":1e400},"outbounds":[)" + kept + "]}",
           R"({"outbounds":[{"type":"direct","tag":"d","x":-1e999},)" + kept + "]}",
           R"({"outbounds":[{"type":"vless","tag":"n","server_port":1e400},)" + kept + "]}",
       }) {
    SCOPED_TRACE(body);
    // The one remaining node is the valid element; the outbound with the oversized number may not
    // appear as a second.
    EXPECT_EQ(read(body).nodes().size(), 1U);
  }
  // Here the oversized port belongs to a supported type with a server, so the node would be kept.
  // The whole list then fails, although the first element is valid.
  const std::string broken =
      R"({"outbounds":[)" + kept +
      R"(,{"type":"trojan","tag":"t","server":"b.example","server_port":1e400}]})";
  expectFailure([&] { (void)read(broken); }, "response_invalid", kResponseInvalid);
}

TEST(SubscriptionNodesTest, AcceptsEachProxyProtocol) {
  // The supported types, spelled exactly as the reader expects them. A type dropped from the
  // reader's list would turn this test into a subscription_unsupported failure.
  const std::array<std::string_view, 12> types = {
      "socks", "http",  "shadowsocks", "vmess",    "trojan",    "naive",
      "ssh",   "vless", "anytls",      "hysteria", "hysteria2", "tuic",
  };
  Json body = {{"outbounds", Json::array()}};
  for (const std::string_view type : types) {
    // Each type gets its own tag, because a repeated tag would fail the list as a duplicate. The
    // three pairs in braces become one JSON object.
    body["outbounds"].push_back(
        {{"type", type}, {"tag", "node-" + std::string(type)}, {"server", "a.example"}});
  }
  const AuthorizedNodes nodes = readSubscriptionNodes(body, grant());
  ASSERT_EQ(nodes.nodes().size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Comparing by position also shows that the nodes come back in the order of the list, without
    // grouping by type.
    EXPECT_EQ(nodes.nodes()[i].type(), types[i]);
  }
}

TEST(SubscriptionNodesTest, NodesOwnACopyOfTheirOutbound) {
  Json body = subscription(R"([{"type":"vless","tag":"a","server":"a.example","tls":{}}])");
  const AuthorizedNodes nodes = readSubscriptionNodes(body, grant());
  // The text is recorded before the body is changed, since the comparison at the end needs the
  // original state.
  const std::string before = nodes.nodes().front().outbound().dump();

  // A reference into the body, so the edits reach the very element the node was read from. It
  // covers a plain member, the tag and a nested object.
  Json& element = body["outbounds"][0];
  element["server"] = "changed.example";
  element["tag"] = "changed";
  element["tls"]["enabled"] = true;
  // Clearing comes last because it destroys the element that the reference above points to. After
  // it, a node that still looked into the body would have nothing left to read.
  body["outbounds"].clear();

  EXPECT_EQ(nodes.nodes().front().tag(), "a");
  EXPECT_EQ(nodes.nodes().front().outbound().dump(), before);
}

}  // namespace
}  // namespace kuvo
