/*
 * Checks a parsed JSON configuration against schema tables and words each refusal like a Go JSON
 * decoder, without building a configuration from it. decode() starts at the top-level schema;
 * members() matches keys to schema members and value() checks each item by its kind, going back
 * into members() for nested objects. Typed lists go through typedItem(), which picks a schema from
 * the discriminators, while rules have their own walk in rule() and ruleMember(). Checking stops
 * at the first error, and an empty result means accepted. The walk shares path_, which PathScope
 * objects extend as it goes down into keys and indexes.
 */
#include "config_decoder.h"

#include <cstdint>
#include <limits>

#include "go_duration.h"

namespace kuvo::fake_core {
namespace {

constexpr std::string_view kMigration =
    ", checkout migration: https://sing-box.sagernet.org/migration/";

std::string jsonKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return "null";
  }
  return "null";
}

// Whether a JSON number fits an integer type of the given range; floats never do.
bool integerIn(const Json& value, std::int64_t low, std::uint64_t high) {
  // The unsigned case must come first: is_number_integer() is true for unsigned values too, and
  // reading one above the signed 64-bit maximum as int64 would turn it negative. The low bound is
  // not looked at here, so callers must pass one no greater than 0.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= high;
  if (!value.is_number_integer()) return false;
  const std::int64_t number = value.get<std::int64_t>();
  // The sign test guards the cast, which would turn -1 into the largest 64-bit value and fail it
  // against high.
  return number >= low && (number < 0 || static_cast<std::uint64_t>(number) <= high);
}

// The default covers kMark as well as kUint32, since value() asks for the limit of both.
std::uint64_t unsignedMax(Kind kind) {
  switch (kind) {
    case Kind::kUint8:
      return std::numeric_limits<std::uint8_t>::max();
    case Kind::kUint16:
    case Kind::kUint16List:
      return std::numeric_limits<std::uint16_t>::max();
    default:
      return std::numeric_limits<std::uint32_t>::max();
  }
}

// A number text as Go's strconv.ParseUint(text, 0, 32) reads it.
bool parsesAsMark(std::string_view text) {
  unsigned base = 10;
  // A lone "0" stays decimal. Otherwise a leading zero selects the base: "0x1F" is read in base 16
  // as 31, and "0755" loses one character and is read in base 8 as 493. OR-ing with 0x20
  // lower-cases the prefix letter, so "0X1F" reads the same.
  if (text.size() > 1 && text[0] == '0') {
    const char prefix = static_cast<char>(text[1] | 0x20);
    base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : 8;
    text.remove_prefix(prefix == 'x' || prefix == 'b' || prefix == 'o' ? 2 : 1);
  }
  // Refuses the empty text and also a bare prefix such as "0x", which has nothing left by now.
  if (text.empty()) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    // Starting at base makes a character that is no digit fail the test below, just as a digit too
    // large for the base does, such as the 8 in "08".
    unsigned digit = base;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= base) return false;
    number = number * base + digit;
    // Testing after each digit also keeps the 64-bit sum from wrapping: it is below 2^32 before a
    // step, so it stays below 2^36 after one.
    if (number > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  return true;
}

// Null, "", 0, false, [] and {} all count as empty. members() uses this to let a removed option
// through while it has no effect.
bool isEmptyValue(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number()) return value == 0;
  if (value.is_boolean()) return !value.get<bool>();
  return value.empty();
}

}  // namespace

// Returns the text of the first error, or nothing if the configuration is accepted. Each call has
// its own decoder, so no path is carried over from an earlier one.
std::optional<std::string> ConfigDecoder::decode(const Json& root) {
  ConfigDecoder decoder;
  if (!root.is_object()) return decoder.mismatch(root, topLevelSchema().goType);
  return decoder.members(root, topLevelSchema(), false);
}

