#include "config_schema.h"

#include "json_lookup.h"

// The members the core accepts for each object of its configuration, as the configuration
// reference for core 1.14 lists them. Variants that the reference only names (other proxy
// protocols, other DNS server kinds) check their shared members and pass the rest unchecked.
namespace kuvo::fake_core {
namespace {

using K = Kind;

constexpr Member kDomainResolverMembers[] = {
    {"server", K::kString},
    {"timeout", K::kDuration},
    {"strategy", K::kString},
    {"disable_cache", K::kBool},
    {"disable_optimistic_cache", K::kBool},
    {"rewrite_ttl", K::kUint32},
    {"client_subnet", K::kString},
};
constexpr Schema kDomainResolver{"option.DomainResolveOptions", kDomainResolverMembers, {}, true};

constexpr Member kDialMembers[] = {
    {"detour", K::kString},
    {"bind_interface", K::kString},
    {"inet4_bind_address", K::kString},
    {"inet6_bind_address", K::kString},
    {"bind_address_no_port", K::kBool},
    {"protect_path", K::kString},
    {"routing_mark", K::kMark},
    {"reuse_addr", K::kBool},
    {"netns", K::kString},
    {"connect_timeout", K::kDuration},
    {"tcp_fast_open", K::kBool},
    {"tcp_multi_path", K::kBool},
    {"disable_tcp_keep_alive", K::kBool},
    {"tcp_keep_alive", K::kDuration},
    {"tcp_keep_alive_interval", K::kDuration},
    {"udp_fragment", K::kBool},
    {"domain_resolver", K::kStringOrObject, &kDomainResolver},
    {"network_strategy", K::kString},
    {"network_type", K::kStringList},
    {"fallback_network_type", K::kStringList},
    {"fallback_delay", K::kDuration},
    {"domain_strategy", K::kString},
};

constexpr Member kEchMembers[] = {
    {"enabled", K::kBool},
    {"config", K::kStringList},
    {"config_path", K::kString},
    {"query_server_name", K::kString},
    {"pq_signature_schemes_enabled", K::kBool},
    {"dynamic_record_sizing_disabled", K::kBool},
};
constexpr Schema kEch{"option.OutboundECHOptions", kEchMembers};

constexpr Member kUtlsMembers[] = {{"enabled", K::kBool}, {"fingerprint", K::kString}};
constexpr Schema kUtls{"option.OutboundUTLSOptions", kUtlsMembers};

constexpr Member kRealityMembers[] = {
    {"enabled", K::kBool}, {"public_key", K::kString}, {"short_id", K::kString}};
constexpr Schema kReality{"option.OutboundRealityOptions", kRealityMembers};

constexpr Member kOutboundTlsMembers[] = {
    {"enabled", K::kBool},
    {"engine", K::kString},
    {"disable_sni", K::kBool},
    {"server_name", K::kString},
    {"insecure", K::kBool},
    {"alpn", K::kStringList},
    {"min_version", K::kString},
    {"max_version", K::kString},
    {"cipher_suites", K::kStringList},
    {"curve_preferences", K::kStringList},
    {"certificate", K::kStringList},
    {"certificate_path", K::kString},
    {"certificate_public_key_sha256", K::kStringList},
    {"client_certificate", K::kStringList},
    {"client_key", K::kStringList},
    {"client_certificate_path", K::kString},
    {"client_key_path", K::kString},
    {"fragment", K::kBool},
    {"fragment_fallback_delay", K::kDuration},
    {"record_fragment", K::kBool},
    {"spoof", K::kString},
    {"spoof_method", K::kString},
    {"kernel_tx", K::kBool},
    {"kernel_rx", K::kBool},
    {"handshake_timeout", K::kDuration},
    {"ech", K::kObject, &kEch},
    {"utls", K::kObject, &kUtls},
    {"reality", K::kObject, &kReality},
};
constexpr Schema kOutboundTls{"option.OutboundTLSOptions", kOutboundTlsMembers};

constexpr Member kLogMembers[] = {
    {"disabled", K::kBool},
    {"level", K::kString},
    {"output", K::kString},
    {"timestamp", K::kBool},
};
constexpr Schema kLog{"option.LogOptions", kLogMembers};

constexpr Member kOptimisticMembers[] = {{"enabled", K::kBool}, {"timeout", K::kDuration}};
constexpr Schema kOptimistic{"option.DNSOptimisticOptions", kOptimisticMembers};

constexpr Member kDnsMembers[] = {
    {"servers", K::kDnsServers},
    {"rules", K::kDnsRules},
    {"final", K::kString},
    {"strategy", K::kString},
    {"timeout", K::kDuration},
    {"disable_cache", K::kBool},
    {"disable_expire", K::kBool},
    {"independent_cache", K::kBool},
    {"cache_capacity", K::kUint32},
    {"optimistic", K::kBoolOrObject, &kOptimistic},
    {"reverse_mapping", K::kBool},
    {"client_subnet", K::kString},
    {"fakeip", K::kRemovedDnsFakeip},
};
constexpr Schema kDns{"option.DNSOptions", kDnsMembers};

constexpr Member kLocalDnsMembers[] = {
    {"prefer_go", K::kBool},
    {"neighbor_domain", K::kStringList},
};
constexpr Schema kLocalDns{"option.LocalDNSServerOptions", kLocalDnsMembers, kDialMembers};

constexpr Member kHttpsDnsMembers[] = {
    {"server", K::kString}, {"server_port", K::kUint16}, {"path", K::kString},
    {"method", K::kString}, {"headers", K::kListMap},    {"tls", K::kObject, &kOutboundTls},
};
constexpr Schema kHttpsDns{"option.RemoteHTTPSDNSServerOptions", kHttpsDnsMembers, kDialMembers};

constexpr Schema kOtherDns{"option.DNSServerOptions", {}, {}, true};

constexpr Member kHttpProxyMembers[] = {
    {"enabled", K::kBool},
    {"server", K::kString},
    {"server_port", K::kUint16},
    {"bypass_domain", K::kStringList},
    {"match_domain", K::kStringList},
};
constexpr Schema kHttpProxy{"option.HTTPProxyOptions", kHttpProxyMembers};

constexpr Member kTunPlatformMembers[] = {{"http_proxy", K::kObject, &kHttpProxy}};
constexpr Schema kTunPlatform{"option.TunPlatformOptions", kTunPlatformMembers};

constexpr Member kTunMembers[] = {
    {"interface_name", K::kString},
    {"mtu", K::kUint32},
    {"address", K::kStringList},
    {"dns_mode", K::kString},
    {"dns_address", K::kStringList},
    {"auto_route", K::kBool},
    {"iproute2_table_index", K::kInt},
    {"iproute2_rule_index", K::kInt},
    {"auto_redirect", K::kBool},
    {"auto_redirect_input_mark", K::kMark},
    {"auto_redirect_output_mark", K::kMark},
    {"auto_redirect_reset_mark", K::kMark},
    {"auto_redirect_nfqueue", K::kUint16},
    {"auto_redirect_iproute2_fallback_rule_index", K::kInt},
    {"exclude_mptcp", K::kBool},
    {"loopback_address", K::kStringList},
    {"strict_route", K::kBool},
    {"route_address", K::kStringList},
    {"route_exclude_address", K::kStringList},
    {"route_address_set", K::kStringList},
    {"route_exclude_address_set", K::kStringList},
    {"include_interface", K::kStringList},
    {"exclude_interface", K::kStringList},
    {"include_uid", K::kUint32List},
    {"exclude_uid", K::kUint32List},
    {"include_uid_range", K::kStringList},
    {"exclude_uid_range", K::kStringList},
    {"include_android_user", K::kIntList},
    {"include_package", K::kStringList},
    {"exclude_package", K::kStringList},
    {"include_mac_address", K::kStringList},
    {"exclude_mac_address", K::kStringList},
    {"udp_timeout", K::kDurationOrSeconds},
    {"stack", K::kString},
    {"platform", K::kObject, &kTunPlatform},
    // Removed earlier: decoded here, refused when the service is created.
    {"sniff", K::kBool},
    {"sniff_override_destination", K::kBool},
    {"sniff_timeout", K::kDuration},
    {"domain_strategy", K::kString},
    {"udp_disable_domain_unmapping", K::kBool},
    {"gso", K::kBool},
    {"inet4_address", K::kStringList},
    {"inet6_address", K::kStringList},
    {"inet4_route_address", K::kStringList},
    {"inet6_route_address", K::kStringList},
    {"inet4_route_exclude_address", K::kStringList},
    {"inet6_route_exclude_address", K::kStringList},
    {"endpoint_independent_nat", K::kBool},
};
constexpr Schema kTun{"option.TunInboundOptions", kTunMembers};

constexpr Schema kOtherInbound{"option.InboundOptions", {}, {}, true};

constexpr Member kDirectMembers[] = {
    {"override_address", K::kRemovedNonEmpty},
    {"override_port", K::kRemovedNonEmpty},
    {"proxy_protocol", K::kUint8},
};
constexpr Schema kDirect{"option.DirectOutboundOptions", kDirectMembers, kDialMembers};

constexpr Member kProxyMembers[] = {
    {"server", K::kString},
    {"server_port", K::kUint16},
    {"tls", K::kObject, &kOutboundTls},
};
constexpr Schema kProxy{"option.OutboundOptions", kProxyMembers, kDialMembers, true};
constexpr Schema kGroupOutbound{"option.OutboundOptions", {}, {}, true};
constexpr Schema kTypeAndTagOnly{"option.StubOptions", {}};

constexpr Member kLocalRuleSetMembers[] = {{"format", K::kString}, {"path", K::kString}};
constexpr Schema kLocalRuleSet{"option.LocalRuleSet", kLocalRuleSetMembers};
constexpr Member kOtherRuleSetMembers[] = {{"format", K::kString}};
constexpr Schema kOtherRuleSet{"option.RuleSet", kOtherRuleSetMembers, {}, true};

constexpr Member kRouteOptionMembers[] = {
    {"override_address", K::kString},
    {"override_port", K::kUint16},
    {"network_strategy", K::kString},
    {"fallback_delay", K::kNanoseconds},
    {"udp_disable_domain_unmapping", K::kBool},
    {"udp_connect", K::kBool},
    {"udp_timeout", K::kDuration},
    {"tls_fragment", K::kBool},
    {"tls_fragment_fallback_delay", K::kDuration},
    {"tls_record_fragment", K::kBool},
    {"tls_spoof", K::kString},
    {"tls_spoof_method", K::kString},
};
constexpr Member kRouteActionMembers[] = {{"outbound", K::kString}};
constexpr Schema kRouteAction{"option.RouteActionOptions", kRouteActionMembers,
                              kRouteOptionMembers};
constexpr Schema kRouteOptionsAction{
    "option.RouteOptionsActionOptions", kRouteOptionMembers, {}, true};
constexpr Schema kHijackDnsAction{"option.RuleAction", {}};
constexpr Member kRejectMembers[] = {{"method", K::kString}, {"no_drop", K::kBool}};
constexpr Schema kRejectAction{"option.RejectActionOptions", kRejectMembers, {}, true};
constexpr Member kSniffMembers[] = {{"sniffer", K::kStringList}, {"timeout", K::kDuration}};
constexpr Schema kSniffAction{"option.RouteActionSniff", kSniffMembers};
constexpr Schema kTolerantAction{"option.RuleAction", {}, {}, true};

constexpr Member kDnsRouteMembers[] = {
    {"server", K::kString},        {"strategy", K::kString},
    {"disable_cache", K::kBool},   {"disable_optimistic_cache", K::kBool},
    {"rewrite_ttl", K::kUint32},   {"timeout", K::kDuration},
    {"client_subnet", K::kString},
};
constexpr Schema kDnsRouteAction{"option.DNSRouteActionOptions", kDnsRouteMembers};

constexpr Member kGeoResourceMembers[] = {
    {"path", K::kString}, {"download_url", K::kString}, {"download_detour", K::kString}};
constexpr Schema kGeoResource{"option.GeoResourceOptions", kGeoResourceMembers};

constexpr Member kRouteMembers[] = {
    {"rules", K::kRouteRules},
    {"rule_set", K::kRuleSets},
    {"final", K::kString},
    {"auto_detect_interface", K::kBool},
    {"override_android_vpn", K::kBool},
    {"default_interface", K::kString},
    {"default_mark", K::kMark},
    {"find_process", K::kBool},
    {"find_neighbor", K::kBool},
    {"dhcp_lease_files", K::kStringList},
    {"default_http_client", K::kString},
    {"default_domain_resolver", K::kStringOrObject, &kDomainResolver},
    {"default_network_strategy", K::kString},
    {"default_network_type", K::kStringList},
    {"default_fallback_network_type", K::kStringList},
    {"default_fallback_delay", K::kDuration},
    {"geoip", K::kObject, &kGeoResource},
    {"geosite", K::kObject, &kGeoResource},
};
constexpr Schema kRoute{"option.RouteOptions", kRouteMembers};

constexpr Member kCacheFileMembers[] = {
    {"enabled", K::kBool},      {"path", K::kString},     {"cache_id", K::kString},
    {"store_fakeip", K::kBool}, {"store_rdrc", K::kBool}, {"rdrc_timeout", K::kDuration},
    {"store_dns", K::kBool},
};
constexpr Schema kCacheFile{"option.CacheFileOptions", kCacheFileMembers};

constexpr Member kClashApiMembers[] = {
    {"external_controller", K::kString},
    {"external_ui", K::kString},
    {"external_ui_download_url", K::kString},
    {"external_ui_download_detour", K::kString},
    {"secret", K::kString},
    {"default_mode", K::kString},
    {"access_control_allow_origin", K::kStringList},
    {"access_control_allow_private_network", K::kBool},
    // Removed in 1.8: decoded, refused when the service is created.
    {"cache_file", K::kString},
    {"cache_id", K::kString},
    {"store_mode", K::kBool},
    {"store_selected", K::kBool},
    {"store_fakeip", K::kBool},
};
constexpr Schema kClashApi{"option.ClashAPIOptions", kClashApiMembers};

constexpr Member kV2rayStatsMembers[] = {
    {"enabled", K::kBool},
    {"inbounds", K::kStringArray},
    {"outbounds", K::kStringArray},
    {"users", K::kStringArray},
};
constexpr Schema kV2rayStats{"option.V2RayStatsServiceOptions", kV2rayStatsMembers};
constexpr Member kV2rayApiMembers[] = {{"listen", K::kString}, {"stats", K::kObject, &kV2rayStats}};
constexpr Schema kV2rayApi{"option.V2RayAPIOptions", kV2rayApiMembers};

constexpr Member kDebugMembers[] = {
    {"listen", K::kString},    {"gc_percent", K::kInt},      {"max_stack", K::kInt},
    {"max_threads", K::kInt},  {"panic_on_fault", K::kBool}, {"trace_back", K::kString},
    {"memory_limit", K::kAny}, {"oom_killer", K::kBool},
};
constexpr Schema kDebug{"option.DebugOptions", kDebugMembers};

constexpr Member kExperimentalMembers[] = {
    {"cache_file", K::kObject, &kCacheFile},
    {"clash_api", K::kObject, &kClashApi},
    {"v2ray_api", K::kObject, &kV2rayApi},
    {"debug", K::kObject, &kDebug},
};
constexpr Schema kExperimental{"option.ExperimentalOptions", kExperimentalMembers};

constexpr Member kNtpMembers[] = {
    {"enabled", K::kBool},  {"interval", K::kDuration},  {"write_to_system", K::kBool},
    {"server", K::kString}, {"server_port", K::kUint16},
};
constexpr Schema kNtp{"option.NTPOptions", kNtpMembers, kDialMembers};

constexpr Member kCertificateMembers[] = {
    {"store", K::kString},
    {"certificate", K::kStringList},
    {"certificate_path", K::kStringList},
    {"certificate_directory_path", K::kStringList},
};
constexpr Schema kCertificate{"option.CertificateOptions", kCertificateMembers, {}, true};

constexpr Member kTopLevelMembers[] = {
    {"$schema", K::kString},
    {"log", K::kObject, &kLog},
    {"dns", K::kObject, &kDns},
    {"ntp", K::kObject, &kNtp},
    {"certificate", K::kObject, &kCertificate},
    {"certificate_providers", K::kArray},
    {"http_clients", K::kArray},
    {"endpoints", K::kArray},
    {"inbounds", K::kInbounds},
    {"outbounds", K::kOutbounds},
    {"route", K::kObject, &kRoute},
    {"services", K::kArray},
    {"experimental", K::kObject, &kExperimental},
};
constexpr Schema kTopLevel{"option._Options", kTopLevelMembers};

constexpr MatchItem kMatchItems[] = {
    {"inbound", K::kStringList, true, true},
    {"ip_version", K::kInt, true, true},
    {"query_type", K::kQueryTypeList, false, true},
    {"network", K::kStringList, true, true},
    {"auth_user", K::kStringList, true, true},
    {"protocol", K::kStringList, true, true},
    {"client", K::kStringList, true, false},
    {"domain", K::kStringList, true, true},
    {"domain_suffix", K::kStringList, true, true},
    {"domain_keyword", K::kStringList, true, true},
    {"domain_regex", K::kStringList, true, true},
    {"source_ip_cidr", K::kStringList, true, true},
    {"source_ip_is_private", K::kBool, true, true},
    {"ip_cidr", K::kStringList, true, true},
    {"ip_is_private", K::kBool, true, true},
    {"ip_accept_any", K::kBool, false, true},
    {"source_port", K::kUint16List, true, true},
    {"port", K::kUint16List, true, true},
    {"source_port_range", K::kStringList, true, true},
    {"port_range", K::kStringList, true, true},
    {"process_name", K::kStringList, true, true},
    {"process_path", K::kStringList, true, true},
    {"process_path_regex", K::kStringList, true, true},
    {"package_name", K::kStringList, true, true},
    {"package_name_regex", K::kStringList, true, true},
    {"user", K::kStringList, true, true},
    {"user_id", K::kIntList, true, true},
    {"clash_mode", K::kString, true, true},
    {"network_type", K::kStringList, true, true},
    {"network_is_expensive", K::kBool, true, true},
    {"network_is_constrained", K::kBool, true, true},
    {"wifi_ssid", K::kStringList, true, true},
    {"wifi_bssid", K::kStringList, true, true},
    {"interface_address", K::kListMap, true, true},
    {"network_interface_address", K::kListMap, true, true},
    {"default_interface_address", K::kStringList, true, true},
    {"source_mac_address", K::kStringList, true, true},
    {"source_hostname", K::kStringList, true, true},
    {"preferred_by", K::kStringList, true, true},
    {"rule_set", K::kStringList, true, true},
    {"rule_set_ip_cidr_match_source", K::kBool, true, true},
    {"rule_set_ip_cidr_accept_empty", K::kBool, false, true},
    {"outbound", K::kStringList, false, true},
    {"match_response", K::kBool, false, true},
    {"response_rcode", K::kStringOrNumber, false, true},
    {"response_answer", K::kStringList, false, true},
    {"response_ns", K::kStringList, false, true},
    {"response_extra", K::kStringList, false, true},
    {"invert", K::kBool, true, true},
    // Removed: decoded, refused when the service is created.
    {"geosite", K::kStringList, true, true},
    {"source_geoip", K::kStringList, true, true},
    {"geoip", K::kStringList, true, true},
    {"rule_set_ipcidr_match_source", K::kBool, true, true},
};

struct Variant {
  std::string_view name;
  const Schema* schema;
};

template <std::size_t N>
const Schema* findVariant(const Variant (&variants)[N], std::string_view name) {
  for (const Variant& variant : variants) {
    if (variant.name == name) return variant.schema;
  }
  return nullptr;
}

}  // namespace

const Schema& topLevelSchema() {
  return kTopLevel;
}

const Schema* inboundSchema(std::string_view type) {
  static constexpr Variant kInbounds[] = {
      {"tun", &kTun},
      {"redirect", &kOtherInbound},
      {"tproxy", &kOtherInbound},
      {"direct", &kOtherInbound},
      {"socks", &kOtherInbound},
      {"http", &kOtherInbound},
      {"mixed", &kOtherInbound},
      {"shadowsocks", &kOtherInbound},
      {"vmess", &kOtherInbound},
      {"trojan", &kOtherInbound},
      {"naive", &kOtherInbound},
      {"hysteria", &kOtherInbound},
      {"shadowtls", &kOtherInbound},
      {"vless", &kOtherInbound},
      {"tuic", &kOtherInbound},
      {"hysteria2", &kOtherInbound},
      {"anytls", &kOtherInbound},
  };
  return findVariant(kInbounds, type);
}

const Schema* outboundSchema(std::string_view type) {
  static constexpr Variant kOutbounds[] = {
      {"direct", &kDirect},
      {"block", &kGroupOutbound},
      {"selector", &kGroupOutbound},
      {"urltest", &kGroupOutbound},
      {"socks", &kProxy},
      {"http", &kProxy},
      {"shadowsocks", &kProxy},
      {"vmess", &kProxy},
      {"trojan", &kProxy},
      {"naive", &kProxy},
      {"tor", &kProxy},
      {"ssh", &kProxy},
      {"shadowtls", &kProxy},
      {"vless", &kProxy},
      {"anytls", &kProxy},
      {"hysteria", &kProxy},
      {"tuic", &kProxy},
      {"hysteria2", &kProxy},
      {"shadowsocksr", &kProxy},
      {"wireguard", &kTypeAndTagOnly},
  };
  return findVariant(kOutbounds, type);
}

const Schema* dnsServerSchema(std::string_view type) {
  static constexpr Variant kServers[] = {
      {"local", &kLocalDns},    {"https", &kHttpsDns}, {"hosts", &kOtherDns},
      {"tcp", &kOtherDns},      {"udp", &kOtherDns},   {"tls", &kOtherDns},
      {"quic", &kOtherDns},     {"h3", &kOtherDns},    {"dhcp", &kOtherDns},
      {"fakeip", &kOtherDns},   {"mdns", &kOtherDns},  {"tailscale", &kOtherDns},
      {"resolved", &kOtherDns},
  };
  return findVariant(kServers, type);
}

const Schema* ruleSetSchema(std::string_view type) {
  static constexpr Variant kRuleSets[] = {
      {"local", &kLocalRuleSet}, {"inline", &kOtherRuleSet}, {"remote", &kOtherRuleSet}};
  return findVariant(kRuleSets, type.empty() ? std::string_view("inline") : type);
}

const Schema* routeActionSchema(std::string_view action) {
  static constexpr Variant kActions[] = {
      {"route", &kRouteAction},     {"route-options", &kRouteOptionsAction},
      {"direct", &kTolerantAction}, {"bypass", &kRouteAction},
      {"reject", &kRejectAction},   {"hijack-dns", &kHijackDnsAction},
      {"sniff", &kSniffAction},     {"resolve", &kTolerantAction},
  };
  return findVariant(kActions, action.empty() ? std::string_view("route") : action);
}

const Schema* dnsActionSchema(std::string_view action) {
  static constexpr Variant kActions[] = {
      {"route", &kDnsRouteAction},    {"route-options", &kTolerantAction},
      {"reject", &kRejectAction},     {"predefined", &kTolerantAction},
      {"evaluate", &kTolerantAction}, {"respond", &kTolerantAction},
  };
  return findVariant(kActions, action.empty() ? std::string_view("route") : action);
}

std::span<const MatchItem> ruleMatchItems() {
  return kMatchItems;
}

const Member* findSchemaMember(const Schema& schema, std::string_view name) {
  for (const auto part : {schema.members, schema.shared}) {
    for (const Member& member : part) {
      if (member.name == name) return &member;
    }
  }
  for (const auto part : {schema.members, schema.shared}) {
    for (const Member& member : part) {
      if (equalsIgnoringCase(member.name, name)) return &member;
    }
  }
  return nullptr;
}

std::string_view goTypeName(Kind kind, const Schema* schema) {
  switch (kind) {
    case K::kString:
    case K::kRemovedNonEmpty:
      return "string";
    case K::kBool:
      return "bool";
    case K::kUint8:
      return "uint8";
    case K::kUint16:
      return "uint16";
    case K::kUint32:
    case K::kMark:
      return "uint32";
    case K::kInt:
      return "int";
    case K::kNanoseconds:
      return "time.Duration";
    case K::kDuration:
      return "badoption.Duration";
    case K::kDurationOrSeconds:
      return "option.UDPTimeoutCompat";
    case K::kStringList:
      return "[]string";
    case K::kUint16List:
      return "[]uint16";
    case K::kUint32List:
      return "[]uint32";
    case K::kIntList:
      return "[]int32";
    case K::kQueryTypeList:
      return "[]option.DNSQueryType";
    case K::kStringOrNumber:
      return "option.DNSRCode";
    case K::kObject:
    case K::kBoolOrObject:
    case K::kStringOrObject:
      return schema != nullptr ? schema->goType : "struct";
    case K::kListMap:
      return "badjson.TypedMap[string,badoption.Listable[string]]";
    case K::kArray:
      return "[]json.RawMessage";
    case K::kStringArray:
      return "[]string";
    case K::kAny:
    case K::kRemovedDnsFakeip:
      return "interface {}";
    case K::kInbounds:
      return "[]option.Inbound";
    case K::kOutbounds:
      return "[]option.Outbound";
    case K::kDnsServers:
      return "[]option.DNSServerOptions";
    case K::kDnsRules:
      return "[]option.DNSRule";
    case K::kRouteRules:
      return "[]option.Rule";
    case K::kRuleSets:
      return "[]option.RuleSet";
  }
  return "interface {}";
}

}  // namespace kuvo::fake_core
