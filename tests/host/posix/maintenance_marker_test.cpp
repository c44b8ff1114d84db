// Linux start-up sees an installer at work when the package's maintainer scripts keep the file
// "maintenance" in /run/kuvo. Only root's marker in root's folder counts, so that no other
// account can keep the client from starting; one that cannot be looked at counts as present.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/maintenance.h"
#include "support/posix/other_account.h"
#include "support/scratch_dir.h"

namespace kuvo::platform {
namespace {

namespace fs = std::filesystem;
using Presence = NamedLock::Presence;

constexpr char kName[] = "run.kuvo.zeph";

bool makeFolder(const fs::path& path, mode_t mode) {
  // Exact modes whatever the umask.
  return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0;
}

bool makeFile(const fs::path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool made = ::fchmod(fd, mode) == 0;
  ::close(fd);
  return made;
}

bool giveToNobody(const fs::path& path) {
  const test::Account nobody = test::nobodyAccount();
  return ::lchown(path.c_str(), nobody.uid, nobody.gid) == 0;
}

// The folder and marker as the package's scripts make them.
bool makeRootsMarker(const fs::path& folder) {
  return makeFolder(folder, 0755) && makeFile(folder / "maintenance", 0644);
}

struct MarkerCase {
  const char* name;
  // Sets the scene in `parent`; the folder start-up is told to look at is parent/"kuvo".
  std::function<bool(const fs::path& parent)> make;
  Presence seen;  // start-up takes kUnknown, a marker it cannot look at, for present
};

const MarkerCase kMarkerCases[] = {
    {"no folder", [](const fs::path&) { return true; }, Presence::kAbsent},
    {"folder without a marker", [](const fs::path& p) { return makeFolder(p / "kuvo", 0755); },
     Presence::kAbsent},
    {"root's marker in root's folder",
     [](const fs::path& p) { return makeRootsMarker(p / "kuvo"); }, Presence::kPresent},
    {"a marker of another account",
     [](const fs::path& p) {
       return makeRootsMarker(p / "kuvo") && giveToNobody(p / "kuvo" / "maintenance");
     },
     Presence::kAbsent},
    {"root's marker that its group may write",
     [](const fs::path& p) {
       return makeFolder(p / "kuvo", 0755) && makeFile(p / "kuvo" / "maintenance", 0664);
     },
     Presence::kAbsent},
    {"root's marker in a folder its group may write",
     [](const fs::path& p) {
       return makeRootsMarker(p / "kuvo") && ::chmod((p / "kuvo").c_str(), 0775) == 0;
     },
     Presence::kAbsent},
    {"root's marker in a folder of another account",
     [](const fs::path& p) { return makeRootsMarker(p / "kuvo") && giveToNobody(p / "kuvo"); },
     Presence::kAbsent},
    {"a link to root's marker",
     [](const fs::path& p) {
       if (!makeRootsMarker(p / "real") || !makeFolder(p / "kuvo", 0755)) return false;
       fs::create_symlink(p / "real" / "maintenance", p / "kuvo" / "maintenance");
       return true;
     },
     Presence::kAbsent},
    {"a link to root's folder with a marker",
     [](const fs::path& p) {
       if (!makeRootsMarker(p / "real")) return false;
       fs::create_directory_symlink(p / "real", p / "kuvo");
       return true;
     },
     Presence::kAbsent},
    {"a folder in the marker's place",
     [](const fs::path& p) {
       return makeFolder(p / "kuvo", 0755) && makeFolder(p / "kuvo" / "maintenance", 0755);
     },
     Presence::kAbsent},
    {"a folder whose parent cannot be looked into",
     [](const fs::path& p) { return makeRootsMarker(p / "kuvo") && ::chmod(p.c_str(), 0700) == 0; },
     Presence::kUnknown},
    {"a folder that cannot be looked into",
     [](const fs::path& p) {
       return makeRootsMarker(p / "kuvo") && ::chmod((p / "kuvo").c_str(), 0700) == 0;
     },
     Presence::kUnknown},
};

// Each look is taken by nobody, as the client of an ordinary user takes it (root may look into
// any folder).
TEST(MaintenanceMarkerTest, OnlyRootsMarkerCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "making root's and another account's files needs root";
  const test::ScratchDir scratch("maintenance");
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  if (!test::nobodyCanEnter(scratch.path()))
    GTEST_SKIP() << scratch.path() << " is closed to other accounts";
  int index = 0;
  for (const MarkerCase& c : kMarkerCases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = scratch.path() / std::to_string(index++);
    ASSERT_TRUE(makeFolder(parent, 0755));
    ASSERT_TRUE(c.make(parent)) << "the scene could not be made";
    const fs::path folder = parent / "kuvo";
    const auto seen = test::runAsNobody(
        [&folder] { return static_cast<int>(probeMaintenance(kName, folder).presence); });
    ASSERT_TRUE(seen.has_value());
    ASSERT_NE(*seen, test::kCouldNotSwitchAccount);
    EXPECT_EQ(static_cast<Presence>(*seen), c.seen);
  }
}

// What an ordinary account can show without root: a marker of its own does not count, and a
// folder it cannot look into counts as present.
TEST(MaintenanceMarkerTest, AMarkerOfThisAccountDoesNotCount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root's own marker is the real one";
  const test::ScratchDir scratch("maintenance");
  const fs::path folder = scratch.path() / "kuvo";
  ASSERT_TRUE(makeRootsMarker(folder));
  EXPECT_EQ(probeMaintenance(kName, folder).presence, Presence::kAbsent);

  ASSERT_EQ(::chmod(scratch.path().c_str(), 0), 0);
  const Presence closed = probeMaintenance(kName, folder).presence;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0700), 0);
  EXPECT_EQ(closed, Presence::kUnknown);
}

}  // namespace
}  // namespace kuvo::platform
