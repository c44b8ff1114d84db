#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// What the Windows installer does to the installation folder, in code that its tests run:
// kuvo_setup.dll (setup_plugin.cpp) hands these to the installer script.
namespace kuvo::setup {

// Owner Administrators; SYSTEM and Administrators full control, Users read and execute, for the
// folder and everything in it; nothing inherited from the parent. A folder made under a drive
// root would otherwise let every signed-in account modify the program that runs elevated.
inline constexpr wchar_t kInstallFolderSecurity[] =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Makes `folder` (and any missing parent) with that security, or gives an existing one that
// security, children included. 0 or the system error.
[[nodiscard]] DWORD protectFolder(const std::filesystem::path& folder);

enum class FolderTrust {
  kTrusted,           // only SYSTEM, Administrators and TrustedInstaller can change it
  kWritableByOthers,  // another account could have replaced what is in it
  kUnreadable,        // its security could not be read
};

// Whether what a folder holds can be run elevated: its owner is SYSTEM, Administrators or
// TrustedInstaller, and no allowing entry gives anyone else (inherit-only CREATOR OWNER aside) a
// right to write, delete, or change rights or owner. Both this installer's folders and those
// that inherit Program Files' rights pass.
[[nodiscard]] FolderTrust folderTrust(PSECURITY_DESCRIPTOR descriptor);
[[nodiscard]] FolderTrust folderTrust(const std::filesystem::path& folder);

// The list of the installation's own files that commitStaged() keeps in the folder, one path
// relative to it per line (UTF-8, "\" between names).
inline constexpr wchar_t kInstalledFilesList[] = L"installed-files.txt";

struct CommitFailure {
  DWORD error = 0;             // 0: committed
  std::filesystem::path path;  // the file that could not be moved
};

// Puts the complete new version in `stage` in place of the one in `install`, by renames only, so
// that a file a starting client has mapped moves as well: every file of the earlier version
// (those in its list of installed files, and those the new version replaces) goes to `backup`,
// then every staged file to its place. When a rename fails, every one made is undone, and the
// earlier version stays as it was. After success the new list is written, `backup` and `stage`
// are removed as far as nothing holds their files, and emptied folders of the earlier version go.
[[nodiscard]] CommitFailure commitStaged(const std::filesystem::path& install,
                                         const std::filesystem::path& stage,
                                         const std::filesystem::path& backup);

// Removes `path` and everything under it without ever following a link or junction: a link is
// removed, never what it points to (an elevated remover must not be steered outside the tree).
// 0, or the first error (the rest is still tried). A missing path is 0.
[[nodiscard]] DWORD removeTree(const std::filesystem::path& path);

}  // namespace kuvo::setup
