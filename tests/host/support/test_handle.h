#pragma once

#include <cstdint>

namespace kuvo::test {

// A handle of this process for tests (an event on Windows, a pipe end on Linux), inheritable by
// children or not, closed when this object ends.
class TestHandle {
 public:
  explicit TestHandle(bool inheritable);
  TestHandle(const TestHandle&) = delete;
  TestHandle& operator=(const TestHandle&) = delete;
  ~TestHandle();

  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0;
  std::uint64_t other_ = 0;  // the pipe's other end, on Linux
};

}  // namespace kuvo::test
