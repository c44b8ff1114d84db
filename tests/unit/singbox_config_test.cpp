/*
 * Checks the sing-box configuration that SingboxConfig::build makes from a controller port, a
 * secret, one node and a rules directory. Sample outbounds are parsed into ProxyNode objects,
 * passed to build, and the resulting JSON is compared as a whole or member by member. One golden
 * comparison fixes the complete text including member order, and the other tests vary one input at
 * a time to pin down tags, paths, limits and ownership. Invalid controller settings must surface
 * as an ApiFailure.
 */
#include "core/singbox_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/api_failure.h"
#include "data/json.h"
#include "data/models.h"

namespace kuvo {
namespace {

constexpr std::int64_t kPort = 49152;
const std::string kSecret = "fake-controller-secret";
// Ends in a separator so that the golden text is the same on every platform.
constexpr std::string_view kRulesDirectory = "C:\\Program Files\\kuvo\\runtime\\rules\\";

// Member order deliberately not alphabetical: the copy must keep it.
constexpr std::string_view kRealityOutbound = R"json({
  "type": "vless",
  "tag": "香港 01 | Reality",
  "server": "hk1.example.net",
  "server_port": 443,
  "uuid": "00000000-0000-4000-8000-000000000001",
  "flow": "xtls-rprx-vision",
  "packet_encoding": "xudp",
  "tls": {
    "enabled": true,
    "server_name": "www.example.com",
    "utls": {"enabled": true, "fingerprint": "chrome"},
    "reality": {"enabled": true, "public_key": "fake-reality-public-key", "short_id": "0123abcd"}
  }
})json";

// A second protocol with a transport block and a list in it, so that copying the outbound is not
// tested on the first sample's shape alone.
constexpr std::string_view kTrojanOutbound = R"json({
  "type": "trojan",
  "tag": "东京 02",
  "server": "jp2.example.net",
  "server_port": 8443,
  "password": "fake-password",
  "tls": {"enabled": true, "server_name": "jp2.example.net", "alpn": ["h2", "http/1.1"]},
  "transport": {"type": "ws", "path": "/fake", "headers": {"Host": "jp2.example.net"}}
})json";

[[nodiscard]] ProxyNode nodeFrom(std::string_view outboundText) {
  Json outbound = Json::parse(outboundText);
  // The tag and type are copied out before the outbound is moved. Reading them inside the
  // constructor call could hit an already emptied object, because the order of argument evaluation
  // is not fixed.
  const std::string tag = outbound.at("tag").get<std::string>();
  const std::string type = outbound.at("type").get<std::string>();
  return ProxyNode(tag, type, std::move(outbound));
}

[[nodiscard]] ProxyNode realityNodeTagged(const std::string& tag) {
  Json outbound = Json::parse(kRealityOutbound);
  // The tag is replaced in the JSON as well as passed to the constructor, so that both places name
  // the node alike.
  outbound["tag"] = tag;
  return ProxyNode(tag, "vless", std::move(outbound));
}

TEST(SingboxConfigTest, EncodesExactlyAsTheGoldenText) {
  std::ifstream file(std::filesystem::path(KUVO_TEST_DATA_DIR) / "singbox_config_golden.json");
  // Stops here if the file cannot be opened; parsing an unopened stream would otherwise hide the
  // real cause behind a JSON error.
  ASSERT_TRUE(file) << "missing singbox_config_golden.json";
  // The golden is pretty-printed for review; re-encoding it compactly keeps its member order,
  // so comparing the compact texts checks values and order together.
  const Json golden = Json::parse(file);

  const Json config =
      SingboxConfig::build(kPort, kSecret, nodeFrom(kRealityOutbound), kRulesDirectory);

  EXPECT_EQ(config.dump(), golden.dump());
}

