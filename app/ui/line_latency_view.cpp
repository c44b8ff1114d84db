/*
 * Works out how measured latencies appear in the line menu: which line counts as fastest, how one
 * entry reads on screen and aloud, and whether a note belongs over the list. The functions keep no
 * state. latencyCell takes the fastest mark as a flag and does not compare lines itself.
 */
#include "ui/line_latency_view.h"

#include <algorithm>

#include "ui/palette.h"

namespace kuvo {

std::optional<std::string> fastestLine(const std::vector<std::string>& tags,
                                       const LineLatencies& latencies) {
  std::optional<std::string> fastest;
  int best = 0;
  // Counts tags from the list, not map entries, so a time stored for a line that is not in tags
  // can neither win nor count.
  int measured = 0;
  for (const std::string& tag : tags) {
    const auto found = latencies.find(tag);
    if (found == latencies.end() || found->second.kind != LineLatency::Kind::measured) continue;
    ++measured;
    // The strict comparison keeps the earlier tag on a tie. best starts at 0, which no real time
    // would undercut, so the first measured line gets in through the !fastest test.
    if (!fastest || found->second.milliseconds < best) {
      fastest = tag;
      best = found->second.milliseconds;
    }
  }
  return measured >= 2 ? fastest : std::nullopt;
}

LatencyCell latencyCell(const std::optional<LineLatency>& latency, bool fastest,
                        bool beforeConnecting) {
  LatencyCell cell;
  if (!latency) return cell;
  const QString when = beforeConnecting ? QStringLiteral("，连接前测得") : QString();
  switch (latency->kind) {
    case LineLatency::Kind::measuring:
      cell.spoken = QStringLiteral("正在测速");
      return cell;
    case LineLatency::Kind::measured: {
      // A time of 0 is shown as "1 ms". fastestLine compares the raw numbers, so 0 still beats 1
      // though both read the same.
      const int milliseconds = std::max(latency->milliseconds, 1);
      cell.text = QStringLiteral("%1 ms").arg(milliseconds);
      cell.color = beforeConnecting ? palette::kFaint : palette::kSlate;
      cell.fastest = fastest;
      cell.fastestText = fastest ? QStringLiteral("最快") : QString();
      cell.spoken = QStringLiteral("延迟 %1 毫秒").arg(milliseconds) +
                    (fastest ? QStringLiteral("，最快") : QString()) + when;
      return cell;
    }
    case LineLatency::Kind::timedOut:
      cell.text = QStringLiteral("超时");
      cell.color = beforeConnecting ? palette::kFaint : palette::kDanger;
      cell.spoken = QStringLiteral("测速超时") + when;
      return cell;
    case LineLatency::Kind::failed:
      cell.text = QStringLiteral("无法连接");
      cell.color = beforeConnecting ? palette::kFaint : palette::kDanger;
      cell.spoken = QStringLiteral("无法连接") + when;
      return cell;
  }
  return cell;
}

QString latencyNote(bool beforeConnecting, const LineLatencies& latencies) {
  // One finished attempt is enough, a timeout or failure included; an empty map gives no note.
  const bool anyFigure = std::any_of(latencies.begin(), latencies.end(), [](const auto& entry) {
    return entry.second.kind != LineLatency::Kind::measuring;
  });
  return beforeConnecting && anyFigure ? QStringLiteral("延迟为连接前测得") : QString();
}

}  // namespace kuvo
