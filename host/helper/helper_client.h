#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bridge/remote_core.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"
#include "channel/value_codec.h"

namespace kuvo::helper {

// The client's end of the helper service: one stream connection, made on first use and kept
// for the client's lifetime, since closing it makes the helper stop the core this client
// started. Calls are answered in turn and wait at most `callLimit`; a helper that does not
// answer in time, or breaks the protocol, loses the connection.
class HelperConnection final : public bridge::RemoteCore {
 public:
  struct Options {
    std::string socketPath;
    std::chrono::milliseconds callLimit{5'000};
    // shutdownCore's waits, as the in-process supervisor's.
    std::chrono::milliseconds stopWait{2'000};
    std::chrono::milliseconds killWait{1'000};
  };

  explicit HelperConnection(Options options);
  ~HelperConnection() override;
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;

  [[nodiscard]] bool ready() override;
  [[nodiscard]] channel::MethodReply handle(const channel::MethodCall& call) override;
  void shutdownCore() override;

  // One call and its reply on the connection, connecting first; nullopt when that failed, with
  // the reason in lastError(). Tests use it to send what the client never would.
  [[nodiscard]] std::optional<channel::MethodReply> exchange(const channel::MethodCall& call);
  // The bytes as they are, for tests of the helper's framing: sends them and waits for one reply.
  [[nodiscard]] std::optional<channel::MethodReply> exchangeRaw(const std::string& bytes);
  [[nodiscard]] int lastError() const { return lastError_; }
  [[nodiscard]] const std::string& helperVersion() const { return helperVersion_; }
  [[nodiscard]] bool connected() const { return fd_ >= 0; }

 private:
  [[nodiscard]] bool connect();
  [[nodiscard]] bool send(const std::string& bytes, std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] std::optional<channel::MethodReply> receive(
      std::chrono::steady_clock::time_point deadline);
  void disconnect(int error);
  [[nodiscard]] bool coreRunning();

  Options options_;
  int fd_ = -1;
  channel::FrameReader reader_;
  int lastError_ = 0;
  std::string helperVersion_;
  // A core of ours may have been running when the connection went: the helper stops it then.
  bool startedCore_ = false;
  bool lostWithCore_ = false;
};

}  // namespace kuvo::helper
