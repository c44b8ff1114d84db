#include "support/posix/other_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kuvo::test {

namespace {

// Debian's nobody and nogroup, should the account database not say.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

}  // namespace

Account nobodyAccount() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return {.uid = kNobodyUid, .gid = kNogroupGid};
  return {.uid = entry->pw_uid, .gid = entry->pw_gid};
}

pid_t startAsNobody(const std::function<int()>& body) {
  const Account nobody = nobodyAccount();
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Groups first: once the uid is nobody's, the groups can no longer be changed.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody.gid, nobody.gid, nobody.gid) != 0 ||
      ::setresuid(nobody.uid, nobody.uid, nobody.uid) != 0) {
    ::_exit(kCouldNotSwitchAccount);
  }
  ::_exit(body());
}

std::optional<int> exitCodeOf(pid_t child) {
  if (child <= 0) return std::nullopt;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool nobodyCanEnter(const std::filesystem::path& folder) {
  return runAsNobody([&folder] { return ::access(folder.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
}

}  // namespace kuvo::test
