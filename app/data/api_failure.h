#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kuvo {

// The one failure value of service, authorization and connection logic. Thrown by value,
// caught by type. It never carries request or reply content, tokens or addresses.
class ApiFailure : public std::exception {
 public:
  // Present only on failures that passed through the request layer (apart from the status
  // and the retry hint, which only server failures have).
  struct Details {
    std::optional<int> statusCode;
    std::optional<std::int64_t> retryAfterSeconds;
    std::optional<std::string> operation;
    std::optional<std::string> stage;
    std::optional<std::int64_t> elapsedMilliseconds;
  };

  ApiFailure(std::string code, std::string message, Details details = {});

  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::optional<int>& statusCode() const { return details_.statusCode; }
  [[nodiscard]] const std::optional<std::int64_t>& retryAfterSeconds() const {
    return details_.retryAfterSeconds;
  }
  [[nodiscard]] const std::optional<std::string>& operation() const { return details_.operation; }
  [[nodiscard]] const std::optional<std::string>& stage() const { return details_.stage; }
  [[nodiscard]] const std::optional<std::int64_t>& elapsedMilliseconds() const {
    return details_.elapsedMilliseconds;
  }
  [[nodiscard]] const Details& details() const { return details_; }

  // The session is gone: "login_required" or "session_expired".
  [[nodiscard]] bool invalidSession() const;
  // The service has decided against the session or the entitlement.
  [[nodiscard]] bool definitiveDenial() const;

  // "message (code)"
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  std::string message_;
  Details details_;
  std::string text_;
};

}  // namespace kuvo
