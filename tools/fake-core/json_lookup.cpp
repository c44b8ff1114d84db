/*
 * Looks up members of JSON objects by exact name or ignoring ASCII case, and hands out pointers
 * and views into the caller's document instead of copies, so results last only as long as that
 * object stays alive and unchanged.
 */
#include "json_lookup.h"

namespace kuvo::fake_core {

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(left[i]) != fold(right[i])) return false;
  }
  return true;
}

const Json* findMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (const Json* exact = findExactMember(object, name)) return exact;
  // If several spellings match, the first in document order wins, because ordered_json keeps
  // insertion order.
  for (const auto& [key, value] : object.items()) {
    if (equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

const Json* findExactMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

std::string_view stringMember(const Json& object, std::string_view name) {
  const Json* member = findMember(object, name);
  if (member == nullptr || !member->is_string()) return {};
  return member->get_ref<const std::string&>();
}

}  // namespace kuvo::fake_core
