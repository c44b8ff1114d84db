/*
 * Tells whether a number is an open handle of this process marked inheritable; one that cannot be
 * queried gives false.
 */
#include "platform/inherited_handle.h"

#include <windows.h>

namespace kuvo::platform {

bool isInheritedHandle(std::uint64_t value) {
  DWORD flags = 0;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  return GetHandleInformation(handle, &flags) != FALSE && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace kuvo::platform
