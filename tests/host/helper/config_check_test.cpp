/*
 * Checks that isOwnConfiguration accepts the text SingboxConfig builds for a given port and rules
 * directory, and refuses text that differs from it. A sample line is wrapped in a ProxyNode and
 * built into a configuration; the refused cases alter the line, the build inputs, the parsed JSON
 * or the final bytes. The comparison is as strict as the text itself, so equal JSON in another
 * layout is refused too.
 */
#include "helper/config_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/singbox_config.h"

namespace kuvo::helper {
namespace {

constexpr std::int64_t kPort = 39'090;
constexpr const char* kSecret = "f00dfeed";
constexpr const char* kRules = "/usr/lib/kuvo/runtime/rules";

// The tag is not plain ASCII, so the accepted case also covers text that must survive building and
// checking unchanged.
Json line() {
  return Json::object({{"type", "vless"},
                       {"tag", "东京 01"},
                       {"server", "203.0.113.7"},
                       {"server_port", 443},
                       {"uuid", "7c7bd1c6-0000-4000-8000-000000000000"},
                       {"tls", {{"enabled", true}}}});
}

std::string built(const Json& outbound, std::int64_t port = kPort,
                  const std::string& secret = kSecret, const char* rules = kRules) {
  const ProxyNode node(outbound.at("tag").get<std::string>(),
                       outbound.at("type").get<std::string>(), outbound);
  return SingboxConfig::build(port, secret, node, rules).dump();
}

// Starts from an accepted configuration and dumps it in the same compact form as built(), so the
// edit is what the check has to notice.
std::string edited(const std::function<void(Json&)>& edit) {
  Json config = Json::parse(built(line()));
  edit(config);
  return config.dump();
}

TEST(ConfigCheckTest, TakesExactlyWhatTheClientBuildsForThisInstallation) {
  EXPECT_TRUE(isOwnConfiguration(built(line()), kPort, kRules));
  // A different port and a one-letter secret show that neither value is fixed: the port has to
  // match the one asked for, the secret may vary.
  EXPECT_TRUE(isOwnConfiguration(built(line(), 1, "s"), 1, kRules));
}

TEST(ConfigCheckTest, RefusesAnythingElse) {
  struct Case {
    const char* name;
    std::string config;
    // Most cases keep this port. The first one builds for 39090 and asks about 39091.
    std::int64_t port = kPort;
  };
  Json withLocalFile = line();
  // The key is nested under "tls" and written with capitals, so a search of the top level or for
  // the lower-case spelling alone would miss it.
  withLocalFile["tls"]["Certificate_Path"] = "/etc/shadow";
  Json withDependency = line();
  withDependency["DETOUR"] = "another";
  Json notALine = line();
  notALine["type"] = "direct";
  Json unknownType = line();
  unknownType["type"] = "snell";
  // insert(1, ...) puts the extra member right behind the opening brace, giving {"log":{},... with
  // a second "log" later. Parsing can hide such a repeat, so this case, like the trailing space
  // and the indented dump, depends on the bytes being compared.
  const Case cases[] = {
      {"another controller port than the one asked for", built(line()), kPort + 1},
      {"rule sets from elsewhere", built(line(), kPort, kSecret, "/home/someone/rules")},
      {"a line that names a local file", built(withLocalFile)},
      {"a line that depends on another", built(withDependency)},
      {"a routing outbound as the line", built(notALine)},
      {"a line of an unknown type", built(unknownType)},
      {"an empty secret", edited([](Json& c) { c["experimental"]["clash_api"]["secret"] = ""; })},
      {"the log written to a file",
       edited([](Json& c) { c["log"]["output"] = "/etc/cron.d/job"; })},
      {"a second inbound open to the network", edited([](Json& c) {
         c["inbounds"].push_back({{"type", "mixed"}, {"listen", "0.0.0.0"}, {"listen_port", 1080}});
       })},
      {"the controller on every address", edited([](Json& c) {
         c["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:39090";
       })},
      {"outbounds in another order",
       edited([](Json& c) { std::swap(c["outbounds"][0], c["outbounds"][1]); })},
      {"the same configuration laid out differently", Json::parse(built(line())).dump(2)},
      {"a member given twice", built(line()).insert(1, R"("log":{},)")},
      {"bytes after the configuration", built(line()) + " "},
      {"no outbounds", edited([](Json& c) { c.erase("outbounds"); })},
      {"not JSON", "run -c /etc/passwd"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(isOwnConfiguration(c.config, c.port, kRules));
  }
}

}  // namespace
}  // namespace kuvo::helper
