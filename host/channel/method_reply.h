#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channel/channel_value.h"

namespace kuvo::channel {

// The one reply every call gets.
class MethodReply {
 public:
  enum class Kind {
    success,
    // A snake_case code, a Chinese message for the user and, where the contract says so, the
    // failed step's system error code.
    error,
    // The method is not part of this channel; the UI side sees no error reply for it.
    notImplemented,
  };

  [[nodiscard]] static MethodReply success(ChannelValue value = {});
  [[nodiscard]] static MethodReply error(std::string_view code, std::string_view message,
                                         std::optional<std::int64_t> details = std::nullopt);
  [[nodiscard]] static MethodReply notImplemented();

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool isSuccess() const { return kind_ == Kind::success; }
  // The success value; null for the other kinds.
  [[nodiscard]] const ChannelValue& value() const { return value_; }
  // Empty unless this is an error.
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::optional<std::int64_t> details() const { return details_; }

  friend bool operator==(const MethodReply& left, const MethodReply& right) = default;

 private:
  explicit MethodReply(Kind kind) : kind_(kind) {}

  Kind kind_;
  ChannelValue value_;
  std::string code_;
  std::string message_;
  std::optional<std::int64_t> details_;
};

}  // namespace kuvo::channel
