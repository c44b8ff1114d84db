/*
 * Checks how trafficView turns a connection phase and optional traffic figures into display text.
 * The view is visible only when the phase is connected and figures are present; otherwise the
 * strings checked here must be empty. The other tests fix the byte format, the Chinese labels and
 * the accessible sentence, with and without totals.
 */
#include <gtest/gtest.h>

#include "ui/traffic_view.h"

namespace kuvo {
namespace {

// The 64-bit type matters: the largest total used below, kMiB * kMiB, is 2^40 and would overflow
// 32 bits.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * kKiB;

TEST(TrafficViewTest, FiguresShowOnlyWhileConnectedAndArriving) {
  const TrafficFigures figures{.upRate = 2 * kKiB,
                               .downRate = 64 * kKiB,
                               .uploadTotal = 3 * kMiB / 2,
                               .downloadTotal = 40 * kMiB};
  struct Case {
    const char* name;
    CorePhase phase;
    std::optional<TrafficFigures> figures;
    bool visible;
  };
  const Case cases[] = {
      {"connected with figures", CorePhase::connected, figures, true},
      {"connected, figures withdrawn", CorePhase::connected, std::nullopt, false},
      {"disconnecting keeps nothing", CorePhase::disconnecting, figures, false},
      {"disconnected", CorePhase::disconnected, figures, false},
      {"connecting", CorePhase::connecting, figures, false},
      {"failed", CorePhase::failed, figures, false},
  };
  for (const Case& c : cases) {
    const TrafficView view = trafficView(c.phase, c.figures);
    EXPECT_EQ(view.visible, c.visible) << c.name;
    // A hidden view must also be empty, so figures passed in while disconnecting cannot leak into
    // a label or the accessible name.
    EXPECT_EQ(view.uploadRate.isEmpty(), !c.visible) << c.name;
    EXPECT_EQ(view.accessibleName.isEmpty(), !c.visible) << c.name;
  }
}

TEST(TrafficViewTest, RatesAndTotalsUseTheByteFormat) {
  struct Case {
    TrafficFigures figures;
    const char* up;
    const char* down;
    const char* totals;
  };
  // Figures are listed as up rate, down rate, uploaded, downloaded. The unit changes at exactly
  // 1024: 1023 stays a whole number of bytes, while 1024 becomes 1.00 KiB.
  const Case cases[] = {
      {{0, 0, 0, 0}, "0 B/s", "0 B/s", "本次连接 已上传 0 B · 已下载 0 B"},
      {{1023, 1024, 1536, kMiB},
       "1023 B/s",
       "1.00 KiB/s",
       "本次连接 已上传 1.50 KiB · 已下载 1.00 MiB"},
      {{2 * kKiB, 64 * kKiB, 3 * kMiB / 2, 40 * kMiB},
       "2.00 KiB/s",
       "64.00 KiB/s",
       "本次连接 已上传 1.50 MiB · 已下载 40.00 MiB"},
      {{0, 12 * kMiB, kMiB * kKiB * 5, kMiB * kMiB},
       "0 B/s",
       "12.00 MiB/s",
       "本次连接 已上传 5.00 GiB · 已下载 1.00 TiB"},
  };
  for (const Case& c : cases) {
    const TrafficView view = trafficView(CorePhase::connected, c.figures);
    EXPECT_EQ(view.uploadRate, QString::fromUtf8(c.up));
    EXPECT_EQ(view.downloadRate, QString::fromUtf8(c.down));
    EXPECT_EQ(view.totalsLine, QString::fromUtf8(c.totals));
  }
  // Index 2 is the 2 KiB/s row, so inserting a row above it breaks the sentence expected below.
  const TrafficView view = trafficView(CorePhase::connected, cases[2].figures);
  EXPECT_EQ(view.uploadLabel, QStringLiteral("上传"));
  EXPECT_EQ(view.downloadLabel, QStringLiteral("下载"));
  EXPECT_EQ(view.accessibleName,
            QStringLiteral("上传速度 2.00 KiB/s，下载速度 64.00 KiB/s，本次连接已上传 1.50 MiB，"
                           "已下载 40.00 MiB"));
}

// While the core's count cannot be read, the rates show alone.
TEST(TrafficViewTest, WithoutTheTotalsOnlyTheRatesShow) {
  // Leaving the totals out differs from passing zeros, which still print a totals line with 0 B.
  const TrafficView view =
      trafficView(CorePhase::connected, TrafficFigures{.upRate = 2 * kKiB, .downRate = 64 * kKiB});
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.uploadRate, QStringLiteral("2.00 KiB/s"));
  EXPECT_EQ(view.downloadRate, QStringLiteral("64.00 KiB/s"));
  EXPECT_EQ(view.totalsLine, QString());
  EXPECT_EQ(view.accessibleName, QStringLiteral("上传速度 2.00 KiB/s，下载速度 64.00 KiB/s"));
}

}  // namespace
}  // namespace kuvo
