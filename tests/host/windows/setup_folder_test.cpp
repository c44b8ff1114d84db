// The installer's work on the installation folder (kuvo_setup.dll): which folders' programs may
// be run elevated, swapping a staged version in so that a failure leaves the earlier one whole,
// removing without following links, and the private namespace of the locks.
#include "setup/install_folder.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_lock.h"
#include "platform/windows/private_namespace.h"
#include "support/scratch_dir.h"
#include "support/unique_name.h"
#include "support/wine.h"

namespace kuvo::setup {
namespace {

namespace fs = std::filesystem;

// Spelled out as a SID because SDDL has no two-letter alias for this account, as it has for BA, SY
// or BU. The Program Files case uses it both as the owner and in two allow entries.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The name appears only in failure messages. The security descriptor is kept as SDDL text and
// parsed inside the loop, so a row needs no cleanup of its own.
struct TrustCase {
  const char* name;
  std::wstring sddl;
  FolderTrust expected;
};

// A folder passes when neither its owner nor its entries let an ordinary account change it. Each
// refused row holds a single such opening, so the name of a failing row points at the rule that
// broke.
TEST(FolderTrustTest, OnlyFoldersThatNoOtherAccountCanChangeAreTrusted) {
  const std::wstring ti = kTrustedInstaller;
  // An entry reads (type;flags;rights;;;account), and IO in the flags makes it apply to children
  // but not to the folder itself. That separates the two CO rows: accepted with IO, refused
  // without. GW for WD is refused even with IO. Among the masks, 0x1301bf contains the bit 0x2
  // that "users may add files" grants alone, and 0x1200a9 does not. The denial for WD gives nobody
  // a right, so it must not count against the folder.
  const std::vector<TrustCase> cases = {
      {"this installer's own rights", kInstallFolderSecurity, FolderTrust::kTrusted},
      {"Program Files' inherited rights",
       L"O:" + ti + L"D:AI(A;ID;FA;;;" + ti + L")(A;CIIOID;GA;;;" + ti +
           L")(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)"
           L"(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)"
           L"(A;ID;0x1200a9;;;AC)(A;OICIIOID;GXGR;;;AC)",
       FolderTrust::kTrusted},
      {"a denial for users beside the own rights",
       L"O:BAD:P(D;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FolderTrust::kTrusted},
      {"a folder under a drive root: Authenticated Users may modify",
       L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
       L"(A;OICIID;0x1301bf;;;AU)",
       FolderTrust::kWritableByOthers},
      {"owned by a user, who may rewrite the rights",
       L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FolderTrust::kWritableByOthers},
      {"users may add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)",
       FolderTrust::kWritableByOthers},
      {"everyone may write the files inside (inherit-only)",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OIIO;GW;;;WD)", FolderTrust::kWritableByOthers},
      {"users may change the rights", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;BU)",
       FolderTrust::kWritableByOthers},
      {"the creator of a file keeps it, and not only inside",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;GA;;;CO)", FolderTrust::kWritableByOthers},
  };
  for (const TrustCase& testCase : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A string that does not parse ends the whole test, since there would be no descriptor to
    // judge. A wrong verdict below is only noted, and the remaining rows still run.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        testCase.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << testCase.name << ": " << GetLastError();
    EXPECT_EQ(folderTrust(descriptor), testCase.expected) << testCase.name;
    // The conversion allocates the descriptor, and the caller must release it with LocalFree.
    LocalFree(descriptor);
  }
}

// A descriptor with a null list grants everyone full access, unlike an empty list, which grants
// nothing. The owner is set to the administrators so that the refusal can only come from the list.
TEST(FolderTrustTest, NoListOfRightsAtAllLetsEveryoneChangeIt) {
  SECURITY_DESCRIPTOR descriptor{};
  // SetSecurityDescriptorOwner stores a pointer to this buffer instead of copying the SID, so the
  // buffer has to live as long as the descriptor.
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
  // TRUE says that a list is present and nullptr that it is the null one.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  EXPECT_EQ(folderTrust(&descriptor), FolderTrust::kWritableByOthers);
}

// Binary mode keeps the \r\n of the installed-files list byte for byte; text mode would turn it
// into \r\r\n on Windows.
void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so comparing the result with some text also checks that
// the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An installed earlier version with its list, a user's file beside it, and a complete new one.
class CommitStagedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(install_ / "kuvo_zeph.exe", "old program");
    writeFile(install_ / "Qt6Core.dll", "old library");
    writeFile(install_ / "plugins" / "gone.dll", "a plug-in the new version dropped");
    writeFile(install_ / "runtime" / "keep.txt", "not the installer's");
    // Three entries name real files of the old version. The last two point outside the
    // installation, one by climbing out and one by an absolute path, and must not be followed.
    // runtime\keep.txt is deliberately not listed.
    writeFile(install_ / kInstalledFilesList,
              "kuvo_zeph.exe\r\nQt6Core.dll\r\nplugins\\gone.dll\r\n..\\outside.txt\r\n"
              "C:\\Windows\\win.ini\r\n");
    writeFile(scratch_.path() / "outside.txt", "beside the installation");
    writeFile(stage_ / "kuvo_zeph.exe", "new program");
    writeFile(stage_ / "Qt6Core.dll", "new library");
    writeFile(stage_ / "qml" / "Main.qml", "new page");
    fs::create_directories(stage_ / "runtime" / "rules");
  }

