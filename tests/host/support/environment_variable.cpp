/*
 * Saves a variable's old value on construction and writes it back on destruction, where a saved
 * nullopt removes the variable again.
 */
#include "support/environment_variable.h"

#include <utility>

namespace kuvo::test {

// previous_ is read through name_, which is declared first, so the old value is saved before the
// body overwrites it.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)), previous_(environmentVariable(name_)) {
  setEnvironmentVariable(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  setEnvironmentVariable(name_, previous_);
}

}  // namespace kuvo::test
