// The elevated host keeps its runtime folder in the user's own %LOCALAPPDATA%, where the user's
// medium-integrity processes can put a junction, a link or a file in its place or inside it.
// These tests put each there and check that the folder is refused or the link left unfollowed,
// and read back the protection the folder really got.
#include "platform/runtime_dir.h"

#include <windows.h>
// Each after windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/windows/runtime_dir_native.h"
#include "platform/windows/utf16.h"
#include "platform/windows/win_handle.h"
#include "support/scratch_dir.h"
#include "support/wine.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;

// ERROR_STOPPED_ON_SYMLINK: how the folder refuses a reparse point.
constexpr ErrorCode kErrorReparsePoint = 681;
constexpr const char* kSessionFile = "session.bin";
constexpr const char* kVictimText = "belongs to someone else";

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

[[nodiscard]] std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

[[nodiscard]] std::string text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The entry itself, not what it may name: INVALID_FILE_ATTRIBUTES when nothing is there.
[[nodiscard]] DWORD attributesOf(const fs::path& path) {
  return GetFileAttributesW(path.c_str());
}

[[nodiscard]] bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

[[nodiscard]] std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "(unreadable SID)";
  const std::unique_ptr<void, LocalFreeDeleter> owned(text);
  return utf16ToUtf8(text).value_or("(unreadable SID)");
}

[[nodiscard]] std::string wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return "(no well-known SID)";
  return sidText(sid.data());
}

[[nodiscard]] std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return {};
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), kind, buffer.data(), size, &size)) return {};
  return buffer;
}

[[nodiscard]] std::string userSid() {
  const auto buffer = tokenInformation(TokenUser);
  if (buffer.empty()) return "(no token user)";
  return sidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

// The last part of the token's integrity SID: 0x2000 medium, 0x3000 high, 0x4000 system.
[[nodiscard]] DWORD integrityLevel() {
  const auto buffer = tokenInformation(TokenIntegrityLevel);
  if (buffer.empty()) return 0;
  const PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  return *GetSidSubAuthority(level, *GetSidSubAuthorityCount(level) - 1);
}

// One access control entry as it reads back.
struct Entry {
  BYTE type = 0;
  BYTE flags = 0;  // without INHERITED_ACE, which a file's entries carry
  ACCESS_MASK mask = 0;
  std::string sid;

  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{type " << int{entry.type} << ", flags 0x" << std::hex << int{entry.flags} << ", mask 0x"
       << entry.mask << std::dec << ", " << entry.sid << "}";
}

[[nodiscard]] std::vector<Entry> entriesOf(PACL list) {
  std::vector<Entry> entries;
  if (list == nullptr) return entries;
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* raw = nullptr;
    if (!GetAce(list, index, &raw)) {
      ADD_FAILURE() << "GetAce: " << GetLastError();
      return entries;
    }
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    // Allowed and mandatory-label entries share this layout: header, mask, SID.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    entries.push_back({.type = header->AceType,
                       .flags = static_cast<BYTE>(header->AceFlags & ~INHERITED_ACE),
                       .mask = allowed->Mask,
                       .sid = sidText(const_cast<DWORD*>(&allowed->SidStart))});
  }
  return entries;
}

// A security descriptor as read back, with its DACL and label parts.
struct Security {
  std::unique_ptr<void, LocalFreeDeleter> descriptor;
  PACL dacl = nullptr;
  PACL sacl = nullptr;
  ErrorCode error = 0;

  [[nodiscard]] bool daclProtected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(descriptor.get(), &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
  }
};

constexpr SECURITY_INFORMATION kDaclAndLabel =
    DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;

[[nodiscard]] Security securityOf(HANDLE handle) {
  Security security;
  PSECURITY_DESCRIPTOR raw = nullptr;
  security.error = GetSecurityInfo(handle, SE_FILE_OBJECT, kDaclAndLabel, nullptr, nullptr,
                                   &security.dacl, &security.sacl, &raw);
  security.descriptor.reset(raw);
  return security;
}

// The whole DACL and label of what `path` names, as text, to compare before and after.
[[nodiscard]] std::string securityText(const fs::path& path) {
  std::wstring name = path.native();
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD read = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kDaclAndLabel, nullptr,
                                           nullptr, nullptr, nullptr, &raw);
  if (read != ERROR_SUCCESS) return "(unreadable: " + std::to_string(read) + ")";
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, kDaclAndLabel,
                                                            &text, nullptr)) {
    return "(unconvertible: " + std::to_string(GetLastError()) + ")";
  }
  const std::unique_ptr<void, LocalFreeDeleter> owned(text);
  return utf16ToUtf8(text).value_or("(not UTF-16)");
}

