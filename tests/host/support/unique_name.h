#pragma once

#include <string>

namespace kuvo::test {

// An instance name of this test alone ("run.kuvo.zeph.test.<random>"), so that its locks never
// meet a real instance or a test running beside it.
[[nodiscard]] std::string uniqueInstanceName();

}  // namespace kuvo::test
