/*
 * Checks a decoded configuration for what creating the services would refuse and gathers warnings
 * for what is merely deprecated. checkServices builds a ServiceChecker, whose run goes through its
 * steps in a fixed order and stops at the first failure. Each step returns nullopt or an error
 * text, and each caller puts its own context in front, so the final message reads from the
 * outermost service to the cause. Warnings collect in a shared member and reach the report only
 * when no step failed.
 */
#include "service_checks.h"

#include <array>
#include <functional>
#include <string_view>

#include "log_writer.h"
#include "platform.h"

namespace kuvo::fake_core {
namespace {

constexpr std::string_view kMigration =
    ", checkout documentation for migration: https://sing-box.sagernet.org/migration/";

using Check = std::optional<std::string>;

// Builds the zero-based position used in messages: "rule" and 2 give "rule[2]".
std::string indexed(std::string_view what, std::size_t index) {
  return std::string(what) + "[" + std::to_string(index) + "]";
}

// Treats a zero value like a missing member: null, false, 0, "", [] and {} are all unset. A
// removed option written as "sniff": false therefore passes, while "sniff": true is refused.
bool isSet(const Json* value) {
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return *value != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return !value->empty();
}

// A missing member or one of another kind reads as an empty array, so callers loop without null
// checks. The result refers either to the static array or into the configuration, and is valid
// only while that lives.
const Json& arrayMember(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::array();
  const Json* member = findMember(object, name);
  return member != nullptr && member->is_array() ? *member : kEmpty;
}

// The object twin of arrayMember. Calls can be nested: with no "experimental" member, the lookup
// of "clash_api" inside it just finds another empty object.
const Json& objectMember(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::object();
  const Json* member = findMember(object, name);
  return member != nullptr && member->is_object() ? *member : kEmpty;
}

bool isIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  int parts = 1;
  for (const char c : host) {
    if (c == '.') ++parts;
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return parts == 4;
}

// A deprecation that 1.14 turns into a refusal unless its variable waives it.
struct Deprecation {
  std::string_view description;
  std::string_view variable;
};

constexpr Deprecation kLegacyDomainStrategy{"legacy domain strategy options",
                                            "ENABLE_DEPRECATED_LEGACY_DOMAIN_STRATEGY_OPTIONS"};
constexpr Deprecation kOutboundDnsRuleItem{"outbound DNS rule item",
                                           "ENABLE_DEPRECATED_OUTBOUND_DNS_RULE_ITEM"};
constexpr Deprecation kMissingDomainResolver{"missing domain resolver for domain server address",
                                             "ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER"};

// Returns the refusal, or nullopt when the variable waives it. Only the exact value "true" does
// so; "1" does not. A waived item adds no warning.
Check deprecated(const Deprecation& deprecation) {
  if (environmentVariable(std::string(deprecation.variable).c_str()) == "true") return std::nullopt;
  return std::string(deprecation.description) +
         " is deprecated in sing-box 1.12.0 and removed in sing-box 1.14.0" +
         std::string(kMigration) + "; set environment variable " +
         std::string(deprecation.variable) + "=true to keep using it";
}

// Only builds the text; the caller has to append it to warnings_.
std::string warning(std::string_view description) {
  return std::string(description) +
         " is deprecated in sing-box 1.14.0 and will be removed in sing-box 1.16.0" +
         std::string(kMigration);
}

// Meant for a single run, which moves the collected warnings out. It holds a reference to the
// configuration, which must outlive it.
class ServiceChecker {
 public:
  explicit ServiceChecker(const Json& config) : config_(config) {}

