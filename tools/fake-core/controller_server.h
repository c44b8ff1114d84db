#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "knobs.h"
#include "platform.h"

namespace kuvo::fake_core {

// The core's controller as far as the host and the client use it: GET /version, /traffic and
// /connections behind the bearer secret. One request per connection, answered with
// "Connection: close"; every connection has a thread of its own, so that a /traffic stream does
// not hold up the other requests.
class ControllerServer : public std::enable_shared_from_this<ControllerServer> {
 public:
  // Beyond this many connections at once, a new one is closed without a reply.
  static constexpr int kMaxConnections = 16;

  // Shared, because the connection threads keep it alive until they end.
  [[nodiscard]] static std::shared_ptr<ControllerServer> create(std::string secret,
                                                                std::string version,
                                                                TrafficKnobs traffic);

  ControllerServer(const ControllerServer&) = delete;
  ControllerServer& operator=(const ControllerServer&) = delete;

  void serveInBackground(Connection connection);

  // Cuts every connection off, as the core closes them when it stops, and waits for their
  // threads; new connections are closed at once from here on.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;

  struct Answer {
    std::string response;  // the whole response, unless the request opens the traffic stream
    bool trafficStream = false;
  };

  ControllerServer(std::string secret, std::string version, TrafficKnobs traffic);

  void serve(Connection connection) const;
  void release();
  [[nodiscard]] std::string readHead(Connection& connection) const;
  [[nodiscard]] Answer answer(std::string_view requestHead) const;
  [[nodiscard]] bool authorized(std::string_view headers) const;
  void streamTraffic(Connection& connection) const;
  [[nodiscard]] std::string trafficLine(std::uint64_t number) const;
  [[nodiscard]] std::string connectionsBody() const;
  // Half-closes and waits a little for the client to close first.
  void finish(Connection& connection) const;
  // Waits until the deadline; false as soon as the client closes or the server stops.
  [[nodiscard]] bool idleUntil(Connection& connection, Clock::time_point deadline) const;

  const std::string secret_;
  const std::string version_;
  const TrafficKnobs traffic_;
  const Clock::time_point started_ = Clock::now();

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;  // connections being served; guarded by mutex_
};

}  // namespace kuvo::fake_core
