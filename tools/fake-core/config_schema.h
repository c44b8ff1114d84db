#pragma once

#include <span>
#include <string_view>

namespace kuvo::fake_core {

// How the core reads one member's value. "List" kinds take one value or an array of them.
enum class Kind {
  kString,
  kBool,
  kUint8,
  kUint16,
  kUint32,
  kInt,
  kNanoseconds,  // a plain number; a duration text is a decode error
  kDuration,     // a duration text only
  kDurationOrSeconds,
  kMark,  // a number or a number text such as "0x2023"
  kStringList,
  kUint16List,
  kUint32List,
  kIntList,
  kQueryTypeList,  // type names or numbers
  kStringOrNumber,
  kObject,          // a plain object of `schema`
  kBoolOrObject,    // true/false, or an object of `schema`
  kStringOrObject,  // a text, or an object of `schema`
  kListMap,         // an object whose values are string lists
  kArray,           // an array whose items are not checked
  kStringArray,
  kAny,
  kInbounds,
  kOutbounds,
  kDnsServers,
  kDnsRules,
  kRouteRules,
  kRuleSets,
  kRemovedDnsFakeip,  // any value fails decoding at the enclosing object
  kRemovedNonEmpty,   // decodes, but a non-empty value fails decoding
};

struct Schema;

struct Member {
  std::string_view name;
  Kind kind;
  const Schema* schema = nullptr;
};

// The members a plain object accepts. Typed objects add their discriminators (`type`, `tag`,
// `action`) themselves; `shared` holds the dial fields where a variant embeds them.
struct Schema {
  std::string_view goType;
  std::span<const Member> members;
  std::span<const Member> shared = {};
  bool tolerant = false;  // unknown members are ignored instead of failing
};

// A rule match item and the rule kinds (route, DNS) that accept it.
struct MatchItem {
  std::string_view name;
  Kind kind;
  bool route;
  bool dns;
};

[[nodiscard]] const Schema& topLevelSchema();
[[nodiscard]] const Schema* inboundSchema(std::string_view type);
[[nodiscard]] const Schema* outboundSchema(std::string_view type);
[[nodiscard]] const Schema* dnsServerSchema(std::string_view type);
[[nodiscard]] const Schema* ruleSetSchema(std::string_view type);
[[nodiscard]] const Schema* routeActionSchema(std::string_view action);
[[nodiscard]] const Schema* dnsActionSchema(std::string_view action);
[[nodiscard]] std::span<const MatchItem> ruleMatchItems();

// The member as a schema knows it: exact name first, then any spelling of its case.
[[nodiscard]] const Member* findSchemaMember(const Schema& schema, std::string_view name);

// Go's name for the type a member decodes into, for "cannot unmarshal" messages.
[[nodiscard]] std::string_view goTypeName(Kind kind, const Schema* schema);

}  // namespace kuvo::fake_core
