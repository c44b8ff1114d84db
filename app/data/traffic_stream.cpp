#include "traffic_stream.h"

#include <utility>

#include "api_failure.h"
#include "json.h"
#include "reply_readers.h"

namespace kuvo::traffic {
namespace {

// The two counts of one object, by the same strict decoding as the service's replies.
std::optional<std::pair<std::int64_t, std::int64_t>> counts(std::string_view text,
                                                            std::string_view first,
                                                            std::string_view second) {
  Json decoded;
  try {
    decoded = reply::decode(text);
  } catch (const ApiFailure&) {
    return std::nullopt;
  }
  const auto a = reply::nonNegativeInteger(decoded, first);
  const auto b = reply::nonNegativeInteger(decoded, second);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace

std::optional<Rates> readTrafficLine(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::nullopt;
  const auto read = counts(line, "up", "down");
  if (!read) return std::nullopt;
  return Rates{.up = read->first, .down = read->second};
}

std::optional<Totals> readConnectionTotals(std::string_view body) {
  if (body.size() > kMaxConnectionsBytes) return std::nullopt;
  const auto read = counts(body, "uploadTotal", "downloadTotal");
  if (!read) return std::nullopt;
  return Totals{.upload = read->first, .download = read->second};
}

void LineSplitter::append(std::string_view bytes) {
  if (faulted_) return;
  buffer_.erase(0, std::exchange(start_, 0));
  buffer_.append(bytes);
}

std::optional<std::string> LineSplitter::next() {
  if (faulted_) return std::nullopt;
  const std::size_t end = buffer_.find('\n', start_);
  const std::size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
  if (length > kMaxLineBytes) {
    faulted_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(start_, length);
  start_ = end + 1;
  return line;
}

}  // namespace kuvo::traffic
