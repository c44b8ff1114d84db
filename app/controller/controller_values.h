/*
 * Typed lookups by key that share member(), so a value that is no map and a missing key give the
 * same result: false or nullopt.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channel/channel_value.h"

// Readers of the maps the host answers with. A missing map or member reads as absent.
namespace kuvo::reply_values {

[[nodiscard]] inline const channel::ChannelValue* member(const channel::ChannelValue& value,
                                                         std::string_view key) {
  const channel::ChannelMap* map = value.asMap();
  return map == nullptr ? nullptr : map->find(key);
}

// Only the boolean true counts.
[[nodiscard]] inline bool isTrue(const channel::ChannelValue& value, std::string_view key) {
  const channel::ChannelValue* found = member(value, key);
  // An empty optional and false both differ from true, so a member that is no boolean needs no
  // check of its own.
  return found != nullptr && found->asBool() == std::optional<bool>(true);
}

[[nodiscard]] inline std::optional<std::string> text(const channel::ChannelValue& value,
                                                     std::string_view key) {
  const channel::ChannelValue* found = member(value, key);
  // A member that holds no string reads like a missing one; the copy below leaves the result
  // independent of value.
  if (found == nullptr || found->asString() == nullptr) return std::nullopt;
  return *found->asString();
}

[[nodiscard]] inline std::optional<std::int64_t> integer(const channel::ChannelValue& value,
                                                         std::string_view key) {
  const channel::ChannelValue* found = member(value, key);
  return found == nullptr ? std::nullopt : found->asInteger();
}

}  // namespace kuvo::reply_values
