/*
 * Reads from the process's own token whether it runs elevated; a token that cannot be opened or
 * queried counts as not elevated.
 */
#include "platform/elevation.h"

#include <windows.h>

namespace kuvo::platform {

bool isElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

}  // namespace kuvo::platform
