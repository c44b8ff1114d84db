#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace kuvo::test {

// Another local account, played by nobody.
struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
[[nodiscard]] Account nobodyAccount();

// The exit code a child reports when it could not become the other account.
inline constexpr int kCouldNotSwitchAccount = 125;

// Starts `body` in a child process that runs as nobody, with nobody's group and no
// supplementary groups, and ends with the value `body` answers as its exit code. Only root can
// do this; -1 when the child could not be made.
[[nodiscard]] pid_t startAsNobody(const std::function<int()>& body);

// Waits for a child started above: its exit code, nullopt when it ended on a signal or was no
// child.
[[nodiscard]] std::optional<int> exitCodeOf(pid_t child);

[[nodiscard]] inline std::optional<int> runAsNobody(const std::function<int()>& body) {
  return exitCodeOf(startAsNobody(body));
}

// Whether nobody can get into `folder` (each folder above it lets others through): a test's
// scratch folder under a private TMPDIR cannot show what another account can do.
[[nodiscard]] bool nobodyCanEnter(const std::filesystem::path& folder);

}  // namespace kuvo::test