  ServiceReport run() {
    ServiceReport report;
    // The order is visible to the user: with several mistakes in a configuration, only that of the
    // earliest step is reported. A bad log level hides a missing rule-set file, for example.
    const std::array<std::function<Check()>, 6> steps{
        [this] { return logOptions(); }, [this] { return router(); },
        [this] { return dnsRouter(); },  [this] { return inbounds(); },
        [this] { return outbounds(); },  [this] { return clashApi(); }};
    for (const auto& step : steps) {
      if (Check fatal = step()) {
        // Returning here leaves the warnings gathered so far out of the report; FakeCore::run
        // prints none after a fatal error either.
        report.fatal = "create service: " + *fatal;
        return report;
      }
    }
    report.warnings = std::move(warnings_);
    return report;
  }

 private:
  Check logOptions() {
    const std::string_view level = stringMember(objectMember(config_, "log"), "level");
    // No level, or an empty one, is accepted; any other name must be known to parseLogLevel.
    if (level.empty() || parseLogLevel(level)) return std::nullopt;
    return "parse log level: unknown log level: " + std::string(level);
  }

  // Rule sets are checked before rules. A local set without a path at the first position gives
  // "initialize router: parse rule-set[0]: missing path".
  Check router() {
    const Json& route = objectMember(config_, "route");
    const Json& ruleSets = arrayMember(route, "rule_set");
    for (std::size_t i = 0; i < ruleSets.size(); ++i) {
      if (Check error = ruleSet(ruleSets[i])) {
        return "initialize router: parse " + indexed("rule-set", i) + ": " + *error;
      }
    }
    const Json& rules = arrayMember(route, "rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (Check error = routeRule(rules[i])) {
        return "initialize router: parse " + indexed("rule", i) + ": " + *error;
      }
    }
    return std::nullopt;
  }

  static Check ruleSet(const Json& ruleSet) {
    if (stringMember(ruleSet, "tag").empty()) return "missing tag";
    // Only local sets name a file that has to exist at the start. Other types, and sets without a
    // type, need no more than a tag.
    if (const Json* type = findExactMember(ruleSet, "type"); !type || *type != "local")
      return std::nullopt;
    const std::string path(stringMember(ruleSet, "path"));
    if (path.empty()) return "missing path";
    // The file is opened and closed again; its content is not looked at.
    if (auto failure = openFailure(path)) return "open " + path + ": " + *failure;
    return std::nullopt;
  }

  static Check removedMatchItems(const Json& rule) {
    // The presence of the member is enough for a refusal, whatever its value, unlike the options
    // tested with isSet.
    for (const std::string_view item : {"geosite", "source_geoip", "geoip"}) {
      if (findExactMember(rule, item) != nullptr)
        return std::string(item) +
               " rule item is removed in sing-box 1.12.0, use rule-sets instead";
    }
    if (findExactMember(rule, "rule_set_ipcidr_match_source") != nullptr)
      return "rule_set_ipcidr_match_source is removed in sing-box 1.11.0, use "
             "rule_set_ip_cidr_match_source instead";
    // Logical rules carry further rules in "rules", so the search goes down through each level and
    // returns the first error.
    for (const Json& nested : arrayMember(rule, "rules")) {
      if (Check error = removedMatchItems(nested)) return error;
    }
    return std::nullopt;
  }

  static Check routeRule(const Json& rule) {
    if (Check error = removedMatchItems(rule)) return error;
    const Json* action = findExactMember(rule, "action");
    // A rule without an action routes, and so needs an outbound. One with another action, such as
    // "reject", does not. This is asked of the outer rule only; nested rules are searched just for
    // removed items.
    const bool routes = action == nullptr || *action == "route";
    if (routes && stringMember(rule, "outbound").empty()) return "missing outbound";
    return std::nullopt;
  }