TEST(SingboxConfigTest, ListsTopLevelMembersInTheCoreOrder) {
  const Json config =
      SingboxConfig::build(kPort, kSecret, nodeFrom(kTrojanOutbound), kRulesDirectory);

  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "dns", "inbounds", "outbounds", "route",
                                            "experimental"}));
  // The node's outbound comes first and must equal the input in full, including its transport and
  // TLS members.
  EXPECT_EQ(config.at("outbounds").at(0), Json::parse(kTrojanOutbound));
}

TEST(SingboxConfigTest, DirectOutboundTagNeverClashesWithTheNode) {
  struct Case {
    std::string nodeTag;
    std::string directTag;
  };
  // Only an exact match forces the other direct tag: "kuvo-direct" turns it into
  // "kuvo-direct-local", while different case or a trailing blank leaves it as it is. Two
  // outbounds with the same tag would make references to them ambiguous.
  const std::vector<Case> cases = {
      {"kuvo-direct", "kuvo-direct-local"}, {"kuvo-direct-local", "kuvo-direct"},
      {"KUVO-DIRECT", "kuvo-direct"},       {"kuvo-direct ", "kuvo-direct"},
      {"香港 01", "kuvo-direct"},
  };
  // Route rules 2 and 5 to 9 (zero-based here) send traffic out directly; the others do not.
  const std::vector<std::size_t> directRules = {1, 4, 5, 6, 7, 8};

  for (const Case& c : cases) {
    SCOPED_TRACE("node tag \"" + c.nodeTag + "\"");
    const Json config =
        SingboxConfig::build(kPort, kSecret, realityNodeTagged(c.nodeTag), kRulesDirectory);

    const Json& outbounds = config.at("outbounds");
    ASSERT_EQ(outbounds.size(), 2U);
    EXPECT_EQ(outbounds.at(0).at("tag"), c.nodeTag);
    // Comparing the dumped text also checks that type comes before tag and that there are no
    // further members.
    EXPECT_EQ(outbounds.at(1).dump(), Json({{"type", "direct"}, {"tag", c.directTag}}).dump());

    const Json& rules = config.at("route").at("rules");
    ASSERT_EQ(rules.size(), 9U);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      SCOPED_TRACE("route rule index " + std::to_string(i));
      if (std::find(directRules.begin(), directRules.end(), i) == directRules.end()) {
        // The remaining rules must lack the member altogether; an empty or null outbound would
        // fail too.
        EXPECT_FALSE(rules.at(i).contains("outbound"));
        continue;
      }
      EXPECT_EQ(rules.at(i).at("outbound"), c.directTag);
    }
    // Traffic that no rule claims goes to the node, and the second DNS server is reached through
    // it, so both must follow the node's tag.
    EXPECT_EQ(config.at("route").at("final"), c.nodeTag);
    EXPECT_EQ(config.at("dns").at("servers").at(1).at("detour"), c.nodeTag);
  }
}

TEST(SingboxConfigTest, JoinsRuleSetPathsWithOneSeparator) {
  // The separator is a wide character on Windows and a plain one elsewhere, hence the cast to char
  // before it can go into a std::string.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct Case {
    std::string directory;
    std::string geositePath;
    std::string geoipPath;
  };
  // A directory that already ends in either kind of slash gets nothing added, whatever the
  // platform. Without one, the platform's own separator is inserted, so "/opt/kuvo/runtime/rules"
  // gets a backslash on Windows.
  const std::vector<Case> cases = {
      {"C:\\app\\runtime\\rules", "C:\\app\\runtime\\rules" + sep + "geosite-cn.srs",
       "C:\\app\\runtime\\rules" + sep + "geoip-cn.srs"},
      {"C:\\app\\runtime\\rules\\", "C:\\app\\runtime\\rules\\geosite-cn.srs",
       "C:\\app\\runtime\\rules\\geoip-cn.srs"},
      {"C:\\app\\runtime\\rules/", "C:\\app\\runtime\\rules/geosite-cn.srs",
       "C:\\app\\runtime\\rules/geoip-cn.srs"},
      {"/opt/kuvo/runtime/rules", "/opt/kuvo/runtime/rules" + sep + "geosite-cn.srs",
       "/opt/kuvo/runtime/rules" + sep + "geoip-cn.srs"},
      {"/opt/kuvo/runtime/rules/", "/opt/kuvo/runtime/rules/geosite-cn.srs",
       "/opt/kuvo/runtime/rules/geoip-cn.srs"},
      // Passed through byte for byte, never re-encoded as a native path.
      {"D:\\用户\\酷沃\\rules", "D:\\用户\\酷沃\\rules" + sep + "geosite-cn.srs",
       "D:\\用户\\酷沃\\rules" + sep + "geoip-cn.srs"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE("rules directory \"" + c.directory + "\"");
    const Json config =
        SingboxConfig::build(kPort, kSecret, nodeFrom(kRealityOutbound), c.directory);

    const Json& ruleSets = config.at("route").at("rule_set");
    ASSERT_EQ(ruleSets.size(), 2U);
    EXPECT_EQ(ruleSets.at(0).at("tag"), "geosite-cn");
    EXPECT_EQ(ruleSets.at(0).at("path"), c.geositePath);
    EXPECT_EQ(ruleSets.at(1).at("tag"), "geoip-cn");
    EXPECT_EQ(ruleSets.at(1).at("path"), c.geoipPath);
  }
}

