#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "channel/method_call.h"

// How a handler reads a call's map argument. A missing key, a value of another kind and an
// argument that is not a map all read the same way: as "" or as no port.
namespace kuvo::channel {

// The string under key; "" in every other case. A view into the call, valid while it lives,
// so a secret argument is not copied here.
[[nodiscard]] std::string_view stringArgument(const MethodCall& call, std::string_view key);
std::string_view stringArgument(const MethodCall&& call, std::string_view key) = delete;

// controllerPort when it is an integer of either width in 1..65535; nullopt otherwise.
[[nodiscard]] std::optional<std::uint16_t> controllerPortArgument(const MethodCall& call);

}  // namespace kuvo::channel
