#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config_schema.h"
#include "json_lookup.h"
#include "json_path.h"

namespace kuvo::fake_core {

// Decodes a configuration as strictly as the core does: the first offending member in document
// order ends decoding with "<path>: <reason>", for example
// `dns.servers[1].tls.bogus: json: unknown field "bogus"`.
class ConfigDecoder {
 public:
  // nullopt when the configuration decodes.
  [[nodiscard]] static std::optional<std::string> decode(const Json& root);

 private:
  using Result = std::optional<std::string>;
  enum class RuleKind { kRoute, kDns };

  [[nodiscard]] Result members(const Json& object, const Schema& schema, bool typed);
  [[nodiscard]] Result value(const Json& value, const Member& member);
  [[nodiscard]] Result objectValue(const Json& value, const Schema& schema, bool typed);
  [[nodiscard]] Result listOf(const Json& value, Kind item, std::string_view goType);
  [[nodiscard]] Result typedList(const Json& value, Kind kind);
  [[nodiscard]] Result typedItem(const Json& value, Kind kind);
  [[nodiscard]] Result discriminator(const Json& object, std::string_view name, std::string& text);
  [[nodiscard]] Result inbound(const Json& object);
  [[nodiscard]] Result outbound(const Json& object);
  [[nodiscard]] Result dnsServer(const Json& object);
  [[nodiscard]] Result ruleSet(const Json& object);
  [[nodiscard]] Result rule(const Json& object, RuleKind kind, bool nested);
  [[nodiscard]] Result ruleMember(const std::string& key, const Json& value, RuleKind kind,
                                  bool logical, bool nested, const Schema* action);
  [[nodiscard]] Result rejectOptions(const Json& rule);

  [[nodiscard]] std::string fail(std::string_view message) const { return path_.describe(message); }
  // "json: cannot unmarshal <kind> into Go value of type <goType>"; a number that does not fit an
  // integer type is named with its text, as Go does.
  [[nodiscard]] std::string mismatch(const Json& value, std::string_view goType,
                                     bool numberText = false) const;

  JsonPath path_;
};

}  // namespace kuvo::fake_core
