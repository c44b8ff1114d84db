/*
 * Exercises RuntimeFolder against the real file system: replacing, size-limited reading, removing
 * and opening. Before each test the fixture opens a folder inside a scratch directory. The tests
 * then arrange and inspect files directly through std::filesystem and streams, so that a
 * RuntimeFolder call is checked against the disk and not against another of its own calls.
 * Failures are checked by error code as well, with file-not-found kept apart from other errors.
 */
#include "platform/files.h"
#include "platform/runtime_dir.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings and control bytes as stored. A file that cannot be opened reads
// as an empty string.
[[nodiscard]] std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // code under test looks at it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

[[nodiscard]] std::string text(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = RuntimeFolder::open(parent_.path());
    // A fatal failure here makes GoogleTest skip the test body, so tests may use folder_ without a
    // null check.
    ASSERT_NE(opened.folder, nullptr) << "error " << opened.error;
    folder_ = std::move(opened.folder);
  }

  // Declared first because dir_ is built from it, and so that folder_ is destroyed before the
  // scratch directory.
  test::ScratchDir parent_{"files"};
  std::unique_ptr<RuntimeFolder> folder_;
  fs::path dir_ = parent_.path() / "kuvo-zeph";
  fs::path target_ = dir_ / "active.json";
  fs::path pending_ = dir_ / "active.json.pending";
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
    // Clears the previous case's result, so a null before really means no target; removing an
    // absent file is not an error.
    fs::remove(target_);
    if (c.before != nullptr) writeAll(target_, c.before);
    if (c.pendingLeftover != nullptr) writeAll(pending_, c.pendingLeftover);

    const FileResult written = folder_->writeReplacing("active.json", c.bytes);

    EXPECT_TRUE(written.ok) << "error " << written.error;
    EXPECT_EQ(readAll(target_), c.bytes);
    EXPECT_FALSE(fs::exists(pending_));
  }
}

TEST_F(FilesTest, FailedReplaceKeepsTheTargetAndRemovesThePendingFile) {
  fs::create_directory(target_);
  // A directory with an entry in it cannot be replaced by a file, which forces the failure after
  // the target name is already taken.
  writeAll(target_ / "inside", "x");

  const FileResult written = folder_->writeReplacing("active.json", "new");

  EXPECT_FALSE(written.ok);
  EXPECT_NE(written.error, 0U);
  EXPECT_FALSE(isFileNotFound(written.error));
  EXPECT_TRUE(fs::is_directory(target_));
  EXPECT_FALSE(fs::exists(pending_));
}

TEST_F(FilesTest, OpeningIsRepeatableAndAnswersWhereTheFolderIs) {
  EXPECT_EQ(folder_->path(), dir_);
  EXPECT_TRUE(fs::is_directory(dir_));
  // folder_ is still open here, so this also covers two live objects on one directory.
  const auto again = RuntimeFolder::open(parent_.path());
  ASSERT_NE(again.folder, nullptr) << "error " << again.error;
  EXPECT_EQ(again.folder->path(), dir_);
}

TEST_F(FilesTest, AFolderThatCannotBeCreatedIsAnError) {
  // Two levels are absent, and open does not create the missing parent, hence the not-found error.
  const auto opened = RuntimeFolder::open(parent_.path() / "missing" / "deeper");
  EXPECT_EQ(opened.folder, nullptr);
  EXPECT_TRUE(isFileNotFound(opened.error)) << "error " << opened.error;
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

    const FileReadResult read = folder_->read("active.json", kLimit);

    EXPECT_EQ(read.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(text(read.bytes), content);
    } else {
      EXPECT_NE(read.error, 0U);
      // Callers can tell an oversized file from an absent one.
      EXPECT_FALSE(isFileNotFound(read.error));
    }
  }
}

TEST_F(FilesTest, MissingFilesAreTheirOwnOutcome) {
  const FileReadResult read = folder_->read("active.json", 10);
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(isFileNotFound(read.error)) << "error " << read.error;

  const FileResult removed = folder_->remove("active.json");
  EXPECT_FALSE(removed.ok);
  EXPECT_TRUE(isFileNotFound(removed.error)) << "error " << removed.error;
}

TEST_F(FilesTest, RemoveFileDeletesFilesButNotDirectories) {
  writeAll(target_, "x");
  const FileResult removedFile = folder_->remove("active.json");
  EXPECT_TRUE(removedFile.ok) << "error " << removedFile.error;
  EXPECT_FALSE(fs::exists(target_));

  // The same name now belongs to an empty directory, so the refusal comes from its type and not
  // from its contents.
  fs::create_directory(target_);
  const FileResult removedDirectory = folder_->remove("active.json");
  EXPECT_FALSE(removedDirectory.ok);
  EXPECT_FALSE(isFileNotFound(removedDirectory.error));
  EXPECT_TRUE(fs::is_directory(target_));
}

}  // namespace
}  // namespace kuvo::platform
