/*
 * Runs one poll loop that serves helper clients over a Unix socket. A round waits on the
 * termination descriptor, the listener and the open connections, then moves bytes: received data
 * passes through the connection's frame reader, complete frames are decoded and answered, and
 * replies wait in the connection's unsent buffer until the socket takes them. A false from
 * receiving, answering or flushing travels up to the loop, which then closes that connection. The
 * service is told of the closing and gets a tick at the end of the round, so the core is handled
 * on this same thread.
 */
#include "helper/helper_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "channel/channel_names.h"
#include "helper/helper_protocol.h"

namespace kuvo::helper {
namespace {

using channel::MethodReply;
namespace method = channel::method;

// Clients are one per signed-in desktop user; more is someone trying to use up descriptors.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kReadChunkBytes = 65'536;
// A client that does not read its replies is dropped before they pile up.
constexpr std::size_t kMaxUnsentBytes = channel::kMaxFrameBytes;
// While a core exists its output is read and its end noticed at this rhythm.
constexpr std::chrono::milliseconds kCoreTick{200};
constexpr std::size_t kMaxPeerGroups = 65'536;

constexpr std::string_view kRefusedLine = "refused a connection from outside the group.";

bool isCoreMethod(std::string_view name) {
  return name == method::kStartCore || name == method::kStopCore || name == method::kKillCore ||
         name == method::kCoreState;
}

// The handshake's answer, or nullopt for a call that is not a handshake of our protocol.
std::optional<MethodReply> hello(const channel::MethodCall& call, const std::string& version) {
  // A missing argument, a missing key or another protocol number all give nullopt, and answer()
  // then drops the client without a reply.
  if (call.method != kHelloMethod) return std::nullopt;
  const channel::ChannelMap* argument = call.argument.asMap();
  const channel::ChannelValue* protocol = argument ? argument->find(kProtocolKey) : nullptr;
  if (protocol == nullptr || protocol->asInteger() != kProtocolVersion) return std::nullopt;
  return MethodReply::success(channel::ChannelMap{
      {std::string(kProtocolKey), channel::ChannelValue::int32(kProtocolVersion)},
      {std::string(kVersionKey), version},
  });
}

}  // namespace

bool peerInGroup(int socket, gid_t group) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) {
    return false;
  }
  // The primary group need not appear among the supplementary ones, so it is compared on its own
  // first.
  if (peer.gid == group) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      // On success size holds the bytes written. Trimming drops the unused zero entries, which
      // would otherwise match group 0.
      groups.resize(size / sizeof(gid_t));
      return std::ranges::find(groups, group) != groups.end();
    }
    // Too small: the kernel said how much it needs.
    if (errno != ERANGE || size / sizeof(gid_t) <= groups.size() ||
        size / sizeof(gid_t) > kMaxPeerGroups) {
      return false;
    }
    // With 4-byte ids, a peer in 100 groups fails the first call (room for 256 bytes) with 400
    // reported, and the retry has room for all 100.
    groups.resize(size / sizeof(gid_t));
  }
}

HelperServer::HelperServer(Options options, HelperService& service)
    : options_(std::move(options)), service_(service) {}

HelperServer::~HelperServer() {
  // Clients still connected when run() ended are closed without telling the service, whose core
  // run() has already shut down.
  for (auto& [id, connection] : connections_)
    ::close(connection.fd);
}

