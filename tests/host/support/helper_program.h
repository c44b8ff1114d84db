#pragma once

#include <string>
#include <string_view>

namespace kuvo::test {

// The path of the test helper kuvo_<name> built from helpers/<name>.cpp.
[[nodiscard]] std::string helperProgram(std::string_view name);

}  // namespace kuvo::test
