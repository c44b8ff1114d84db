/*
 * Recognises Wine by wine_get_version, an export its ntdll.dll adds to the Windows ones.
 */
#include "support/wine.h"

#include <windows.h>

namespace kuvo::test {

bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kuvo::test
