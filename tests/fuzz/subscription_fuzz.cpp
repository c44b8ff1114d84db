// The subscription reader: a decoded node list to the nodes the core may be given.
//
// Properties: the outcome (the failure's code, or the kept nodes in order) is the one the rules
// give, worked out here on their own; a node that passes has no local option at any depth and
// no dependency with a value, under any spelling the core's case-insensitive member match
// accepts (ASCII case, the Kelvin sign for "k", the long s for "s"), checked again on the node
// as it is written for the core.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/api_failure.h"
#include "data/json.h"
#include "data/models.h"
#include "data/reply_readers.h"
#include "data/subscription.h"
#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::ApiFailure;
using kuvo::Json;
using kuvo::fuzz::require;

constexpr std::array<std::string_view, 5> kSkippedTypes = {"direct", "dns", "block", "selector",
                                                           "urltest"};
constexpr std::array<std::string_view, 12> kProxyTypes = {
    "socks", "http",  "shadowsocks", "vmess",    "trojan",    "naive",
    "ssh",   "vless", "anytls",      "hysteria", "hysteria2", "tuic"};

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, value) != names.end();
}

// The code points of UTF-8 text; the decoder lets nothing else through.
std::u32string codePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

// A member name as a case-insensitive match sees it: the simple case folding of every code
// point that folds onto an ASCII letter.
std::u32string folded(std::string_view name) {
  std::u32string points = codePoints(name);
  for (char32_t& point : points) {
    if (point >= U'A' && point <= U'Z') point = point - U'A' + U'a';
    if (point == U'\u212A') point = U'k';  // KELVIN SIGN
    if (point == U'\u017F') point = U's';  // LATIN SMALL LETTER LONG S
  }
  return points;
}

bool isLocalOptionName(std::string_view name) {
  const std::u32string f = folded(name);
  return f.ends_with(U"_path") || f == U"executable" || f == U"data_directory";
}

bool isDependencyName(std::string_view name) {
  const std::u32string f = folded(name);
  return f == U"detour" || f == U"domain_resolver" || f == U"netns";
}

// Whether any member at any depth names a local option, or any value is the out-of-range
// marker; without recursion, since a node may be nested 512 deep.
struct Found {
  bool localOption = false;
  bool outOfRange = false;
};
Found search(const Json& value) {
  Found found;
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    if (kuvo::reply::isOutOfRange(*next)) found.outOfRange = true;
    if (next->is_object()) {
      for (const auto& [key, member] : next->items()) {
        if (isLocalOptionName(key)) found.localOption = true;
        pending.push_back(&member);
      }
    } else if (next->is_array()) {
      for (const Json& element : *next)
        pending.push_back(&element);
    }
  }
  return found;
}

bool isNonEmptyText(const Json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

const Json* member(const Json& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

bool hasDependency(const Json& outbound) {
  for (const auto& [key, value] : outbound.items()) {
    const bool empty = value.is_null() || (value.is_string() && value.get<std::string>().empty());
    if (isDependencyName(key) && !empty) return true;
  }
  return false;
}

// The rules, one element after another: the failure's code, or the elements to keep.
struct Expected {
  std::optional<std::string> code;
  std::vector<const Json*> kept;
};
Expected expected(const Json& subscription) {
  const Json* outbounds = member(subscription, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return {"subscription_invalid", {}};
  Expected result;
  std::set<std::string> tags;
  for (const Json& element : *outbounds) {
    if (!element.is_object()) return {"response_invalid", {}};
    const Json* type = member(element, "type");
    if (!isNonEmptyText(type)) return {"response_invalid", {}};
    const std::string& typeName = type->get_ref<const std::string&>();
    if (isOneOf(typeName, kSkippedTypes)) continue;
    if (!isOneOf(typeName, kProxyTypes)) return {"subscription_unsupported", {}};
    if (!isNonEmptyText(member(element, "server"))) continue;
    const Found found = search(element);
    if (found.localOption) return {"subscription_local_option", {}};
    if (hasDependency(element)) return {"subscription_dependency_unsupported", {}};
    const Json* tag = member(element, "tag");
    if (!isNonEmptyText(tag)) return {"response_invalid", {}};
    if (!tags.insert(tag->get<std::string>()).second) return {"subscription_invalid", {}};
    if (found.outOfRange) return {"response_invalid", {}};
    result.kept.push_back(&element);
  }
  if (result.kept.empty()) return {"subscription_empty", {}};
  return result;
}

// What the core would be given of a node, checked as text: written out and read again.
void checkWrittenNode(const Json& outbound) {
  const Json written = Json::parse(outbound.dump(), nullptr, /*allow_exceptions=*/false);
  require(written == outbound, "a node is written for the core as it was read");
  require(!search(written).localOption, "no written node names a local option in any spelling");
  require(!hasDependency(written), "no written node depends on another in any spelling");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json subscription;
  try {
    subscription = kuvo::reply::decode(kuvo::fuzz::textOf(data, size));
  } catch (const ApiFailure&) {
    return 0;
  }
  const auto at = kuvo::UtcTime::fromMicros(1'741'338'300'000'000);
  const kuvo::AuthorizationGrant grant("user-1", "entitlement-1", at, at,
                                       "https://sub.kuvo.run/sub/token/sing-box");
  const Expected rules = expected(subscription);

  std::optional<kuvo::AuthorizedNodes> nodes;
  try {
    nodes = kuvo::readSubscriptionNodes(subscription, grant);
  } catch (const ApiFailure& failure) {
    require(rules.code.has_value() && failure.code() == *rules.code,
            "a node list fails exactly as the rules say");
    return 0;
  }
  require(!rules.code.has_value(), "a node list passes only when the rules let it");
  require(nodes->nodes().size() == rules.kept.size(), "every usable node is kept, no other");
  require(nodes->userId() == grant.userId() && nodes->entitlementId() == grant.entitlementId() &&
              nodes->expiresAt() == grant.expiresAt() && nodes->observedAt() == grant.observedAt(),
          "the nodes carry the grant's identity");
  for (std::size_t i = 0; i < rules.kept.size(); ++i) {
    const kuvo::ProxyNode& node = nodes->nodes()[i];
    const Json& element = *rules.kept[i];
    require(node.outbound() == element, "a node is its outbound as delivered, in order");
    require(node.tag() == element.at("tag").get<std::string>(), "a node's tag is its outbound's");
    require(node.type() == element.at("type").get<std::string>(),
            "a node's type is its outbound's");
    checkWrittenNode(node.outbound());
  }
  return 0;
}
