#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;

// Restores the process's umask however the test ends.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(FileModes, ReplacedFileIsOwnerOnlyWhateverTheUmaskAndLeftover) {
  test::ScratchDir dir("file-modes");
  const fs::path target = dir.path() / "session.bin";
  const fs::path pending = dir.path() / "session.bin.pending";
  const UmaskGuard openUmask(0);
  std::ofstream(pending) << "leftover";
  fs::permissions(pending, fs::perms::all);

  ASSERT_TRUE(writeFileReplacing(target, std::string("sealed")).ok);

  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The move onto the target succeeds but making it durable fails (the folder may be written and
// entered, not read, so it cannot be opened to flush it): the new file must not stay behind.
TEST(FileModes, AFailureAfterTheMoveLeavesNothingBehind) {
  test::ScratchDir dir("file-modes");
  const fs::path folder = dir.path() / "write-only";
  fs::create_directory(folder);
  const fs::path target = folder / "active.json";
  std::ofstream(target) << "older";
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root && ::chown(folder.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "chown failed";
  if (root) (void)::chown(target.c_str(), kNobody, kNobody);
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);

  // As a user the folder's mode applies to: root ignores it, so a child drops to nobody.
  int result = -1;
  if (root) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      const FileResult written = writeFileReplacing(target, std::string("secret"));
      ::_exit(written.ok ? 0 : (written.error == EACCES ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    result = WEXITSTATUS(status);
  } else {
    const FileResult written = writeFileReplacing(target, std::string("secret"));
    result = written.ok ? 0 : (written.error == EACCES ? 1 : 2);
  }
  fs::permissions(folder, fs::perms::owner_all);

  EXPECT_EQ(result, 1) << "the write should fail with EACCES once the file was moved";
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(folder / "active.json.pending"));
}

}  // namespace
}  // namespace kuvo::platform
