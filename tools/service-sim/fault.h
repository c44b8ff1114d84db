#pragma once

#include <chrono>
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

  [[nodiscard]] bool matches(const QByteArray& requestMethod, const QByteArray& requestPath) const;

  // Reads the control API's form; unknown members and wrong kinds are refused with the reason.
  [[nodiscard]] static std::optional<Fault> fromJson(const nlohmann::ordered_json& json,
                                                     std::string& problem);
};

}  // namespace kuvo::sim