constexpr BYTE kFolderInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// What LocalSystem and the user get, and nobody else; `inherit`: the folder's inheritance.
[[nodiscard]] std::vector<Entry> expectedDacl(BYTE inherit) {
  return {{ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, wellKnownSid(WinLocalSystemSid)},
          {ACCESS_ALLOWED_ACE_TYPE, inherit, FILE_ALL_ACCESS, userSid()}};
}

// The High label with no-write-up when elevated; no label otherwise.
[[nodiscard]] std::vector<Entry> expectedLabel(BYTE inherit) {
  if (integrityLevel() < SECURITY_MANDATORY_HIGH_RID) return {};
  return {{SYSTEM_MANDATORY_LABEL_ACE_TYPE, inherit, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
           wellKnownSid(WinHighLabelSid)}};
}

// Makes `folder` with the security descriptor `sddl` (nullptr: its parent's inherited one).
[[nodiscard]] bool createFolder(const fs::path& folder, const char* sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (sddl != nullptr && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             utf8ToUtf16(sddl).c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = raw, .bInheritHandle = FALSE};
  return CreateDirectoryW(folder.c_str(), &attributes) != 0;
}

[[nodiscard]] Handle openForSecurity(const fs::path& path) {
  return Handle(CreateFileW(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Why this system cannot show a protected DACL or a label on a folder made with both (one
// without the other when not elevated); empty when it can.
[[nodiscard]] std::string whatIsNotKept(const fs::path& control) {
  const bool elevated = integrityLevel() >= SECURITY_MANDATORY_HIGH_RID;
  const std::string sddl =
      "D:P(A;OICI;FA;;;" + userSid() + ")" + (elevated ? "S:(ML;OICI;NW;;;HI)" : "");
  if (!createFolder(control, sddl.c_str())) {
    return "no control folder: " + std::to_string(GetLastError());
  }
  const Handle folder = openForSecurity(control);
  const Security security = securityOf(folder.get());
  if (security.error != 0) return "no control security: " + std::to_string(security.error);
  const std::string wine =
      test::runningUnderWine() ? " (Wine keeps a file's DACL only as its Unix mode bits)" : "";
  if (!security.daclProtected()) return "a protected DACL does not read back as protected" + wine;
  if (elevated && entriesOf(security.sacl).empty()) {
    return "a folder made with a High label reads back without one" + wine;
  }
  return {};
}

// What may already stand where the runtime folder is made.
constexpr struct {
  const char* name;
  bool exists;
  const char* sddl;  // its security descriptor; nullptr: inherited from its parent
} kFolderBefore[] = {
    {"created by the host", false, nullptr},
    {"already there, inheriting its parent's entries", true, nullptr},
    {"already there, open to everyone", true, "D:(A;OICI;FA;;;WD)"},
};

// What may already stand under the name a file is written to.
constexpr struct {
  const char* name;
  const char* sddl;  // the earlier file's security descriptor; nullptr: no earlier file
} kFileBefore[] = {
    {"new file", nullptr},
    {"replacing one open to everyone", "D:(A;;FA;;;WD)"},
};

// Puts an earlier file with `sddl` under `path` (nothing for nullptr).
[[nodiscard]] bool placeEarlierFile(const fs::path& path, const char* sddl) {
  if (sddl == nullptr) return true;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8ToUtf16(sddl).c_str(),
                                                            SDDL_REVISION_1, &raw, nullptr)) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = raw, .bInheritHandle = FALSE};
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() != INVALID_HANDLE_VALUE;
}

[[nodiscard]] std::string underWine() {
  return test::runningUnderWine() ? " (Wine makes no reparse points)" : "";
}

// A junction: a folder whose mount-point reparse data names `target`. Empty when made, else
// why not.
[[nodiscard]] std::string makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) {
    return "CreateDirectoryW: " + std::to_string(GetLastError());
  }
  const std::wstring substitute = L"\\??\\" + target.native();
  const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // REPARSE_DATA_BUFFER's mount-point form: the substitute name, then an empty print name,
  // each ending in a null.
  struct MountPoint {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
  };
  std::vector<std::byte> buffer(sizeof(MountPoint) + substituteBytes + 2 * sizeof(wchar_t));
  auto* header = reinterpret_cast<MountPoint*>(buffer.data());
  header->tag = IO_REPARSE_TAG_MOUNT_POINT;
  header->dataLength = static_cast<WORD>(buffer.size() - offsetof(MountPoint, substituteOffset));
  header->substituteOffset = 0;
  header->substituteLength = substituteBytes;
  header->printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
  header->printLength = 0;
  std::memcpy(buffer.data() + sizeof(MountPoint), substitute.data(), substituteBytes);

  std::string failure;
  {
    Handle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    if (folder.get() == INVALID_HANDLE_VALUE) {
      failure = "opening the junction's folder: " + std::to_string(GetLastError());
    } else if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                nullptr)) {
      failure = "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(GetLastError()) +
                underWine();
    }
  }
  if (!failure.empty()) RemoveDirectoryW(link.c_str());
  return failure;
}

