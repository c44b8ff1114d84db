#pragma once

#include <string_view>
#include <vector>

#include "ui/controller_snapshot.h"

namespace kuvo::test {

// Controller states the screens are tried and photographed in, by name (see scenarioNames).
// Fake accounts and addresses only.
[[nodiscard]] ControllerSnapshot scenarioSnapshot(std::string_view name);
[[nodiscard]] std::vector<std::string_view> scenarioNames();

// A release offered by the prompt; notes may be empty.
[[nodiscard]] ClientUpdate fakeRelease(std::string version = "0.2.0");

}  // namespace kuvo::test
