#include "platform/runtime_dir.h"
#include "platform/windows/win_handle.h"

#include <windows.h>
// Each after windows.h.
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/runtime_dir_native.h"
#include "platform/windows/utf16.h"

// ntdll's; MinGW's winternl.h declares it, the Windows SDK only the driver kit's ntifs.h.
#ifndef __MINGW32__
extern "C" NTSYSAPI NTSTATUS NTAPI NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status,
                                                        PVOID information, ULONG length,
                                                        FILE_INFORMATION_CLASS informationClass);
#endif

namespace kuvo::platform {

namespace {

constexpr const wchar_t* kRuntimeDirName = L"kuvo-zeph";
constexpr std::wstring_view kPendingSuffix = L".pending";
// ERROR_STOPPED_ON_SYMLINK, which not every SDK names: a reparse point where a plain folder or
// file must be.
constexpr ErrorCode kErrorReparsePoint = 681;
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
// The longest name NTFS takes for one entry, in UTF-16 units.
constexpr std::size_t kMaxNameLength = 255;

// The folder handle can rewrite the folder's protection and, elevated, its label.
constexpr DWORD kFolderAccess = READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES |
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The user SID of the host's token in its string form (S-1-5-…).
bool currentUserSid(std::wstring& sid, ErrorCode& error) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
    error = lastError();
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    error = lastError();
    return false;
  }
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

// High integrity or above: what medium-integrity processes of the same user cannot write to.
bool runsElevated(ErrorCode& error) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
    error = lastError();
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 ||
      !GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size)) {
    error = lastError();
    return false;
  }
  const PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  const DWORD rid = *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1);
  return rid >= SECURITY_MANDATORY_HIGH_RID;
}

// Full access for LocalSystem and the user only; the protected DACL keeps the parent's entries
// (Administrators among them) out. Elevated, the High label also keeps the user's
// medium-integrity processes from writing, relabelling or renaming what carries it. A folder's
// entries are inherited by what is made inside. The answer is a self-relative descriptor, empty
// on failure.
std::vector<unsigned char> protection(const std::wstring& sid, bool elevated, bool folder,
                                      ErrorCode& error) {
  const std::wstring inherit = folder ? L"OICI" : L"";
  std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;" + sid + L")";
  // A file's label is its own alone: protected, so the folder's inherited one is not added.
  if (elevated) sddl += (folder ? L"S:(ML;" : L"S:P(ML;") + inherit + L";NW;;;HI)";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    error = lastError();
    return {};
  }
  const std::unique_ptr<void, LocalFreeDeleter> owned(raw);
  const auto* bytes = static_cast<const unsigned char*>(raw);
  return {bytes, bytes + GetSecurityDescriptorLength(raw)};
}

// A name directly inside the folder: no separators, no stream, nothing that walks elsewhere.
bool isPlainName(std::wstring_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name != L"." && name != L".." &&
         name.find_first_of(L"\\/:") == std::wstring_view::npos &&
         name.find(L'\0') == std::wstring_view::npos;
}

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

ErrorCode fromStatus(NTSTATUS status) {
  const ULONG error = RtlNtStatusToDosError(status);
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

// Opens `name` inside the held folder itself, whatever its path now names; a reparse point
// there is opened as itself, never followed.
NTSTATUS openInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, Handle& opened,
                      PSECURITY_DESCRIPTOR security = nullptr) {
  UNICODE_STRING objectName{
      .Length = static_cast<USHORT>(name.size() * sizeof(wchar_t)),
      .MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t)),
      .Buffer = const_cast<wchar_t*>(name.data()),
  };
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io{};
  return NtCreateFile(opened.out(), access | SYNCHRONIZE, &attributes, &io, nullptr,
                      FILE_ATTRIBUTE_NORMAL, share, disposition,
                      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

bool attributesOf(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) return false;
  attributes = information.dwFileAttributes;
  return true;
}

// Marks an opened file for deletion; it goes when its last handle closes.
bool deleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

// Moves the opened file onto `name` in the held folder, replacing what is there; a link there
// is replaced itself.
ErrorCode renameInFolder(HANDLE file, HANDLE folder, std::wstring_view name) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(name.begin(), name.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                               kFileRenameInformation);
  return succeeded(status) ? 0 : fromStatus(status);
}

// Deletes `name` in the held folder: a file or a reparse point (a link goes, not what it
// names), never a real folder.
ErrorCode removeFromFolder(HANDLE folder, std::wstring_view name) {
  Handle entry;
  const NTSTATUS opened =
      openInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, entry);
  if (!succeeded(opened)) return fromStatus(opened);
  DWORD attributes = 0;
  if (!attributesOf(entry.get(), attributes)) return lastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return ERROR_ACCESS_DENIED;  // as DeleteFileW answers for a folder
  }
  if (!deleteOnClose(entry.get())) return lastError();
  return 0;
}

bool writeAll(HANDLE file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes = bytes.subspan(written);
  }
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

