#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <qcoro/qcorotask.h>

namespace kuvo {

// Asks the running core's controller on the loopback interface for its version.
class ControllerProbe {
 public:
  virtual ~ControllerProbe() = default;

  // True exactly when the controller answers 200 with a JSON object whose version equals
  // expectedVersion; every fault and time-out is false.
  [[nodiscard]] virtual QCoro::Task<bool> versionMatches(int port, std::string secret,
                                                         std::string expectedVersion) = 0;
};

// One fresh HTTP/1.1 connection per probe, straight to 127.0.0.1 (never a proxy), closed when
// the probe ends. Redirects are answers like any other non-200 status: not ready.
class VersionProbe final : public ControllerProbe {
 public:
  struct Limits {
    std::chrono::milliseconds connect{500};
    std::chrono::milliseconds step{600};
    std::int64_t maxBodyBytes = 2'048;
  };

  VersionProbe() = default;
  explicit VersionProbe(Limits limits) : limits_(limits) {}

  [[nodiscard]] QCoro::Task<bool> versionMatches(int port, std::string secret,
                                                 std::string expectedVersion) override;

 private:
  Limits limits_;
};

}  // namespace kuvo
