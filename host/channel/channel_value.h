#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kuvo::channel {

class ChannelValue;

// A map with string keys that keeps its entries in insertion order, as the codec's maps do.
// Keys are unique.
class ChannelMap {
 public:
  struct Entry;

  ChannelMap() = default;
  // A repeated key behaves as set(): the later value wins, the first position stays.
  ChannelMap(std::initializer_list<Entry> entries);

  // A new key goes last; an existing key keeps its position and takes the new value.
  void set(std::string key, ChannelValue value);
  // The key's value, or nullptr when the map has no such key.
  [[nodiscard]] const ChannelValue* find(std::string_view key) const;

  // Defined below Entry: clang needs it complete wherever the vector is used.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::vector<Entry>::const_iterator begin() const;
  [[nodiscard]] std::vector<Entry>::const_iterator end() const;

  // Equal maps hold the same entries in the same order.
  friend bool operator==(const ChannelMap& left, const ChannelMap& right);

 private:
  std::vector<Entry> entries_;
};

// One value on a method channel: only what the codec carries between the UI module and the
// host — null, boolean, 32- or 64-bit integer, UTF-8 string, and string-keyed map. Floats
// and lists cannot be built, so no handler can answer with something the other side does
// not read.
class ChannelValue {
 public:
  // In the order of the alternatives of Storage.
  enum class Kind { null, boolean, int32, int64, string, map };

  // Implicit, so that a map literal reads like the contract's tables.
  // Defined below ChannelMap::Entry, which each of them needs complete.
  ChannelValue() = default;
  ChannelValue(std::nullptr_t);
  // Only a real bool: a pointer or a number must not turn into one silently.
  template <std::same_as<bool> Bool>
  ChannelValue(Bool value);
  ChannelValue(std::string value);
  ChannelValue(std::string_view value);
  ChannelValue(const char* value);
  ChannelValue(ChannelMap value);

  // The codec keeps the integer's width, so the two are made explicitly.
  [[nodiscard]] static ChannelValue int32(std::int32_t value);
  [[nodiscard]] static ChannelValue int64(std::int64_t value);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(storage_.index()); }
  [[nodiscard]] bool isNull() const { return kind() == Kind::null; }
  // Each reader answers only for its own kind: nullopt or nullptr for every other.
  [[nodiscard]] std::optional<bool> asBool() const;
  // Either width.
  [[nodiscard]] std::optional<std::int64_t> asInteger() const;
  [[nodiscard]] const std::string* asString() const;
  [[nodiscard]] const ChannelMap* asMap() const;

  // Kinds must match too: int32(1) and int64(1) differ.
  friend bool operator==(const ChannelValue& left, const ChannelValue& right) = default;

 private:
  using Storage =
      std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::string, ChannelMap>;

  Storage storage_;
};

struct ChannelMap::Entry {
  std::string key;
  ChannelValue value;

  friend bool operator==(const Entry& left, const Entry& right) = default;
};

inline std::size_t ChannelMap::size() const {
  return entries_.size();
}
inline bool ChannelMap::empty() const {
  return entries_.empty();
}
inline std::vector<ChannelMap::Entry>::const_iterator ChannelMap::begin() const {
  return entries_.begin();
}
inline std::vector<ChannelMap::Entry>::const_iterator ChannelMap::end() const {
  return entries_.end();
}

inline ChannelValue::ChannelValue(std::nullptr_t) {}
template <std::same_as<bool> Bool>
ChannelValue::ChannelValue(Bool value) : storage_(value) {}
inline ChannelValue::ChannelValue(std::string value) : storage_(std::move(value)) {}
inline ChannelValue::ChannelValue(std::string_view value) : storage_(std::string(value)) {}
inline ChannelValue::ChannelValue(const char* value) : storage_(std::string(value)) {}
inline ChannelValue::ChannelValue(ChannelMap value) : storage_(std::move(value)) {}

}  // namespace kuvo::channel