  // The three paths below are initialised from this member, so it has to stay declared first.
  test::ScratchDir scratch_{"commit-staged"};
  fs::path install_ = scratch_.path() / "kuvo";
  fs::path stage_ = install_ / ".kuvo-staging";
  fs::path backup_ = install_ / ".kuvo-previous";
};

TEST_F(CommitStagedTest, TheNewVersionTakesThePlaceOfTheOldOne) {
  const CommitFailure failure = commitStaged(install_, stage_, backup_);
  ASSERT_EQ(failure.error, 0U) << failure.path;

  EXPECT_EQ(readFile(install_ / "kuvo_zeph.exe"), "new program");
  EXPECT_EQ(readFile(install_ / "Qt6Core.dll"), "new library");
  EXPECT_EQ(readFile(install_ / "qml" / "Main.qml"), "new page");
  // gone.dll is in the old list but not staged, so it is removed, and the folder it leaves empty
  // goes with it. The runtime folder stays because it still holds an unlisted file.
  EXPECT_FALSE(fs::exists(install_ / "plugins")) << "the earlier version's dropped file stays";
  EXPECT_EQ(readFile(install_ / "runtime" / "keep.txt"), "not the installer's");
  EXPECT_TRUE(fs::is_directory(install_ / "runtime" / "rules")) << "an empty folder went missing";
  EXPECT_EQ(readFile(scratch_.path() / "outside.txt"), "beside the installation")
      << "a list entry reached outside the installation";
  // The new list holds the staged files only: no folders, not the list itself, nothing from the
  // old list. Its order is by character code, which puts Q before k.
  EXPECT_EQ(readFile(install_ / kInstalledFilesList),
            "Qt6Core.dll\r\nkuvo_zeph.exe\r\nqml\\Main.qml\r\n");
  EXPECT_FALSE(fs::exists(stage_));
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(CommitStagedTest, AFileThatCannotBePlacedLeavesTheEarlierVersionWhole) {
  // A folder where a staged file must go: its rename fails after others were made.
  fs::create_directories(install_ / "qml" / "Main.qml");
  const CommitFailure failure = commitStaged(install_, stage_, backup_);
  EXPECT_NE(failure.error, 0U);
  // The reported path is the destination that was blocked, not the staged source.
  EXPECT_EQ(failure.path, install_ / "qml" / "Main.qml");

  EXPECT_EQ(readFile(install_ / "kuvo_zeph.exe"), "old program");
  EXPECT_EQ(readFile(install_ / "Qt6Core.dll"), "old library");
  EXPECT_EQ(readFile(install_ / "plugins" / "gone.dll"), "a plug-in the new version dropped");
  // The first 15 characters are the 13 of kuvo_zeph.exe plus \r\n. A list of the new version would
  // begin with Qt6Core.dll, so this tells the old list from a new one.
  EXPECT_EQ(readFile(install_ / kInstalledFilesList).substr(0, 15), "kuvo_zeph.exe\r\n");
  EXPECT_EQ(readFile(stage_ / "kuvo_zeph.exe"), "new program") << "the staged files went missing";
  EXPECT_EQ(readFile(stage_ / "Qt6Core.dll"), "new library");
}

// The staging folder lies inside the installation, so removing the latter takes both. Writing one
// staged file then recreates them, without a list or any old file.
TEST_F(CommitStagedTest, AFirstInstallationHasNoListToFollow) {
  fs::remove_all(install_);
  writeFile(stage_ / "kuvo_zeph.exe", "new program");
  const CommitFailure failure = commitStaged(install_, stage_, backup_);
  ASSERT_EQ(failure.error, 0U) << failure.path;
  EXPECT_EQ(readFile(install_ / "kuvo_zeph.exe"), "new program");
  EXPECT_EQ(readFile(install_ / kInstalledFilesList), "kuvo_zeph.exe\r\n");
}

TEST(RemoveTreeTest, RemovesEverythingAndAMissingPathIsNoError) {
  test::ScratchDir scratch("remove-tree");
  const fs::path tree = scratch.path() / "kuvo-zeph";
  writeFile(tree / "session.dat", "saved login");
  writeFile(tree / "runtime" / "config.json", "{}");
  // Windows refuses to delete a read-only file, so removeTree has to cope with the attribute to
  // empty this tree.
  SetFileAttributesW((tree / "session.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(removeTree(tree), 0U);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(removeTree(tree), 0U);
}

TEST(RemoveTreeTest, ALinkInsideIsRemovedAndWhatItNamesIsKept) {
  test::ScratchDir scratch("remove-tree-link");
  const fs::path tree = scratch.path() / "kuvo-zeph";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  writeFile(elsewhere / "precious.txt", "someone else's");
  fs::create_directories(tree);
  const fs::path link = tree / "runtime";
  // Success of the call is not enough: the attribute check confirms that a real reparse point was
  // made. Without one the test would prove nothing about links, so it is skipped.
  if (!CreateSymbolicLinkW(
          link.c_str(), elsewhere.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no folder link can be made here (error " << GetLastError() << ")"
                 << (test::runningUnderWine() ? "; Wine makes no reparse points" : "");
  }
  EXPECT_EQ(removeTree(tree), 0U);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(readFile(elsewhere / "precious.txt"), "someone else's");
}

TEST(PrivateNamespaceTest, AMutexAnyAccountCanMakeDoesNotStandInForTheLock) {
  const std::string name = test::uniqueInstanceName();
  if (platform::privateNamespaceUnsupported()) {
    EXPECT_EQ(platform::kuvoObjectName(name), L"Global\\" + std::wstring(name.begin(), name.end()));
    GTEST_SKIP() << "Wine has no boundary descriptors (CreateBoundaryDescriptorW fails, "
                    "AddSIDToBoundaryDescriptor is not implemented): the locks use Global\\ here";
  }
  ASSERT_EQ(platform::kuvoObjectNamespace().error, 0U);
  // What any account could make in the session-wide namespace, with the lock's name.
  const std::wstring global = L"Global\\" + std::wstring(name.begin(), name.end());
  // The mutex stays open until the end of the test, so the lock is probed, acquired and probed
  // again while the same name exists under Global\.
  const HANDLE squatter = CreateMutexW(nullptr, FALSE, global.c_str());
  ASSERT_NE(squatter, nullptr);
  // Finding the squatter's mutex here would report the lock as present although nobody holds it.
  EXPECT_EQ(platform::NamedLock::probe(name).presence, platform::NamedLock::Presence::kAbsent);
  platform::NamedLock lock;
  EXPECT_EQ(lock.acquire(name), platform::NamedLock::Outcome::kAcquired);
  EXPECT_EQ(platform::NamedLock::probe(name).presence, platform::NamedLock::Presence::kPresent);
  CloseHandle(squatter);
}

}  // namespace
}  // namespace kuvo::setup
