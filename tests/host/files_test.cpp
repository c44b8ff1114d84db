#include "platform/files.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;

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

class FilesTest : public ::testing::Test {
 protected:
  test::ScratchDir dir_{"files"};
  fs::path target_ = dir_.path() / "active.json";
  fs::path pending_ = dir_.path() / "active.json.pending";
};

TEST_F(FilesTest, WriteFileReplacingLeavesExactlyTheNewContent) {
  const struct {
    const char* name;
    const char* before;  // nullptr: no file yet
    const char* pendingLeftover;
    std::string bytes;
  } cases[] = {
      {"new file", nullptr, nullptr, "{\"a\":1}"},
      {"longer file replaced", "0123456789abcdef", nullptr, "short"},
      {"leftover of an interrupted write", "old", "half-writ", "new"},
      {"empty content", "old", nullptr, ""},
      {"binary content", nullptr, nullptr, std::string("\0\xff\n\r\x1a", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    if (c.before != nullptr) writeAll(target_, c.before);
    if (c.pendingLeftover != nullptr) writeAll(pending_, c.pendingLeftover);

    const FileResult written = writeFileReplacing(target_, c.bytes);

    EXPECT_TRUE(written.ok) << "error " << written.error;
    EXPECT_EQ(readAll(target_), c.bytes);
    EXPECT_FALSE(fs::exists(pending_));
  }
}

TEST_F(FilesTest, FailedReplaceKeepsTheTargetAndRemovesThePendingFile) {
  fs::create_directory(target_);
  writeAll(target_ / "inside", "x");

  const FileResult written = writeFileReplacing(target_, std::string("new"));

  EXPECT_FALSE(written.ok);
  EXPECT_NE(written.error, 0U);
  EXPECT_FALSE(isFileNotFound(written.error));
  EXPECT_TRUE(fs::is_directory(target_));
  EXPECT_FALSE(fs::exists(pending_));
}

TEST_F(FilesTest, WritingIntoAMissingDirectoryIsANotFoundError) {
  const FileResult written = writeFileReplacing(dir_.path() / "missing" / "file", std::string("x"));

  EXPECT_FALSE(written.ok);
  EXPECT_TRUE(isFileNotFound(written.error)) << "error " << written.error;
}

TEST_F(FilesTest, ReadFileLimitedHonoursTheLimit) {
  constexpr std::size_t kLimit = 64;
  const struct {
    const char* name;
    std::size_t size;
    bool ok;
  } cases[] = {
      {"empty", 0, true},
      {"at the limit", kLimit, true},
      {"one past the limit", kLimit + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content(c.size, 'z');
    writeAll(target_, content);

    const FileReadResult read = readFileLimited(target_, kLimit);

    EXPECT_EQ(read.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(text(read.bytes), content);
    } else {
      EXPECT_NE(read.error, 0U);
      EXPECT_FALSE(isFileNotFound(read.error));
    }
  }
}

TEST_F(FilesTest, MissingFilesAreTheirOwnOutcome) {
  const FileReadResult read = readFileLimited(target_, 10);
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(isFileNotFound(read.error)) << "error " << read.error;

  const FileResult removed = removeFile(target_);
  EXPECT_FALSE(removed.ok);
  EXPECT_TRUE(isFileNotFound(removed.error)) << "error " << removed.error;
}

TEST_F(FilesTest, RemoveFileDeletesFilesButNotDirectories) {
  writeAll(target_, "x");
  const FileResult removedFile = removeFile(target_);
  EXPECT_TRUE(removedFile.ok) << "error " << removedFile.error;
  EXPECT_FALSE(fs::exists(target_));

  fs::create_directory(target_);
  const FileResult removedDirectory = removeFile(target_);
  EXPECT_FALSE(removedDirectory.ok);
  EXPECT_FALSE(isFileNotFound(removedDirectory.error));
  EXPECT_TRUE(fs::is_directory(target_));
}

}  // namespace
}  // namespace kuvo::platform
