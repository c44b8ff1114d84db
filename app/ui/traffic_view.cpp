/*
 * Turns the connection phase and optional traffic figures into display texts, in stages: nothing,
 * then rates, then totals as well.
 */
#include "ui/traffic_view.h"

#include "ui/formatters.h"

namespace kuvo {

namespace {

QString rate(std::int64_t bytesPerSecond) {
  return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

}  // namespace

TrafficView trafficView(CorePhase phase, const std::optional<TrafficFigures>& figures) {
  TrafficView view;
  // The default view is hidden, with empty texts.
  if (phase != CorePhase::connected || !figures) return view;
  view.visible = true;
  view.uploadLabel = QStringLiteral("上传");
  view.downloadLabel = QStringLiteral("下载");
  view.uploadRate = rate(figures->upRate);
  view.downloadRate = rate(figures->downRate);
  view.accessibleName =
      QStringLiteral("上传速度 %1，下载速度 %2").arg(view.uploadRate, view.downloadRate);
  // The rates come without the totals while the core's count cannot be read.
  if (!figures->uploadTotal || !figures->downloadTotal) return view;
  const QString uploaded = formatBytes(*figures->uploadTotal);
  const QString downloaded = formatBytes(*figures->downloadTotal);
  view.totalsLine = QStringLiteral("本次连接 已上传 %1 · 已下载 %2").arg(uploaded, downloaded);
  // Appended to the rates already there, so assistive technology gets both in one sentence.
  view.accessibleName += QStringLiteral("，本次连接已上传 %1，已下载 %2").arg(uploaded, downloaded);
  return view;
}

}  // namespace kuvo
