#include "subscription.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api_failure.h"
#include "reply_readers.h"

namespace kuvo {
namespace {

constexpr std::array<std::string_view, 6> kFormatNames = {
    "clash-meta", "clash", "sing-box", "v2ray-json", "v2ray", "outline",
};

constexpr std::array<std::string_view, 5> kNotProxyTypes = {
    "direct", "dns", "block", "selector", "urltest",
};

// The core does not know "snell" (a line of it would fail every connect), so a subscription
// that offers one is as unsupported as any other unknown type.
constexpr std::array<std::string_view, 12> kProxyTypes = {
    "socks", "http",  "shadowsocks", "vmess",    "trojan",    "naive",
    "ssh",   "vless", "anytls",      "hysteria", "hysteria2", "tuic",
};

// Each one points at another outbound, a DNS server or a network namespace, none of which the
// core configuration built from a single node has.
constexpr std::array<std::string_view, 3> kDependencyMembers = {"detour", "domain_resolver",
                                                                "netns"};

template <std::size_t N>
[[nodiscard]] bool isOneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::ranges::find(set, value) != set.end();
}

[[nodiscard]] bool consume(std::string_view& rest, std::string_view prefix) {
  if (!rest.starts_with(prefix)) return false;
  rest.remove_prefix(prefix.size());
  return true;
}

[[nodiscard]] bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// "host:port" or "[v6]:port"; a bracketed address alone has colons but no port.
[[nodiscard]] bool hasPort(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto end = authority.find(']');
    return end != std::string_view::npos && authority.substr(end + 1).starts_with(':');
  }
  return authority.find(':') != std::string_view::npos;
}

// The subscription token, or empty text when the address is not of the accepted form.
[[nodiscard]] std::string_view tokenOf(std::string_view address, std::string_view authority) {
  std::string_view rest = address;
  if (!consume(rest, "https://") || !consume(rest, authority)) return {};
  // The explicit default port is the same server; after an authority that names its own port
  // it would make "host:port:443", which is no authority at all.
  if (!hasPort(authority)) (void)consume(rest, ":443");
  if (!consume(rest, "/sub/")) return {};

  const auto tokenEnd = std::ranges::find_if_not(rest, isTokenChar) - rest.begin();
  const std::string_view token = rest.substr(0, static_cast<std::size_t>(tokenEnd));
  rest.remove_prefix(token.size());

  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return token;
  if (consume(rest, "/") && isOneOf(rest, kFormatNames)) return token;
  return {};
}

// A member name as the core's decoder compares it: case-insensitively, which also makes the
// Kelvin sign (U+212A) a "k" and the long s (U+017F) an "s". Checks on the raw spelling
// would let "Detour" or "Key_Path" through to a core that reads them.
[[nodiscard]] std::string foldedName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (name.substr(i).starts_with("\xE2\x84\xAA")) {
      folded.push_back('k');
      i += 2;
    } else if (name.substr(i).starts_with("\xC5\xBF")) {
      folded.push_back('s');
      i += 1;
    } else {
      folded.push_back(c);
    }
  }
  return folded;
}

// Nearly every name is lower-case ASCII already, and folding it would change nothing.
template <typename Test>
[[nodiscard]] bool foldedNameIs(std::string_view name, Test test) {
  const bool plain = std::ranges::none_of(
      name, [](char c) { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; });
  if (plain) return test(name);
  const std::string folded = foldedName(name);
  return test(std::string_view(folded));
}

[[nodiscard]] bool isLocalOptionKey(std::string_view key) {
  return foldedNameIs(key, [](std::string_view name) {
    return name.ends_with("_path") || name == "executable" || name == "data_directory";
  });
}

[[nodiscard]] bool isDependencyKey(std::string_view key) {
  return foldedNameIs(key, [](std::string_view name) { return isOneOf(name, kDependencyMembers); });
}

