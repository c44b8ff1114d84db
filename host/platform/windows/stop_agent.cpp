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

// A file as the file system knows it, whatever path leads there (subst drives, junctions,
// folder links and hard links all give other paths for the same file).
class OpenedFile {
 public:
  explicit OpenedFile(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~OpenedFile() {
    if (valid()) CloseHandle(handle_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Volume and file number; the 128-bit form where the file system offers it (ReFS needs it),
// else the 64-bit one for both files alike.
bool sameFile(const std::wstring& first, const std::wstring& second) {
  const OpenedFile a(first);
  const OpenedFile b(second);
  if (!a.valid() || !b.valid()) return false;
  FILE_ID_INFO idA{};
  FILE_ID_INFO idB{};
  if (GetFileInformationByHandleEx(a.get(), FileIdInfo, &idA, sizeof(idA)) &&
      GetFileInformationByHandleEx(b.get(), FileIdInfo, &idB, sizeof(idB))) {
    return idA.VolumeSerialNumber == idB.VolumeSerialNumber &&
           std::memcmp(&idA.FileId, &idB.FileId, sizeof(idA.FileId)) == 0;
  }
  BY_HANDLE_FILE_INFORMATION infoA{};
  BY_HANDLE_FILE_INFORMATION infoB{};
  return GetFileInformationByHandle(a.get(), &infoA) &&
         GetFileInformationByHandle(b.get(), &infoB) &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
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
  // The launch path and the image path may spell the same file differently; only the file
  // system can tell.
  return sameFile(expected, image);
}

}  // namespace kuvo::platform
