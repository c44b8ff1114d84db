/*
 * Talks to the helper over a Unix stream socket, one call and one reply at a time. handle decides
 * whether a call needs a connection at all; exchange connects and shakes hands if needed, then
 * exchangeRaw sends the framed call and waits for the reply under one deadline. Failures in send
 * and receive travel as errno up to exchangeRaw, which closes the connection and keeps the code in
 * lastError_. disconnect also turns startedCore_ into lostWithCore_, from which later state calls
 * report the lost core until the next start.
 */
#include "helper/helper_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "channel/channel_names.h"
#include "channel/core_state_map.h"
#include "helper/helper_protocol.h"

namespace kuvo::helper {
namespace {

using channel::MethodReply;
using Clock = std::chrono::steady_clock;
namespace method = channel::method;
namespace error_code = channel::error_code;

constexpr std::size_t kReadChunkBytes = 4'096;
constexpr std::chrono::milliseconds kStatePollInterval{100};

constexpr std::string_view kUnreachableText = "无法连接 kuvo-helper 服务。";
constexpr std::string_view kLostText =
    "与 kuvo-helper 服务的连接已断开，代理内核已由服务停止。请重新连接。";

// Rounded up, so 0.4 ms left still waits 1 ms instead of polling with 0. A passed deadline gives
// 0, since poll takes a negative time-out as no limit.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// False on time-out or failure, with errno set.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out anew after an interruption, so signals do not stretch the limit.
  for (;;) {
    pollfd watched{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&watched, 1, millisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool isRunning(const MethodReply& reply) {
  const channel::ChannelMap* state = reply.isSuccess() ? reply.value().asMap() : nullptr;
  const channel::ChannelValue* running = state ? state->find("running") : nullptr;
  return running != nullptr && running->asBool() == true;
}

}  // namespace

HelperConnection::HelperConnection(Options options) : options_(std::move(options)) {}

// Only closes; shutdownCore is the way to ask for a stop and wait for the core's end.
HelperConnection::~HelperConnection() {
  disconnect(0);
}

bool HelperConnection::connect() {
  if (fd_ >= 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options_.socketPath.size() >= sizeof(address.sun_path)) {
    lastError_ = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, options_.socketPath.c_str(), options_.socketPath.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    lastError_ = errno;
    return false;
  }
  // A Unix socket connects at once or not at all; a full backlog says EAGAIN.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    disconnect(errno);
    return false;
  }
  // Bytes left from an earlier connection would otherwise be read as the start of the greeting.
  reader_ = {};
  // fd_ is already set, so exchange does not call connect again.
  const auto greeting =
      exchange({.method = std::string(kHelloMethod),
                .argument = channel::ChannelMap{
                    {std::string(kProtocolKey), channel::ChannelValue::int32(kProtocolVersion)}}});
  const channel::ChannelMap* facts =
      greeting && greeting->isSuccess() ? greeting->value().asMap() : nullptr;
  const channel::ChannelValue* protocol = facts ? facts->find(kProtocolKey) : nullptr;
  const channel::ChannelValue* version = facts ? facts->find(kVersionKey) : nullptr;
  if (protocol == nullptr || protocol->asInteger() != kProtocolVersion || version == nullptr ||
      version->asString() == nullptr) {
    // Without a greeting exchangeRaw has already closed the connection and set lastError_, so this
    // changes nothing; a greeting that does not fit ends as EPROTO.
    disconnect(greeting ? EPROTO : lastError_);
    return false;
  }
  helperVersion_ = *version->asString();
  return true;
}

void HelperConnection::disconnect(int error) {
  // A second call leaves the first error in place.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  lastError_ = error;
  if (startedCore_) lostWithCore_ = true;
  startedCore_ = false;
}

bool HelperConnection::send(const std::string& bytes, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the client.
    const ssize_t sent =
        ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !waitFor(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

std::optional<MethodReply> HelperConnection::receive(Clock::time_point deadline) {
  std::string body;
  for (;;) {
    switch (reader_.next(body)) {
      case channel::FrameReader::Next::kFrame: {
        auto reply = channel::decodeReply(body);
        if (!reply) errno = EPROTO;
        return reply;
      }
      case channel::FrameReader::Next::kOversized:
        errno = EPROTO;
        return std::nullopt;
      case channel::FrameReader::Next::kNeedMore:
        break;
    }
    std::array<char, kReadChunkBytes> buffer;
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      reader_.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) {
      // recv sets no errno on an orderly close, and exchangeRaw reads errno for the reason.
      errno = ECONNRESET;
      return std::nullopt;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !waitFor(fd_, POLLIN, deadline)) return std::nullopt;
  }
}

std::optional<MethodReply> HelperConnection::exchangeRaw(const std::string& bytes) {
  if (fd_ < 0) {
    lastError_ = ENOTCONN;
    return std::nullopt;
  }
  const auto deadline = Clock::now() + options_.callLimit;
  std::optional<MethodReply> reply;
  if (send(bytes, deadline)) reply = receive(deadline);
  // The connection goes with any failure, since replies carry no call number: a late one would be
  // taken for the answer to the next call.
  if (!reply) disconnect(errno);
  return reply;
}

std::optional<MethodReply> HelperConnection::exchange(const channel::MethodCall& call) {
  // The handshake is itself an exchange, made once connected.
  if (fd_ < 0 && !connect()) return std::nullopt;
  return exchangeRaw(channel::frame(channel::encodeCall(call)));
}

bool HelperConnection::ready() {
  return connect();
}

MethodReply HelperConnection::handle(const channel::MethodCall& call) {
  const std::string& name = call.method;
  if (name == method::kStartCore) {
    lostWithCore_ = false;
    const auto reply = exchange(call);
    if (!reply) {
      return MethodReply::error(error_code::kHelperUnavailable, kUnreachableText, lastError_);
    }
    if (reply->isSuccess()) startedCore_ = true;
    return *reply;
  }
  // Without a connection nothing of ours runs there: the helper stops the core of a closed
  // connection. Calls that find none say so instead of opening one.
  if (fd_ < 0) {
    if (name == method::kCoreState) {
      channel::CoreStateMap state;
      if (lostWithCore_) state.errorSummary = kLostText;
      return MethodReply::success(state.toChannelValue());
    }
    if (name == method::kStopCore || name == method::kKillCore) return MethodReply::success();
    return MethodReply::notImplemented();
  }
  const auto reply = exchange(call);
  if (reply) return *reply;
  // The failed exchange has closed the connection, so this second pass takes the branch for fd_
  // below 0 and goes no deeper; if a started core was lost, a state call then answers with
  // kLostText.
  return handle(call);
}

// A failed exchange counts as not running, which ends shutdownCore's wait.
bool HelperConnection::coreRunning() {
  const auto state = exchange({.method = std::string(method::kCoreState), .argument = {}});
  return state && isRunning(*state);
}

void HelperConnection::shutdownCore() {
  if (fd_ < 0 || !startedCore_) return;
  const auto waitUntilEnded = [this](std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The state is asked for before the deadline is looked at, so even a limit of 0 gets one
    // query.
    while (coreRunning()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kStatePollInterval);
    }
    return true;
  };
  (void)exchange({.method = std::string(method::kStopCore), .argument = {}});
  if (!waitUntilEnded(options_.stopWait)) {
    (void)exchange({.method = std::string(method::kKillCore), .argument = {}});
    (void)waitUntilEnded(options_.killWait);
  }
  // Whatever is left, the helper ends once this connection closes.
  startedCore_ = false;
  // startedCore_ is already false here, so this closing is not recorded as a lost core and does
  // not make later state calls carry kLostText.
  disconnect(0);
}

}  // namespace kuvo::helper
