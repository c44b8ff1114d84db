/*
 * Reads typed values out of a call's map argument, reducing each mismatch to an empty result
 * instead of an error.
 */
#include "channel/argument_readers.h"

#include "channel/channel_names.h"

namespace kuvo::channel {
namespace {

constexpr std::int64_t kLowestPort = 1;
constexpr std::int64_t kHighestPort = 65535;

// Null covers both an argument that is not a map and a missing key, so callers need one check.
const ChannelValue* member(const MethodCall& call, std::string_view key) {
  const ChannelMap* map = call.argument.asMap();
  return map == nullptr ? nullptr : map->find(key);
}

}  // namespace

std::string_view stringArgument(const MethodCall& call, std::string_view key) {
  const ChannelValue* value = member(call, key);
  if (value == nullptr) return {};
  const std::string* text = value->asString();
  if (text == nullptr) return {};
  return *text;
}

std::optional<std::uint16_t> controllerPortArgument(const MethodCall& call) {
  const ChannelValue* value = member(call, argument::kControllerPort);
  if (value == nullptr) return std::nullopt;
  const std::optional<std::int64_t> port = value->asInteger();
  // The range is checked before narrowing: cast directly, 65537 would wrap to port 1.
  if (!port || *port < kLowestPort || *port > kHighestPort) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace kuvo::channel
