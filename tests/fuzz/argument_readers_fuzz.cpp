// The channel's argument readers, the UI side's readers of the host's reply maps and the
// website page check, fed channel values decoded from the input; and the host's two reply maps
// written and read back.
//
// Input: a method name, then one value. A value is a tag byte (mod 7): null, false, true, a
// 32-bit integer (4 bytes), a 64-bit integer (8 bytes), a string, or a map (a count byte, then
// key and value pairs, nested at most four deep). A string runs to a zero byte or the end; a key
// is a byte 1–13 for one of the contract's names, or a string.
//
// Properties: a map keeps each key once, at its first position, with its last value; every
// reader answers for a key exactly what the map holds there, and "" / none for anything else
// (a string argument as a view into the call); the port only as an integer from 1 to 65535;
// a page only for the eight website paths; the core state and bootstrap maps read back the
// values they were written from.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "channel/argument_readers.h"
#include "channel/bootstrap_map.h"
#include "channel/channel_value.h"
#include "channel/core_state_map.h"
#include "channel/method_call.h"
#include "channel/website_pages.h"
#include "controller/controller_values.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::channel::ChannelMap;
using kuvo::channel::ChannelValue;
using kuvo::channel::MethodCall;
using kuvo::fuzz::require;

constexpr std::array<std::string_view, 13> kContractKeys = {
    "config",    "controllerPort", "session",  "path",    "running", "exitCode", "errorSummary",
    "errorCode", "cleanupWarning", "elevated", "version", "root",    "data"};
constexpr std::array<std::string_view, 8> kWebsitePages = {
    "/",        "/dashboard", "/download", "/dashboard/service", "/dashboard/billing",
    "/privacy", "/terms",     "/refund"};
constexpr int kMaxDepth = 4;

// A map as the contract says it behaves, kept beside the real one: a repeated key keeps its
// first position and takes the later value.
using Entries = std::vector<std::pair<std::string, ChannelValue>>;

class Decoder {
 public:
  explicit Decoder(std::string_view input) : input_(input) {}

  std::string text() {
    const std::size_t end = std::min(input_.find('\0'), input_.size());
    std::string result(input_.substr(0, end));
    input_.remove_prefix(std::min(end + 1, input_.size()));
    return result;
  }

  ChannelValue value(int depth = 0) {
    if (input_.empty()) return nullptr;
    switch (byte() % 7) {
      case 0:
        return nullptr;
      case 1:
        return false;
      case 2:
        return true;
      case 3:
        return ChannelValue::int32(static_cast<std::int32_t>(integer(4)));
      case 4:
        return ChannelValue::int64(static_cast<std::int64_t>(integer(8)));
      case 5:
        return text();
      default:
        return map(depth);
    }
  }

 private:
  unsigned char byte() {
    const auto b = static_cast<unsigned char>(input_.front());
    input_.remove_prefix(1);
    return b;
  }

  std::uint64_t integer(std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && !input_.empty(); ++i)
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return value;
  }

  std::string key() {
    if (!input_.empty()) {
      const auto index = static_cast<unsigned char>(input_.front());
      if (index >= 1 && index <= kContractKeys.size()) {
        input_.remove_prefix(1);
        return std::string(kContractKeys[index - 1]);
      }
    }
    return text();
  }

  ChannelValue map(int depth) {
    const int count = input_.empty() ? 0 : byte() % 8;
    ChannelMap result;
    Entries expected;
    for (int i = 0; i < count && !input_.empty(); ++i) {
      std::string name = key();
      ChannelValue member = depth + 1 < kMaxDepth ? value(depth + 1) : ChannelValue(nullptr);
      const auto same = std::ranges::find(expected, name, &Entries::value_type::first);
      if (same != expected.end()) {
        same->second = member;
      } else {
        expected.emplace_back(name, member);
      }
      result.set(std::move(name), std::move(member));
    }
    ChannelValue holder(std::move(result));
    // Checked at once: the holder is copied into its parent afterwards.
    checkMap(*holder.asMap(), expected);
    return holder;
  }

  static void checkMap(const ChannelMap& map, const Entries& expected) {
    require(map.size() == expected.size(), "a map holds each key once");
    std::size_t i = 0;
    for (const ChannelMap::Entry& entry : map) {
      require(entry.key == expected[i].first && entry.value == expected[i].second,
              "a key keeps its first position and its last value");
      require(map.find(entry.key) == &entry.value, "find gives the key's own entry");
      ++i;
    }
    require(map.find("\x01 no such key") == nullptr, "find gives nothing for a missing key");
  }

  std::string_view input_;
};