// With numberText the offending literal follows the kind, as in "number 70000" for a port beyond
// 16 bits; other kinds of value are named by kind alone.
std::string ConfigDecoder::mismatch(const Json& value, std::string_view goType,
                                    bool numberText) const {
  std::string kind = jsonKind(value);
  if (numberText && value.is_number()) kind += " " + value.dump();
  return fail("json: cannot unmarshal " + kind + " into Go value of type " + std::string(goType));
}

// Typed objects read their discriminators exactly as spelt; everything else in them, and every
// member of a plain object, matches in any case.
ConfigDecoder::Result ConfigDecoder::members(const Json& object, const Schema& schema, bool typed) {
  for (const auto& [key, item] : object.items()) {
    // discriminator() has already checked these two. Another spelling, such as "Type", is not
    // skipped and has to match a schema member.
    if (typed && (key == "type" || key == "tag")) continue;
    const Member* member = findSchemaMember(schema, key);
    // Removed members that fail at the object that holds them.
    if (member != nullptr && member->kind == Kind::kRemovedDnsFakeip) {
      return fail(
          "legacy DNS fakeip options are deprecated in sing-box 1.12.0 and removed in sing-box "
          "1.14.0" +
          std::string(kMigration));
    }
    if (member != nullptr && member->kind == Kind::kRemovedNonEmpty && !isEmptyValue(item)) {
      return fail(
          "destination override fields in direct outbound are deprecated in sing-box 1.11.0 and "
          "removed in sing-box 1.13.0, use route options instead");
    }
    // Entered before the unknown-member test, so that error and those from value() are both raised
    // with the key on the path.
    const PathScope scope(path_, key);
    if (member == nullptr) {
      // A tolerant schema lets unknown members pass, values unchecked.
      if (schema.tolerant) continue;
      return fail("json: unknown field \"" + key + "\"");
    }
    if (Result error = value(item, *member)) return error;
  }
  return std::nullopt;
}

