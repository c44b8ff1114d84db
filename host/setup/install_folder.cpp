/*
 * Protects the installation folder, judges whether others could change it, and swaps a staged
 * version into it. The swap uses renames alone: present files go to a backup, staged files take
 * their places, and a list of the installed files is written for the next upgrade to read. Each
 * move is recorded, so a failure up to the writing of that list is rolled back. Most functions
 * answer with a Windows error code, where 0 means success.
 */
#include "setup/install_folder.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/utf16.h"

namespace kuvo::setup {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The security functions used here allocate their results with LocalAlloc, so LocalFree must
// release them.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalPtr = std::unique_ptr<std::remove_pointer_t<T>, LocalFreeDeleter>;

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

// A failed conversion answers false, so the account is then treated as an outsider.
bool isTrustedInstaller(PSID sid) {
  PSID trustedInstaller = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &trustedInstaller)) return false;
  const bool same = EqualSid(sid, trustedInstaller) != FALSE;
  LocalFree(trustedInstaller);
  return same;
}

// The only accounts that may own the folder or hold changing rights on it; folderTrust() applies
// this to the owner and to each allow entry.
bool mayChangeFolder(PSID sid) {
  return isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
         isTrustedInstaller(sid);
}

// Rights that let their holder replace, add or remove what the folder holds, or take it over.
constexpr ACCESS_MASK kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// A failed folder creation is not reported here, because the move then fails and gives the error.
// Without the replace and copy flags, the move fails when the target exists or lies on another
// volume, so stage, backup and installation must share one volume.
DWORD move(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  fs::create_directories(to.parent_path(), ignored);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError();
}

// A missing path also answers false, so commitStaged() skips names that are not in the
// installation yet. Folders and links are left where they are.
bool isPlainFile(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// A list entry names a file inside the installation, or nothing: the list lies in a folder only
// administrators write, but a damaged one must not send a rename elsewhere.
bool isInsideName(const fs::path& relative) {
  // "qml\Main.qml" passes; "C:x", "\x" and "qml\..\..\x" do not. A colon is refused within a name
  // too, since NTFS uses it to name a stream.
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  for (const fs::path& part : relative) {
    const std::wstring& name = part.native();
    if (name.empty() || name == L"." || name == L".." || name.find(L':') != std::wstring::npos) {
      return false;
    }
  }
  return true;
}

// Paths are relative to the stage, so the same value can be joined to the stage, the installation
// or the backup.
struct Staged {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
};

Staged staged(const fs::path& stage, std::error_code& error) {
  Staged found;
  for (auto it = fs::recursive_directory_iterator(stage, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path relative = fs::relative(it->path(), stage, error);
    if (it->is_directory(error)) {
      found.folders.push_back(relative);
    } else if (it->is_regular_file(error)) {
      found.files.push_back(relative);
    }
  }
  // Directory iteration promises no order; sorting gives the moves and the written list a stable
  // one.
  std::sort(found.files.begin(), found.files.end());
  return found;
}

// Without a list, as on a first installation, the result is empty. The file is read as binary, so
// the carriage return that writeList() puts before each line feed has to be taken off here.
std::vector<fs::path> listedFiles(const fs::path& install) {
  std::vector<fs::path> files;
  std::ifstream list(install / kInstalledFilesList, std::ios::binary);
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fs::path relative(platform::utf8ToUtf16(line));
    if (isInsideName(relative)) files.push_back(relative.lexically_normal());
  }
  return files;
}

// Writes a temporary file beside the list and renames it over the old one, so a failed write
// leaves the earlier list whole. The inner block closes the stream first, since the open file
// could not be renamed.
DWORD writeList(const fs::path& install, const std::vector<fs::path>& files) {
  const fs::path list = install / kInstalledFilesList;
  fs::path temporary = list;
  temporary += L".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const fs::path& file : files) {
      const auto text = platform::utf16ToUtf8(file.native());
      if (text) out << *text << "\r\n";
    }
    if (!out.flush()) return ERROR_WRITE_FAULT;
  }
  if (MoveFileExW(temporary.c_str(), list.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return GetLastError();
}

// Windows refuses to delete a read-only file, so that attribute is cleared first. Given a link to
// a folder, RemoveDirectoryW removes the link and not its target.
DWORD removeEntry(const fs::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return 0;
  return GetLastError();
}

}  // namespace

// A new folder gets its rights as it is created, so it never exists with those inherited from its
// parent. An existing folder has its owner and rights replaced instead.
DWORD protectFolder(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallFolderSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return GetLastError();
  }
  // The owner and list pointers taken below point into this block, so it must live until the last
  // call has used them.
  const LocalPtr<PSECURITY_DESCRIPTOR> owned(descriptor);
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) {
    fs::create_directories(folder.parent_path(), ignored);
    SECURITY_ATTRIBUTES attributes{
        .nLength = sizeof attributes, .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return 0;
    // Something else may have created the folder after the check above; it is then handled as an
    // existing one.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    return GetLastError();
  }
  // The owner first: an owner may always rewrite the rights, so a folder someone else made
  // must stop being theirs. The rights then reach every child that inherits.
  std::wstring name = folder.native();
  // The protected flag stops the parent's rights from being inherited. The call returns its error
  // directly rather than through GetLastError().
  return SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
}

