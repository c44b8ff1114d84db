/*
 * Starts the core inside a kill-on-close job with its output on a pipe, then lets the caller
 * watch, read and end it. start() prepares the job, the pipe and a NUL input, names them in an
 * attribute list, creates the process suspended and resumes it. Only then do the process, job and
 * pipe handles pass to Native; until that point the local Handle objects hold them. The other
 * methods work on those three handles until the destructor closes them.
 */
#include "platform/core_process.h"
#include "platform/windows/win_handle.h"

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/core_process_native.h"

namespace kuvo::platform {

namespace {

constexpr DWORD kOutputPipeBytes = 65'536;
constexpr UINT kExitCodeOfOurKill = 1;
constexpr std::array<std::string_view, 3> kTunRefusals = {"access is denied", "Access is denied",
                                                          "permission denied"};

// The handle list and the job list of a new process; both must be set or nothing starts.
class StartupAttributes {
 public:
  // The list keeps pointers to the handle array and the job handle, not copies, so both must
  // outlive this object; start() declares them before it.
  bool build(std::span<HANDLE> inherited, HANDLE* job) {
    SIZE_T size = 0;
    // Expected to fail: it only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 2, 0, &size)) return false;
    // Set only after initialisation succeeded, so the destructor never deletes a list that was not
    // set up.
    list_ = list;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size_bytes(), nullptr, nullptr) &&
           UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof(HANDLE),
                                     nullptr, nullptr);
  }
  ~StartupAttributes() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring quoted(const std::filesystem::path& path) {
  return L"\"" + path.native() + L"\"";
}

}  // namespace

CoreProcess::Started CoreProcess::start(const Launch& launch) {
  // The configuration travels only as a file path here, in line with coreTakesConfigText().
  if (launch.configText) return {.error = ERROR_INVALID_PARAMETER};
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) return {.error = lastError()};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    return {.error = lastError()};
  }

  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  Handle outputRead;
  Handle outputWrite;
  // Both ends are created inheritable, then the read end is taken back, so that only the write end
  // can reach the core.
  if (!CreatePipe(outputRead.out(), outputWrite.out(), &inheritable, kOutputPipeBytes) ||
      !SetHandleInformation(outputRead.get(), HANDLE_FLAG_INHERIT, 0)) {
    return {.error = lastError()};
  }
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) {
    [[maybe_unused]] const HANDLE invalid = input.release();
    return {.error = lastError()};
  }

  std::array<HANDLE, 2> inherited = {outputWrite.get(), input.get()};
  HANDLE jobHandle = job.get();
  StartupAttributes attributes;
  if (!attributes.build(inherited, &jobHandle)) return {.error = lastError()};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = outputWrite.get();
  startup.StartupInfo.hStdError = outputWrite.get();
  startup.lpAttributeList = attributes.list();

  // Quoted so that a path with spaces stays one argument. CreateProcessW may write into this
  // buffer, so it cannot be a constant string.
  std::wstring commandLine = quoted(launch.program) + L" run -c " + quoted(launch.config);
  PROCESS_INFORMATION created{};
  // Suspended, and already inside the job through the job list, so the core runs no
  // instruction outside it. Its own console lets the stop agent send it a break alone.
  if (!CreateProcessW(launch.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT |
                          EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, launch.workingDirectory.c_str(), &startup.StartupInfo, &created)) {
    return {.error = lastError()};
  }
  Handle process(created.hProcess);
  Handle thread(created.hThread);
  // The core now has its own copies. If the host kept a write end open, the pipe would never
  // report its end after the core exits.
  outputWrite.reset();
  input.reset();

  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    // Saved first, since ending the job can replace the last error.
    const ErrorCode error = lastError();
    TerminateJobObject(job.get(), kExitCodeOfOurKill);
    return {.error = error};
  }

  auto native = std::make_unique<Native>();
  native->process = process.release();
  native->job = job.release();
  native->output = outputRead.release();
  return {.process = std::make_unique<CoreProcess>(std::move(native))};
}

CoreProcess::CoreProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}

CoreProcess::~CoreProcess() {
  CloseHandle(native_->output);
  CloseHandle(native_->process);
  // The job's last handle: the system ends whatever still runs in it.
  CloseHandle(native_->job);
}

std::optional<std::size_t> CoreProcess::outputWaiting() {
  DWORD waiting = 0;
  // Also fails once the write end is closed and the pipe is drained, so nullopt can mean the
  // output is over, while 0 means none is waiting yet.
  if (!PeekNamedPipe(native_->output, nullptr, 0, nullptr, &waiting, nullptr)) return std::nullopt;
  return waiting;
}

std::size_t CoreProcess::readOutput(std::span<char> buffer) {
  DWORD got = 0;
  // Blocks while the pipe is empty and still open, so a caller that must not wait asks
  // outputWaiting() first. A failed read gives 0.
  if (!ReadFile(native_->output, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return 0;
  }
  return got;
}

bool CoreProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A zero timeout only polls, and a failed wait counts as not exited.
  return WaitForSingleObject(native_->process, static_cast<DWORD>(timeout.count())) ==
         WAIT_OBJECT_0;
}

std::uint32_t CoreProcess::exitCode() {
  DWORD code = 0;
  // While the core still runs this yields STILL_ACTIVE (259), so wait for the exit first.
  if (!GetExitCodeProcess(native_->process, &code)) return 0;
  return code;
}

ErrorCode CoreProcess::kill() {
  // Ends every process in the job, a running stop agent included, and returns without waiting for
  // them to be gone.
  if (!TerminateJobObject(native_->job, kExitCodeOfOurKill)) return lastError();
  return 0;
}

bool coreTakesConfigText() {
  return false;
}

std::string_view coreProgramName() {
  return "sing-box.exe";
}

std::span<const std::string_view> tunRefusalWordings() {
  return kTunRefusals;
}

}  // namespace kuvo::platform
