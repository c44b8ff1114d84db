#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json_lookup.h"

namespace kuvo::fake_core {

// What creating the services finds in a configuration that decoded: the first refusal (the text
// after "FATAL[0000] ") and the deprecation warnings to log.
struct ServiceReport {
  std::optional<std::string> fatal;
  std::vector<std::string> warnings;
};

// Removed members that decode but are refused later, missing required members, deprecations
// scheduled for removal in 1.14 (waived by ENABLE_DEPRECATED_<NAME>=true) and local rule-sets
// whose file does not open.
[[nodiscard]] ServiceReport checkServices(const Json& config);

}  // namespace kuvo::fake_core
