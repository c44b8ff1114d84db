/*
 * Makes a pipe and offers its read end as the handle, keeping the write end open beside it.
 */
#include "support/test_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kuvo::test {

TestHandle::TestHandle(bool inheritable) {
  int ends[2] = {-1, -1};
  // With O_CLOEXEC the ends close when a child executes another program; without it they stay open
  // there.
  if (::pipe2(ends, inheritable ? 0 : O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
  value_ = static_cast<std::uint64_t>(ends[0]);
  other_ = static_cast<std::uint64_t>(ends[1]);
}

TestHandle::~TestHandle() {
  ::close(static_cast<int>(value_));
  ::close(static_cast<int>(other_));
}

}  // namespace kuvo::test
