/*
 * Answers false, as a POSIX build is not a Windows program.
 */
#include "support/wine.h"

namespace kuvo::test {

bool runningUnderWine() {
  return false;
}

}  // namespace kuvo::test
