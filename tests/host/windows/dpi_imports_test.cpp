// kuvo_zeph.exe needs Windows 10 1809 or later (as Qt 6 does), so every per-monitor DPI function
// of user32 it uses is imported the ordinary way; none is looked up at run time as if the
// program could start where they are missing.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/windows/utf16.h"

namespace kuvo {
namespace {

// The functions the program imports from `dll`, read from its import table on file.
std::set<std::string> importsFrom(const std::wstring& program, const char* dll) {
  std::set<std::string> names;
  const HMODULE image = LoadLibraryExW(program.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (image == nullptr) {
    ADD_FAILURE() << "LoadLibraryExW: " << GetLastError();
    return names;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       directory.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    const DWORD table =
        entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
    for (const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + table);
         thunk->u1.AddressOfData != 0; ++thunk) {
      if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
      names.insert(reinterpret_cast<const char*>(byName->Name));
    }
  }
  FreeLibrary(image);
  return names;
}

TEST(DpiImportsTest, EveryPerMonitorDpiFunctionIsImportedAlike) {
  const std::set<std::string> imported =
      importsFrom(platform::utf8ToUtf16(KUVO_HEADLESS_HOST), "user32.dll");
  for (const char* function :
       {"EnableNonClientDpiScaling", "SystemParametersInfoForDpi", "GetSystemMetricsForDpi"}) {
    SCOPED_TRACE(function);
    EXPECT_TRUE(imported.contains(function));
  }
}

}  // namespace
}  // namespace kuvo
