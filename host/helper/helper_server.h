#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "channel/value_codec.h"
#include "helper/helper_service.h"

namespace kuvo::helper {

// The helper's one thread: accepts client connections on the listening socket, lets in only
// members of the group, and answers their frames through the service until a termination
// signal (or, when `idleLimit` is set, until nobody has been connected and no core has run for
// that long). A malformed, oversized or unknown frame ends its own connection and nothing else.
class HelperServer {
 public:
  struct Options {
    int listener = -1;
    // Its members may connect.
    gid_t group = 0;
    // Readable when the helper is asked to end (a signalfd); -1: none.
    int terminationFd = -1;
    std::chrono::milliseconds idleLimit{0};  // zero: never end for idleness
    std::string version;
    std::function<void(std::string_view)> debugLine;
  };

  HelperServer(Options options, HelperService& service);
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Runs until told to end; stops the core on the way out.
  void run();

 private:
  struct Connection {
    int fd = -1;
    bool greeted = false;
    channel::FrameReader reader;
    std::string unsent;
  };
  using ConnectionId = HelperService::ConnectionId;

  void accept();
  // False when the connection must end.
  [[nodiscard]] bool receive(ConnectionId id, Connection& connection);
  [[nodiscard]] bool answer(ConnectionId id, Connection& connection, std::string_view body);
  [[nodiscard]] bool flush(Connection& connection);
  void close(ConnectionId id);

  Options options_;
  HelperService& service_;
  std::map<ConnectionId, Connection> connections_;
  ConnectionId nextId_ = 1;
};

// Whether the peer of a connected Unix socket belongs to `group`, as its primary or one of its
// supplementary groups, in the credentials it had when it connected.
[[nodiscard]] bool peerInGroup(int socket, gid_t group);

}  // namespace kuvo::helper
