/*
 * Builds the whole sing-box configuration as one JSON value. The build method checks the
 * controller settings, works out the service hosts and the direct outbound's tag once, and passes
 * them to the section helpers that need them, so DNS and routing agree. Sections refer to one
 * another by tag through the shared constants, and a tag changed on one side only would leave a
 * reference to nothing. Nothing is kept between calls.
 */
#include "singbox_config.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "data/api_failure.h"
#include "kuvo/settings.h"

namespace kuvo {
namespace {

// Port 0 is excluded because binding to it lets the system choose a port, which the caller would
// not know.
constexpr std::int64_t kMinControllerPort = 1;
constexpr std::int64_t kMaxControllerPort = 65535;

constexpr std::string_view kTunTag = "kuvo-tun";
constexpr std::string_view kTunInterfaceName = "kuvo-zeph";
constexpr std::string_view kLocalDnsTag = "kuvo-local-dns";
constexpr std::string_view kRemoteDnsTag = "kuvo-remote-dns";
// An IP literal, so reaching the remote resolver needs no earlier lookup; the TLS name is given
// separately in dnsSection.
constexpr std::string_view kRemoteDnsAddress = "1.1.1.1";
constexpr std::string_view kDirectTag = "kuvo-direct";
// Used only when the node itself is tagged "kuvo-direct": two outbounds may not share a tag.
constexpr std::string_view kDirectTagOnClash = "kuvo-direct-local";
// These names serve twice: as the tags that the DNS and route rules refer to, and as the file
// names that ruleSetPath completes with ".srs".
constexpr std::string_view kGeositeCn = "geosite-cn";
constexpr std::string_view kGeoipCn = "geoip-cn";
constexpr std::string_view kControllerAddress = "127.0.0.1:";

// The core runs on the host's own platform, so its paths use that platform's separator.
constexpr char kPathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// The outbound and every direct rule must use this result rather than kDirectTag. With a node
// tagged "kuvo-direct", a rule naming the constant would send direct traffic through the node.
[[nodiscard]] std::string directTagFor(const ProxyNode& node) {
  return std::string(node.tag() == kDirectTag ? kDirectTagOnClash : kDirectTag);
}

// Either slash at the end of the directory counts as a separator on both platforms, so none is
// doubled: "rules/" and "geoip-cn" give "rules/geoip-cn.srs". An empty directory gives a path that
// begins with the separator.
[[nodiscard]] std::string ruleSetPath(std::string_view rulesDirectory, std::string_view name) {
  std::string path(rulesDirectory);
  if (!path.ends_with('/') && !path.ends_with('\\')) path += kPathSeparator;
  path += name;
  path += ".srs";
  return path;
}

// Hosts only, without a port: they are matched as domain names.
[[nodiscard]] Json serviceHosts() {
  // Both the DNS rules and the route rules use this list, so the service's names are looked up
  // locally and its traffic goes direct, neither depending on the node.
  return Json::array({std::string(settings::hostOf(settings::apiHost())),
                      std::string(settings::hostOf(settings::subscriptionHost()))});
}

[[nodiscard]] Json logSection() {
  return {{"level", "warn"}, {"timestamp", true}};
}

[[nodiscard]] Json localDnsRule(std::string_view matcher, Json values) {
  return {{matcher, std::move(values)}, {"action", "route"}, {"server", kLocalDnsTag}};
}

// The rules pick out names for the local server; a name that matches none falls to the remote one.
// So "printer.lan" is answered locally by its suffix, while a name in no list is looked up through
// the node. The reverse mapping lets the core recover the name behind an address it has answered
// with.
[[nodiscard]] Json dnsSection(const std::string& nodeTag, const Json& hosts) {
  return {
      {"strategy", "ipv4_only"},
      {"servers", Json::array({
                      Json::object({{"type", "local"}, {"tag", kLocalDnsTag}}),
                      Json::object({
                          {"type", "https"},
                          {"tag", kRemoteDnsTag},
                          {"server", kRemoteDnsAddress},
                          {"tls", {{"enabled", true}, {"server_name", settings::kDohServerName}}},
                          // Remote lookups travel through the selected node.
                          {"detour", nodeTag},
                      }),
                  })},
      {"rules", Json::array({
                    localDnsRule("domain", hosts),
                    localDnsRule("domain_suffix", Json::array({"lan", "local", "localhost"})),
                    localDnsRule("rule_set", Json::array({kGeositeCn})),
                })},
      {"final", kRemoteDnsTag},
      {"reverse_mapping", true},
  };
}

// The adapter has an IPv6 address as well, so that IPv6 traffic is captured and meets the refusal
// in routeRules instead of leaving by another interface. The tag is what those rules match as the
// inbound.
[[nodiscard]] Json inboundsSection() {
  return Json::array({Json::object({
      {"type", "tun"},
      {"tag", kTunTag},
      {"interface_name", kTunInterfaceName},
      {"address", Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"})},
      {"auto_route", true},
      {"dns_mode", "hijack"},
      {"strict_route", true},
      {"stack", "system"},
  })});
}

// The DNS detour and the final route name node.tag(), so the node's outbound has to carry that
// same tag.
[[nodiscard]] Json outboundsSection(const ProxyNode& node, const std::string& directTag) {
  // A copy of nlohmann JSON is deep: the configuration never aliases the cached node.
  return Json::array({node.outbound(), Json::object({{"type", "direct"}, {"tag", directTag}})});
}

[[nodiscard]] Json ruleSet(std::string_view tag, std::string_view rulesDirectory) {
  return {{"type", "local"},
          {"tag", tag},
          {"format", "binary"},
          {"path", ruleSetPath(rulesDirectory, tag)}};
}

[[nodiscard]] Json routeDirect(Json matchers, const std::string& directTag) {
  matchers["action"] = "route";
  matchers["outbound"] = directTag;
  return matchers;
}

// First match wins, so the order of these rules is the routing policy.
[[nodiscard]] Json routeRules(const Json& hosts, const std::string& directTag) {
  const Json fromTun = Json::array({kTunTag});
  return Json::array({
      Json::object({{"port", 53}, {"action", "hijack-dns"}}),
      // IPv6 from the adapter goes direct only to loopback, unique-local, link-local and
      // multicast addresses; any other IPv6 is refused.
      routeDirect(Json::object(
                      {{"inbound", fromTun},
                       {"ip_version", 6},
                       {"ip_cidr", Json::array({"::1/128", "fc00::/7", "fe80::/10", "ff00::/8"})}}),
                  directTag),
      Json::object({{"inbound", fromTun},
                    {"ip_version", 6},
                    {"action", "reject"},
                    {"method", "default"},
                    {"no_drop", true}}),
      Json::object({{"inbound", fromTun},
                    {"action", "sniff"},
                    {"sniffer", Json::array({"http", "tls", "quic"})}}),
      routeDirect(Json::object({{"domain", hosts}}), directTag),
      routeDirect(Json::object({{"ip_is_private", true}}), directTag),
      routeDirect(
          Json::object({{"ip_cidr", Json::array({"100.64.0.0/10", "224.0.0.0/4", "ff00::/8"})}}),
          directTag),
      routeDirect(Json::object({{"rule_set", Json::array({kGeositeCn})}}), directTag),
      routeDirect(Json::object({{"rule_set", Json::array({kGeoipCn})}}), directTag),
  });
}

[[nodiscard]] Json routeSection(const std::string& nodeTag, const Json& hosts,
                                const std::string& directTag, std::string_view rulesDirectory) {
  // Detecting the interface keeps the core's own connections out of the adapter, where auto_route
  // would loop them back. The default resolver is the local one because a node's server name must
  // be resolved before the node can carry remote lookups.
  return {
      {"auto_detect_interface", true},
      {"default_domain_resolver", kLocalDnsTag},
      {"rule_set",
       Json::array({ruleSet(kGeositeCn, rulesDirectory), ruleSet(kGeoipCn, rulesDirectory)})},
      {"rules", routeRules(hosts, directTag)},
      {"final", nodeTag},
  };
}

[[nodiscard]] Json experimentalSection(std::int64_t controllerPort,
                                       const std::string& controllerSecret) {
  return {
      {"clash_api",
       {{"external_controller", std::string(kControllerAddress) + std::to_string(controllerPort)},
        {"secret", controllerSecret}}}};
}

}  // namespace

// The root is joined as it stands: on Linux "/opt/app" gives "/opt/app/runtime/rules", but
// "/opt/app/" gives a double slash, which a byte comparison treats as different.
std::string SingboxConfig::rulesDirectory(std::string_view root) {
  std::string folder(root);
  folder.append(1, kPathSeparator).append("runtime").append(1, kPathSeparator).append("rules");
  return folder;
}

Json SingboxConfig::build(std::int64_t controllerPort, const std::string& controllerSecret,
                          const ProxyNode& node, std::string_view rulesDirectory) {
  // An empty secret is refused because the core's controller would then accept requests without
  // authentication.
  if (controllerPort < kMinControllerPort || controllerPort > kMaxControllerPort ||
      controllerSecret.empty()) {
    throw ApiFailure("runtime_settings_invalid", "本机内核控制设置无效。");
  }

  const Json hosts = serviceHosts();
  const std::string directTag = directTagFor(node);
  return {
      {"log", logSection()},
      {"dns", dnsSection(node.tag(), hosts)},
      {"inbounds", inboundsSection()},
      {"outbounds", outboundsSection(node, directTag)},
      {"route", routeSection(node.tag(), hosts, directTag, rulesDirectory)},
      {"experimental", experimentalSection(controllerPort, controllerSecret)},
  };
}

}  // namespace kuvo
