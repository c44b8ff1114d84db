/*
 * Exercises RuntimeFolder and userDataFolder on a real file system, under a scratch directory for
 * each test. The RuntimeFolder tests open "kuvo-zeph" below that directory, then act as another
 * process would: they change modes, swap names, or plant links and FIFOs. Results are mostly read
 * back with plain file calls instead of through RuntimeFolder, so a write that landed in the wrong
 * place shows up. The last test changes HOME and XDG_DATA_HOME for the whole process and puts both
 * back.
 */
#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/environment_variable.h"
#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link put in the folder's place would report its own mode, not its target's. The
// mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700
// also fails when one of those is set.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Restores the process's umask however the test ends.
class UmaskGuard {
 public:
  // umask() returns the mask it replaces, so one call both sets the new one and saves the old. The
  // mask belongs to the process, not to this object or thread.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// A failed open is recorded here without ending the test, because ASSERT macros need a function
// returning void. Callers must therefore check the pointer before using it.
std::unique_ptr<RuntimeFolder> openIn(const fs::path& parent) {
  auto opened = RuntimeFolder::open(parent);
  EXPECT_NE(opened.folder, nullptr) << "error " << opened.error;
  return std::move(opened.folder);
}

TEST(RuntimeDirTest, CreatesOrNarrowsTheFolderToItsOwner) {
  const test::ScratchDir scratch("runtime-dir");
  const auto created = openIn(scratch.path());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->path(), scratch.path() / "kuvo-zeph");
  EXPECT_EQ(modeOf(created->path()), 0700u);

  // Widens the existing folder so that the second open has something to narrow: 0755 must become
  // 0700 again.
  ASSERT_EQ(chmod(created->path().c_str(), 0755), 0);
  const auto again = openIn(scratch.path());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(modeOf(again->path()), 0700u);
}

TEST(RuntimeDirTest, RefusesASymbolicLinkInPlaceOfTheFolder) {
  const test::ScratchDir scratch("runtime-dir");
  fs::create_directory(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", scratch.path() / "kuvo-zeph");
  // This mode is the witness: had the open narrowed the folder through the link, the last check
  // would find 0700 instead of 0755.
  ASSERT_EQ(chmod((scratch.path() / "elsewhere").c_str(), 0755), 0);
  const auto opened = RuntimeFolder::open(scratch.path());
  EXPECT_EQ(opened.folder, nullptr);
  EXPECT_NE(opened.error, 0u);
  EXPECT_EQ(modeOf(scratch.path() / "elsewhere"), 0755u);
}

// Once opened, the folder is the one that was checked: moving it away and putting a link or
// another folder under its name redirects none of the later writes, reads or deletions.
TEST(RuntimeDirTest, WorksOnTheCheckedFolderEvenAfterItsNameIsTaken) {
  const test::ScratchDir scratch("runtime-dir");
  const auto folder = openIn(scratch.path());
  ASSERT_NE(folder, nullptr);
  const fs::path checked = scratch.path() / "kuvo-zeph";
  const fs::path moved = scratch.path() / "moved";
  const fs::path bait = scratch.path() / "bait";
  fs::create_directory(bait);
  std::ofstream(bait / "session.bin") << "bait";
  ASSERT_TRUE(folder->writeReplacing("session.bin", "kept").ok);
  // A rename keeps the same directory behind an open descriptor, while a lookup by path now ends
  // in the bait. Both hold a "session.bin" with different text, so the read below tells which one
  // was reached.
  fs::rename(checked, moved);
  fs::create_directory_symlink(bait, checked);

  const FileReadResult read = folder->read("session.bin", 64);
  ASSERT_TRUE(read.ok) << "error " << read.error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()),
            "kept");
  // A name that exists in neither directory shows where new files are created, not just where old
  // ones are found.
  ASSERT_TRUE(folder->writeReplacing("active.json", "secret").ok);
  EXPECT_EQ(readAll(moved / "active.json"), "secret");
  EXPECT_FALSE(fs::exists(bait / "active.json"));
  EXPECT_TRUE(folder->remove("session.bin").ok);
  EXPECT_FALSE(fs::exists(moved / "session.bin"));
  EXPECT_EQ(readAll(bait / "session.bin"), "bait");
}

