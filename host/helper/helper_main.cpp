// kuvo-helper: runs the proxy core for the members of one group, so that the desktop client
// itself holds no privilege. Started by systemd on its socket (kuvo-helper.socket) as a system
// user with CAP_NET_ADMIN alone, or by hand with --socket PATH.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/helper_protocol.h"
#include "helper/helper_server.h"
#include "helper/helper_service.h"
#include "kuvo/settings.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr int kFirstListenFd = 3;  // systemd's SD_LISTEN_FDS_START
constexpr int kBacklog = 16;
constexpr mode_t kSocketMode = 0660;
// Socket activation brings the helper back on the next connection.
constexpr std::chrono::minutes kIdleLimit{5};
// The core is given this and nothing of whoever started the helper.
constexpr const char* kCorePath = "/usr/sbin:/usr/bin:/sbin:/bin";

struct Arguments {
  std::optional<std::string> socket;
  std::string group{kuvo::helper::kDefaultGroup};
  std::string root{kuvo::helper::kDefaultRoot};
  std::string state{kuvo::helper::kDefaultStateFolder};
};

void writeLine(std::string_view line) {
  std::cerr << "kuvo-helper: " << line << std::endl;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (option == "--socket") {
      arguments.socket = value;
    } else if (option == "--group") {
      arguments.group = value;
    } else if (option == "--root") {
      arguments.root = value;
    } else if (option == "--state") {
      arguments.state = value;
    } else {
      return std::nullopt;
    }
  }
  const auto absolute = [](const std::string& path) { return path.starts_with('/'); };
  if (!absolute(arguments.root) || !absolute(arguments.state)) return std::nullopt;
  if (arguments.socket && !absolute(*arguments.socket)) return std::nullopt;
  return arguments;
}

std::optional<int> integerVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  int value = 0;
  const std::string_view view(text);
  const auto parsed = std::from_chars(view.data(), view.data() + view.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != view.data() + view.size()) return std::nullopt;
  return value;
}

// The one socket systemd passed, when it was passed to this very process.
std::optional<int> activatedSocket() {
  const auto pid = integerVariable("LISTEN_PID");
  const auto count = integerVariable("LISTEN_FDS");
  if (!pid || !count || *pid != getpid() || *count != 1) return std::nullopt;
  const int fd = kFirstListenFd;
  int type = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return std::nullopt;
  }
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  return fd;
}

std::optional<int> boundSocket(const std::string& path, gid_t group) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // A socket left by an earlier run; never anything else.
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) unlink(path.c_str());
  // Closed to everyone until its mode and group are set.
  const mode_t previous = umask(0177);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  umask(previous);
  // The group only where this process may give it; members of its own group get in anyway.
  if (!bound || (chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 && errno != EPERM) ||
      chmod(path.c_str(), kSocketMode) != 0 || listen(fd, kBacklog) != 0) {
    close(fd);
    return std::nullopt;
  }
  return fd;
}

// Nothing of the caller's environment stays: not for the helper, and not for the core, which
// inherits the helper's. Development builds keep what points them at the local demo service
// and the fake core's knobs, which no release build contains.
void replaceEnvironment() {
  std::vector<std::pair<std::string, std::string>> kept;
  if constexpr (kuvo::settings::kDevOverrides) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = text.substr(0, equals);
      if (name == "KUVO_API_HOST" || name == "KUVO_SUBSCRIPTION_HOST" ||
          name.starts_with("KUVO_FAKE_CORE_")) {
        kept.emplace_back(name, text.substr(equals + 1));
      }
    }
  }
  clearenv();
  setenv("PATH", kCorePath, 1);
  for (const auto& [name, value] : kept)
    setenv(name.c_str(), value.c_str(), 1);
}

int terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::cerr << "usage: kuvo-helper [--socket PATH] [--group NAME] [--root DIR] [--state DIR]\n"
                 "Without --socket the listening socket comes from systemd.\n";
    return kExitUsage;
  }
  // Read before the environment goes.
  const std::optional<int> activated = arguments->socket ? std::nullopt : activatedSocket();
  replaceEnvironment();
  // A client that goes away between our reply and its read must not end the helper.
  signal(SIGPIPE, SIG_IGN);

  const group* members = getgrnam(arguments->group.c_str());
  if (members == nullptr) {
    writeLine("group " + arguments->group + " does not exist.");
    return kExitFailure;
  }
  const gid_t group = members->gr_gid;

  const std::optional<int> listener =
      arguments->socket ? boundSocket(*arguments->socket, group) : activated;
  if (!listener) {
    writeLine(arguments->socket ? "cannot listen on " + *arguments->socket + "."
                                : "no socket: start it through kuvo-helper.socket or with "
                                  "--socket PATH.");
    return kExitFailure;
  }
  // systemd makes it (RuntimeDirectory); by hand its parent must exist.
  if (mkdir(arguments->state.c_str(), 0700) != 0 && errno != EEXIST) {
    writeLine("cannot make the state folder " + arguments->state + ".");
    return kExitFailure;
  }
  const int termination = terminationSignals();
  if (termination < 0) {
    writeLine("cannot watch for termination signals.");
    return kExitFailure;
  }

  kuvo::helper::HelperService service(
      {.root = arguments->root, .stateFolder = arguments->state, .debugLine = writeLine});
  kuvo::helper::HelperServer server({.listener = *listener,
                                     .group = group,
                                     .terminationFd = termination,
                                     .idleLimit = activated ? std::chrono::milliseconds(kIdleLimit)
                                                            : std::chrono::milliseconds(0),
                                     .version = std::string(kuvo::settings::kVersion),
                                     .debugLine = writeLine},
                                    service);
  server.run();
  if (arguments->socket) unlink(arguments->socket->c_str());
  return 0;
}
