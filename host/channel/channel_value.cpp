/*
 * Implements the channel's value type and its ordered map. The map is a vector searched linearly,
 * which keeps insertion order, and set() is the one place that adds entries and so keeps keys
 * unique.
 */
#include "channel/channel_value.h"

#include <algorithm>

namespace kuvo::channel {

ChannelMap::ChannelMap(std::initializer_list<Entry> entries) {
  // Going through set() settles repeated keys: a=1, b=2, a=3 becomes a=3, b=2.
  for (const Entry& entry : entries)
    set(entry.key, entry.value);
}

void ChannelMap::set(std::string key, ChannelValue value) {
  const auto existing = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return entry.key == key; });
  if (existing != entries_.end()) {
    existing->value = std::move(value);
    return;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

// The pointer refers into the vector, so a later set() that adds a key may invalidate it.
const ChannelValue* ChannelMap::find(std::string_view key) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.key == key; });
  return found == entries_.end() ? nullptr : &found->value;
}

bool operator==(const ChannelMap& left, const ChannelMap& right) {
  return left.entries_ == right.entries_;
}

ChannelValue ChannelValue::int32(std::int32_t value) {
  ChannelValue result;
  // The alternative is named explicitly because the integer's width is part of the value and of
  // its equality.
  result.storage_.emplace<std::int32_t>(value);
  return result;
}

ChannelValue ChannelValue::int64(std::int64_t value) {
  ChannelValue result;
  result.storage_.emplace<std::int64_t>(value);
  return result;
}

std::optional<bool> ChannelValue::asBool() const {
  if (const bool* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> ChannelValue::asInteger() const {
  // Widening to 64 bits keeps the value and sign, so callers need not care which width was sent.
  if (const std::int32_t* value = std::get_if<std::int32_t>(&storage_)) return *value;
  if (const std::int64_t* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

const std::string* ChannelValue::asString() const {
  return std::get_if<std::string>(&storage_);
}

const ChannelMap* ChannelValue::asMap() const {
  return std::get_if<ChannelMap>(&storage_);
}

}  // namespace kuvo::channel