// What the map holds under key: nullptr when there is no map or no such key.
const ChannelValue* held(const ChannelValue& argument, std::string_view key) {
  const ChannelMap* map = argument.asMap();
  if (map == nullptr) return nullptr;
  for (const ChannelMap::Entry& entry : *map) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

void checkReaders(const MethodCall& call, std::string_view key) {
  namespace values = kuvo::reply_values;
  const ChannelValue* value = held(call.argument, key);
  const std::string* text = value == nullptr ? nullptr : value->asString();

  const std::string_view argument = kuvo::channel::stringArgument(call, key);
  require(argument == (text == nullptr ? std::string_view() : std::string_view(*text)),
          "a string argument is the string held under its key, or empty");
  require(text == nullptr || argument.data() == text->data(),
          "a string argument is a view into the call");
  require(values::text(call.argument, key) ==
              (text == nullptr ? std::nullopt : std::optional<std::string>(*text)),
          "a reply text is the string held under its key, or none");
  require(
      values::isTrue(call.argument, key) ==
          (value != nullptr && value->kind() == ChannelValue::Kind::boolean && *value->asBool()),
      "only the boolean true counts as true");
  std::optional<std::int64_t> integer;
  if (value != nullptr && value->kind() == ChannelValue::Kind::int32) integer = value->asInteger();
  if (value != nullptr && value->kind() == ChannelValue::Kind::int64) integer = value->asInteger();
  require(values::integer(call.argument, key) == integer,
          "a reply integer is the integer held under its key, of either width");
  if (key == "controllerPort") {
    const auto port = kuvo::channel::controllerPortArgument(call);
    const bool inRange = integer && *integer >= 1 && *integer <= 65535;
    require(port.has_value() == inRange && (!port || *port == *integer),
            "the port is an integer from 1 to 65535, or none");
  }
}

void checkWebsitePage(const MethodCall& call) {
  const std::string_view path = kuvo::channel::stringArgument(call, "path");
  const bool page = std::ranges::find(kWebsitePages, path) != kWebsitePages.end();
  const auto url = kuvo::channel::websitePageUrl("https://kuvo.example", path);
  require(url.has_value() == page && (!url || *url == "https://kuvo.example" + std::string(path)),
          "only the website's pages open, under the base address");
}

void checkReplyMaps(const MethodCall& call) {
  namespace values = kuvo::reply_values;
  const auto integer = values::integer(call.argument, "exitCode").value_or(0);
  const kuvo::channel::CoreStateMap state{
      .running = values::isTrue(call.argument, "running"),
      .exitCode = static_cast<std::uint32_t>(integer),
      .errorSummary = std::string(kuvo::channel::stringArgument(call, "errorSummary")),
      .errorCode = std::string(kuvo::channel::stringArgument(call, "errorCode")),
      .cleanupWarning = std::string(kuvo::channel::stringArgument(call, "cleanupWarning")),
  };
  const ChannelValue stateValue = state.toChannelValue();
  require(stateValue.asMap() != nullptr && stateValue.asMap()->size() == 5,
          "the core state map has its five keys");
  require(values::isTrue(stateValue, "running") == state.running &&
              values::integer(stateValue, "exitCode") == std::int64_t{state.exitCode} &&
              values::text(stateValue, "errorSummary") == state.errorSummary &&
              values::text(stateValue, "errorCode") == state.errorCode &&
              values::text(stateValue, "cleanupWarning") == state.cleanupWarning,
          "the core state map reads back what it was written from");

  const kuvo::channel::BootstrapMap bootstrap{
      .elevated = values::isTrue(call.argument, "elevated"),
      .version = std::string(kuvo::channel::stringArgument(call, "version")),
      .root = std::string(kuvo::channel::stringArgument(call, "root")),
      .data = std::string(kuvo::channel::stringArgument(call, "data")),
  };
  const ChannelValue bootstrapValue = bootstrap.toChannelValue();
  require(bootstrapValue.asMap() != nullptr && bootstrapValue.asMap()->size() == 4,
          "the bootstrap map has its four keys");
  require(values::isTrue(bootstrapValue, "elevated") == bootstrap.elevated &&
              values::text(bootstrapValue, "version") == bootstrap.version &&
              values::text(bootstrapValue, "root") == bootstrap.root &&
              values::text(bootstrapValue, "data") == bootstrap.data,
          "the bootstrap map reads back what it was written from");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Decoder decoder(kuvo::fuzz::textOf(data, size));
  MethodCall call;
  call.method = decoder.text();
  call.argument = decoder.value();
  const ChannelValue copy = call.argument;
  require(copy == call.argument, "a copied value equals its original");

  for (const std::string_view key : kContractKeys)
    checkReaders(call, key);
  if (const ChannelMap* map = call.argument.asMap()) {
    for (const ChannelMap::Entry& entry : *map)
      checkReaders(call, entry.key);
  }
  checkReaders(call, "");
  checkWebsitePage(call);
  checkReplyMaps(call);
  return 0;
}
