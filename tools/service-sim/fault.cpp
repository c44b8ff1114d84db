/*
 * Turns a JSON description into a Fault and decides which requests that Fault applies to. fromJson
 * works in stages: it refuses unknown members, checks kinds and ranges, fills in the values, then
 * checks combinations, asking conflict() about those that decide how the connection ends. A
 * refusal returns nullopt and leaves its reason in problem. matches() changes nothing, so counting
 * down times is left to the caller.
 */
#include "fault.h"

#include <set>

namespace kuvo::sim {

bool Fault::matches(const QByteArray& requestMethod, const QByteArray& requestPath) const {
  if (!method.isEmpty() && method != requestMethod) return false;
  if (path.endsWith('*')) return requestPath.startsWith(path.chopped(1));
  return requestPath == path;
}

std::string Fault::conflict() const {
  // Reset with truncate is a single ending, so the reset term drops out when truncate is set: the
  // pair counts 0 + 1 = 1 and passes, while close with reset counts 2.
  const int endings = int{close} + int{reset && !truncate} + int{truncate} +
                      int{stallLength.has_value()} + int{undeclaredLength.has_value()};
  if (endings <= 1) return {};
  return "close, reset, truncate, stallLength and undeclaredLength exclude each other, but for "
         "truncate with reset";
}

// Callers must test the returned optional, not problem: on success problem may still hold the text
// it came in with.
std::optional<Fault> Fault::fromJson(const nlohmann::ordered_json& json, std::string& problem) {
  static const std::set<std::string> kMembers = {
      "path", "method",     "times",    "delayMs", "status", "code",        "message",
      "body", "retryAfter", "truncate", "close",   "reset",  "stallLength", "undeclaredLength"};
  if (!json.is_object()) {
    problem = "a fault is a JSON object";
    return std::nullopt;
  }
  for (const auto& item : json.items()) {
    if (kMembers.contains(item.key())) continue;
    problem = "unknown member " + item.key();
    return std::nullopt;
  }
  // The three helpers accept an absent member and leave the default in place; false means a wrong
  // kind or, for integer, a value out of range.
  const auto text = [&](const char* key, QByteArray& out) {
    if (!json.contains(key)) return true;
    if (!json.at(key).is_string()) return false;
    out = QByteArray::fromStdString(json.at(key).get<std::string>());
    return true;
  };
  const auto flag = [&](const char* key, bool& out) {
    if (!json.contains(key)) return true;
    if (!json.at(key).is_boolean()) return false;
    out = json.at(key).get<bool>();
    return true;
  };
  const auto integer = [&](const char* key, std::int64_t low, std::int64_t high) {
    return !json.contains(key) ||
           (json.at(key).is_number_integer() && json.at(key).get<std::int64_t>() >= low &&
            json.at(key).get<std::int64_t>() <= high);
  };

  Fault fault;
  QByteArray retryAfter;
  QByteArray body;
  // An absent path stays empty and fails the slash test, which makes path the one required member.
  if (!text("path", fault.path) || !fault.path.startsWith('/')) {
    problem = "path must be text starting with /";
    return std::nullopt;
  }
  if (!text("method", fault.method) || !text("code", fault.code) ||
      !text("message", fault.message) || !text("retryAfter", retryAfter) || !text("body", body)) {
    problem = "method, code, message, retryAfter and body must be text";
    return std::nullopt;
  }
  if (!flag("truncate", fault.truncate) || !flag("close", fault.close) ||
      !flag("reset", fault.reset)) {
    problem = "truncate, close and reset must be booleans";
    return std::nullopt;
  }
  constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;
  if (!integer("times", 0, 1000000) || !integer("delayMs", 0, kMaxDelayMs) ||
      !integer("status", 100, 599)) {
    problem = "times, delayMs and status must be integers in range";
    return std::nullopt;
  }
  // A terabyte is more than any client would wait for, and far from overflowing a length.
  constexpr std::int64_t kMaxLength = std::int64_t{1} << 40;
  // A stall needs at least one missing byte, as a declared length of 0 would already be a complete
  // answer.
  if (!integer("stallLength", 1, kMaxLength) || !integer("undeclaredLength", 0, kMaxLength)) {
    problem = "stallLength (from 1) and undeclaredLength (from 0) must be integers up to 2^40";
    return std::nullopt;
  }
  // The ranges checked above all fit in an int, so these narrower reads lose nothing.
  if (json.contains("times")) fault.times = json.at("times").get<int>();
  if (json.contains("delayMs")) {
    fault.delay = std::chrono::milliseconds(json.at("delayMs").get<int>());
  }
  if (json.contains("status")) fault.status = json.at("status").get<int>();
  // Assigned only when present, so that an empty text still counts as set.
  if (json.contains("retryAfter")) fault.retryAfter = retryAfter;
  if (json.contains("body")) fault.body = body;
  if (json.contains("stallLength")) fault.stallLength = json.at("stallLength").get<std::int64_t>();
  if (json.contains("undeclaredLength")) {
    fault.undeclaredLength = json.at("undeclaredLength").get<std::int64_t>();
  }
  if (!fault.code.isEmpty() && !fault.status) {
    problem = "code needs a status";
    return std::nullopt;
  }
  // Close with truncate alone is still taken (close wins), as it always was.
  if (fault.reset || fault.stallLength || fault.undeclaredLength) {
    problem = fault.conflict();
    if (!problem.empty()) return std::nullopt;
  }
  return fault;
}

}  // namespace kuvo::sim