// Trust has to be shown: the owner and every allow entry with a changing right must pass, and
// whatever cannot be read gives kUnreadable. For example, an entry giving ordinary users read and
// execute shares no bit with kChangingRights and is passed over, while one that adds
// FILE_APPEND_DATA gives kWritableByOthers.
FolderTrust folderTrust(PSECURITY_DESCRIPTOR descriptor) {
  BOOL defaulted = FALSE;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
    return FolderTrust::kUnreadable;
  }
  if (!mayChangeFolder(owner)) return FolderTrust::kWritableByOthers;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return FolderTrust::kUnreadable;
  }
  // No list of rights at all lets everyone do everything.
  if (!present || dacl == nullptr) return FolderTrust::kWritableByOthers;
  ACL_SIZE_INFORMATION size{};
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
    return FolderTrust::kUnreadable;
  }
  for (DWORD index = 0; index < size.AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return FolderTrust::kUnreadable;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // A deny entry only takes rights away. It is not set against later allow entries, so the
    // result can only be stricter than the real access.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Other entry types may be laid out differently from ACCESS_ALLOWED_ACE, so they are not read
    // and count against the folder.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return FolderTrust::kWritableByOthers;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangingRights) == 0) continue;
    // The SID is stored inside the entry, starting at this field, so the pointer is valid only as
    // long as the list.
    PSID sid = &allowed->SidStart;
    if (mayChangeFolder(sid)) continue;
    // What a trusted creator makes inside is the creator's; only trusted accounts create there.
    if (isWellKnown(sid, WinCreatorOwnerSid) && (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    return FolderTrust::kWritableByOthers;
  }
  return FolderTrust::kTrusted;
}

FolderTrust folderTrust(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = folder.native();
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return FolderTrust::kUnreadable;
  }
  const LocalPtr<PSECURITY_DESCRIPTOR> owned(descriptor);
  return folderTrust(descriptor);
}

// Suppose the list names a and b, and the stage holds b and c. The outgoing set is a, b, c; c is
// not installed yet and is skipped, a and b move to the backup, then b and c move in from the
// stage and the new list names b and c.
CommitFailure commitStaged(const fs::path& install, const fs::path& stage, const fs::path& backup) {
  std::error_code error;
  const Staged newVersion = staged(stage, error);
  if (error) return {.error = static_cast<DWORD>(error.value()), .path = stage};
  const std::vector<fs::path>& incoming = newVersion.files;

  // Incoming names are included so that a file already in the way, though never listed, is backed
  // up too; the moves do not overwrite.
  std::set<fs::path> outgoing(incoming.begin(), incoming.end());
  for (const fs::path& file : listedFiles(install))
    outgoing.insert(file);

  std::vector<std::pair<fs::path, fs::path>> done;  // (from, to), undone in reverse
  // Reverse order matters: the new b must return to the stage before the old b can take its place
  // again. The undo carries on past a move that fails.
  auto undo = [&done] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      MoveFileExW(it->second.c_str(), it->first.c_str(), MOVEFILE_WRITE_THROUGH);
    }
  };
  for (const fs::path& file : outgoing) {
    const fs::path current = install / file;
    if (!isPlainFile(current)) continue;
    if (const DWORD failed = move(current, backup / file)) {
      undo();
      return {.error = failed, .path = current};
    }
    done.emplace_back(current, backup / file);
  }
  for (const fs::path& file : incoming) {
    if (const DWORD failed = move(stage / file, install / file)) {
      undo();
      return {.error = failed, .path = install / file};
    }
    done.emplace_back(stage / file, install / file);
  }
  // The new version's empty folders (the runtime's, for one) exist as well.
  for (const fs::path& folder : newVersion.folders) {
    fs::create_directories(install / folder, error);
  }
  // Written while the backup is still complete, so a failure here can be undone; the clean-up
  // below cannot be.
  if (const DWORD failed = writeList(install, incoming)) {
    undo();
    return {.error = failed, .path = install / kInstalledFilesList};
  }

  // The earlier version's folders that nothing uses any more, deepest first; a folder still
  // holding something stays.
  std::set<fs::path> folders;
  for (const fs::path& file : outgoing) {
    // For qml/kuvo/Main.qml this adds qml/kuvo and qml. A file at the top level adds nothing, so
    // the installation folder itself is not a candidate.
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      folders.insert(folder);
    }
  }
  // A parent sorts before its children, so walking backwards reaches the children first.
  // RemoveDirectoryW refuses a folder that is not empty, which keeps those still in use.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    RemoveDirectoryW((install / *it).c_str());
  }
  // A file that a client still maps stays in the backup until the next upgrade or removal.
  (void)removeTree(backup);
  (void)removeTree(stage);
  return {};
}

// A path that does not exist counts as removed. Links are deleted themselves and never entered, so
// nothing outside the tree is touched.
DWORD removeTree(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!folder || link) return removeEntry(path, attributes);

  DWORD first = 0;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (path / L"*").native();
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name(found.cFileName);
      if (name == L"." || name == L"..") continue;
      const fs::path child = path / found.cFileName;
      const bool childFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool childLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const DWORD result = childFolder && !childLink ? removeTree(child)
                                                     : removeEntry(child, found.dwFileAttributes);
      // Removal goes on after a failure, but the first error is kept: a locked file's error
      // explains more than the "not empty" error its folder then gives.
      if (first == 0) first = result;
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, so it must end before the folder is removed.
    FindClose(search);
  }
  const DWORD result = removeEntry(path, attributes);
  return first != 0 ? first : result;
}

}  // namespace kuvo::setup
