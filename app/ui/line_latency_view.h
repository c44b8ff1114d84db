#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace kuvo {

// What is known of one line's latency: the TCP connect time to its server.
struct LineLatency {
  enum class Kind {
    measuring,
    measured,
    timedOut,
    failed,  // refused, unreachable or not resolvable
  };
  Kind kind = Kind::measuring;
  int milliseconds = 0;  // when measured

  bool operator==(const LineLatency&) const = default;
};

using LineLatencies = std::map<std::string, LineLatency>;

// How one entry of the line menu shows its latency.
struct LatencyCell {
  QString text;  // "85 ms", "超时", "无法连接"; empty while measuring or unknown
  QString color;
  bool fastest = false;
  QString fastestText;  // the mark beside the fastest line
  QString spoken;       // what the entry's accessible name adds after the tag
};

// The line with the lowest measured time, the first in list order on a tie; none unless at
// least two lines have a time (one line alone is not "the fastest").
[[nodiscard]] std::optional<std::string> fastestLine(const std::vector<std::string>& tags,
                                                     const LineLatencies& latencies);

// beforeConnecting: the figure was measured before the running connection (none is measured
// while connected, since the client's own traffic then passes the core).
[[nodiscard]] LatencyCell latencyCell(const std::optional<LineLatency>& latency, bool fastest,
                                      bool beforeConnecting);

// The note over the menu's lines: empty unless the figures shown are from before connecting.
[[nodiscard]] QString latencyNote(bool beforeConnecting, const LineLatencies& latencies);

}  // namespace kuvo
