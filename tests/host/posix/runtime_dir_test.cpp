#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/environment_variable.h"
#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(RuntimeDirTest, CreatesOrNarrowsTheDirectoryToItsOwner) {
  const test::ScratchDir scratch("runtime-dir");
  const auto created = protectRuntimeDirectory(scratch.path());
  ASSERT_EQ(created.error, 0u);
  EXPECT_EQ(created.path, scratch.path() / "kuvo-zeph");
  EXPECT_EQ(modeOf(created.path), 0700u);

  ASSERT_EQ(chmod(created.path.c_str(), 0755), 0);
  const auto again = protectRuntimeDirectory(scratch.path());
  ASSERT_EQ(again.error, 0u);
  EXPECT_EQ(modeOf(again.path), 0700u);
}

TEST(RuntimeDirTest, RefusesASymbolicLinkInPlaceOfTheDirectory) {
  const test::ScratchDir scratch("runtime-dir");
  std::filesystem::create_directory(scratch.path() / "elsewhere");
  std::filesystem::create_directory_symlink(scratch.path() / "elsewhere",
                                            scratch.path() / "kuvo-zeph");
  ASSERT_EQ(chmod((scratch.path() / "elsewhere").c_str(), 0755), 0);
  EXPECT_NE(protectRuntimeDirectory(scratch.path()).error, 0u);
  EXPECT_EQ(modeOf(scratch.path() / "elsewhere"), 0755u);
}

TEST(RuntimeDirTest, FindsTheDataFolderFromTheEnvironment) {
  const test::ScratchDir scratch("runtime-dir");
  const auto home = scratch.path() / "home";
  const auto xdg = scratch.path() / "xdg" / "data";
  const struct {
    const char* name;
    std::optional<std::string> xdgDataHome;
    std::filesystem::path expected;
  } cases[] = {
      {"XDG_DATA_HOME", xdg.string(), xdg},
      {"relative XDG_DATA_HOME is ignored", "relative/data", home / ".local" / "share"},
      {"no XDG_DATA_HOME", std::nullopt, home / ".local" / "share"},
  };
  const test::ScopedEnvironmentVariable homeVariable("HOME", home.string());
  const auto previous = test::environmentVariable("XDG_DATA_HOME");
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    test::setEnvironmentVariable("XDG_DATA_HOME", item.xdgDataHome);
    const auto folder = userDataFolder();
    EXPECT_EQ(folder.error, 0u);
    EXPECT_EQ(folder.path, item.expected);
    EXPECT_TRUE(std::filesystem::is_directory(item.expected));
  }
  test::setEnvironmentVariable("XDG_DATA_HOME", previous);
}

}  // namespace
}  // namespace kuvo::platform