// What someone may put in a file's place inside the folder: nothing of it is followed, and a
// FIFO does not hold the reader (which runs on the UI thread) until someone writes to it.
TEST(RuntimeDirTest, RefusesWhatIsNotARegularFileInsideTheFolder) {
  const test::ScratchDir scratch("runtime-dir");
  const auto folder = openIn(scratch.path());
  ASSERT_NE(folder, nullptr);
  const fs::path inside = folder->path();
  const fs::path outside = scratch.path() / "outside";
  std::ofstream(outside) << "outside";
  const struct {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& outside);
  } cases[] = {
      {"symbolic link", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
      {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(inside / "session.bin", outside);

    // The read runs on its own thread so that the wait can be bounded; opening a FIFO for reading
    // normally blocks until a writer appears.
    auto reading = std::async(std::launch::async, [&] { return folder->read("session.bin", 64); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the read blocked";
    EXPECT_FALSE(reading.get().ok);
    EXPECT_EQ(readAll(outside), "outside");

    // Frees the name for the next case. fs::remove deletes a link itself, so "outside" stays for
    // the later checks.
    fs::remove(inside / "session.bin");
  }

  // Whatever is under the pending name is replaced, not written through.
  const struct {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& outside);
  } leftovers[] = {
      {"symbolic link", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
      {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& c : leftovers) {
    SCOPED_TRACE(std::string("pending ") + c.name);
    c.make(inside / "session.bin.pending", outside);
    // In the first round no "session.bin" exists; in the second the one from the first round is
    // replaced.
    const FileResult written = folder->writeReplacing("session.bin", "secret");
    EXPECT_TRUE(written.ok) << "error " << written.error;
    EXPECT_EQ(readAll(inside / "session.bin"), "secret");
    // symlink_status looks at the entry itself, where exists() on the path would follow a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside / "session.bin.pending")));
    EXPECT_EQ(readAll(outside), "outside");
  }

  // Removing a link removes the link.
  fs::create_symlink(outside, inside / "active.json");
  EXPECT_TRUE(folder->remove("active.json").ok);
  EXPECT_FALSE(fs::is_symlink(inside / "active.json"));
  EXPECT_EQ(readAll(outside), "outside");
}

TEST(RuntimeDirTest, ReplacedFileIsOwnerOnlyWhateverTheUmaskAndLeftover) {
  const test::ScratchDir scratch("runtime-dir");
  // With a mask of 0 nothing trims the mode of a new file, so the 0600 expected below cannot come
  // from the umask.
  const UmaskGuard openUmask(0);
  const auto folder = openIn(scratch.path());
  ASSERT_NE(folder, nullptr);
  const fs::path pending = folder->path() / "session.bin.pending";
  std::ofstream(pending) << "leftover";
  // Opening an existing file keeps its mode, even when it is truncated. Reusing this leftover
  // without changing its mode would leave "session.bin" at 0777.
  fs::permissions(pending, fs::perms::all);

  ASSERT_TRUE(folder->writeReplacing("session.bin", "sealed").ok);

  EXPECT_EQ(fs::status(folder->path() / "session.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RuntimeDirTest, FindsTheDataFolderFromTheEnvironment) {
  const test::ScratchDir scratch("runtime-dir");
  const auto home = scratch.path() / "home";
  const auto xdg = scratch.path() / "xdg" / "data";
  const struct {
    const char* name;
    std::optional<std::string> xdgDataHome;
    fs::path expected;
  } cases[] = {
      {"XDG_DATA_HOME", xdg.string(), xdg},
      {"relative XDG_DATA_HOME is ignored", "relative/data", home / ".local" / "share"},
      {"no XDG_DATA_HOME", std::nullopt, home / ".local" / "share"},
  };
  const test::ScopedEnvironmentVariable homeVariable("HOME", home.string());
  // The loop sets this variable directly, so its old value is kept here and put back at the end;
  // nullopt stands for unset.
  const auto previous = test::environmentVariable("XDG_DATA_HOME");
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    test::setEnvironmentVariable("XDG_DATA_HOME", item.xdgDataHome);
    const auto folder = userDataFolder();
    EXPECT_EQ(folder.error, 0u);
    EXPECT_EQ(folder.path, item.expected);
    // The test makes neither "home" nor "xdg", so userDataFolder must have created the missing
    // parents too. The third case finds the folder already made by the second.
    EXPECT_TRUE(fs::is_directory(item.expected));
  }
  test::setEnvironmentVariable("XDG_DATA_HOME", previous);
}

}  // namespace
}  // namespace kuvo::platform
