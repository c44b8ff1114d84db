#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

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

}  // namespace
}  // namespace kuvo::platform
