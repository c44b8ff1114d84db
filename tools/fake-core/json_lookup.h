#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kuvo::fake_core {

using Json = nlohmann::ordered_json;

// ASCII case folding, as the core's decoder compares member names of plain objects.
[[nodiscard]] bool equalsIgnoringCase(std::string_view left, std::string_view right);

// The member of a plain object: the exact name first, then any other spelling of its case.
[[nodiscard]] const Json* findMember(const Json& object, std::string_view name);

// The member exactly as named: discriminators and rule match items are case-sensitive.
[[nodiscard]] const Json* findExactMember(const Json& object, std::string_view name);

// The text of a string member, "" when it is missing or not a string.
[[nodiscard]] std::string_view stringMember(const Json& object, std::string_view name);

}  // namespace kuvo::fake_core
