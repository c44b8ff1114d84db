/*
 * Carries out the platform side with setenv, unsetenv and getenv, which act on the whole process.
 */
#include "support/environment_variable.h"

#include <cstdlib>

namespace kuvo::test {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // The 1 makes setenv replace an existing value.
    setenv(name.c_str(), value->c_str(), 1);
    return;
  }
  unsetenv(name.c_str());
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing gives an empty string, not nullopt, so restoring it keeps it set.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kuvo::test
