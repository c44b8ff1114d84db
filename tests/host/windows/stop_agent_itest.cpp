/*
 * Runs the headless host in its --stop-owned-core mode against fake cores and checks when it
 * agrees to act. The agent receives a core process handle and a pipe on its command line, then a
 * job handle through the pipe, and answers with its exit code: 1 for a refusal, 0 for success.
 * runAgent plays the host's part and lets a test pick the job the agent runs in, the job it is
 * sent and how many bytes arrive. The fixture starts cores and waits for them to reply, so a
 * refusal can be checked against a core that is still running. The last test goes through
 * requestCoreStop instead, where a real break can be delivered.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core_process.h"
#include "platform/core_stop.h"
#include "platform/windows/core_process_native.h"
#include "platform/windows/utf16.h"
#include "support/fake_core_config.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"
#include "support/wine.h"

namespace kuvo::platform {
namespace {

using namespace std::chrono_literals;

// An agent that has not ended after ten seconds counts as a failure and is terminated, so it
// cannot hang the test run.
constexpr DWORD kAgentLimitMillis = 10'000;
constexpr std::string_view kNoBreakUnderWine = "Wine does not deliver CTRL_BREAK";

// Owns one kernel handle, with null meaning none. It cannot be copied, because two owners would
// close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }
  // Lets a Windows call write the handle in place. A handle already held would be overwritten
  // without being closed, so use this only on an empty object.
  [[nodiscard]] HANDLE* out() { return &handle_; }
  // Closes early, where the moment matters, as it does for the pipe ends. Clearing the member
  // keeps the destructor from closing the handle again.
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// Decimal text for the command line. An inherited handle has the same value in the child, so the
// number is valid there too.
std::wstring number(HANDLE handle) {
  return std::to_wstring(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

// The rights the host gives the agent on the core. Wine's IsProcessInJob wants
// PROCESS_QUERY_INFORMATION, so there the agent gets that too, which lets its checks run.
DWORD coreRights() {
  const DWORD rights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
  return test::runningUnderWine() ? rights | PROCESS_QUERY_INFORMATION : rights;
}

// Starts the host's agent mode as the host does, but with a P, a job for the agent, a job J to
// send and a number of J's bytes of the test's choosing; the answer is the agent's exit code.
std::optional<DWORD> runAgent(HANDLE core, HANDLE agentJob, HANDLE sentJob, DWORD bytesSent,
                              const std::wstring& host = utf8ToUtf16(KUVO_HEADLESS_HOST)) {
  Handle process;
  // The agent gets a separate, inheritable handle limited to coreRights(), not the one that the
  // CoreProcess object works with.
  if (!DuplicateHandle(GetCurrentProcess(), core, GetCurrentProcess(), process.out(), coreRights(),
                       TRUE, 0)) {
    ADD_FAILURE() << "DuplicateHandle: " << GetLastError();
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  Handle pipeRead;
  Handle pipeWrite;
  // Both ends are created inheritable, then the write end is taken back. If the agent held a copy
  // of it, its read would not see the end of the pipe after this side closes.
  if (!CreatePipe(pipeRead.out(), pipeWrite.out(), &inheritable, 0) ||
      !SetHandleInformation(pipeWrite.get(), HANDLE_FLAG_INHERIT, 0)) {
    ADD_FAILURE() << "CreatePipe: " << GetLastError();
    return std::nullopt;
  }
  // Only these two handles pass to the agent, even though CreateProcessW is told to inherit. The
  // attribute list keeps a pointer to this array, so it must outlive the process creation.
  std::array<HANDLE, 2> inherited = {process.get(), pipeRead.get()};
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports the buffer size for two attributes.
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  // The job attribute puts the agent into agentJob as it is created, so it is already a member
  // when its first code runs.
  const bool listed =
      InitializeProcThreadAttributeList(attributes, 2, 0, &size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                sizeof(inherited), nullptr, nullptr) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &agentJob,
                                sizeof(agentJob), nullptr, nullptr);
  if (!listed) {
    ADD_FAILURE() << "attribute list: " << GetLastError();
    return std::nullopt;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = attributes;
  // With handles 312 and 316 the arguments are --stop-owned-core 312 316. The string is not const
  // because CreateProcessW may write into its command-line buffer.
  std::wstring commandLine = L"\"" + host + L"\" --stop-owned-core " + number(process.get()) +
                             L" " + number(pipeRead.get());
  PROCESS_INFORMATION started{};
  const auto create = [&] {
    return CreateProcessW(host.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &started);
  };
  BOOL created = create();
  // Wine now and then loses a child between its creation and its start (the new process ends
  // without a code, reported as ERROR_INTERNAL_ERROR); the agent never ran, so one more start
  // tests the same thing.
  if (!created && GetLastError() == ERROR_INTERNAL_ERROR && test::runningUnderWine())
    created = create();
  DeleteProcThreadAttributeList(attributes);
  if (!created) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return std::nullopt;
  }
  const Handle agent(started.hProcess);
  const Handle thread(started.hThread);
  // Leaves the agent as the sole holder of the read end.
  pipeRead.reset();

  HANDLE jobInAgent = nullptr;
  // The resulting value means something only inside the agent, so it is not closed here. The agent
  // may query the job with it but not change it.
  if (!DuplicateHandle(GetCurrentProcess(), sentJob, agent.get(), &jobInAgent, JOB_OBJECT_QUERY,
                       FALSE, 0)) {
    ADD_FAILURE() << "DuplicateHandle into the agent: " << GetLastError();
    TerminateProcess(agent.get(), 1);
    return std::nullopt;
  }
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(jobInAgent));
  DWORD written = 0;
  // The value is 8 bytes long, so a bytesSent of 8 sends the whole handle and 4 only its first
  // half. More than 8 would read past it.
  WriteFile(pipeWrite.get(), &value, bytesSent, &written, nullptr);
  // Closing the last write end gives the agent an end of file, so a short message cannot leave it
  // waiting for the rest.
  pipeWrite.reset();

  if (WaitForSingleObject(agent.get(), kAgentLimitMillis) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the agent did not end";
    TerminateProcess(agent.get(), 1);
    return std::nullopt;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(agent.get(), &exitCode);
  return exitCode;
}

class StopAgentTest : public ::testing::Test {
 protected:
  // A fake core, started as the host starts it, from `root`.
  std::unique_ptr<CoreProcess> startCore(const std::filesystem::path& root) {
    // The port is also part of the configuration's name, so cores started by the same test do not
    // overwrite each other's file.
    const int port = test::unusedLoopbackPort();
    const auto config = scratch_.path() / ("core-" + std::to_string(port) + ".json");
    HANDLE file = CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string text = test::fakeCoreConfig(port, "fake-secret");
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The file was opened without sharing, so it must be closed before the core can read it.
    CloseHandle(file);
    auto started = CoreProcess::start({.program = root / "runtime" / "sing-box" / "sing-box.exe",
                                       .config = config,
                                       .workingDirectory = scratch_.path()});
    // An ASSERT would not compile in a function that returns a value, so the caller has to check
    // the result for null.
    EXPECT_NE(started.process, nullptr) << started.error;
    if (started.process) {
      EXPECT_TRUE(test::waitForLoopbackReply(port, "/version", "fake-secret", 10s));
    }
    return std::move(started.process);
  }

  test::ScratchDir scratch_{"stop-agent"};
  const std::filesystem::path root_ = test::fakeCoreRoot();
};

TEST_F(StopAgentTest, RefusesAPipeThatClosesBeforeTheJobHandle) {
  const auto core = startCore(root_);
  ASSERT_NE(core, nullptr);
  const HANDLE job = core->native().job;
  // Job and core are the right ones here, which leaves the truncated handle as the only reason to
  // refuse.
  EXPECT_EQ(runAgent(core->native().process, job, job, 4), 1u);
  EXPECT_FALSE(core->waitForExit(0ms));
}

TEST_F(StopAgentTest, ActsOnlyOnTheInstallationsCoreSharingItsJob) {
  const auto core = startCore(root_);
  const auto otherCore = startCore(root_);
  // The same program under another directory is not this installation's core.
  const auto elsewhere = scratch_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere / "runtime" / "sing-box");
  std::filesystem::copy_file(root_ / "runtime" / "sing-box" / "sing-box.exe",
                             elsewhere / "runtime" / "sing-box" / "sing-box.exe");
  const auto foreign = startCore(elsewhere);
  ASSERT_TRUE(core && otherCore && foreign);

  const HANDLE job = core->native().job;
  const HANDLE otherJob = otherCore->native().job;
  const struct {
    const char* name;
    HANDLE process;
    HANDLE agentJob;
    HANDLE sentJob;
  } cases[] = {
      {"core outside the sent job", core->native().process, otherJob, otherJob},
      {"agent outside the sent job", core->native().process, otherJob, job},
      {"not the installation's core", foreign->native().process, foreign->native().job,
       foreign->native().job},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(runAgent(item.process, item.agentJob, item.sentJob, 8), 1u);
  }
  EXPECT_FALSE(core->waitForExit(0ms));
  EXPECT_FALSE(foreign->waitForExit(0ms));
}

TEST_F(StopAgentTest, SucceedsAtOnceForACoreThatHasEnded) {
  const auto core = startCore(root_);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->kill(), 0u);
  // The wait makes sure the core has really ended before the agent looks at it. The process object
  // stays valid through the handle still held by core.
  ASSERT_TRUE(core->waitForExit(10s));
  const HANDLE job = core->native().job;
  EXPECT_EQ(runAgent(core->native().process, job, job, 8), 0u);
}

// The same installation reached by another path (here: hard links, the way a subst drive,
// junction or folder link gives the agent another name for its own program than the core's
// image has) is still the installation.
TEST_F(StopAgentTest, KnowsItsCoreByFileNotByPath) {
  const std::filesystem::path host = utf8ToUtf16(KUVO_HEADLESS_HOST);
  // On the installation's own volume: Wine gives each drive letter a volume serial of its own.
  const auto alias =
      root_.parent_path() / ("stop-agent-alias-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(alias);
  std::filesystem::create_directories(alias / "runtime" / "sing-box");
  // A scope guard: the deleter removes the folder, not the path object, and ignores errors. It is
  // declared before core and so runs after core is destroyed.
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
      removeAlias(&alias, [](const std::filesystem::path* path) {
        std::error_code ignored;
        std::filesystem::remove_all(*path, ignored);
      });
  const auto aliasHost = alias / host.filename();
  const auto coreImage = root_ / "runtime" / "sing-box" / "sing-box.exe";
  if (!CreateHardLinkW(aliasHost.c_str(), host.c_str(), nullptr) ||
      !CreateHardLinkW((alias / "runtime" / "sing-box" / "sing-box.exe").c_str(), coreImage.c_str(),
                       nullptr)) {
    GTEST_SKIP() << "no hard links here: " << GetLastError();
  }
  const auto core = startCore(root_);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(core->kill(), 0u);
  ASSERT_TRUE(core->waitForExit(10s));
  const HANDLE job = core->native().job;
  // The agent runs from the alias while the core came from root_. Their paths differ but lead to
  // the same files, so a comparison of path text would refuse with 1.
  EXPECT_EQ(runAgent(core->native().process, job, job, 8, aliasHost.wstring()), 0u);
}

TEST_F(StopAgentTest, TheBreakStopsTheCore) {
  if (test::runningUnderWine()) GTEST_SKIP() << kNoBreakUnderWine;
  const auto core = startCore(root_);
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(requestCoreStop(*core, root_), 0u);
  ASSERT_TRUE(core->waitForExit(10s));
  EXPECT_EQ(core->exitCode(), 0u);
}

}  // namespace
}  // namespace kuvo::platform
