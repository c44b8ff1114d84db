/*
 * Joins two 32-bit random draws into one 64-bit number and appends it in hexadecimal to a fixed
 * prefix.
 */
#include "support/unique_name.h"

#include <cstdio>
#include <random>

namespace kuvo::test {

std::string uniqueInstanceName() {
  std::random_device device;
  const auto value = (static_cast<unsigned long long>(device()) << 32) | device();
  // Sixteen digits and the closing zero; 255 would print as 00000000000000ff.
  char suffix[17];
  std::snprintf(suffix, sizeof(suffix), "%016llx", value);
  return std::string("run.kuvo.zeph.test.") + suffix;
}

}  // namespace kuvo::test
