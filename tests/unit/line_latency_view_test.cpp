#include <gtest/gtest.h>

#include "ui/line_latency_view.h"
#include "ui/palette.h"

namespace kuvo {
namespace {

using Kind = LineLatency::Kind;

LineLatency measured(int milliseconds) {
  return {Kind::measured, milliseconds};
}

struct FastestCase {
  const char* name;
  std::vector<std::string> tags;
  LineLatencies latencies;
  std::optional<std::string> fastest;
};

TEST(LineLatencyViewTest, TheFastestLineIsTheLowestOfAtLeastTwoTimes) {
  const FastestCase cases[] = {
      {"nothing measured", {"a", "b"}, {}, std::nullopt},
      {"one time alone", {"a", "b"}, {{"a", measured(80)}, {"b", {Kind::timedOut}}}, std::nullopt},
      {"lowest wins",
       {"a", "b", "c"},
       {{"a", measured(80)}, {"b", measured(35)}, {"c", measured(120)}},
       "b"},
      {"tie goes to list order", {"b", "a"}, {{"a", measured(40)}, {"b", measured(40)}}, "b"},
      {"time-outs and failures never win",
       {"a", "b", "c"},
       {{"a", {Kind::timedOut}}, {"b", {Kind::failed}}, {"c", measured(900)}},
       std::nullopt},
      {"a line no longer listed is ignored",
       {"a", "b"},
       {{"a", measured(50)}, {"b", measured(60)}, {"gone", measured(1)}},
       "a"},
      {"still measuring is not a time",
       {"a", "b"},
       {{"a", {Kind::measuring}}, {"b", measured(60)}},
       std::nullopt},
  };
  for (const FastestCase& c : cases) {
    EXPECT_EQ(fastestLine(c.tags, c.latencies), c.fastest) << c.name;
  }
}

struct CellCase {
  const char* name;
  std::optional<LineLatency> latency;
  bool fastest;
  bool beforeConnecting;
  const char* text;
  QLatin1String color;
  const char* fastestText;
  const char* spoken;
};

TEST(LineLatencyViewTest, EachOutcomeHasItsTextColourAndSpokenForm) {
  const QLatin1String none("");
  const CellCase cases[] = {
      {"unknown", std::nullopt, false, false, "", none, "", ""},
      {"measuring shows nothing", LineLatency{Kind::measuring}, false, false, "", none, "",
       "正在测速"},
      {"measured", measured(85), false, false, "85 ms", palette::kSlate, "", "延迟 85 毫秒"},
      {"fastest", measured(12), true, false, "12 ms", palette::kSlate, "最快",
       "延迟 12 毫秒，最快"},
      {"under a millisecond shows 1", measured(0), false, false, "1 ms", palette::kSlate, "",
       "延迟 1 毫秒"},
      {"timed out", LineLatency{Kind::timedOut}, false, false, "超时", palette::kDanger, "",
       "测速超时"},
      {"refused", LineLatency{Kind::failed}, false, false, "无法连接", palette::kDanger, "",
       "无法连接"},
      {"before connecting: faint and said so", measured(85), true, true, "85 ms", palette::kFaint,
       "最快", "延迟 85 毫秒，最快，连接前测得"},
      {"time-out before connecting", LineLatency{Kind::timedOut}, false, true, "超时",
       palette::kFaint, "", "测速超时，连接前测得"},
  };
  for (const CellCase& c : cases) {
    const LatencyCell cell = latencyCell(c.latency, c.fastest, c.beforeConnecting);
    EXPECT_EQ(cell.text, QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(cell.color, QString(c.color)) << c.name;
    EXPECT_EQ(cell.fastestText, QString::fromUtf8(c.fastestText)) << c.name;
    EXPECT_EQ(cell.fastest, !cell.fastestText.isEmpty()) << c.name;
    EXPECT_EQ(cell.spoken, QString::fromUtf8(c.spoken)) << c.name;
  }
}

TEST(LineLatencyViewTest, TheNoteSaysFiguresAreFromBeforeConnectingOnlyWhenThereAreAny) {
  const LineLatencies some{{"a", measured(50)}};
  const LineLatencies measuring{{"a", {Kind::measuring}}};
  EXPECT_EQ(latencyNote(true, some), QStringLiteral("延迟为连接前测得"));
  EXPECT_EQ(latencyNote(false, some), QString());
  EXPECT_EQ(latencyNote(true, {}), QString());
  EXPECT_EQ(latencyNote(true, measuring), QString());
}

}  // namespace
}  // namespace kuvo
