#pragma once

#include <nlohmann/json.hpp>

namespace kuvo::sim {

// The demo account's subscription in sing-box form: one line of each protocol the
// service provisions, plus the direct, block and selector outbounds its generator always adds.
// Addresses are documentation ones and every key is made up.
[[nodiscard]] nlohmann::ordered_json demoOutbounds();

}  // namespace kuvo::sim
