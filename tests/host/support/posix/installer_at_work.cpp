/*
 * Plays the installer by leaving a marker file in a folder for as long as the returned MarkerFile
 * lives. The start function first rules out the cases where a marker is not wanted or would not
 * count and answers just a reason. After that, a failing system call goes through failed(), which
 * also fails the test.
 */
#include "support/installer_at_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace kuvo::test {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kMarkerMode = 0644;

// The marker as the package's scripts leave it: root's, readable by everyone.
class MarkerFile final : public InstallerAtWork {
 public:
  explicit MarkerFile(std::filesystem::path marker) : marker_(std::move(marker)) {}
  // Removes the marker but leaves the folder; the error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~MarkerFile() override {
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);
  }
  MarkerFile(const MarkerFile&) = delete;
  MarkerFile& operator=(const MarkerFile&) = delete;

 private:
  std::filesystem::path marker_;
};

StartedInstaller failed(const char* what) {
  // Copied first, as building the string may change errno.
  const int error = errno;
  const std::string why = std::string(what) + ": " + std::strerror(error);
  ADD_FAILURE() << why;
  return {.whyNot = why};
}

}  // namespace

StartedInstaller startInstallerAtWork(const std::string& /*instanceName*/,
                                      const std::filesystem::path& folder) {
  if (folder.empty()) {
    return {.whyNot = "the product looks at the system's /run/kuvo, which tests leave alone"};
  }
  if (::geteuid() != 0) return {.whyNot = "only root makes a maintenance marker that counts"};
  // Exact modes whatever the umask: only a marker nobody else may write counts.
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return failed("mkdir");
  // mkdir's mode is cut by the umask and has no effect on a folder that was already there, so the
  // mode is set again.
  if (::chmod(folder.c_str(), kFolderMode) != 0) return failed("chmod");
  const std::filesystem::path marker = folder / "maintenance";
  // O_NOFOLLOW makes open fail when the marker's name is a symbolic link, so no other file is
  // truncated through it.
  const int fd =
      ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kMarkerMode);
  if (fd < 0) return failed("open");
  // The mode given to open is also cut by the umask and ignored for an existing file.
  const bool made = ::fchmod(fd, kMarkerMode) == 0;
  ::close(fd);
  if (!made) return failed("fchmod");
  return {.installer = std::make_unique<MarkerFile>(marker)};
}

}  // namespace kuvo::test
