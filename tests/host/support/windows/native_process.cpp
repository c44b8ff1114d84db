/*
 * Starts a child process with its output and error streams joined in one pipe and its input taken
 * from NUL. startNativeProcess builds the quoted command line, passes the handles on and returns a
 * WindowsProcess that owns the process and the pipe's read end. Reading gives 0 once the child's
 * side of the pipe is closed, and destroying the object ends a child that is still running.
 */
#include "support/native_process.h"

#include <windows.h>

#include "platform/windows/utf16.h"

namespace kuvo::test {

namespace {

// The quoting that CommandLineToArgvW and the C run-time undo.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote. Before other
    // characters they stay as they are.
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

std::string lastErrorText(const char* call) {
  return std::string(call) + " failed with " + std::to_string(GetLastError());
}

class WindowsProcess final : public NativeProcess {
 public:
  WindowsProcess(HANDLE process, HANDLE output) : process_(process), output_(output) {}
  ~WindowsProcess() override {
    // TerminateProcess returns before the process is gone, hence the bounded wait before the
    // handles are closed.
    kill();
    (void)waitForExit(std::chrono::seconds(10));
    CloseHandle(output_);
    CloseHandle(process_);
  }

  std::size_t read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    // ReadFile fails when the last write handle is closed, so the end of the output and an error
    // both read as 0.
    if (!ReadFile(output_, buffer, static_cast<DWORD>(size), &count, nullptr)) return 0;
    return count;
  }

  std::optional<int> waitForExit(std::chrono::milliseconds timeout) override {
    // A zero timeout only asks whether the process has ended; nullopt means it is still running or
    // its code could not be had.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return static_cast<int>(code);
  }

  void kill() override {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
  }

 private:
  HANDLE process_;
  HANDLE output_;
};

}  // namespace

std::unique_ptr<NativeProcess> startNativeProcess(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::string& error) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) {
    error = lastErrorText("CreatePipe");
    return nullptr;
  }
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  // Only the write end is made inheritable. The read end stays with this process, since CreatePipe
  // without attributes makes handles that are not inherited.
  SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = write;
  startup.hStdError = write;

  const std::wstring application = platform::utf8ToUtf16(program);
  std::wstring commandLine = quoted(application);
  for (const std::string& argument : arguments)
    commandLine += L" " + quoted(platform::utf8ToUtf16(argument));

  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. Inheriting
  // handles must be on for the child to receive the standard ones.
  const BOOL created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
  // Saved at once, because the CloseHandle calls below may change the last error.
  const DWORD createError = GetLastError();
  // While this process held a write end, reading would never reach the end of the output, even
  // after the child exits.
  CloseHandle(write);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!created) {
    CloseHandle(read);
    error = "CreateProcessW failed with " + std::to_string(createError);
    return nullptr;
  }
  CloseHandle(started.hThread);
  return std::make_unique<WindowsProcess>(started.hProcess, read);
}

}  // namespace kuvo::test