[[nodiscard]] std::string makeSymbolicLink(const fs::path& link, const fs::path& target,
                                           DWORD kind) {
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError()) +
           " (it needs the symbolic link privilege or developer mode)";
  }
  if (!isReparsePoint(link)) {
    return "CreateSymbolicLinkW reported success but made no link" + underWine();
  }
  return {};
}

// A test's name from its case's: the words run together.
template <typename Case>
[[nodiscard]] std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  std::erase(name, ' ');
  return name;
}

enum class LinkKind { kJunction, kDirectorySymlink, kFileSymlink };

struct LinkCase {
  const char* name;
  LinkKind kind;
};

void PrintTo(const LinkCase& link, std::ostream* out) {
  *out << link.name;
}

[[nodiscard]] bool pointsAtFolder(LinkKind kind) {
  return kind != LinkKind::kFileSymlink;
}

// Makes `link` name `target`; empty when made, else why it could not be made here.
[[nodiscard]] std::string makeLink(LinkKind kind, const fs::path& link, const fs::path& target) {
  switch (kind) {
    case LinkKind::kJunction:
      return makeJunction(link, target);
    case LinkKind::kDirectorySymlink:
      return makeSymbolicLink(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY);
    case LinkKind::kFileSymlink:
      return makeSymbolicLink(link, target, 0);
  }
  return "unknown link kind";
}

// Makes the current thread act at medium integrity, as the user's unelevated programs do, for
// as long as it lives.
class MediumIntegrity {
 public:
  MediumIntegrity() {
    Handle process;
    Handle copy;
    std::vector<unsigned char> medium(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(medium.size());
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.out()) ||
        !DuplicateTokenEx(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_ADJUST_DEFAULT,
                          nullptr, SecurityImpersonation, TokenImpersonation, copy.out()) ||
        !CreateWellKnownSid(WinMediumLabelSid, nullptr, medium.data(), &size)) {
      failure_ = "no copy of the token: " + std::to_string(GetLastError());
      return;
    }
    TOKEN_MANDATORY_LABEL label{.Label = {.Sid = medium.data(), .Attributes = SE_GROUP_INTEGRITY}};
    if (!SetTokenInformation(copy.get(), TokenIntegrityLevel, &label,
                             sizeof(label) + GetLengthSid(medium.data()))) {
      failure_ = "SetTokenInformation(TokenIntegrityLevel): " + std::to_string(GetLastError());
      return;
    }
    if (!SetThreadToken(nullptr, copy.get())) {
      failure_ = "SetThreadToken: " + std::to_string(GetLastError());
      return;
    }
    active_ = true;
  }
  ~MediumIntegrity() {
    if (active_) RevertToSelf();
  }
  MediumIntegrity(const MediumIntegrity&) = delete;
  MediumIntegrity& operator=(const MediumIntegrity&) = delete;

  // Empty when the thread now acts at medium integrity.
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  bool active_ = false;
  std::string failure_;
};

