// kuvo_zeph as a user starts it: start-up, then the Qt client with its window, tray, native
// bridge and UI module. Each test runs in a network namespace of its own (nothing reaches the
// network) with its own home, data and runtime folders (the single-instance lock lives in the
// runtime folder). The program tells what it did on standard error: a development build writes
// those lines when KUVO_DEV_REPORT=1.
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "entry/licence_notices.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/fake_core_config.h"
#include "support/helper_program.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bounds on waits for what normally takes a second or two; they only limit how long a failing
// test waits. A first start builds the QML and font caches of a fresh home.
constexpr auto kStartLimit = 90s;
constexpr auto kStepLimit = 30s;
// The exit path stops the core: up to 2 s for a stop, then 1 s after the kill.
constexpr auto kExitLimit = 30s;

constexpr std::string_view kWindowVisible = "kuvo-dev: window visible ";
constexpr std::string_view kWindowHidden = "kuvo-dev: window hidden ";
constexpr std::string_view kCoreStarted = "kuvo-dev: core started";
constexpr char kSecret[] = "product-entry-secret";

const std::string kClient = KUVO_CLIENT_PROGRAM;

fs::path fromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

bool writeFile(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file.flush());
}

// Moves this process, and so whatever it starts, into a network namespace of its own with its
// loopback interface up: as root directly, otherwise inside a user namespace of its own (as
// `unshare -rn` does). Once per process; empty when done, else why not.
std::string enterOwnNetworkNamespace() {
  static const std::string failure = []() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0) {
      const std::string direct = std::strerror(errno);
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return "unshare(CLONE_NEWNET): " + direct +
               "; with a user namespace: " + std::strerror(errno);
      }
      if (!writeFile("/proc/self/setgroups", "deny") ||
          !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "the user namespace's ids could not be mapped";
      }
    }
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = probe >= 0 && ::ioctl(probe, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(probe, SIOCSIFFLAGS, &loopback) == 0);
    const std::string why = up ? std::string() : std::string("lo: ") + std::strerror(errno);
    if (probe >= 0) ::close(probe);
    return why;
  }();
  return failure;
}

