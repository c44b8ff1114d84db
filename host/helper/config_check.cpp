/*
 * Takes a configuration apart, rebuilds it from its own node and secret plus the caller's port and
 * folder, and accepts it only if both texts are equal.
 */
#include "helper/config_check.h"

#include <exception>
#include <string>

#include "core/singbox_config.h"
#include "data/subscription.h"

namespace kuvo::helper {

bool isOwnConfiguration(std::string_view config, std::int64_t controllerPort,
                        std::string_view rulesDirectory) {
  try {
    const Json parsed = Json::parse(config);
    const Json& outbounds = parsed.at("outbounds");
    if (!outbounds.is_array() || outbounds.empty()) return false;
    const auto node = readStandaloneOutbound(outbounds.front());
    if (!node) return false;
    const Json& secret = parsed.at("experimental").at("clash_api").at("secret");
    if (!secret.is_string()) return false;
    const Json rebuilt = SingboxConfig::build(controllerPort, secret.get_ref<const std::string&>(),
                                              *node, rulesDirectory);
    // Compares bytes, so members not read above must match too, and whitespace or a repeated key
    // that parsing drops makes the texts differ.
    return rebuilt.dump() == config;
  } catch (const std::exception&) {
    // Not JSON, a member missing or of another kind, a line the rules refuse.
    return false;
  }
}

}  // namespace kuvo::helper
