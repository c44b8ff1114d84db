#include "platform/stop_agent.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

namespace kuvo::platform {

namespace {

constexpr int kAgentDone = 0;
constexpr int kAgentRefused = 1;
constexpr DWORD kJobHandleBytes = 8;
constexpr DWORD kMaxPathChars = 32'767;
constexpr DWORD kMaxImagePathChars = 32'768;
constexpr DWORD kBreakWaitMillis = 1'000;
constexpr const wchar_t* kCoreBelowExecutable = L"\\runtime\\sing-box\\sing-box.exe";

// The console control handler runs on a thread of its own and can only reach globals.
std::atomic<HANDLE> breakReceived{nullptr};

BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(breakReceived.load());
  return TRUE;
}

HANDLE toHandle(std::uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool readJobHandle(HANDLE pipe, std::uint64_t& job) {
  unsigned char bytes[kJobHandleBytes];
  DWORD total = 0;
  while (total < kJobHandleBytes) {
    DWORD got = 0;
    if (!ReadFile(pipe, bytes + total, kJobHandleBytes - total, &got, nullptr) || got == 0) {
      return false;
    }
    total += got;
  }
  static_assert(sizeof(job) == kJobHandleBytes);
  std::memcpy(&job, bytes, sizeof(job));
  return true;
}

bool inJob(HANDLE process, HANDLE job) {
  BOOL member = FALSE;
  return IsProcessInJob(process, job, &member) && member;
}

// Sends the break to everyone on the core's console, the agent included, whose own handler
// swallows it.
int sendBreak(DWORD corePid) {
  // A console of the agent's own would make attaching fail.
  FreeConsole();
  if (!AttachConsole(corePid)) return kAgentRefused;
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    FreeConsole();
    return kAgentRefused;
  }
  breakReceived.store(event);
  if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    FreeConsole();
    CloseHandle(event);
    return kAgentRefused;
  }
  const bool generated = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
  if (generated) WaitForSingleObject(event, kBreakWaitMillis);
  FreeConsole();
  CloseHandle(event);
  return generated ? kAgentDone : kAgentRefused;
}

}  // namespace

int runStopAgent(std::uint64_t processHandle, std::uint64_t pipeHandle) {
  const HANDLE process = toHandle(processHandle);
  const HANDLE pipe = toHandle(pipeHandle);
  if (GetFileType(pipe) != FILE_TYPE_PIPE) return kAgentRefused;
  std::uint64_t jobValue = 0;
  const bool received = readJobHandle(pipe, jobValue);
  CloseHandle(pipe);
  if (!received) return kAgentRefused;

  const HANDLE job = toHandle(jobValue);
  DWORD flags = 0;
  if (jobValue == 0 || !GetHandleInformation(job, &flags)) return kAgentRefused;
  if (!inJob(process, job) || !inJob(GetCurrentProcess(), job)) return kAgentRefused;
  if (!isOwnedCoreImage(processHandle)) return kAgentRefused;

  const DWORD state = WaitForSingleObject(process, 0);
  if (state == WAIT_OBJECT_0) return kAgentDone;
  if (state != WAIT_TIMEOUT) return kAgentRefused;

  const DWORD pid = GetProcessId(process);
  if (pid == 0 || pid == GetCurrentProcessId()) return kAgentRefused;
  return sendBreak(pid);
}

bool isOwnedCoreImage(std::uint64_t processHandle) {
  std::wstring expected(kMaxPathChars, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, expected.data(), kMaxPathChars);
  if (length == 0 || length >= kMaxPathChars) return false;
  expected.resize(length);
  const auto cut = expected.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  expected.resize(cut);
  expected += kCoreBelowExecutable;

  std::wstring image(kMaxImagePathChars, L'\0');
  DWORD size = kMaxImagePathChars;
  if (!QueryFullProcessImageNameW(toHandle(processHandle), 0, image.data(), &size)) return false;
  image.resize(size);
  return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), image.c_str(),
                              static_cast<int>(image.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace kuvo::platform