void HelperServer::run() {
  auto idleSince = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<pollfd> watched;
    std::vector<ConnectionId> ids;
    watched.push_back({.fd = options_.terminationFd, .events = POLLIN, .revents = 0});
    const bool roomForMore = connections_.size() < kMaxConnections;
    // poll skips negative descriptors, so a full server stops taking clients while this entry
    // keeps index 1 and the connections still begin at index 2.
    watched.push_back({.fd = roomForMore ? options_.listener : -1, .events = POLLIN, .revents = 0});
    for (const auto& [id, connection] : connections_) {
      const short events = static_cast<short>(POLLIN | (connection.unsent.empty() ? 0 : POLLOUT));
      watched.push_back({.fd = connection.fd, .events = events, .revents = 0});
      ids.push_back(id);
    }

    const bool idle = connections_.empty() && !service_.coreExists();
    // Busy rounds push the mark forward, so the limit counts from the last round that saw a
    // connection or a core.
    if (!idle) idleSince = std::chrono::steady_clock::now();
    int timeout = -1;
    if (service_.coreExists()) {
      timeout = static_cast<int>(kCoreTick.count());
    } else if (idle && options_.idleLimit.count() > 0) {
      const auto left = options_.idleLimit - (std::chrono::steady_clock::now() - idleSince);
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      // With a 10 s limit and 4 s already idle the wait is 6,000 ms. Rounding up matters at the
      // end: 0.4 ms cut down to 0 would make poll return at once and spin until the limit passed.
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      options_.debugLine("poll failed; ending.");
      break;
    }
    if (ready > 0) {
      if (watched[0].revents != 0) break;
      // A client accepted here is not in ids, so its first data waits for the next round.
      if ((watched[1].revents & POLLIN) != 0) accept();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const short revents = watched[i + 2].revents;
        if (revents == 0) continue;
        const auto found = connections_.find(ids[i]);
        if (found == connections_.end()) continue;
        Connection& connection = found->second;
        bool keep = true;
        if ((revents & POLLOUT) != 0) keep = flush(connection);
        // Hang-ups and errors go through receive() too, where recv reports the end or the failure.
        if (keep && (revents & (POLLIN | POLLHUP | POLLERR)) != 0)
          keep = receive(ids[i], connection);
        if (!keep) close(ids[i]);
      }
    }
    // Reached after timeouts and interrupted polls as well, so an orphaned core's waits advance
    // without any client traffic.
    service_.tick();
  }
  service_.shutdown();
}

void HelperServer::accept() {
  const int fd = ::accept4(options_.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // The socket's group and mode keep others out already; this holds even where they do not.
  if (!peerInGroup(fd, options_.group)) {
    options_.debugLine(kRefusedLine);
    ::close(fd);
    return;
  }
  // Ids count up and are not reused, unlike descriptors, so the service cannot take a new client
  // for the former owner of a core.
  connections_[nextId_++].fd = fd;
}

bool HelperServer::receive(ConnectionId id, Connection& connection) {
  std::array<char, kReadChunkBytes> buffer;
  const ssize_t got = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;
  // One chunk is read per round, so a busy client does not hold up the others; poll reports the
  // rest again. A frame may span chunks, and one chunk may hold several frames, hence the loop
  // below.
  connection.reader.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  std::string body;
  for (;;) {
    switch (connection.reader.next(body)) {
      case channel::FrameReader::Next::kNeedMore:
        return true;
      case channel::FrameReader::Next::kOversized:
        return false;
      case channel::FrameReader::Next::kFrame:
        if (!answer(id, connection, body)) return false;
        break;
    }
  }
}

bool HelperServer::answer(ConnectionId id, Connection& connection, std::string_view body) {
  const auto call = channel::decodeCall(body);
  if (!call) return false;
  std::optional<MethodReply> reply;
  if (!connection.greeted) {
    reply = hello(*call, options_.version);
    if (!reply) return false;
    connection.greeted = true;
  } else if (isCoreMethod(call->method)) {
    reply = service_.handle(id, *call);
  } else {
    return false;
  }
  connection.unsent += channel::frame(channel::encodeReply(*reply));
  // Counts replies still waiting from earlier calls together with this one.
  if (connection.unsent.size() > kMaxUnsentBytes) return false;
  return flush(connection);
}

bool HelperServer::flush(Connection& connection) {
  while (!connection.unsent.empty()) {
    const ssize_t sent = ::send(connection.fd, connection.unsent.data(), connection.unsent.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer is no failure: the remainder stays in unsent, which makes run() watch
    // for POLLOUT. MSG_NOSIGNAL turns a write to a departed client into an error here instead of a
    // SIGPIPE.
    if (sent < 0) return errno == EAGAIN || errno == EINTR;
    connection.unsent.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

void HelperServer::close(ConnectionId id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  ::close(found->second.fd);
  // References to this Connection are dead from here on, so callers must not touch theirs after
  // close().
  connections_.erase(found);
  service_.connectionClosed(id);
}

}  // namespace kuvo::helper
