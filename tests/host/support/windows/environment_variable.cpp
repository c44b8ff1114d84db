#include "support/environment_variable.h"

#include <windows.h>

#include <vector>

namespace kuvo::test {

// The Win32 environment block is what CreateProcessW hands to children; ASCII names and values
// are all the tests use.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<char> value(size);
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value.data(), size);
  return std::string(value.data(), length);
}

}  // namespace kuvo::test
