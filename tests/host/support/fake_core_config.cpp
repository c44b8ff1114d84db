/*
 * Builds the JSON text of a fake core's configuration by plain concatenation and names the build
 * folder that the default rule-set path starts from. Nothing is escaped, so secret and path must
 * hold no quote or other character that JSON would need escaped.
 */
#include "support/fake_core_config.h"

namespace kuvo::test {

std::filesystem::path fakeCoreRoot() {
  return std::filesystem::path(KUVO_BUILD_DIR);
}

std::string fakeCoreConfig(int port, std::string_view secret,
                           const std::filesystem::path& ruleSetPath) {
  const auto ruleSet =
      ruleSetPath.empty() ? fakeCoreRoot() / "runtime" / "rules" / "geoip-cn.srs" : ruleSetPath;
  // Forward slashes need no escaping in JSON and work on both systems.
  std::string config = R"({"log":{"level":"info","timestamp":true},)";
  config += R"("outbounds":[{"type":"direct","tag":"direct"}],)";
  config += R"("route":{"rule_set":[{"type":"local","tag":"geoip-cn","format":"binary","path":")";
  config += ruleSet.generic_string();
  config += R"("}],"final":"direct"},)";
  config += R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)";
  config += std::to_string(port);
  config += R"(","secret":")";
  config.append(secret);
  config += R"("}}})";
  return config;
}

}  // namespace kuvo::test
