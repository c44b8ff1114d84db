/*
 * Joins the build's helper folder and the name: "lock_holder" gives "<folder>/kuvo_lock_holder".
 */
#include "support/helper_program.h"

namespace kuvo::test {

std::string helperProgram(std::string_view name) {
  return std::string(KUVO_TEST_HELPERS_DIR) + "/kuvo_" + std::string(name);
}

}  // namespace kuvo::test
