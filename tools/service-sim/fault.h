#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace kuvo::sim {

// One misbehaviour to show on the next requests for a path, in place of (or before) the
// service's own answer.
struct Fault {
  QByteArray path;    // exact request path, or a prefix when it ends with '*'
  QByteArray method;  // empty: any method
  int times = 1;      // requests it applies to; 0 means until reset
  std::chrono::milliseconds delay{0};
  std::optional<int> status;  // answer with this status instead of the service's
  QByteArray code;            // error body {"error":{"code":...}} with the status
  QByteArray message;         // its message; a default when empty
  std::optional<QByteArray> retryAfter;
  std::optional<QByteArray> body;  // raw body, sent as it is (malformed JSON, say)
  bool truncate = false;           // declare the full length, send half, close
  bool close = false;              // close the connection without an answer
  // Reset (RST) instead of closing: without an answer, or with truncate after the half body.
  bool reset = false;
  // Send only the head, declaring a body of this many bytes, and hold the connection open
  // until the client leaves (or a long while passes).
  std::optional<std::int64_t> stallLength;
  // The answer without Content-Length, its body padded with spaces to this many bytes and
  // ended by closing; written only as fast as the client reads.
  std::optional<std::int64_t> undeclaredLength;

  [[nodiscard]] bool matches(const QByteArray& requestMethod, const QByteArray& requestPath) const;
  // Why the members that decide how the connection ends cannot go together, or empty.
  [[nodiscard]] std::string conflict() const;

  // Reads the control API's form; unknown members and wrong kinds are refused with the reason.
  [[nodiscard]] static std::optional<Fault> fromJson(const nlohmann::ordered_json& json,
                                                     std::string& problem);
};

}  // namespace kuvo::sim