TEST(SingboxConfigTest, RejectsControllerSettingsOutsideTheirRange) {
  struct Case {
    std::int64_t port;
    std::string secret;
  };
  // The last two rows pair valid edge ports with an empty secret, so there the secret alone causes
  // the refusal. The large port is 4294967376, whose low 32 bits are 80.
  const std::vector<Case> cases = {
      {0, kSecret},
      {65536, kSecret},
      {-1, kSecret},
      // Would wrap to port 80 if narrowed before the check.
      {(std::int64_t{1} << 32) + 80, kSecret},
      {1, ""},
      {65535, ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port) + (c.secret.empty() ? ", empty secret" : ""));
    // The exception is caught by hand because its fields are checked as well as its type. An
    // exception of another type leaves the test body and is reported as a failure by GoogleTest.
    try {
      (void)SingboxConfig::build(c.port, c.secret, nodeFrom(kRealityOutbound), kRulesDirectory);
      ADD_FAILURE() << "accepted";
    } catch (const ApiFailure& failure) {
      EXPECT_EQ(failure.code(), "runtime_settings_invalid");
      EXPECT_EQ(failure.message(), "本机内核控制设置无效。");
      // This failure comes from a local check, not from a server reply, so it carries neither a
      // status code nor an operation.
      EXPECT_FALSE(failure.statusCode().has_value());
      EXPECT_FALSE(failure.operation().has_value());
    }
  }
}

TEST(SingboxConfigTest, AcceptsTheEdgePortsOfTheRange) {
  for (const std::int64_t port : {std::int64_t{1}, std::int64_t{65535}}) {
    SCOPED_TRACE("port " + std::to_string(port));
    const Json config =
        SingboxConfig::build(port, kSecret, nodeFrom(kRealityOutbound), kRulesDirectory);

    const Json& controller = config.at("experimental").at("clash_api");
    // The controller must listen on the loopback address, where other machines cannot reach it.
    EXPECT_EQ(controller.at("external_controller"), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(controller.at("secret"), kSecret);
  }
}

TEST(SingboxConfigTest, ChangingTheConfigurationLeavesTheNodeUntouched) {
  const ProxyNode node = nodeFrom(kRealityOutbound);
  const std::string before = node.outbound().dump();

  Json config = SingboxConfig::build(kPort, kSecret, node, kRulesDirectory);
  // A reference, so the edits below change the configuration itself. They touch a top-level
  // member, a nested one and a removal, which would expose a copy that still shares inner parts
  // with the node.
  Json& outbound = config.at("outbounds").at(0);
  outbound["tag"] = "changed";
  outbound.at("tls").at("reality")["short_id"] = "changed";
  outbound.erase("server");

  EXPECT_EQ(node.outbound().dump(), before);
}

}  // namespace
}  // namespace kuvo