// Creates a file in `folder`; the answer is 0 or the error.
[[nodiscard]] DWORD createFileIn(const fs::path& folder) {
  Handle file(CreateFileW((folder / "planted").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

// Opens the folder itself with `access`; the answer is 0 or the error.
[[nodiscard]] DWORD openFolderFor(const fs::path& folder, DWORD access) {
  Handle opened(CreateFileW(folder.c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return opened.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::unique_ptr<RuntimeFolder> openFolder() {
    auto opened = RuntimeFolder::open(parent_.path());
    EXPECT_NE(opened.folder, nullptr) << "error " << opened.error;
    return std::move(opened.folder);
  }

  test::ScratchDir parent_{"runtime-folder"};
  fs::path runtime_ = parent_.path() / "kuvo-zeph";
};

// What can stand where the runtime folder belongs, and what opening it then answers.
struct Impostor {
  const char* name;
  std::optional<LinkKind> link;  // none: a plain file
  ErrorCode error;
};

void PrintTo(const Impostor& impostor, std::ostream* out) {
  *out << impostor.name;
}

class RuntimeFolderImpostorTest : public RuntimeFolderTest,
                                  public ::testing::WithParamInterface<Impostor> {};

TEST_P(RuntimeFolderImpostorTest, IsRefusedAndWhatItNamesKeepsItsProtection) {
  const Impostor& impostor = GetParam();
  // For a link: a folder of someone else's, with a file inside; for a file: the file itself.
  const fs::path victim = impostor.link ? parent_.path() / "elsewhere" : runtime_;
  if (impostor.link) {
    ASSERT_TRUE(fs::create_directory(victim));
    writeAll(victim / "inside.txt", kVictimText);
    if (const std::string failure = makeLink(*impostor.link, runtime_, victim); !failure.empty()) {
      GTEST_SKIP() << "no " << impostor.name << " can be made here: " << failure;
    }
  } else {
    writeAll(victim, kVictimText);
  }
  const std::string securityBefore = securityText(victim);

  const auto opened = RuntimeFolder::open(parent_.path());

  EXPECT_EQ(opened.folder, nullptr);
  EXPECT_EQ(opened.error, impostor.error);
  EXPECT_EQ(securityText(victim), securityBefore);
  EXPECT_EQ(isReparsePoint(runtime_), impostor.link.has_value());
  EXPECT_EQ(readAll(impostor.link ? victim / "inside.txt" : victim), kVictimText);
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceOfTheFolder, RuntimeFolderImpostorTest,
    ::testing::Values(Impostor{"plain file", std::nullopt, ERROR_DIRECTORY},
                      Impostor{"junction", LinkKind::kJunction, kErrorReparsePoint},
                      Impostor{"directory symbolic link", LinkKind::kDirectorySymlink,
                               kErrorReparsePoint}),
    caseName<Impostor>);

TEST_F(RuntimeFolderTest, OnlyLocalSystemAndTheUserHaveTheFolder) {
  for (const auto& before : kFolderBefore) {
    SCOPED_TRACE(before.name);
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
    if (before.exists) {
      ASSERT_TRUE(createFolder(runtime_, before.sddl)) << GetLastError();
    }

    const auto folder = openFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->path(), runtime_);

    const Security security = securityOf(folder->native().folder);
    ASSERT_EQ(security.error, 0u);
    EXPECT_EQ(entriesOf(security.dacl), expectedDacl(kFolderInherit));
  }
}

TEST_F(RuntimeFolderTest, OnlyLocalSystemAndTheUserHaveWrittenFiles) {
  const auto folder = openFolder();
  ASSERT_NE(folder, nullptr);
  for (const auto& before : kFileBefore) {
    SCOPED_TRACE(before.name);
    ASSERT_TRUE(placeEarlierFile(runtime_ / "active.json", before.sddl)) << GetLastError();

    ASSERT_TRUE(folder->writeReplacing("active.json", std::string_view("{}")).ok);

    const Handle file = openForSecurity(runtime_ / "active.json");
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE) << GetLastError();
    const Security security = securityOf(file.get());
    ASSERT_EQ(security.error, 0u);
    EXPECT_EQ(entriesOf(security.dacl), expectedDacl(0));
  }
}

// The DACL is protected, so the parent's entries never flow in; elevated, the folder and its
// files carry the High label.
TEST_F(RuntimeFolderTest, TheProtectionIsProtectedAndLabelledWhenElevated) {
  if (const std::string missing = whatIsNotKept(parent_.path() / "control"); !missing.empty()) {
    GTEST_SKIP() << "this file system cannot show it: " << missing;
  }
  for (const auto& before : kFolderBefore) {
    SCOPED_TRACE(before.name);
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
    if (before.exists) {
      ASSERT_TRUE(createFolder(runtime_, before.sddl)) << GetLastError();
    }

    const auto folder = openFolder();
    ASSERT_NE(folder, nullptr);

    const Security security = securityOf(folder->native().folder);
    ASSERT_EQ(security.error, 0u);
    EXPECT_TRUE(security.daclProtected());
    EXPECT_EQ(entriesOf(security.sacl), expectedLabel(kFolderInherit));
  }
  const auto folder = openFolder();
  ASSERT_NE(folder, nullptr);
  for (const auto& before : kFileBefore) {
    SCOPED_TRACE(before.name);
    ASSERT_TRUE(placeEarlierFile(runtime_ / "active.json", before.sddl)) << GetLastError();

    ASSERT_TRUE(folder->writeReplacing("active.json", std::string_view("{}")).ok);

    const Handle file = openForSecurity(runtime_ / "active.json");
    const Security security = securityOf(file.get());
    ASSERT_EQ(security.error, 0u);
    EXPECT_TRUE(security.daclProtected());
    EXPECT_EQ(entriesOf(security.sacl), expectedLabel(0));
  }
}

TEST_F(RuntimeFolderTest, MediumIntegrityCodeCanNeitherWriteNorRenameTheFolder) {
  if (integrityLevel() < SECURITY_MANDATORY_HIGH_RID) {
    GTEST_SKIP() << "not elevated: the folder gets no High label";
  }
  // A folder labelled by hand shows whether this system checks labels at all.
  const fs::path control = parent_.path() / "control";
  const std::string sddl = "D:P(A;OICI;FA;;;" + userSid() + ")S:(ML;OICI;NW;;;HI)";
  ASSERT_TRUE(createFolder(control, sddl.c_str())) << GetLastError();
  // Released again: the label alone must keep medium-integrity code out.
  ASSERT_NE(openFolder(), nullptr);

  const MediumIntegrity medium;
  if (!medium.failure().empty())
    GTEST_SKIP() << "cannot act at medium integrity: " << medium.failure();
  if (createFileIn(control) == 0) {
    GTEST_SKIP() << "integrity labels are not enforced here: medium-integrity code wrote into a "
                    "High-labelled folder"
                 << (test::runningUnderWine() ? " (Wine checks no integrity levels)" : "");
  }
  const struct {
    const char* name;
    DWORD error;
  } attempts[] = {
      {"a new file inside", createFileIn(runtime_)},
      {"the folder for WRITE_DAC", openFolderFor(runtime_, WRITE_DAC)},
      {"the folder for WRITE_OWNER", openFolderFor(runtime_, WRITE_OWNER)},
      {"the folder for DELETE, as a rename needs", openFolderFor(runtime_, DELETE)},
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    EXPECT_EQ(attempt.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

TEST_F(RuntimeFolderTest, TheHeldFolderCannotBeRenamedOrRemoved) {
  const fs::path moved = parent_.path() / "moved";
  const struct {
    const char* name;
    BOOL (*attempt)(const fs::path& folder, const fs::path& moved);
  } cases[] = {
      {"rename", [](const fs::path& folder,
                    const fs::path& to) { return MoveFileExW(folder.c_str(), to.c_str(), 0); }},
      {"remove",
       [](const fs::path& folder, const fs::path&) { return RemoveDirectoryW(folder.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto folder = openFolder();
      ASSERT_NE(folder, nullptr);
      EXPECT_FALSE(c.attempt(runtime_, moved));
      EXPECT_NE(attributesOf(runtime_), INVALID_FILE_ATTRIBUTES);
    }
    // Once released the same step succeeds: it was the held folder that stood in its way.
    EXPECT_TRUE(c.attempt(runtime_, moved)) << GetLastError();
    std::error_code ignored;
    fs::remove_all(moved, ignored);
  }
}

// Every name is one entry of the folder itself: nothing reaches another folder, a stream of a
// file or past what one entry can be called.
TEST_F(RuntimeFolderTest, NamesThatAreNotOneEntryAreRefused) {
  const auto folder = openFolder();
  ASSERT_NE(folder, nullptr);
  const std::string names[] = {
      "",
      ".",
      "..",
      "..\\escaped",
      "../escaped",
      "sub\\file",
      "C:escaped",
      "session.bin:stream",
      std::string(256, 'n'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder->writeReplacing(name, std::string_view("x")).error,
              static_cast<ErrorCode>(ERROR_INVALID_NAME));
    EXPECT_EQ(folder->read(name, 16).error, static_cast<ErrorCode>(ERROR_INVALID_NAME));
    EXPECT_EQ(folder->remove(name).error, static_cast<ErrorCode>(ERROR_INVALID_NAME));
  }
  EXPECT_FALSE(fs::exists(parent_.path() / "escaped"));
  EXPECT_FALSE(fs::exists(parent_.path() / "escaped.pending"));
  EXPECT_TRUE(fs::is_empty(runtime_));
}

// A link put inside the folder under a file's name, naming something outside it.
class RuntimeFolderLinkTest : public RuntimeFolderTest,
                              public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    folder_ = openFolder();
    ASSERT_NE(folder_, nullptr);
    if (pointsAtFolder(GetParam().kind)) {
      ASSERT_TRUE(fs::create_directory(victim_));
      writeAll(victim_ / "inside.txt", kVictimText);
    } else {
      writeAll(victim_, kVictimText);
    }
  }

  // Puts the link under `name`, or skips the test where no such link can be made.
  void placeLink(const char* name) {
    if (const std::string failure = makeLink(GetParam().kind, runtime_ / name, victim_);
        !failure.empty()) {
      GTEST_SKIP() << "no " << GetParam().name << " can be made here: " << failure;
    }
  }

  // The link's target, unchanged: its content and its protection.
  void expectVictimUntouched(const std::string& securityBefore) {
    const fs::path content = pointsAtFolder(GetParam().kind) ? victim_ / "inside.txt" : victim_;
    EXPECT_EQ(readAll(content), kVictimText);
    EXPECT_EQ(securityText(victim_), securityBefore);
  }

  std::unique_ptr<RuntimeFolder> folder_;
  fs::path victim_ = parent_.path() / "victim";
};

TEST_P(RuntimeFolderLinkTest, ReadDoesNotFollowIt) {
  placeLink(kSessionFile);
  if (IsSkipped()) return;

  const FileReadResult read = folder_->read(kSessionFile, 1024);

  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.error, 0u);
  EXPECT_FALSE(isFileNotFound(read.error)) << "error " << read.error;
  EXPECT_TRUE(read.bytes.empty());
}

TEST_P(RuntimeFolderLinkTest, WriteReplacingDoesNotWriteThroughIt) {
  const struct {
    const char* name;
    const char* linked;  // where the link stands
  } cases[] = {
      {"link under the file's name", kSessionFile},
      {"link under the pending name", "session.bin.pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {kSessionFile, "session.bin.pending"}) {
      if (attributesOf(runtime_ / name) == INVALID_FILE_ATTRIBUTES) continue;
      ASSERT_TRUE(folder_->remove(name).ok);
    }
    placeLink(c.linked);
    if (IsSkipped()) return;
    const std::string securityBefore = securityText(victim_);

    const FileResult written = folder_->writeReplacing(kSessionFile, std::string_view("fresh"));

    expectVictimUntouched(securityBefore);
    EXPECT_EQ(attributesOf(runtime_ / "session.bin.pending"), INVALID_FILE_ATTRIBUTES);
    if (written.ok) {
      // The link itself was replaced by the new file.
      EXPECT_FALSE(isReparsePoint(runtime_ / kSessionFile));
      const FileReadResult read = folder_->read(kSessionFile, 1024);
      EXPECT_TRUE(read.ok) << "error " << read.error;
      EXPECT_EQ(text(read.bytes), "fresh");
    } else {
      // Only a link that stands for a folder may refuse to be replaced by a file, and then it
      // stays as it was.
      EXPECT_STREQ(c.linked, kSessionFile);
      EXPECT_TRUE(pointsAtFolder(GetParam().kind)) << "error " << written.error;
      EXPECT_TRUE(isReparsePoint(runtime_ / kSessionFile));
    }
  }
}

TEST_P(RuntimeFolderLinkTest, RemoveDeletesTheLinkItself) {
  placeLink(kSessionFile);
  if (IsSkipped()) return;
  const std::string securityBefore = securityText(victim_);

  const FileResult removed = folder_->remove(kSessionFile);

  EXPECT_TRUE(removed.ok) << "error " << removed.error;
  EXPECT_EQ(attributesOf(runtime_ / kSessionFile), INVALID_FILE_ATTRIBUTES);
  expectVictimUntouched(securityBefore);
}

INSTANTIATE_TEST_SUITE_P(Inside, RuntimeFolderLinkTest,
                         ::testing::Values(LinkCase{"junction", LinkKind::kJunction},
                                           LinkCase{"directory symbolic link",
                                                    LinkKind::kDirectorySymlink},
                                           LinkCase{"file symbolic link", LinkKind::kFileSymlink}),
                         caseName<LinkCase>);

}  // namespace
}  // namespace kuvo::platform
