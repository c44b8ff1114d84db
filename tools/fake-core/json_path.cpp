/*
 * Keeps the location of a value as a stack of ready-made text segments, which the push methods add
 * and text() joins when a message needs the path.
 */
#include "json_path.h"

#include <nlohmann/json.hpp>

namespace kuvo::fake_core {

void JsonPath::pushMember(std::string_view name) {
  // An empty name, or one with a point or bracket, would blur the path's own syntax, so it is
  // written as a bracketed JSON string.
  const bool plain = !name.empty() && name.find_first_of(".[]") == std::string_view::npos;
  if (plain) {
    segments_.push_back({std::string(name), false});
    return;
  }
  segments_.push_back({"[" + nlohmann::json(std::string(name)).dump() + "]", false});
}

void JsonPath::pushIndex(std::size_t index) {
  segments_.push_back({"[" + std::to_string(index) + "]", true});
}

std::string JsonPath::text() const {
  std::string text;
  for (const Segment& segment : segments_) {
    if (!text.empty() && !segment.index) text.push_back('.');
    text += segment.text;
  }
  return text;
}

std::string JsonPath::describe(std::string_view message) const {
  if (segments_.empty()) return std::string(message);
  return text() + ": " + std::string(message);
}

}  // namespace kuvo::fake_core
