/*
 * Implements the platform calls on POSIX system calls: output, file reading, stop requests and a
 * small TCP server. SIGINT and SIGTERM reach the program as bytes in one non-blocking pipe, which
 * waitForStop and Listener::waitForConnectionOrStop poll, so installStopHandler has to run before
 * either wait. A Listener hands out a Connection for each accepted client, and both own their
 * descriptor and close it when destroyed. Failures come back as return values with lower-cased
 * errno texts, not as exceptions.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform.h"

namespace kuvo::fake_core {
namespace {

// The signal handler may only write to this pipe; the waits poll its read end.
int stopPipe[2] = {-1, -1};

// Runs in signal context, so it sticks to write, which is async-signal-safe. It restores errno
// because the signal may land between a failing call and the code that reads its errno. On a full
// pipe the non-blocking write drops the byte instead of hanging the handler.
void onStopSignal(int) {
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
  errno = saved;
}

// poll reads a negative time-out as "wait for ever", so a deadline that has already passed must
// become 0. Values above INT_MAX are capped before the narrowing cast.
int pollTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return 0;
  if (timeout.count() > INT_MAX) return INT_MAX;
  return static_cast<int>(timeout.count());
}

// Takes one byte, so two signals count as two stop requests. The read end is non-blocking: an
// empty pipe gives false at once.
bool consumeStop() {
  char byte = 0;
  return ::read(stopPipe[0], &byte, 1) == 1;
}

// Go prints errno texts in lower case ("no such file or directory").
std::string errnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty yields an empty string; nullopt means it is not set.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void writeOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal can interrupt the write before any byte went out; retrying keeps the line whole.
    // Other errors end the output silently, as there is nowhere left to report them.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::string> readWholeFile(const std::string& path, std::string& failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failure = errnoText(errno);
    return std::nullopt;
  }
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // errno is turned into text before close, which may overwrite it. This path also covers
      // paths that open but cannot be read, such as a directory.
      failure = errnoText(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> openFailure(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  ::close(fd);
  return std::nullopt;
}

void installStopHandler() {
  // The pipe must exist before the handlers are installed, or an early signal would write to
  // descriptor -1. Without it no stop could ever be seen, hence the abort.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A host that closed its end of the pipe must not kill us in the middle of a line.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// The deadline is fixed once, so a poll interrupted by a signal resumes with the time that is left
// and not with the full time-out.
bool waitForStop(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd entry{stopPipe[0], POLLIN, 0};
    // Rounds down: with 0.4 ms left poll gets 0, so false may come slightly early.
    // FakeCore::stoppedWithin checks the clock again for that reason.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&entry, 1, pollTimeout(left));
    if (ready > 0 && consumeStop()) return true;
    if (ready == 0) return false;
  }
}

// The moved-from object keeps -1, which its destructor skips, so the descriptor is closed once.
Connection::Connection(Connection&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

Connection::~Connection() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

std::optional<std::string> Connection::receive(std::chrono::milliseconds timeout) {
  pollfd entry{static_cast<int>(socket_), POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, pollTimeout(timeout));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return std::nullopt;
  if (ready < 0) return std::string();
  std::array<char, 4096> buffer{};
  ssize_t count = 0;
  do {
    count = ::recv(static_cast<int>(socket_), buffer.data(), buffer.size(), 0);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::string();
  // A count of 0 means the peer closed and gives the empty string. One call returns at most 4096
  // bytes, so a longer request needs several.
  return std::string(buffer.data(), static_cast<std::size_t>(count));
}

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into an error, and the send time-out set in Listener::accept also ends here as -1,
// which returns false.
bool Connection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent =
        ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void Connection::shutdownSending() {
  ::shutdown(static_cast<int>(socket_), SHUT_WR);
}

std::optional<Listener> Listener::open(const std::string& ipv4, std::uint16_t port,
                                       ListenStatus& status, std::string& errorText) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton takes dotted IPv4 only and returns 1 on success, so a name such as "localhost" is
  // refused here without any lookup.
  if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) {
    status = ListenStatus::kInvalidAddress;
    errorText = "invalid IPv4 address";
    return std::nullopt;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    status = ListenStatus::kFailed;
    errorText = "socket: " + errnoText(errno);
    return std::nullopt;
  }
  // As the real core does: another listener still makes the port "in use", while a connection
  // of an earlier run left in TIME_WAIT does not.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close may change errno, and both the status and the text depend on it.
    const int error = errno;
    ::close(fd);
    status = error == EADDRINUSE ? ListenStatus::kAddressInUse : ListenStatus::kFailed;
    errorText = "bind: " + errnoText(error);
    return std::nullopt;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    status = ListenStatus::kFailed;
    errorText = "listen: " + errnoText(error);
    return std::nullopt;
  }
  status = ListenStatus::kListening;
  return Listener(fd, -1);
}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), event_(std::exchange(other.event_, -1)) {}

Listener::~Listener() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

Listener::Event Listener::waitForConnectionOrStop(std::chrono::milliseconds timeout) {
  std::array<pollfd, 2> entries{{{stopPipe[0], POLLIN, 0}, {static_cast<int>(socket_), POLLIN, 0}}};
  const int ready = ::poll(entries.data(), entries.size(), pollTimeout(timeout));
  // A signal makes poll fail with EINTR after the handler has written its byte, so the pipe is
  // read directly. Other failures count as a time-out; the caller's loop then works out a new
  // wait.
  if (ready < 0) return errno == EINTR && consumeStop() ? Event::kStop : Event::kTimeout;
  if (ready == 0) return Event::kTimeout;
  // The stop is tested before the connection. If both are ready the stop wins, and the client
  // stays in the backlog for the next wait.
  if ((entries[0].revents & POLLIN) != 0 && consumeStop()) return Event::kStop;
  if ((entries[1].revents & POLLIN) != 0) return Event::kConnection;
  return Event::kTimeout;
}

std::optional<Connection> Listener::accept() {
  const int fd = ::accept4(static_cast<int>(socket_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Makes a send that is blocked for one second fail, which Connection::sendAll reports as false.
  const timeval sendTimeout{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  return Connection(fd);
}

}  // namespace kuvo::fake_core
