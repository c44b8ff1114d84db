#include "platform/windows/private_namespace.h"

#include <sddl.h>

#include "platform/windows/utf16.h"

namespace kuvo::platform {

namespace {

constexpr wchar_t kNamespace[] = L"run.kuvo.zeph";
// Administrators and SYSTEM, all access; nobody else may open the namespace.
constexpr wchar_t kNamespaceSecurity[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";
// A namespace whose last handle closes goes away; between our failed create and our open,
// another process may have been that last handle. A few rounds settle it.
constexpr int kAttempts = 5;

ObjectNamespace openNamespace() {
  if (privateNamespaceUnsupported()) return {.prefix = L"Global\\"};

  HANDLE boundary = CreateBoundaryDescriptorW(kNamespace, 0);
  if (boundary == nullptr) return {.error = GetLastError()};
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) ||
      !AddSIDToBoundaryDescriptor(&boundary, administrators)) {
    const DWORD error = GetLastError();
    DeleteBoundaryDescriptor(boundary);
    return {.error = error};
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kNamespaceSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    const DWORD error = GetLastError();
    DeleteBoundaryDescriptor(boundary);
    return {.error = error};
  }
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof attributes, .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
  ObjectNamespace result{.error = ERROR_PATH_NOT_FOUND};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Held until the process ends: closing it would make our objects unreachable by name.
    HANDLE handle = CreatePrivateNamespaceW(&attributes, boundary, kNamespace);
    if (handle == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      handle = OpenPrivateNamespaceW(boundary, kNamespace);
    }
    if (handle != nullptr) {
      result = {.prefix = std::wstring(kNamespace) + L"\\"};
      break;
    }
    result.error = GetLastError();
    if (result.error != ERROR_PATH_NOT_FOUND && result.error != ERROR_FILE_NOT_FOUND) break;
  }
  LocalFree(descriptor);
  DeleteBoundaryDescriptor(boundary);
  return result;
}

}  // namespace

bool runningOnWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool privateNamespaceUnsupported() {
  return runningOnWine();
}

const ObjectNamespace& kuvoObjectNamespace() {
  static const ObjectNamespace opened = openNamespace();
  return opened;
}

std::wstring kuvoObjectName(std::string_view name) {
  const ObjectNamespace& space = kuvoObjectNamespace();
  if (space.prefix.empty()) return {};
  return space.prefix + utf8ToUtf16(name);
}

}  // namespace kuvo::platform
