#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>
#include <QObject>

#include "channel/channel_value.h"
#include "channel/method_handler.h"
#include "channel/method_reply.h"

namespace kuvo {

// An error reply of the host. Its message is the host's and is never shown: the controller
// picks the text for the code.
class HostError : public std::exception {
 public:
  HostError(std::string code, std::string message,
            std::optional<std::int64_t> details = std::nullopt);

  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::optional<std::int64_t> details() const { return details_; }
  [[nodiscard]] const char* what() const noexcept override { return code_.c_str(); }

 private:
  std::string code_;
  std::string message_;
  std::optional<std::int64_t> details_;
};

// The host has no such method. Not a host error: callers treat it like any other fault.
class MissingHostMethod : public std::exception {
 public:
  explicit MissingHostMethod(std::string method) : method_(std::move(method)) {}

  [[nodiscard]] const std::string& method() const { return method_; }
  [[nodiscard]] const char* what() const noexcept override { return method_.c_str(); }

 private:
  std::string method_;
};

// The success value of a reply; throws HostError or MissingHostMethod otherwise.
[[nodiscard]] channel::ChannelValue valueOrThrow(const channel::MethodReply& reply,
                                                 std::string_view method);

// One named method channel to the host, as the UI module uses it.
class HostChannel {
 public:
  virtual ~HostChannel() = default;

  [[nodiscard]] virtual QCoro::Task<channel::ChannelValue> invoke(
      std::string method, channel::ChannelValue argument = {}) = 0;
};

// A channel to a handler in this process. The handler sees the call on a later turn of the
// event loop and the caller resumes with the reply on a later turn again, so neither side
// ever runs inside the other.
class HandlerChannel final : public HostChannel {
 public:
  explicit HandlerChannel(channel::MethodHandler& handler) : handler_(&handler) {}

  [[nodiscard]] QCoro::Task<channel::ChannelValue> invoke(
      std::string method, channel::ChannelValue argument = {}) override;

  // From now on every call is answered as not implemented, as after the host removed its
  // handler while shutting down.
  void detach() { handler_ = nullptr; }

 private:
  channel::MethodHandler* handler_;
  // Queued turns die with it, so a destroyed channel resumes nothing.
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

}  // namespace kuvo
