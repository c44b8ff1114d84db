#include "platform/runtime_dir.h"
#include "platform/windows/win_handle.h"

#include <windows.h>
// Each after windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

namespace kuvo::platform {

namespace {

constexpr const wchar_t* kRuntimeDirName = L"kuvo-zeph";

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The user SID of the host's token in its string form (S-1-5-…).
bool currentUserSid(std::wstring& sid, ErrorCode& error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    error = lastError();
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    error = lastError();
    CloseHandle(token);
    return false;
  }
  CloseHandle(token);
  wchar_t* text = nullptr;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
    error = lastError();
    return false;
  }
  sid = text;
  LocalFree(text);
  return true;
}

}  // namespace

PathResult userDataFolder() {
  wchar_t* folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    const auto code = HRESULT_FACILITY(result) == FACILITY_WIN32
                          ? static_cast<ErrorCode>(HRESULT_CODE(result))
                          : static_cast<ErrorCode>(result);
    return {.error = code != 0 ? code : ERROR_PATH_NOT_FOUND};
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return {.path = path};
}

PathResult protectRuntimeDirectory(const std::filesystem::path& parent) {
  const auto directory = parent / kRuntimeDirName;
  ErrorCode error = 0;
  std::wstring sid;
  if (!currentUserSid(sid, error)) return {.error = error};

  // Full access for LocalSystem and the user only, inherited by everything inside; the
  // protected DACL keeps the parent's entries (Administrators among them) out.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return {.error = lastError()};
  }
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);

  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = raw, .bInheritHandle = FALSE};
  if (!CreateDirectoryW(directory.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return {.error = lastError()};
  }

  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present) {
    return {.error = lastError()};
  }
  // An existing directory gets the same protection as a new one.
  std::wstring target = directory.native();
  const DWORD applied =
      SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  if (applied != ERROR_SUCCESS) return {.error = applied};
  return {.path = directory};
}

}  // namespace kuvo::platform