  // Servers come before rules, so a broken server is reported even if a rule is wrong too.
  Check dnsRouter() {
    const Json& dns = objectMember(config_, "dns");
    const Json& servers = arrayMember(dns, "servers");
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const Json& server = servers[i];
      const std::string context = "initialize DNS " + indexed("server", i) + ": ";
      const Json* type = findExactMember(server, "type");
      const std::string_view address = stringMember(server, "server");
      // The listed types need no "server" address. Any other type does, so a "udp" entry without
      // one fails as "initialize DNS server[0]: missing server address". An entry without a type
      // is not treated as remote.
      const bool remote = type != nullptr && *type != "local" && *type != "hosts" &&
                          *type != "fakeip" && *type != "dhcp" && *type != "mdns" &&
                          *type != "tailscale" && *type != "resolved";
      if (remote && address.empty()) return context + "missing server address";
      // Also runs for the types that need no address: an empty one skips the resolver test, but a
      // legacy domain strategy is still refused.
      if (Check error = dialer(server, address)) return context + *error;
      if (Check error = tls(objectMember(server, "tls"))) return context + *error;
    }
    const Json& rules = arrayMember(dns, "rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (Check error = dnsRule(rules[i])) {
        return "initialize DNS router: parse " + indexed("rule", i) + ": " + *error;
      }
    }
    if (const Json* independent = findMember(dns, "independent_cache"); isSet(independent))
      warnings_.push_back(warning("independent DNS cache"));
    return std::nullopt;
  }

  // Refusals come first, then warnings. One rule can add several warnings, and rules with the same
  // fault each add their own, as nothing removes duplicates.
  Check dnsRule(const Json& rule) {
    if (Check error = removedMatchItems(rule)) return error;
    if (usesOutboundItem(rule)) {
      // With the variable set to "true" the rule is not accepted outright; it still goes through
      // the checks below.
      if (Check error = deprecated(kOutboundDnsRuleItem)) return error;
    }
    const Json* action = findExactMember(rule, "action");
    const bool routes = action == nullptr || *action == "route";
    if (routes && stringMember(rule, "server").empty()) return "missing server";
    if (routes && isSet(findMember(rule, "strategy")))
      warnings_.push_back(warning("strategy option in DNS rule actions"));
    if (isSet(findExactMember(rule, "rule_set_ip_cidr_accept_empty")))
      warnings_.push_back(warning("rule_set_ip_cidr_accept_empty DNS rule item"));
    const bool addressItems = findExactMember(rule, "ip_cidr") != nullptr ||
                              findExactMember(rule, "ip_is_private") != nullptr;
    // Address items are matched by presence, but match_response must be set: "match_response":
    // false still gives the warning.
    if (addressItems && !isSet(findExactMember(rule, "match_response")))
      warnings_.push_back(warning("address filter DNS rule items without match_response"));
    return std::nullopt;
  }

  // Finds "outbound" in the rule itself or at any depth of its nested rules, since one use
  // anywhere is enough for the refusal.
  static bool usesOutboundItem(const Json& rule) {
    if (findExactMember(rule, "outbound") != nullptr) return true;
    for (const Json& nested : arrayMember(rule, "rules")) {
      if (usesOutboundItem(nested)) return true;
    }
    return false;
  }

  // Only tun inbounds are checked; the others are skipped but still count for the index in
  // messages.
  Check inbounds() {
    const Json& inbounds = arrayMember(config_, "inbounds");
    for (std::size_t i = 0; i < inbounds.size(); ++i) {
      const Json& inbound = inbounds[i];
      const std::string context = "initialize " + indexed("inbound", i) + ": ";
      if (const Json* type = findExactMember(inbound, "type"); !type || *type != "tun") continue;
      for (const std::string_view field : {"sniff", "sniff_override_destination", "sniff_timeout",
                                           "domain_strategy", "udp_disable_domain_unmapping"}) {
        if (isSet(findMember(inbound, field)))
          return context +
                 "legacy inbound fields are deprecated in sing-box 1.11.0 and removed in "
                 "sing-box 1.13.0, use rule actions instead";
      }
      if (isSet(findMember(inbound, "gso")))
        return context + "GSO option in tun is deprecated and removed in sing-box 1.12.0";
      for (const std::string_view field :
           {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
            "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
        if (isSet(findMember(inbound, field)))
          return context +
                 "legacy tun address fields are deprecated in sing-box 1.10.0 and removed in "
                 "sing-box 1.12.0, use address, route_address and route_exclude_address instead";
      }
    }
    return std::nullopt;
  }

  // Type-specific refusals come first, then the dial and TLS checks shared with DNS servers. The
  // order decides which text appears: a "wireguard" outbound with a bad dial field is reported for
  // its type.
  Check outbounds() {
    const Json& outbounds = arrayMember(config_, "outbounds");
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
      const Json& outbound = outbounds[i];
      const std::string context = "initialize " + indexed("outbound", i) + ": ";
      const Json* typeMember = findExactMember(outbound, "type");
      // The kind is tested before get, which throws for a non-string. Without a usable type the
      // text is empty, matches none of the names below and goes on to the shared checks.
      const std::string type =
          typeMember != nullptr && typeMember->is_string() ? typeMember->get<std::string>() : "";
      if (type == "shadowsocksr")
        return context + "ShadowsocksR is deprecated and removed in sing-box 1.6.0";
      if (type == "wireguard")
        return context +
               "WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box "
               "1.13.0, use WireGuard endpoint instead";
      // These types leave before the dial and TLS checks, so such fields on them are not judged
      // here.
      if (type == "block" || type == "selector" || type == "urltest") continue;
      if (type == "direct" && isSet(findMember(outbound, "detour")))
        return context + "`detour` is not supported in direct context";
      if (type == "direct" && isSet(findMember(outbound, "proxy_protocol")))
        return context + "proxy protocol is removed from direct outbound";
      if (Check error = dialer(outbound, stringMember(outbound, "server"))) return context + *error;
      if (Check error = tls(objectMember(outbound, "tls"))) return context + *error;
    }
    return std::nullopt;
  }

  // Dial fields: the legacy domain strategy, and a domain server without any resolver.
  Check dialer(const Json& object, std::string_view server) {
    if (isSet(findMember(object, "domain_strategy"))) {
      if (Check error = deprecated(kLegacyDomainStrategy)) return error;
    }
    const bool domain = !server.empty() && !isIpLiteral(server);
    const bool ownResolver = isSet(findMember(object, "domain_resolver"));
    const bool defaultResolver =
        isSet(findMember(objectMember(config_, "route"), "default_domain_resolver"));
    if (domain && !ownResolver && !defaultResolver) return deprecated(kMissingDomainResolver);
    return std::nullopt;
  }

  // Callers pass an empty object when there is no "tls" member, which passes without an error.
  static Check tls(const Json& tls) {
    const Json& ech = objectMember(tls, "ech");
    if (isSet(findMember(ech, "pq_signature_schemes_enabled")) ||
        isSet(findMember(ech, "dynamic_record_sizing_disabled")))
      return "legacy ECH options are deprecated in sing-box 1.12.0 and removed in sing-box 1.13.0";
    return std::nullopt;
  }

  // Runs last, so its warning ends the list. No index is needed in the message, as there is a
  // single clash_api object.
  Check clashApi() {
    const Json& experimental = objectMember(config_, "experimental");
    const Json& clash = objectMember(experimental, "clash_api");
    for (const std::string_view field :
         {"cache_file", "cache_id", "store_mode", "store_selected", "store_fakeip"}) {
      if (isSet(findMember(clash, field)))
        return "create clash-server: cache_file and related fields in Clash API is deprecated in "
               "sing-box 1.8.0, use experimental.cache_file instead";
    }
    if (isSet(findMember(objectMember(experimental, "cache_file"), "store_rdrc")))
      warnings_.push_back(warning("store_rdrc option in cache file"));
    return std::nullopt;
  }

  const Json& config_;
  // Filled in the order of the steps and moved into the report once all of them have passed.
  std::vector<std::string> warnings_;
};

}  // namespace

// The checker lives only for this call; the report owns its texts and does not refer to the
// configuration.
ServiceReport checkServices(const Json& config) {
  return ServiceChecker(config).run();
}

}  // namespace kuvo::fake_core
