#pragma once

#include <optional>
#include <string>

namespace kuvo::test {

// Sets an environment variable of this process (and so of the processes it starts) for one
// scope, then puts back what was there.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Platform side: nullopt removes the variable.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
[[nodiscard]] std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace kuvo::test
