#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kuvo::test {

// A connection to 127.0.0.1 that stays open while a test reads what arrives, bit by bit, and
// that the test can close at any point (a streaming reply the peer never ends by itself).
class LoopbackStream {
 public:
  enum class Read {
    kData,     // something arrived and was appended
    kClosed,   // the peer closed, or the connection failed
    kTimeout,  // nothing arrived in time
  };

  // Connects and sends `request`; connected() says whether both worked.
  LoopbackStream(int port, std::string_view request);
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;
  ~LoopbackStream();

  [[nodiscard]] bool connected() const { return connected_; }

  // Appends to `received` what arrives within `timeout`.
  [[nodiscard]] Read readSome(std::string& received, std::chrono::milliseconds timeout);

 private:
  std::intptr_t socket_;
  bool connected_ = false;
};

}  // namespace kuvo::test
