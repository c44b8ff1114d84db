#pragma once

#include <nlohmann/json.hpp>

namespace kuvo {

// Member order matters wherever JSON is encoded (the core configuration, the saved session),
// so the whole project uses the order-keeping variant.
using Json = nlohmann::ordered_json;

}  // namespace kuvo
