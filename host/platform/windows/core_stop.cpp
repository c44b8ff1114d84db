/*
 * Asks the core to stop by running the host executable from rootDir as a stop agent inside the
 * core's job. Two handles reach the agent by inheritance, with their numbers on its command line.
 * The job handle follows through the pipe, because it can only be duplicated into the agent once
 * that process exists. A result of 0 means the agent was started and the job handle written, not
 * that the core has ended: nothing here waits for either process.
 */
#include "platform/core_stop.h"
#include "platform/windows/win_handle.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/core_process_native.h"

namespace kuvo::platform {

namespace {

constexpr UINT kAgentFailed = 1;
constexpr const wchar_t* kHostExecutable = L"kuvo_zeph.exe";

std::wstring handleNumber(HANDLE handle) {
  // Decimal text for the agent's command line: handle 0x1A4 becomes "420".
  return std::to_wstring(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)));
}

}  // namespace

ErrorCode requestCoreStop(CoreProcess& core, const std::filesystem::path& rootDir) {
  const CoreProcess::Native& native = core.native();
  if (native.job == nullptr) return ERROR_INVALID_HANDLE;

  // P: enough to wait on the core and read its image path and id, nothing more.
  Handle process;
  if (!DuplicateHandle(GetCurrentProcess(), native.process, GetCurrentProcess(), process.out(),
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    return lastError();
  }
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  Handle pipeRead;
  Handle pipeWrite;
  // The write end stays with the host alone, so the agent sees the pipe end when the host closes
  // it.
  if (!CreatePipe(pipeRead.out(), pipeWrite.out(), &inheritable, 0) ||
      !SetHandleInformation(pipeWrite.get(), HANDLE_FLAG_INHERIT, 0)) {
    return lastError();
  }

  // The agent inherits exactly P and R and starts inside the core's job.
  std::array<HANDLE, 2> inherited = {process.get(), pipeRead.get()};
  HANDLE job = native.job;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (size == 0 || !InitializeProcThreadAttributeList(attributes, 2, 0, &size)) return lastError();
  const bool listed =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                sizeof(inherited), nullptr, nullptr) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof(job),
                                nullptr, nullptr);
  if (!listed) {
    const ErrorCode error = lastError();
    DeleteProcThreadAttributeList(attributes);
    return error;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.lpAttributeList = attributes;
  const auto agent = rootDir / kHostExecutable;
  std::wstring commandLine = L"\"" + agent.native() + L"\" --stop-owned-core " +
                             handleNumber(process.get()) + L" " + handleNumber(pipeRead.get());
  PROCESS_INFORMATION started{};
  const BOOL created =
      CreateProcessW(agent.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, rootDir.c_str(), &startup.StartupInfo, &started);
  // Read before the attribute list is deleted, as that call could replace the last error.
  const ErrorCode startError = created ? 0 : lastError();
  DeleteProcThreadAttributeList(attributes);
  if (!created) return startError;
  Handle agentProcess(started.hProcess);
  Handle agentThread(started.hThread);
  // The agent has its own copies now. With the host's read end closed, a write to an agent that
  // has already gone fails instead of sitting unread in the pipe.
  process.reset();
  pipeRead.reset();

  // J: a job handle valid inside the agent, good only for asking who is in the job.
  HANDLE jobInAgent = nullptr;
  // The resulting value belongs to the agent's handle table and means nothing in the host, so it
  // is only passed on and never used or closed here.
  if (!DuplicateHandle(GetCurrentProcess(), native.job, agentProcess.get(), &jobInAgent,
                       JOB_OBJECT_QUERY, FALSE, 0)) {
    const ErrorCode error = lastError();
    // An agent that did not get its job handle is ended rather than left waiting, with the error
    // saved beforehand.
    TerminateProcess(agentProcess.get(), kAgentFailed);
    return error;
  }
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(jobInAgent));
  DWORD written = 0;
  if (!WriteFile(pipeWrite.get(), &value, sizeof(value), &written, nullptr) ||
      written != sizeof(value)) {
    const ErrorCode error = lastError();
    TerminateProcess(agentProcess.get(), kAgentFailed);
    return error;
  }
  return 0;
}

}  // namespace kuvo::platform