ConfigDecoder::Result ConfigDecoder::value(const Json& item, const Member& member) {
  // A null decodes into anything as "not set".
  if (item.is_null()) return std::nullopt;
  const std::string_view goType = goTypeName(member.kind, member.schema);
  switch (member.kind) {
    case Kind::kString:
      if (!item.is_string()) return mismatch(item, goType);
      return std::nullopt;
    case Kind::kBool:
      if (!item.is_boolean()) return mismatch(item, goType);
      return std::nullopt;
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
      // Fractions and exponents make a JSON number a float, so 443.0 is refused here although its
      // value would fit.
      if (!integerIn(item, 0, unsignedMax(member.kind))) return mismatch(item, goType, true);
      return std::nullopt;
    case Kind::kInt:
    case Kind::kNanoseconds:
      if (!integerIn(item, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max()))
        return mismatch(item, goType, true);
      return std::nullopt;
    case Kind::kDurationOrSeconds:
      // A whole number of either sign is accepted as it is. Anything else has to pass as duration
      // text, so 1.5 is refused as a number where a string belongs.
      if (integerIn(item, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      [[fallthrough]];
    case Kind::kDuration:
      if (!item.is_string()) return mismatch(item, "string");
      if (auto error = goDurationError(item.get_ref<const std::string&>())) return fail(*error);
      return std::nullopt;
    case Kind::kMark:
      if (item.is_string()) {
        const auto& text = item.get_ref<const std::string&>();
        if (parsesAsMark(text)) return std::nullopt;
        return fail("strconv.ParseUint: parsing \"" + text + "\": invalid syntax");
      }
      if (!integerIn(item, 0, unsignedMax(member.kind))) return mismatch(item, goType, true);
      return std::nullopt;
    case Kind::kStringList:
      return listOf(item, Kind::kString, goType);
    case Kind::kUint16List:
      return listOf(item, Kind::kUint16, goType);
    case Kind::kUint32List:
      return listOf(item, Kind::kUint32, goType);
    case Kind::kIntList:
      return listOf(item, Kind::kInt, goType);
    case Kind::kQueryTypeList:
      return listOf(item, Kind::kStringOrNumber, goType);
    case Kind::kStringOrNumber:
      // The upper bound is that of 16 bits: 65535 passes and 65536 does not.
      if (!item.is_string() && !integerIn(item, 0, std::numeric_limits<std::uint16_t>::max()))
        return mismatch(item, goType);
      return std::nullopt;
    case Kind::kObject:
      return objectValue(item, *member.schema, false);
    case Kind::kBoolOrObject:
      if (item.is_boolean()) return std::nullopt;
      return objectValue(item, *member.schema, false);
    case Kind::kStringOrObject:
      if (item.is_string()) return std::nullopt;
      return objectValue(item, *member.schema, false);
    case Kind::kListMap:
      if (!item.is_object()) return mismatch(item, goType);
      for (const auto& [key, entry] : item.items()) {
        const PathScope scope(path_, key);
        // Each entry may be a single string or an array of strings; its key is on the path while
        // it is checked.
        if (Result error = listOf(entry, Kind::kString, "[]string")) return error;
      }
      return std::nullopt;
    case Kind::kArray:
      if (!item.is_array()) return mismatch(item, goType);
      return std::nullopt;
    case Kind::kStringArray:
      // listOf() would take a bare string, so the array has to be demanded first.
      if (!item.is_array()) return mismatch(item, goType);
      return listOf(item, Kind::kString, goType);
    case Kind::kAny:
    case Kind::kRemovedDnsFakeip:
      return std::nullopt;
    case Kind::kRemovedNonEmpty:
      // From members() just empty values get this far, so "" and 0 pass, while false, [] and {}
      // are refused for their type.
      if (!item.is_string() && !item.is_number()) return mismatch(item, goType);
      return std::nullopt;
    case Kind::kInbounds:
    case Kind::kOutbounds:
    case Kind::kDnsServers:
    case Kind::kDnsRules:
    case Kind::kRouteRules:
    case Kind::kRuleSets:
      return typedList(item, member.kind);
  }
  return std::nullopt;
}

ConfigDecoder::Result ConfigDecoder::objectValue(const Json& item, const Schema& schema,
                                                 bool typed) {
  if (!item.is_object()) return mismatch(item, schema.goType);
  return members(item, schema, typed);
}

// One value or an array of them.
ConfigDecoder::Result ConfigDecoder::listOf(const Json& item, Kind itemKind,
                                            std::string_view goType) {
  // A nameless member lets the elements go through value() like any schema member.
  const Member single{"", itemKind};
  if (!item.is_array()) {
    // The element's own error is dropped in favour of one that names the list type: a bare true
    // given for a list of strings is reported against the list, not against string.
    if (value(item, single)) return mismatch(item, goType);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < item.size(); ++i) {
    const PathScope scope(path_, i);
    if (item[i].is_array() || item[i].is_object())
      return mismatch(item[i], goTypeName(itemKind, nullptr));
    // value() accepts null, so a null element passes whatever the item kind.
    if (Result error = value(item[i], single)) return error;
  }
  return std::nullopt;
}

ConfigDecoder::Result ConfigDecoder::typedList(const Json& item, Kind kind) {
  if (!item.is_array()) return mismatch(item, goTypeName(kind, nullptr));
  for (std::size_t i = 0; i < item.size(); ++i) {
    const PathScope scope(path_, i);
    if (Result error = typedItem(item[i], kind)) return error;
  }
  return std::nullopt;
}

ConfigDecoder::Result ConfigDecoder::typedItem(const Json& item, Kind kind) {
  std::string_view goType = goTypeName(kind, nullptr);
  goType.remove_prefix(2);  // the element of "[]T"
  if (!item.is_object()) return mismatch(item, goType);
  switch (kind) {
    case Kind::kInbounds:
      return inbound(item);
    case Kind::kOutbounds:
      return outbound(item);
    case Kind::kDnsServers:
      return dnsServer(item);
    case Kind::kRuleSets:
      return ruleSet(item);
    case Kind::kRouteRules:
      return rule(item, RuleKind::kRoute, false);
    case Kind::kDnsRules:
      return rule(item, RuleKind::kDns, false);
    default:
      return std::nullopt;
  }
}

// Reads a string member by its exact name. If it is absent or null, text keeps what the caller put
// there, so callers pass an empty string and treat empty as "not given". The name joins the path
// just for the type error.
ConfigDecoder::Result ConfigDecoder::discriminator(const Json& object, std::string_view name,
                                                   std::string& text) {
  const Json* member = findExactMember(object, name);
  if (member == nullptr || member->is_null()) return std::nullopt;
  if (!member->is_string()) {
    const PathScope scope(path_, name);
    return mismatch(*member, "string");
  }
  text = member->get<std::string>();
  return std::nullopt;
}

ConfigDecoder::Result ConfigDecoder::inbound(const Json& object) {
  std::string type;
  std::string tag;
  if (Result error = discriminator(object, "type", type)) return error;
  // The tag is read for its type check alone. members() skips it for typed objects, so without
  // this call a numeric tag would be accepted.
  if (Result error = discriminator(object, "tag", tag)) return error;
  const Schema* schema = inboundSchema(type);
  if (schema == nullptr) return fail("unknown inbound type: " + type);
  return members(object, *schema, true);
}

ConfigDecoder::Result ConfigDecoder::outbound(const Json& object) {
  std::string type;
  std::string tag;
  if (Result error = discriminator(object, "type", type)) return error;
  if (Result error = discriminator(object, "tag", tag)) return error;
  // Tested before the schema lookup so that this type gets its own removal message, not the one
  // for unknown types.
  if (type == "dns") {
    return fail(
        "dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use rule "
        "actions instead" +
        std::string(kMigration));
  }
  const Schema* schema = outboundSchema(type);
  if (schema == nullptr) return fail("unknown outbound type: " + type);
  return members(object, *schema, true);
}

ConfigDecoder::Result ConfigDecoder::dnsServer(const Json& object) {
  std::string type;
  std::string tag;
  if (Result error = discriminator(object, "type", type)) return error;
  if (Result error = discriminator(object, "tag", tag)) return error;
  // A server without a type counts as the legacy format, so leaving the type out is an error here.
  if (type.empty() || type == "legacy") {
    return fail(
        "legacy DNS server formats are deprecated in sing-box 1.12.0 and removed in sing-box "
        "1.14.0" +
        std::string(kMigration));
  }
  const Schema* schema = dnsServerSchema(type);
  if (schema == nullptr) return fail("unknown DNS server type: " + type);
  return members(object, *schema, true);
}

ConfigDecoder::Result ConfigDecoder::ruleSet(const Json& object) {
  std::string type;
  std::string tag;
  if (Result error = discriminator(object, "type", type)) return error;
  if (Result error = discriminator(object, "tag", tag)) return error;
  const Schema* schema = ruleSetSchema(type);
  if (schema == nullptr) return fail("unknown rule-set type: " + type);
  // The members are checked first, so a wrongly typed or unknown member is reported ahead of any
  // trouble with the format.
  if (Result error = members(object, *schema, true)) return error;
  // Without a format the core goes by the file's extension.
  const std::string_view format = stringMember(object, "format");
  if (format == "source" || format == "binary") return std::nullopt;
  if (!format.empty()) return fail("unknown rule-set format: " + std::string(format));
  // An inline set needs no format, and one without a type is treated the same way.
  if (type == "inline" || type.empty()) return std::nullopt;
  const std::string_view location = stringMember(object, type == "local" ? "path" : "url");
  // The match is on the very end of the text and is case-sensitive: a url ending in "rules.srs"
  // passes, while "rules.srs?v=2" or "rules.SRS" needs an explicit format.
  if (location.ends_with(".json") || location.ends_with(".srs")) return std::nullopt;
  return fail("missing format");
}

// A rule's `type` and `action` and its match items are read exactly as spelt; the options of its
// action match in any case. Nested rules of a logical rule carry no action.
ConfigDecoder::Result ConfigDecoder::rule(const Json& object, RuleKind kind, bool nested) {
  std::string type;
  std::string action;
  if (Result error = discriminator(object, "type", type)) return error;
  if (type != "" && type != "default" && type != "logical")
    return fail("unknown rule type: " + type);
  // Stays null for nested rules. ruleMember() dereferences it when nested is false, which is safe
  // because an unknown action returns below.
  const Schema* actionSchema = nullptr;
  if (!nested) {
    if (Result error = discriminator(object, "action", action)) return error;
    actionSchema = kind == RuleKind::kRoute ? routeActionSchema(action) : dnsActionSchema(action);
    if (actionSchema == nullptr) return fail("unknown rule action: " + action);
  }
  const bool logical = type == "logical";
  for (const auto& [key, item] : object.items()) {
    // In a nested rule "action" is not skipped; it goes to ruleMember() and is judged like any
    // other key.
    if (key == "type" || (!nested && key == "action")) continue;
    const PathScope scope(path_, key);
    if (Result error = ruleMember(key, item, kind, logical, nested, actionSchema)) return error;
  }
  // The mode is judged after the loop, so an error in a member or a nested rule is reported first.
  if (logical) {
    const std::string_view mode = stringMember(object, "mode");
    if (mode != "and" && mode != "or") return fail("unknown logical mode: " + std::string(mode));
  }
  // Runs last, when the option types have already been checked against the action's schema.
  if (!nested && (action == "reject")) return rejectOptions(object);
  return std::nullopt;
}

// Looks a key up in order: the logical rule's own keys or the match items, then, for an outer
// rule, the options of its action. A name found in the first group is checked as that and not
// tried as an option. A logical rule does not consult the match items, so conditions belong in its
// nested rules.
ConfigDecoder::Result ConfigDecoder::ruleMember(const std::string& key, const Json& item,
                                                RuleKind kind, bool logical, bool nested,
                                                const Schema* action) {
  if (logical) {
    if (equalsIgnoringCase(key, "mode")) return value(item, {"mode", Kind::kString});
    if (key == "invert") return value(item, {"invert", Kind::kBool});
    if (equalsIgnoringCase(key, "rules")) {
      // This branch does not go through value(), so a null list is refused here, unlike a null
      // elsewhere.
      if (!item.is_array()) return mismatch(item, "[]option.Rule");
      for (std::size_t i = 0; i < item.size(); ++i) {
        const PathScope scope(path_, i);
        if (!item[i].is_object()) return mismatch(item[i], "option.Rule");
        // The kind is passed down, so nested rules accept the match items of the outer rule's
        // kind. They may be logical themselves, to any depth.
        if (Result error = rule(item[i], kind, true)) return error;
      }
      return std::nullopt;
    }
  } else {
    for (const MatchItem& match : ruleMatchItems()) {
      const bool accepted = kind == RuleKind::kRoute ? match.route : match.dns;
      if (accepted && match.name == key) return value(item, {match.name, match.kind});
    }
  }
  if (!nested) {
    if (const Member* member = findSchemaMember(*action, key)) return value(item, *member);
    // A tolerant action accepts leftover keys without a look at their values.
    if (action->tolerant) return std::nullopt;
  }
  return fail("json: unknown field \"" + key + "\"");
}

ConfigDecoder::Result ConfigDecoder::rejectOptions(const Json& rule) {
  const std::string_view method = stringMember(rule, "method");
  if (method != "" && method != "default" && method != "drop" && method != "reply")
    return fail("unknown reject method: " + std::string(method));
  const Json* noDrop = findMember(rule, "no_drop");
  // The combination is refused just when no_drop is true. The type test is still needed, because a
  // null no_drop passes value() and cannot be read as a bool.
  if (method == "drop" && noDrop != nullptr && noDrop->is_boolean() && noDrop->get<bool>())
    return fail("no_drop is not available in current context");
  return std::nullopt;
}

}  // namespace kuvo::fake_core
