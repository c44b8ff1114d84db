/*
 * Implements the platform layer of the fake core on Win32 and Winsock: arguments, environment,
 * files, output to standard error, the stop signal and a TCP listener with its connections. Text
 * is UTF-8 at the interface and becomes UTF-16 where a wide system call needs it. The console
 * handler signals one stop event that waitForStop and Listener::waitForConnectionOrStop wait on,
 * so installStopHandler has to run before either. Listener and Connection own their handles and
 * close them on destruction.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform.h"

namespace kuvo::fake_core {
namespace {

// Set by the console control handler, which Windows runs on a thread of its own.
HANDLE stopEvent = nullptr;

// Returning FALSE passes the other control events to the next handler, while TRUE keeps the
// default handler from ending the process, so the waiting thread can finish in order.
BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(stopEvent);
  return TRUE;
}

// Keeps the wait finite: a negative timeout becomes 0, which only polls, and one of INFINITE
// (0xFFFFFFFF) or more becomes 0xFFFFFFFE, because INFINITE itself means waiting without end.
DWORD waitMillis(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return 0;
  if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(timeout.count());
}

// Converts in two passes, one for the size and one to fill the buffer. With length -1 the source
// must be null-terminated and the terminator is counted in the result. A failed conversion, which
// includes length 0, gives an empty string.
std::string toUtf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring toWide(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
  return result;
}

// The wording matches the POSIX build so that one set of expectations serves both.
std::string fileErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "permission denied";
    default:
      return "system error " + std::to_string(error);
  }
}

HANDLE openForReading(const std::string& path) {
  return CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool startWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return arguments;
  // Index 0 is the program name. Length -1 leaves a trailing null in the converted string, which
  // going through c_str() drops.
  for (int i = 1; i < count; ++i)
    arguments.push_back(toUtf8(list[i], -1).c_str());
  LocalFree(list);
  return arguments;
}

std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wideName = toWide(name);
  // The first call returns the size with the terminator, the second the length without it: "abc"
  // gives 4, then 3. A variable that is set but empty gives an empty string, not nullopt.
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return toUtf8(value.data(), static_cast<int>(length));
}

void writeOutput(std::string_view text) {
  // Raw bytes to the handle: the C runtime's text mode would turn "\n" into "\r\n".
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

std::optional<std::string> readWholeFile(const std::string& path, std::string& failure) {
  const HANDLE file = openForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    failure = fileErrorText(GetLastError());
    return std::nullopt;
  }
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      // Read the error before CloseHandle, which may overwrite it.
      failure = fileErrorText(GetLastError());
      CloseHandle(file);
      return std::nullopt;
    }
    // A successful read of zero bytes is the end of the file, so an empty file gives an empty
    // string.
    if (count == 0) break;
    content.append(buffer.data(), count);
  }
  CloseHandle(file);
  return content;
}

std::optional<std::string> openFailure(const std::string& path) {
  const HANDLE file = openForReading(path);
  if (file == INVALID_HANDLE_VALUE) return fileErrorText(GetLastError());
  CloseHandle(file);
  return std::nullopt;
}

void installStopHandler() {
  // An auto-reset event: the wait that sees the stop consumes it, and a later wait does not report
  // it again. It must exist before the handler is registered, since the handler signals it without
  // a check.
  stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stopEvent == nullptr) std::abort();
  // A process started in a new process group begins with CTRL_C ignored; take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool waitForStop(std::chrono::milliseconds timeout) {
  return WaitForSingleObject(stopEvent, waitMillis(timeout)) == WAIT_OBJECT_0;
}

Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, static_cast<std::intptr_t>(INVALID_SOCKET))) {}

Connection::~Connection() {
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
}

// Gives nullopt when nothing arrived in time, an empty string when the peer closed or an error
// occurred, and otherwise up to 4096 bytes. A longer message takes several calls.
std::optional<std::string> Connection::receive(std::chrono::milliseconds timeout) {
  const auto socket = static_cast<SOCKET>(socket_);
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  const int millis = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
  // A negative timeout would make WSAPoll wait without end, so it is raised to 0.
  const int ready = WSAPoll(&entry, 1, millis < 0 ? 0 : millis);
  if (ready == 0) return std::nullopt;
  if (ready < 0) return std::string();
  std::array<char, 4096> buffer{};
  const int count = recv(socket, buffer.data(), static_cast<int>(buffer.size()), 0);
  if (count < 0) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(count));
}

bool Connection::sendAll(std::string_view bytes) {
  const auto socket = static_cast<SOCKET>(socket_);
  while (!bytes.empty()) {
    const int chunk = bytes.size() > 65536 ? 65536 : static_cast<int>(bytes.size());
    const int sent = send(socket, bytes.data(), chunk, 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void Connection::shutdownSending() {
  shutdown(static_cast<SOCKET>(socket_), SD_SEND);
}

// Sets status on every path but errorText only on failure; a failure after the socket exists
// closes it first.
std::optional<Listener> Listener::open(const std::string& ipv4, std::uint16_t port,
                                       ListenStatus& status, std::string& errorText) {
  if (!startWinsock()) {
    status = ListenStatus::kFailed;
    errorText = "WSAStartup failed";
    return std::nullopt;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (InetPtonA(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
    status = ListenStatus::kInvalidAddress;
    errorText = "invalid IPv4 address";
    return std::nullopt;
  }
  // Not inheritable, so a child process cannot keep the port occupied after this one closes it.
  const SOCKET socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    status = ListenStatus::kFailed;
    errorText = "socket: system error " + std::to_string(WSAGetLastError());
    return std::nullopt;
  }
  // Nobody may bind over us while we listen; without SO_REUSEADDR our own bind fails when the
  // port is taken.
  const BOOL on = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = WSAGetLastError();
    closesocket(socket);
    // Winsock can answer WSAEACCES instead of WSAEADDRINUSE when another socket holds the port
    // exclusively, so both count as a taken port.
    status = error == WSAEADDRINUSE || error == WSAEACCES ? ListenStatus::kAddressInUse
                                                          : ListenStatus::kFailed;
    errorText = error == WSAEADDRINUSE || error == WSAEACCES
                    ? "bind: address already in use"
                    : "bind: system error " + std::to_string(error);
    return std::nullopt;
  }
  if (listen(socket, SOMAXCONN) != 0) {
    const int error = WSAGetLastError();
    closesocket(socket);
    status = ListenStatus::kFailed;
    errorText = "listen: system error " + std::to_string(error);
    return std::nullopt;
  }
  const WSAEVENT acceptEvent = WSACreateEvent();
  if (acceptEvent == WSA_INVALID_EVENT || WSAEventSelect(socket, acceptEvent, FD_ACCEPT) != 0) {
    if (acceptEvent != WSA_INVALID_EVENT) WSACloseEvent(acceptEvent);
    closesocket(socket);
    status = ListenStatus::kFailed;
    errorText = "listen: system error " + std::to_string(WSAGetLastError());
    return std::nullopt;
  }
  status = ListenStatus::kListening;
  return Listener(static_cast<std::intptr_t>(socket), reinterpret_cast<std::intptr_t>(acceptEvent));
}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::exchange(other.socket_, static_cast<std::intptr_t>(INVALID_SOCKET))),
      event_(std::exchange(other.event_, 0)) {}

Listener::~Listener() {
  if (static_cast<SOCKET>(socket_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(socket_));
  if (event_ != 0) WSACloseEvent(reinterpret_cast<WSAEVENT>(event_));
}

Listener::Event Listener::waitForConnectionOrStop(std::chrono::milliseconds timeout) {
  // The stop event comes first because the lowest signalled index is reported, so a stop wins over
  // a connection that is ready too.
  const std::array<HANDLE, 2> handles{stopEvent, reinterpret_cast<HANDLE>(event_)};
  const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                              FALSE, waitMillis(timeout));
  if (result == WAIT_OBJECT_0) return Event::kStop;
  if (result == WAIT_OBJECT_0 + 1) {
    // A Winsock event stays signalled until reset. Reset it before the caller runs accept: accept
    // signals it again when more connections are queued, and a later reset would lose that.
    WSAResetEvent(reinterpret_cast<WSAEVENT>(event_));
    return Event::kConnection;
  }
  return Event::kTimeout;
}

std::optional<Connection> Listener::accept() {
  const SOCKET socket = ::accept(static_cast<SOCKET>(socket_), nullptr, nullptr);
  if (socket == INVALID_SOCKET) return std::nullopt;
  // The accepted socket inherits the listener's event selection and non-blocking mode.
  WSAEventSelect(socket, nullptr, 0);
  // Has to follow the cleared selection, because ioctlsocket cannot make a socket blocking while
  // one is active.
  u_long blocking = 0;
  ioctlsocket(socket, FIONBIO, &blocking);
  // Bounds each blocking send, so a peer that stops reading makes sendAll return false.
  const DWORD sendTimeoutMillis = 1000;
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeoutMillis),
             sizeof sendTimeoutMillis);
  return Connection(static_cast<std::intptr_t>(socket));
}

}  // namespace kuvo::fake_core
