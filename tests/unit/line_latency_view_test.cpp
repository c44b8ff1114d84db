/*
 * Checks how per-line latency results become menu text. fastestLine picks a winner from the listed
 * tags and the results; the caller passes that verdict to latencyCell, which turns one result into
 * text, colour, mark and spoken form, and latencyNote adds a remark for the whole menu. The first
 * two tests cover the picking and the cell on their own, the third runs all three functions over
 * one set of figures, and the last covers the note alone. Expected Chinese text in the tables is
 * UTF-8, so it goes through QString::fromUtf8 before it is compared.
 */
#include <gtest/gtest.h>

#include "ui/line_latency_view.h"
#include "ui/palette.h"

namespace kuvo {
namespace {

using Kind = LineLatency::Kind;

// Shorthand for a finished time; the other kinds are written without a number in the tables.
LineLatency measured(int milliseconds) {
  return {Kind::measured, milliseconds};
}

// tags gives both the set of lines that may win and the order that settles a tie; latencies may
// lack a tag or hold one that is not listed.
struct FastestCase {
  const char* name;
  std::vector<std::string> tags;
  LineLatencies latencies;
  // Empty when fewer than two listed lines have a time: with a at 80 ms and b timed out, 80 has
  // nothing to beat.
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
  // What the caller claims, which latencyCell honours just for a measured time. marked holds the
  // result, so the two differ when a timed-out line is passed as fastest.
  bool fastest;
  // Turns the colour of a shown result to kFaint, even for a time-out, and adds 连接前测得 to the end
  // of the spoken form.
  bool beforeConnecting;
  const char* text;
  QLatin1String color;
  bool marked;
  const char* fastestText;
  const char* spoken;
};

TEST(LineLatencyViewTest, EachOutcomeHasItsTextColourAndSpokenForm) {
  // Expected colour of the rows that show no text.
  const QLatin1String none("");
  const CellCase cases[] = {
      {"unknown", std::nullopt, false, false, "", none, false, "", ""},
      {"measuring shows nothing", LineLatency{Kind::measuring}, false, false, "", none, false, "",
       "正在测速"},
      {"measured", measured(85), false, false, "85 ms", palette::kSlate, false, "", "延迟 85 毫秒"},
      {"fastest", measured(12), true, false, "12 ms", palette::kSlate, true, "最快",
       "延迟 12 毫秒，最快"},
      {"under a millisecond shows 1", measured(0), false, false, "1 ms", palette::kSlate, false, "",
       "延迟 1 毫秒"},
      {"timed out", LineLatency{Kind::timedOut}, false, false, "超时", palette::kDanger, false, "",
       "测速超时"},
      {"refused", LineLatency{Kind::failed}, false, false, "无法连接", palette::kDanger, false, "",
       "无法连接"},
      {"before connecting: faint and said so", measured(85), true, true, "85 ms", palette::kFaint,
       true, "最快", "延迟 85 毫秒，最快，连接前测得"},
      {"time-out before connecting", LineLatency{Kind::timedOut}, false, true, "超时",
       palette::kFaint, false, "", "测速超时，连接前测得"},
      // Only a time can be the fastest, whatever the caller says.
      {"a time-out called fastest", LineLatency{Kind::timedOut}, true, false, "超时",
       palette::kDanger, false, "", "测速超时"},
      {"a refusal called fastest", LineLatency{Kind::failed}, true, true, "无法连接",
       palette::kFaint, false, "", "无法连接，连接前测得"},
      {"a line being measured called fastest", LineLatency{Kind::measuring}, true, false, "", none,
       false, "", "正在测速"},
      {"nothing known, called fastest", std::nullopt, true, false, "", none, false, "", ""},
  };
  for (const CellCase& c : cases) {
    const LatencyCell cell = latencyCell(c.latency, c.fastest, c.beforeConnecting);
    EXPECT_EQ(cell.text, QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(cell.color, QString(c.color)) << c.name;
    EXPECT_EQ(cell.fastest, c.marked) << c.name;
    EXPECT_EQ(cell.fastestText, QString::fromUtf8(c.fastestText)) << c.name;
    EXPECT_EQ(cell.spoken, QString::fromUtf8(c.spoken)) << c.name;
  }
}

// The whole menu from one set of figures: each line's text, colour and mark, and the note.
TEST(LineLatencyViewTest, TheMenuShowsTheFiguresAndMarksOneFastestLine) {
  const std::vector<std::string> tags = {"香港 01", "日本 02", "新加坡 03", "美国 04"};
  const LineLatencies latencies = {{"香港 01", measured(120)},
                                   {"日本 02", measured(45)},
                                   {"新加坡 03", {Kind::timedOut}},
                                   {"美国 04", measured(45)}};
  // One row per tag, in the order of tags, as the loop below uses the same index for both.
  struct Row {
    const char* text;
    QLatin1String color;
    const char* fastestText;
    const char* spoken;
  };
  const struct {
    const char* name;
    bool beforeConnecting;
    std::vector<Row> rows;
    const char* note;
  } cases[] = {
      {"measured now",
       false,
       {{"120 ms", palette::kSlate, "", "延迟 120 毫秒"},
        {"45 ms", palette::kSlate, "最快", "延迟 45 毫秒，最快"},
        {"超时", palette::kDanger, "", "测速超时"},
        {"45 ms", palette::kSlate, "", "延迟 45 毫秒"}},
       ""},
      {"measured before the connection",
       true,
       {{"120 ms", palette::kFaint, "", "延迟 120 毫秒，连接前测得"},
        {"45 ms", palette::kFaint, "最快", "延迟 45 毫秒，最快，连接前测得"},
        {"超时", palette::kFaint, "", "测速超时，连接前测得"},
        {"45 ms", palette::kFaint, "", "延迟 45 毫秒，连接前测得"}},
       "延迟为连接前测得"},
  };
  // Of two equal lowest times, the line listed first is the fastest.
  const std::optional<std::string> fastest = fastestLine(tags, latencies);
  // 日本 02 and 美国 04 tie at 45 ms. The rows put the mark on the first of them, so a wrong pick here
  // ends the test.
  ASSERT_EQ(fastest, std::optional<std::string>("日本 02"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      SCOPED_TRACE(tags[i]);
      const LatencyCell cell =
          latencyCell(latencies.at(tags[i]), fastest == tags[i], c.beforeConnecting);
      EXPECT_EQ(cell.text, QString::fromUtf8(c.rows[i].text));
      EXPECT_EQ(cell.color, QString(c.rows[i].color));
      EXPECT_EQ(cell.fastestText, QString::fromUtf8(c.rows[i].fastestText));
      EXPECT_EQ(cell.spoken, QString::fromUtf8(c.rows[i].spoken));
    }
    // The note looks at the whole set, so it is checked once per case, outside the line loop.
    EXPECT_EQ(latencyNote(c.beforeConnecting, latencies), QString::fromUtf8(c.note));
  }
}

TEST(LineLatencyViewTest, TheNoteSaysFiguresAreFromBeforeConnectingOnlyWhenThereAreAny) {
  const LineLatencies some{{"a", measured(50)}};
  // A check still under way has produced no figure, so it counts like an empty set and gives no
  // note.
  const LineLatencies measuring{{"a", {Kind::measuring}}};
  EXPECT_EQ(latencyNote(true, some), QStringLiteral("延迟为连接前测得"));
  EXPECT_EQ(latencyNote(false, some), QString());
  EXPECT_EQ(latencyNote(true, {}), QString());
  EXPECT_EQ(latencyNote(true, measuring), QString());
}

}  // namespace
}  // namespace kuvo
