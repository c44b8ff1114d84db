/*
 * Owns a real kernel handle, an unsignalled manual-reset event, whose inheritability the test
 * chooses.
 */
#include "support/test_handle.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace kuvo::test {

TestHandle::TestHandle(bool inheritable) {
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                 .lpSecurityDescriptor = nullptr,
                                 .bInheritHandle = inheritable ? TRUE : FALSE};
  const HANDLE event = CreateEventW(&attributes, TRUE, FALSE, nullptr);
  // A failed creation fails the test but construction goes on, leaving value_ at 0.
  if (event == nullptr) ADD_FAILURE() << "CreateEventW failed with " << GetLastError();
  value_ = reinterpret_cast<std::uintptr_t>(event);
}

TestHandle::~TestHandle() {
  CloseHandle(reinterpret_cast<HANDLE>(value_));
}

}  // namespace kuvo::test
