#pragma once

#include <optional>

#include <QString>

#include "controller/core_phase.h"
#include "controller/traffic_monitor.h"

namespace kuvo {

// The connection page's live traffic: the rates of the last second and this connection's
// totals. Shown only while connected and while the core's figures arrive.
struct TrafficView {
  bool visible = false;
  QString uploadLabel;
  QString downloadLabel;
  QString uploadRate;  // "2.00 KiB/s"
  QString downloadRate;
  QString totalsLine;  // "本次连接 已上传 1.20 MiB · 已下载 35.40 MiB"; empty while unknown
  QString accessibleName;
};

[[nodiscard]] TrafficView trafficView(CorePhase phase,
                                      const std::optional<TrafficFigures>& figures);

}  // namespace kuvo