std::optional<fs::path> findInPath(std::string_view name) {
  const std::optional<std::string> path = test::environmentVariable("PATH");
  std::istringstream folders(path.value_or("/usr/bin:/bin"));
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The running processes of `program` whose parent is `parent`.
std::vector<pid_t> childrenRunning(pid_t parent, const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream statFile(it->path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // "pid (name) state ppid …": the name may hold anything, so count from its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    pid_t parentOf = 0;
    const char* ppid = stat.data() + close + 4;
    (void)std::from_chars(ppid, stat.data() + stat.size(), parentOf);
    std::error_code unreadable;
    if (parentOf == parent && fs::read_symlink(it->path() / "exe", unreadable) == program)
      found.push_back(pid);
  }
  return found;
}

// A program started through the shell, which says the process id and then becomes the
// program, so that the test can signal it and find its children. Killed when this ends.
class Program {
 public:
  [[nodiscard]] static std::unique_ptr<Program> start(const std::string& program,
                                                      const std::vector<std::string>& arguments) {
    std::vector<std::string> shell{"-c", R"(echo "$$" && exec "$0" "$@")", program};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    auto child = test::ChildProcess::start("/bin/sh", shell);
    if (!child) return nullptr;
    const std::optional<std::string> said = child->readLine(kStepLimit);
    pid_t pid = 0;
    if (!said ||
        std::from_chars(said->data(), said->data() + said->size(), pid).ec != std::errc()) {
      ADD_FAILURE() << "no process id from the shell for " << program << ": " << child->output();
      return nullptr;
    }
    return std::unique_ptr<Program>(new Program(std::move(child), pid));
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads output lines until one passes `wanted`; that line, or nullopt once the limit has
  // passed or the output ended. Every line read is kept for saw().
  [[nodiscard]] std::optional<std::string> awaitLine(
      const std::function<bool(std::string_view)>& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      std::optional<std::string> line = child_->readLine(left);
      if (!line) return std::nullopt;
      lines_.push_back(*line);
      if (wanted(*line)) return line;
    }
  }
  [[nodiscard]] std::optional<std::string> awaitLineStarting(std::string_view prefix,
                                                             std::chrono::milliseconds limit) {
    return awaitLine([prefix](std::string_view line) { return line.starts_with(prefix); }, limit);
  }

  // Whether this exact line was among those read so far.
  [[nodiscard]] bool saw(std::string_view line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  [[nodiscard]] bool running() { return !child_->waitForExit(0ms).has_value(); }
  // SIGTERM, as a logout or the desktop's kill sends it; the exit code, nullopt if it did not
  // end in time.
  [[nodiscard]] std::optional<int> terminate(std::chrono::milliseconds limit) {
    if (::kill(pid_, SIGTERM) != 0) return std::nullopt;
    return child_->waitForExit(limit);
  }
  [[nodiscard]] std::string output() { return child_->output(); }

 private:
  Program(std::unique_ptr<test::ChildProcess> child, pid_t pid)
      : child_(std::move(child)), pid_(pid) {}

  std::unique_ptr<test::ChildProcess> child_;
  pid_t pid_;
  std::vector<std::string> lines_;
};

class ProductEntryTest : public testing::Test {
 protected:
  void SetUp() override {
#ifndef KUVO_DEV_OVERRIDES
    GTEST_SKIP() << "only a development build (KUVO_DEV_OVERRIDES) says what these tests check";
#endif
    const std::string noNamespace = enterOwnNetworkNamespace();
    if (!noNamespace.empty()) GTEST_SKIP() << "no network namespace of its own: " << noNamespace;

    scratch_ = std::make_unique<test::ScratchDir>("product-entry");
    const fs::path& base = scratch_->path();
    for (const char* folder : {"home", "data", "config", "cache", "runtime"})
      fs::create_directory(base / folder);
    fs::permissions(base / "runtime", fs::perms::owner_all);
    // Its own everything: nothing of the user's, nor of a test beside this one, is touched.
    setEnvironment("HOME", utf8(base / "home"));
    setEnvironment("XDG_DATA_HOME", utf8(base / "data"));
    setEnvironment("XDG_CONFIG_HOME", utf8(base / "config"));
    setEnvironment("XDG_CACHE_HOME", utf8(base / "cache"));
    setEnvironment("XDG_RUNTIME_DIR", utf8(base / "runtime"));
    // No session bus: no keyring or tray host of the user's answers.
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + utf8(base / "no-session-bus"));
    setEnvironment("QT_QPA_PLATFORM", "offscreen");
    setEnvironment("QT_QUICK_BACKEND", "software");
    setEnvironment("KUVO_DEV_REPORT", "1");
    // As the demo does: the fake core needs no rights, whoever runs the test.
    setEnvironment("KUVO_ASSUME_ELEVATED", "1");
    // Under the sanitizers: the program is told to quit while its first requests are under
    // way, and the frames of those detached tasks are left to the system at exit. Memory
    // errors are still caught; leaks are left to the unit and journey tests.
    setEnvironment("LSAN_OPTIONS", "detect_leaks=0");
  }

  // The variables go back as they were, the last set first.
  void TearDown() override {
    while (!environment_.empty())
      environment_.pop_back();
  }

  void setEnvironment(std::string name, const std::string& value) {
    environment_.push_back(
        std::make_unique<test::ScopedEnvironmentVariable>(std::move(name), value));
  }

  [[nodiscard]] const fs::path& scratch() const {
    return scratch_->path();
  }

  // A configuration for the fake core with its controller on a free port; "<port>:<file>" as
  // KUVO_DEV_START_CORE takes it.
  [[nodiscard]] std::string coreRequest(int& port, const fs::path& ruleSet = {}) {
    port = test::unusedLoopbackPort();
    const fs::path file = scratch() / "core.json";
    EXPECT_TRUE(writeFile(file, test::fakeCoreConfig(port, kSecret, ruleSet)));
    return std::to_string(port) + ":" + utf8(file);
  }

  std::unique_ptr<test::ScratchDir> scratch_;
  std::vector<std::unique_ptr<test::ScopedEnvironmentVariable>> environment_;
};

// An X server of the test's own with a tray on it. Qt's offscreen platform has no tray at all,
// so there a close request can only keep the window and warn; hiding to the tray needs this.
class TrayDesktop {
 public:
  // Why there can be none here; nullopt when there can.
  [[nodiscard]] static std::optional<std::string> unavailable() {
#ifndef KUVO_X11_DESKTOP
    return "this build has no X11 helper (the libxcb headers were missing)";
#else
    if (!findInPath("Xvfb")) return "Xvfb is not installed";
    return std::nullopt;
#endif
  }

  // Starts the server and the tray and points DISPLAY at them; false with the failure added.
  [[nodiscard]] bool start() {
    // -displayfd: it picks a free display and writes its number once it accepts clients.
    server_ =
        Program::start(findInPath("Xvfb").value_or("Xvfb").string(),
                       {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    if (!server_) return false;
    const auto number = server_->awaitLine(
        [](std::string_view line) {
          return !line.empty() &&
                 std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
        },
        kStepLimit);
    if (!number) {
      ADD_FAILURE() << "Xvfb gave no display:\n" << server_->output();
      return false;
    }
    display_ = std::make_unique<test::ScopedEnvironmentVariable>("DISPLAY", ":" + *number);
    tray_ = Program::start(test::helperProgram("x11_desktop"), {"tray"});
    if (!tray_) return false;
    if (!tray_->awaitLineStarting("ready", kStepLimit)) {
      ADD_FAILURE() << "the tray did not start:\n" << tray_->output();
      return false;
    }
    return true;
  }

  ~TrayDesktop() {
    tray_.reset();
    // Asked to end, the server removes its lock file and socket; killed, it would not.
    if (server_) (void)server_->terminate(kStepLimit);
  }

 private:
  std::unique_ptr<Program> server_;
  std::unique_ptr<test::ScopedEnvironmentVariable> display_;
  std::unique_ptr<Program> tray_;
};

TEST_F(ProductEntryTest, CloseHidesTheWindowToTheTrayAndASecondStartBringsItBack) {
  if (const auto missing = TrayDesktop::unavailable())
    GTEST_SKIP() << "no X server with a tray here: " << *missing;
  TrayDesktop desktop;
  ASSERT_TRUE(desktop.start());
  setEnvironment("QT_QPA_PLATFORM", "xcb");

  // An argument the client does not know changes nothing; the UI module receives it.
  const auto first = Program::start(kClient, {"--unknown-option"});
  ASSERT_TRUE(first);
  const auto shown = first->awaitLineStarting(kWindowVisible, kStartLimit);
  ASSERT_TRUE(shown) << "the window was not shown:\n" << first->output();
  const std::string window = shown->substr(kWindowVisible.size());
  EXPECT_TRUE(first->saw("kuvo-dev: entry arguments: --unknown-option")) << first->output();

  const std::vector<std::string> secondStarts[] = {{}, {"--unknown-option"}};
  for (const std::vector<std::string>& arguments : secondStarts) {
    SCOPED_TRACE(arguments.empty() ? "second start without arguments"
                                   : "second start with " + arguments.front());
    const test::ProgramRun close =
        test::runProgram(test::helperProgram("x11_desktop"), {"close", window}, kStepLimit);
    ASSERT_EQ(close.exitCode, 0) << close.output;
    ASSERT_TRUE(first->awaitLineStarting(kWindowHidden, kStepLimit))
        << "the close request did not hide the window:\n"
        << first->output();
    ASSERT_TRUE(first->running()) << first->output();

    const test::ProgramRun second = test::runProgram(kClient, arguments, kStepLimit);
    // Start-up hands over to the running instance and ends with success, before any window.
    // Had the instance not answered, the start would wait for its lock and then show the
    // "already running" notice, which nobody closes here.
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output.find("kuvo-dev:"), std::string::npos) << second.output;
    ASSERT_TRUE(first->awaitLineStarting(std::string(kWindowVisible) + window, kStepLimit))
        << "the second start did not bring the window back:\n"
        << first->output();
  }
  EXPECT_EQ(first->terminate(kExitLimit), 0) << first->output();
}

// On Windows the whole client runs elevated, with an environment that a standard user may have
// set: Qt would load a plugin or QML module from any folder that QT_PLUGIN_PATH, QML_IMPORT_PATH
// and their kind name. An elevated client ignores them and uses the installation's own folders
// (KUVO_DEV_ELEVATED_QT=1 makes a development build behave so on Linux). The probe plugin shows
// whether Qt took it from the folder the environment named; the window shows that the client
// still works with the fixed folders.
TEST_F(ProductEntryTest, AnElevatedClientLoadsNoPluginItsEnvironmentNames) {
  if (const auto missing = TrayDesktop::unavailable())
    GTEST_SKIP() << "no X server here: " << *missing;
  // The elevated client drops QT_QPA_PLATFORM too and takes Qt's default platform: both cases
  // run on an X server.
  TrayDesktop desktop;
  ASSERT_TRUE(desktop.start());
  setEnvironment("QT_QPA_PLATFORM", "xcb");
  setEnvironment("XDG_SESSION_TYPE", "x11");
  const fs::path plugins = fs::path(KUVO_BUILD_DIR) / "tests" / "package" / "qtplugin";
  ASSERT_TRUE(fs::exists(plugins / "generic" / "libkuvo_capability_probe.so"))
      << "the probe plugin was not built";
  setEnvironment("QT_PLUGIN_PATH", utf8(plugins));
  setEnvironment("QT_QPA_GENERIC_PLUGINS", "kuvo_capability_probe");

  const struct {
    const char* name;
    const char* elevated;  // KUVO_DEV_ELEVATED_QT
    bool loadsThePlugin;
  } cases[] = {
      {"a user's client follows its environment", "0", true},
      {"an elevated client does not", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path probeOut = scratch() / (std::string("probe-") + c.elevated);
    const test::ScopedEnvironmentVariable out("KUVO_PROBE_OUT", utf8(probeOut));
    const test::ScopedEnvironmentVariable elevated("KUVO_DEV_ELEVATED_QT", c.elevated);

    const auto client = Program::start(kClient, {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->awaitLineStarting(kWindowVisible, kStartLimit))
        << "the window was not shown:\n"
        << client->output();
    // Qt creates generic plugins while it makes the application, long before the window.
    EXPECT_EQ(fs::exists(probeOut), c.loadsThePlugin) << client->output();
    if (c.loadsThePlugin) {
      std::ifstream written(probeOut);
      std::string line;
      std::getline(written, line);
      EXPECT_TRUE(line.starts_with("CapEff:")) << line;
    }
    EXPECT_EQ(client->terminate(kExitLimit), 0) << client->output();
  }
}

TEST_F(ProductEntryTest, TerminationStopsTheCoreItOwnsAndExitsWithSuccess) {
  // From here on a descendant whose parent ends becomes this process's child: a core that
  // outlived the client would turn up here instead of having been reaped by the client.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
  // Whatever was left to this process after a failure is collected (every program the test
  // started is gone by then).
  struct Reaper {
    ~Reaper() {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } reaper;

  const struct {
    const char* name;
    const char* knob;  // a fake core variable set to 1, or null
  } cases[] = {
      {"a core that stops when asked", nullptr},
      {"a core that ignores the request and is killed", "KUVO_FAKE_CORE_IGNORE_STOP"},
  };
  const fs::path core =
      fs::weakly_canonical(test::fakeCoreRoot() / "runtime" / "sing-box" / "sing-box");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::ScopedEnvironmentVariable> knob;
    if (c.knob != nullptr) knob.emplace(c.knob, "1");
    int port = 0;
    const test::ScopedEnvironmentVariable startCore("KUVO_DEV_START_CORE", coreRequest(port));

    const auto client = Program::start(kClient, {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->awaitLineStarting(kWindowVisible, kStartLimit)) << client->output();
    ASSERT_TRUE(client->saw(kCoreStarted)) << client->output();
    const auto version = test::waitForLoopbackReply(port, "/version", kSecret, kStepLimit);
    ASSERT_TRUE(version.has_value());
    ASSERT_EQ(version->status, 200);
    const std::vector<pid_t> cores = childrenRunning(client->pid(), core);
    ASSERT_EQ(cores.size(), 1U) << "the client's fake cores";

    EXPECT_EQ(client->terminate(kExitLimit), 0) << client->output();
    int status = 0;
    const pid_t orphan = ::waitpid(cores.front(), &status, WNOHANG);
    const int waitError = errno;
    EXPECT_TRUE(orphan == -1 && waitError == ECHILD)
        << "the core outlived the client and "
        << (orphan == 0 ? std::string("still runs")
            : orphan > 0 && WIFSIGNALED(status)
                ? "then ended on signal " + std::to_string(WTERMSIG(status))
                : "then ended");
    if (orphan == 0) {
      ::kill(cores.front(), SIGKILL);
      (void)::waitpid(cores.front(), &status, 0);
    }
    EXPECT_FALSE(test::getFromLoopback(port, "/version", kSecret).has_value())
        << "the core's controller still answers";
  }
}

TEST_F(ProductEntryTest, AnInstallFolderNamedInChineseStillFindsTheNoticesAndTheFont) {
  const fs::path build = test::fakeCoreRoot();
  if (!fs::exists(build / "assets" / "fonts" / "NotoSansCJK-Regular.ttc"))
    GTEST_SKIP() << "this build ships no UI font (the system had none to copy)";
  // The system's own fonts are hidden, as on a machine without the UI font: what is found comes
  // from the install folder.
  const fs::path fontconfig = scratch() / "fonts.conf";
  ASSERT_TRUE(writeFile(fontconfig, "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" +
                                        utf8(scratch() / "fontconfig") +
                                        "</cachedir></fontconfig>\n"));
  const test::ScopedEnvironmentVariable fonts("FONTCONFIG_FILE", utf8(fontconfig));

  const struct {
    const char* name;
    bool shipped;  // the licence notices and the font beside the program, or only the core
  } cases[] = {
      {"everything shipped", true},
      {"only the core shipped, as a check that nothing else is found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScratchDir install("product-entry-install");
    const fs::path folder = install.path() / fromUtf8("安装 目录") / "kuvo";
    fs::create_directories(folder / "runtime");
    const fs::path program = folder / fs::path(kClient).filename();
    fs::copy_file(kClient, program);
    constexpr auto kTree = fs::copy_options::recursive;
    if (c.shipped) {
      fs::copy(build / "assets", folder / "assets", kTree);
      fs::copy(build / "runtime", folder / "runtime", kTree);
    } else {
      fs::copy(build / "runtime" / "sing-box", folder / "runtime" / "sing-box", kTree);
      fs::copy(build / "runtime" / "rules", folder / "runtime" / "rules", kTree);
    }
    int port = 0;
    const test::ScopedEnvironmentVariable startCore(
        "KUVO_DEV_START_CORE", coreRequest(port, folder / "runtime" / "rules" / "geoip-cn.srs"));

    const auto client = Program::start(utf8(program), {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->awaitLineStarting(kWindowVisible, kStartLimit)) << client->output();

    int found = 0;
    for (const LicenceNotice& notice : licenceNotices()) {
      const bool present = c.shipped && fs::exists(build / fs::path(notice.assetPath));
      found += present ? 1 : 0;
      EXPECT_TRUE(
          client->saw((present ? "kuvo-dev: licence found: " : "kuvo-dev: licence missing: ") +
                      std::string(notice.component)))
          << notice.assetPath << (present ? " should be found" : " should be missing") << ":\n"
          << client->output();
    }
    if (c.shipped) {
      EXPECT_GT(found, 0) << "the build ships no licence notice to look for";
    }
    EXPECT_TRUE(client->saw(c.shipped ? "kuvo-dev: font available" : "kuvo-dev: font missing"))
        << client->output();
    // The core too is found under the folder.
    EXPECT_TRUE(client->saw(kCoreStarted)) << client->output();
    const fs::path core = fs::weakly_canonical(folder / "runtime" / "sing-box" / "sing-box");
    EXPECT_EQ(childrenRunning(client->pid(), core).size(), 1U);
    EXPECT_EQ(client->terminate(kExitLimit), 0) << client->output();
  }
}

}  // namespace
}  // namespace kuvo