RuntimeFolder::RuntimeFolder(std::filesystem::path path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

RuntimeFolder::~RuntimeFolder() = default;

RuntimeFolder::Opened RuntimeFolder::open(const std::filesystem::path& parent) {
  const auto directory = parent / kRuntimeDirName;
  ErrorCode error = 0;
  std::wstring sid;
  if (!currentUserSid(sid, error)) return {.error = error};
  const bool elevated = runsElevated(error);
  if (error != 0) return {.error = error};

  const auto folderSecurity = protection(sid, elevated, true, error);
  if (folderSecurity.empty()) return {.error = error};
  auto fileSecurity = protection(sid, elevated, false, error);
  if (fileSecurity.empty()) return {.error = error};

  const auto raw = const_cast<unsigned char*>(folderSecurity.data());
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = raw, .bInheritHandle = FALSE};
  if (!CreateDirectoryW(directory.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return {.error = lastError()};
  }

  // Whatever the path names from here on, only this folder is protected and used. Without
  // FILE_SHARE_DELETE nobody renames or removes it while the host holds it.
  Handle folder(CreateFileW(directory.c_str(), kFolderAccess | (elevated ? WRITE_OWNER : 0),
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) return {.error = lastError()};
  DWORD found = 0;
  if (!attributesOf(folder.get(), found)) return {.error = lastError()};
  // A junction or a symbolic link would lend the protection, and every write, to its target.
  if ((found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {.error = kErrorReparsePoint};
  if ((found & FILE_ATTRIBUTE_DIRECTORY) == 0) return {.error = ERROR_DIRECTORY};

  // An existing folder gets the same protection as a new one. Set on the handle alone:
  // SetSecurityInfo would also push the entries down to what is already inside, by path.
  const SECURITY_INFORMATION parts =
      DACL_SECURITY_INFORMATION | (elevated ? LABEL_SECURITY_INFORMATION : 0);
  if (!SetKernelObjectSecurity(folder.get(), parts, raw)) return {.error = lastError()};

  return {.folder = std::make_unique<RuntimeFolder>(
              directory, std::make_unique<Native>(folder.release(), std::move(fileSecurity)))};
}

FileResult RuntimeFolder::writeReplacing(std::string_view name, std::span<const std::byte> bytes) {
  const HANDLE folder = native_->folder;
  const std::wstring target = utf8ToUtf16(name);
  if (!isPlainName(target)) return {.ok = false, .error = ERROR_INVALID_NAME};
  std::wstring pending = target;
  pending += kPendingSuffix;

  // A leftover of an interrupted write, or anything else put under the pending name, goes as
  // itself; the fresh file is then created, so nothing already there is ever written through.
  if (const ErrorCode removed = removeFromFolder(folder, pending);
      removed != 0 && !isFileNotFound(removed)) {
    return {.ok = false, .error = removed};
  }
  Handle file;
  const NTSTATUS created =
      openInFolder(folder, pending, GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                   file, native_->fileSecurity.data());
  if (!succeeded(created)) return {.ok = false, .error = fromStatus(created)};

  // The pending file is held unshared from here on and goes by its handle when anything fails.
  const auto failAndRemove = [&](ErrorCode error) {
    deleteOnClose(file.get());
    return FileResult{.ok = false, .error = error};
  };
  if (!writeAll(file.get(), bytes)) return failAndRemove(lastError());
  if (!FlushFileBuffers(file.get())) return failAndRemove(lastError());
  if (const ErrorCode moved = renameInFolder(file.get(), folder, target); moved != 0) {
    return failAndRemove(moved);
  }
  // The move is durable once flushed. A failure there leaves the new file in place, and a
  // failed write must not leave behind what it was to hold (a core's configuration holds its
  // secret and credentials): the handle now names the file under its new name, and it goes.
  if (!FlushFileBuffers(file.get())) return failAndRemove(lastError());
  return {.ok = true};
}

FileReadResult RuntimeFolder::read(std::string_view name, std::size_t maxBytes) {
  const std::wstring file = utf8ToUtf16(name);
  if (!isPlainName(file)) return {.ok = false, .error = ERROR_INVALID_NAME};
  Handle opened;
  const NTSTATUS status = openInFolder(native_->folder, file, GENERIC_READ, FILE_SHARE_READ,
                                       FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
  if (!succeeded(status)) return {.ok = false, .error = fromStatus(status)};
  DWORD attributes = 0;
  if (!attributesOf(opened.get(), attributes)) return {.ok = false, .error = lastError()};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {.ok = false, .error = kErrorReparsePoint};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(opened.get(), &size)) return {.ok = false, .error = lastError()};
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes ||
      static_cast<unsigned long long>(size.QuadPart) > std::numeric_limits<DWORD>::max()) {
    return {.ok = false, .error = ERROR_FILE_TOO_LARGE};
  }

  FileReadResult result{.ok = true};
  result.bytes.resize(static_cast<std::size_t>(size.QuadPart));
  if (result.bytes.empty()) return result;
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(result.bytes.size());
  if (!ReadFile(opened.get(), result.bytes.data(), wanted, &read, nullptr)) {
    return {.ok = false, .error = lastError()};
  }
  if (read != wanted) return {.ok = false, .error = ERROR_HANDLE_EOF};
  return result;
}

FileResult RuntimeFolder::remove(std::string_view name) {
  const std::wstring file = utf8ToUtf16(name);
  if (!isPlainName(file)) return {.ok = false, .error = ERROR_INVALID_NAME};
  if (const ErrorCode error = removeFromFolder(native_->folder, file); error != 0) {
    return {.ok = false, .error = error};
  }
  return {.ok = true};
}

}  // namespace kuvo::platform
