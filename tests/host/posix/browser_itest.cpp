#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/browser.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

// Only reached when something is broken; every wait ends as soon as its condition holds.
constexpr auto kPatience = 5s;
constexpr auto kPollStep = 5ms;
// A descriptor the host would leak into the browser if the opener kept inherited ones.
constexpr int kLeakCandidate = 47;

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

bool processGone(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

// Puts only a temporary directory on PATH, so the opener found there is the test's stand-in or
// none at all, never a real browser.
class BrowserOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kuvo-browser-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "errno " << errno;
    directory_ = pattern;
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
    ASSERT_EQ(setenv("PATH", directory_.c_str(), 1), 0);
  }

  void TearDown() override {
    if (openerPid_ && !processGone(*openerPid_)) kill(*openerPid_, SIGKILL);
    if (savedPath_) {
      setenv("PATH", savedPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // A stand-in xdg-open. Once complete, its record holds the argument count, the arguments,
  // its pid, its process group, and whether kLeakCandidate reached it — one per line.
  void installRecordingOpener() {
    const std::filesystem::path script = directory_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "out='" << record().string() << "'\n"
                          << "{\n"
                          << "  echo \"$#\"\n"
                          << "  for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done\n"
                          << "  echo $$\n"
                          << "  read -r stat < /proc/$$/stat\n"
                          << "  set -- ${stat##*)}\n"
                          << "  echo \"$3\"\n"
                          << "  if [ -e /proc/$$/fd/" << kLeakCandidate
                          << " ]; then echo leaked; else echo closed; fi\n"
                          << "} > \"$out.partial\"\n"
                          << "exec /bin/mv \"$out.partial\" \"$out\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  [[nodiscard]] std::filesystem::path record() const { return directory_ / "record"; }

  [[nodiscard]] std::vector<std::string> recordLines() const {
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::filesystem::path directory_;
  std::optional<std::string> savedPath_;
  std::optional<pid_t> openerPid_;
};

TEST_F(BrowserOpenerTest, HandsTheUrlToXdgOpenAsOneVerbatimArgumentAndReapsIt) {
  installRecordingOpener();
  // A descriptor without close-on-exec, as a careless lock or pipe would be.
  const int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  ASSERT_EQ(dup2(inheritable, kLeakCandidate), kLeakCandidate);
  close(inheritable);
  const std::string url = "https://kuvo.example/refund?a=1&b=2 ;$(touch x) 'q' \"d\" * \\";

  const BrowserOpenResult result = openInBrowser(url);
  close(kLeakCandidate);
  ASSERT_TRUE(result.ok) << "error " << result.error;

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); }));
  const std::vector<std::string> lines = recordLines();
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], url);
  openerPid_ = std::stoi(lines[2]);
  EXPECT_EQ(lines[3], lines[2]) << "not in a process group of its own";
  EXPECT_EQ(lines[4], "closed");
  EXPECT_TRUE(eventually([&] { return processGone(*openerPid_); })) << "left as a zombie";
}

TEST_F(BrowserOpenerTest, ReportsFailureWhenNoOpenerIsInstalled) {
  const BrowserOpenResult result = openInBrowser("https://kuvo.example/");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, static_cast<ErrorCode>(ENOENT));
}

}  // namespace
}  // namespace kuvo::platform