[[nodiscard]] bool isNonEmptyText(const Json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

[[nodiscard]] bool isEmptyReference(const Json* value) {
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Every rule of a standalone line but the number range, which a list checks after the tag's
// uniqueness. Whether the line is one: its type when it is.
std::optional<std::string> checkedType(const Json& element) {
  (void)reply::object(element);
  std::string type = reply::text(element, "type");
  if (isOneOf(type, kNotProxyTypes)) return std::nullopt;
  if (!isOneOf(type, kProxyTypes)) {
    throw ApiFailure("subscription_unsupported",
                     "订阅含当前版本不支持的独立节点类型，请联系支持提供兼容订阅。");
  }
  if (!isNonEmptyText(reply::member(element, "server"))) return std::nullopt;
  if (containsLocalOption(element)) {
    throw ApiFailure("subscription_local_option",
                     "订阅节点引用了本机文件或程序，当前客户端不支持该配置。");
  }
  for (const auto& [key, value] : element.items()) {
    if (isDependencyKey(key) && !isEmptyReference(&value)) {
      throw ApiFailure("subscription_dependency_unsupported",
                       "订阅节点依赖其他线路、DNS 或网络命名空间，当前仅支持无外部引用的"
                       "独立节点。请联系支持提供兼容订阅。");
    }
  }
  if (!isNonEmptyText(reply::member(element, "tag"))) throw reply::responseInvalid();
  return type;
}

// Each kept element becomes a node: copied from a subscription the caller keeps, moved out of
// one it gives up (which saves copying about two thirds of a large subscription).
template <typename Subscription>
AuthorizedNodes readNodes(Subscription&& subscription, const AuthorizationGrant& grant) {
  const auto found = subscription.find("outbounds");
  auto* outbounds = found == subscription.end() ? nullptr : &*found;
  if (outbounds == nullptr || !outbounds->is_array()) {
    throw ApiFailure("subscription_invalid", "订阅没有返回 sing-box 节点，请保留此提示。");
  }

  std::vector<ProxyNode> nodes;
  // Views into the elements' tags, which stay where they are when an element is moved into its
  // node: a moved Json takes its object along, not a copy.
  std::unordered_set<std::string_view> tags;
  for (auto& element : *outbounds) {
    std::optional<std::string> type = checkedType(element);
    if (!type) continue;
    const std::string& tag = reply::member(element, "tag")->template get_ref<const std::string&>();
    if (!tags.insert(tag).second) {
      throw ApiFailure("subscription_invalid", "订阅中存在重名节点，请刷新线路。");
    }
    if (reply::containsOutOfRange(element)) throw reply::responseInvalid();
    if constexpr (std::is_const_v<std::remove_reference_t<decltype(element)>>) {
      nodes.emplace_back(tag, std::move(*type), Json(element));
    } else {
      std::string name = tag;
      nodes.emplace_back(std::move(name), std::move(*type), std::move(element));
    }
  }
  if (nodes.empty()) {
    throw ApiFailure("subscription_empty", "当前账户订阅没有可用节点，请刷新线路。");
  }
  return AuthorizedNodes(grant.userId(), grant.entitlementId(), grant.expiresAt(),
                         grant.observedAt(), std::move(nodes));
}

}  // namespace

std::string singboxSubscription(std::string_view address, std::string_view subscriptionAuthority) {
  const std::string_view token = tokenOf(address, subscriptionAuthority);
  if (token.empty()) {
    throw ApiFailure("subscription_url_invalid", "授权订阅地址不符合当前接口约定。");
  }
  std::string uri = "https://";
  uri.append(subscriptionAuthority).append("/sub/").append(token).append("/sing-box");
  return uri;
}

bool containsLocalOption(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (isLocalOptionKey(key) || containsLocalOption(member)) return true;
    }
    return false;
  }
  if (value.is_array()) return std::ranges::any_of(value, containsLocalOption);
  return false;
}

std::optional<ProxyNode> readStandaloneOutbound(const Json& element) {
  std::optional<std::string> type = checkedType(element);
  if (!type) return std::nullopt;
  // The core would get this node as it was sent, and no double holds such a number.
  if (reply::containsOutOfRange(element)) throw reply::responseInvalid();
  return ProxyNode(reply::member(element, "tag")->get_ref<const std::string&>(), std::move(*type),
                   Json(element));
}

AuthorizedNodes readSubscriptionNodes(const Json& subscription, const AuthorizationGrant& grant) {
  return readNodes(subscription, grant);
}

AuthorizedNodes readSubscriptionNodes(Json&& subscription, const AuthorizationGrant& grant) {
  return readNodes(subscription, grant);
}

}  // namespace kuvo
