/*
 * Checks the path from a controller's bytes to reported traffic figures, in three layers. The
 * parser tests hand text to the line reader, the totals reader and the line splitter, whole and
 * cut into pieces. The exchange tests and the monitor tests send real HTTP over loopback to a
 * scripted server in the same process, so nothing moves unless a test runs the event loop. The
 * monitor's delays go through fake timers: a back-off or silence limit passes when a test fires it
 * by hand. A typical monitor test waits until the stream is open, pushes lines, waits for the
 * reports and then disturbs the connection.
 */
#include "data/traffic_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "controller/traffic_monitor.h"
#include "data/api_failure.h"
#include "data/http_exchange.h"
#include "data/json.h"
#include "data/reply_readers.h"
#include "support/run_task.h"
#include "support/scripted_server.h"
#include "unit/controller/controller_fakes.h"

namespace kuvo {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TrafficFigures. An absent total prints as "?", which keeps it apart from a total of 0 in a
// failure message.
void PrintTo(const TrafficFigures& figures, std::ostream* out) {
  const auto total = [](const std::optional<std::int64_t>& bytes) {
    return bytes ? std::to_string(*bytes) : std::string("?");
  };
  *out << "{up " << figures.upRate << "/s, down " << figures.downRate << "/s, uploaded "
       << total(figures.uploadTotal) << ", downloaded " << total(figures.downloadTotal) << "}";
}

namespace traffic {
// Must sit beside Rates for the same lookup; without it a failed comparison would show the raw
// bytes of the struct.
void PrintTo(const Rates& rates, std::ostream* out) {
  *out << "{up " << rates.up << ", down " << rates.down << "}";
}
void PrintTo(const Totals& totals, std::ostream* out) {
  *out << "{upload " << totals.upload << ", download " << totals.download << "}";
}
}  // namespace traffic

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::FakeTimers;
using test::ScriptedServer;
using Request = ScriptedServer::Request;
using Figures = std::optional<TrafficFigures>;

// ---- the readers ----------------------------------------------------------------------------

TEST(TrafficLineTest, ReadsTwoNonNegativeIntegersAndNothingElse) {
  // The largest value a rate may have. One more has to give no rates at all, rather than a wrapped
  // or clamped number.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* name;
    // A std::string rather than a C string, because the "zero byte" row appends '\0' and the
    // reader has to see that byte to refuse the line.
    std::string line;
    // Empty when the line is refused as a whole: one bad member also voids the good one beside it.
    std::optional<traffic::Rates> rates;
  } cases[] = {
      {"plain", R"({"up":12,"down":3456})", traffic::Rates{12, 3456}},
      {"zeros", R"({"up":0,"down":0})", traffic::Rates{0, 0}},
      {"members the other way round", R"({"down":2,"up":1})", traffic::Rates{1, 2}},
      {"extra members", R"({"up":1,"down":2,"mode":"rule","x":[1,{}]})", traffic::Rates{1, 2}},
      {"white space around", " \t{ \"up\" : 1 , \"down\" : 2 }\r", traffic::Rates{1, 2}},
      {"largest int64", R"({"up":9223372036854775807,"down":0})", traffic::Rates{kMax, 0}},
      {"one past int64", R"({"up":9223372036854775808,"down":0})", std::nullopt},
      {"past uint64", R"({"up":1,"down":18446744073709551616})", std::nullopt},
      {"beyond a double", R"({"up":1,"down":1e400})", std::nullopt},
      {"negative", R"({"up":-1,"down":2})", std::nullopt},
      {"float", R"({"up":1.5,"down":2})", std::nullopt},
      {"integral float", R"({"up":1.0,"down":2})", std::nullopt},
      {"exponent", R"({"up":1e3,"down":2})", std::nullopt},
      {"string", R"({"up":"1","down":2})", std::nullopt},
      {"null", R"({"up":null,"down":2})", std::nullopt},
      {"boolean", R"({"up":true,"down":2})", std::nullopt},
      {"missing down", R"({"up":1})", std::nullopt},
      {"missing up", R"({"down":1})", std::nullopt},
      {"trailing garbage", R"({"up":1,"down":2}x)", std::nullopt},
      {"two objects", R"({"up":1,"down":2}{"up":1,"down":2})", std::nullopt},
      {"array", R"([1,2])", std::nullopt},
      {"cut short", R"({"up":1,"down":)", std::nullopt},
      {"zero byte", std::string(R"({"up":1,"down":2})") + '\0', std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "  ", std::nullopt},
      {"over the line limit",
       R"({"up":1,"down":2,"pad":")" + std::string(traffic::kMaxLineBytes, 'x') + "\"}",
       std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(traffic::readTrafficLine(row.line), row.rates);
  }
}

// What the core lists for one open connection: about 430 bytes.
std::string openConnection(int number) {
  // The number is padded to the twelve digits that end the id, so 2499 becomes eight zeros and
  // 2499. An int never has more than eleven characters, so 12 - n.size() cannot wrap.
  const std::string n = std::to_string(number);
  // The remainders keep the fields plausible for large numbers: the last address part stays within
  // 0 to 249 and the port within 40000 to 59999. The entry's own "upload" and "download" are there
  // to be passed over by the totals reader.
  return R"({"id":"5f0c3a9e-0b7d-4c1e-9a6f-)" + std::string(12 - n.size(), '0') + n +
         R"(","metadata":{"network":"tcp","type":"tun/tun-in","sourceIP":"172.19.0.1",)"
         R"("destinationIP":"203.0.113.)" +
         std::to_string(number % 250) + R"(","sourcePort":")" +
         std::to_string(40'000 + number % 20'000) + R"(","destinationPort":"443","host":"static-)" +
         n +
         R"(.cdn.example.net","dnsMode":"normal","processPath":"/usr/lib/firefox-esr/firefox-esr"},)"
         R"("upload":123456,"download":7890123,"start":"2025-05-01T12:00:00.123456789+08:00",)"
         R"("chains":["proxy"],"rule":"final","rulePayload":""})";
}

// The /connections answer of a core with that many connections open, as the core orders it.
std::string connectionsAnswer(std::int64_t upload, std::int64_t download, int open) {
  // The parameters come upload first while the text has downloadTotal first. Pass unequal numbers,
  // or a mix-up of the two would go unnoticed.
  std::string body = R"({"downloadTotal":)" + std::to_string(download) + R"(,"uploadTotal":)" +
                     std::to_string(upload) + R"(,"connections":[)";
  // With no open connections the loop adds nothing and the list stays a valid empty array.
  for (int i = 0; i < open; ++i)
    body += (i == 0 ? "" : ",") + openConnection(i);
  return body + R"(],"memory":25165824})" + "\n";
}

// The answer's verdict by the service replies' strict decoder, whose rules the reader keeps.
std::optional<traffic::Totals> decodedWhole(std::string_view body) {
  // Turns the decoder's two ways of refusing, an exception and an unusable member, into the single
  // empty result that the totals reader gives, so both can be held against one expected value.
  Json decoded;
  try {
    decoded = reply::decode(body);
  } catch (const ApiFailure&) {
    // ApiFailure alone counts as a refusal; another exception would escape and fail the test
    // instead of passing for one.
    return std::nullopt;
  }
  const auto upload = reply::nonNegativeInteger(decoded, "uploadTotal");
  const auto download = reply::nonNegativeInteger(decoded, "downloadTotal");
  // One unusable total voids both, since a pair with one half missing has no place in Totals.
  if (!upload || !download) return std::nullopt;
  return traffic::Totals{*upload, *download};
}

// The outer object is the first level, so depth - 1 arrays go inside it: nested(3) ends in
// "deep":[[]]}. The depth must be at least 1, because 0 would wrap to an enormous length.
std::string nested(std::size_t depth) {
  return R"({"uploadTotal":1,"downloadTotal":2,"deep":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

// One row of the table shared by the whole-answer test and the cut-anywhere test, so a rule added
// here is checked both ways.
struct TotalsCase {
  const char* name;
  // Holds its length itself, so that a row can carry a zero byte after the object.
  std::string body;
  std::optional<traffic::Totals> totals;
};

// Built on the first call and handed out by reference, so the rows live until the program ends.
// Keep them short: the cut test feeds a body of n bytes n + 1 times over.
const std::vector<TotalsCase>& totalsCases() {
  static const std::vector<TotalsCase> cases = {
      {"as the core writes it",
       R"({"downloadTotal":5000,"uploadTotal":1000,"connections":[],"memory":4096})"
       "\n",
       traffic::Totals{1000, 5000}},
      {"a few connections", connectionsAnswer(8, 7, 3), traffic::Totals{8, 7}},
      {"null connections", R"({"downloadTotal":0,"uploadTotal":0,"connections":null})",
       traffic::Totals{0, 0}},
      {"just the totals", R"({"uploadTotal":1,"downloadTotal":2})", traffic::Totals{1, 2}},
      {"the totals last",
       R"({"memory":1,"connections":[{"upload":5}],"uploadTotal":1,)"
       R"("downloadTotal":2})",
       traffic::Totals{1, 2}},
      {"white space everywhere", " \t\r\n{ \"uploadTotal\" :\n1 ,\t\"downloadTotal\":2 } \n",
       traffic::Totals{1, 2}},
      {"largest int64", R"({"uploadTotal":9223372036854775807,"downloadTotal":0})",
       traffic::Totals{9'223'372'036'854'775'807, 0}},
      {"minus zero is zero", R"({"uploadTotal":-0,"downloadTotal":0})", traffic::Totals{0, 0}},
      {"members of those names further down are not the totals",
       R"({"connections":[{"uploadTotal":9,"downloadTotal":9}],"x":{"uploadTotal":9},)"
       R"("uploadTotal":1,"downloadTotal":2,"y":[{"downloadTotal":9}]})",
       traffic::Totals{1, 2}},
      {"only further down", R"({"x":{"uploadTotal":1,"downloadTotal":2}})", std::nullopt},
      {"names and values in strings are text",
       R"({"a":"\"uploadTotal\":9,}{][","b":"\\\"","c":"\\","uploadTotal":1,"downloadTotal":2})",
       traffic::Totals{1, 2}},
      {"a name written with escapes", R"({"upload\u0054otal":1,"download\u0054otal":2})",
       traffic::Totals{1, 2}},
      {"a name that only starts alike",
       R"({"uploadTotals":1,"uploadTota":1,"downloadTotal":2,"uploadTotal":3})",
       traffic::Totals{3, 2}},
      {"names differ in case", R"({"UploadTotal":1,"downloadTotal":2})", std::nullopt},
      {"the last of a repeated member counts",
       R"({"uploadTotal":1,"downloadTotal":2,"uploadTotal":3})", traffic::Totals{3, 2}},
      {"a repeated member that is no number",
       R"({"uploadTotal":1,"downloadTotal":2,"uploadTotal":"3"})", std::nullopt},
      {"strings of every kind elsewhere",
       "{\"s\":[\"\\ud83d\\ude00\",\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\",\"\\u00e9\\n\\t\\/"
       "\\b\\f\\r\"],"
       "\"uploadTotal\":1,\"downloadTotal\":2}",
       traffic::Totals{1, 2}},
      {"numbers of every kind elsewhere",
       R"({"n":[0,-0,1.5,-2.5e-3,1E+2,1e400,-1e400,123456789012345678901234],)"
       R"("l":[true,false,null,{},[]],"uploadTotal":1,"downloadTotal":2})",
       traffic::Totals{1, 2}},
      {"nested as deep as allowed", nested(traffic::TotalsReader::kMaxNesting),
       traffic::Totals{1, 2}},

      {"missing upload", R"({"downloadTotal":2,"connections":[]})", std::nullopt},
      {"missing download", R"({"uploadTotal":1,"connections":[]})", std::nullopt},
      {"negative", R"({"uploadTotal":-1,"downloadTotal":2})", std::nullopt},
      {"float", R"({"uploadTotal":1,"downloadTotal":2.5})", std::nullopt},
      {"integral float", R"({"uploadTotal":1.0,"downloadTotal":2})", std::nullopt},
      {"exponent", R"({"uploadTotal":1e3,"downloadTotal":2})", std::nullopt},
      {"string", R"({"uploadTotal":"1","downloadTotal":2})", std::nullopt},
      {"null", R"({"uploadTotal":null,"downloadTotal":2})", std::nullopt},
      {"an object", R"({"uploadTotal":{"value":1},"downloadTotal":2})", std::nullopt},
      {"past int64", R"({"uploadTotal":1,"downloadTotal":9223372036854775808})", std::nullopt},
      {"past uint64", R"({"uploadTotal":1,"downloadTotal":18446744073709551616})", std::nullopt},
      {"beyond a double", R"({"uploadTotal":1,"downloadTotal":1e400})", std::nullopt},
      {"an error object", R"({"message":"Unauthorized"})", std::nullopt},
      {"an array", R"([{"uploadTotal":1,"downloadTotal":2}])", std::nullopt},
      {"a number", "1", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \n", std::nullopt},
      {"cut short", R"({"uploadTotal":1,"downloadTotal":2)", std::nullopt},
      {"cut short inside a string", R"({"uploadTotal":1,"downloadTotal":2,"a":"})", std::nullopt},
      {"trailing garbage", R"({"uploadTotal":1,"downloadTotal":2},)", std::nullopt},
      {"two objects", R"({"uploadTotal":1,"downloadTotal":2}{})", std::nullopt},
      {"a trailing comma", R"({"uploadTotal":1,"downloadTotal":2,})", std::nullopt},
      {"a missing comma", R"({"uploadTotal":1 "downloadTotal":2})", std::nullopt},
      {"a missing colon", R"({"uploadTotal" 1,"downloadTotal":2})", std::nullopt},
      {"mismatched brackets", R"({"uploadTotal":1,"downloadTotal":2,"a":[}])", std::nullopt},
      {"a leading zero", R"({"uploadTotal":01,"downloadTotal":2})", std::nullopt},
      {"a leading zero elsewhere", R"({"uploadTotal":1,"downloadTotal":2,"a":00})", std::nullopt},
      {"a number run into another", R"({"uploadTotal":1,"downloadTotal":2,"a":1-1e400})",
       std::nullopt},
      {"a misspelt literal", R"({"uploadTotal":1,"downloadTotal":2,"a":nul})", std::nullopt},
      {"an unknown escape", R"({"uploadTotal":1,"downloadTotal":2,"a":"\x"})", std::nullopt},
      {"a lone high surrogate", R"({"uploadTotal":1,"downloadTotal":2,"a":"\ud83d"})",
       std::nullopt},
      {"a lone low surrogate", R"({"uploadTotal":1,"downloadTotal":2,"a":"\ude00"})", std::nullopt},
      {"a control character in a string", "{\"uploadTotal\":1,\"downloadTotal\":2,\"a\":\"\t\"}",
       std::nullopt},
      {"malformed UTF-8 in a string", "{\"uploadTotal\":1,\"downloadTotal\":2,\"a\":\"\xC3\"}",
       std::nullopt},
      {"an encoded surrogate", "{\"uploadTotal\":1,\"downloadTotal\":2,\"a\":\"\xED\xA0\x80\"}",
       std::nullopt},
      {"a byte-order mark", "\xEF\xBB\xBF{\"uploadTotal\":1,\"downloadTotal\":2}", std::nullopt},
      {"a zero byte after it", std::string(R"({"uploadTotal":1,"downloadTotal":2})") + '\0',
       std::nullopt},
      {"a comment", R"({"uploadTotal":1,"downloadTotal":2/**/})", std::nullopt},
      {"nested too deep", nested(traffic::TotalsReader::kMaxNesting + 1), std::nullopt},
  };
  return cases;
}

// Each row is held against a written-down result twice, once per decoder, instead of comparing the
// two decoders with each other; a mistake they shared would otherwise pass.
TEST(ConnectionTotalsTest, ReadsTheTwoTopLevelTotalsByTheStrictRules) {
  for (const TotalsCase& row : totalsCases()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(traffic::readConnectionTotals(row.body), row.totals);
    // If this check alone fails, the row states a rule the strict decoder does not follow, and the
    // table is where to look first.
    EXPECT_EQ(decodedWhole(row.body), row.totals) << "the strict decoder disagrees";
  }
}

// A reader fed in pieces has to carry a half-read name, number, escape or character over to the
// next piece. Cutting at every position puts the break inside each of them.
TEST(ConnectionTotalsTest, ReadsAlikeWhereverTheAnswerIsCut) {
  for (const TotalsCase& row : totalsCases()) {
    SCOPED_TRACE(row.name);
    // Runs up to and including the size, so an empty first piece and an empty last piece are
    // covered too.
    for (std::size_t cut = 0; cut <= row.body.size(); ++cut) {
      // A new reader for each cut, since it carries the state of what it was fed before.
      traffic::TotalsReader reader;
      reader.append(std::string_view(row.body).substr(0, cut));
      reader.append(std::string_view(row.body).substr(cut));
      // Asserts instead of expecting, so that a broken row stops at its first bad cut rather than
      // printing a failure for nearly every byte.
      ASSERT_EQ(reader.finish(), row.totals) << "cut at " << cut;
    }
    traffic::TotalsReader byteByByte;
    // The view points at the loop's own copy of the byte, which is gone on the next round. The
    // reader therefore has to keep by value whatever it still needs after append() returns.
    for (const char c : row.body)
      byteByByte.append(std::string_view(&c, 1));
    EXPECT_EQ(byteByByte.finish(), row.totals);
  }
}

TEST(ConnectionTotalsTest, ThousandsOfOpenConnectionsPassAMebibyte) {
  // At about 430 bytes an entry, 2,500 entries make some 1,075,000 bytes, not far above the
  // 1,048,576 of a mebibyte.
  const std::string body = connectionsAnswer(123'456'789'012, 987'654'321'098, 2'500);
  // Guards the point of the test: shortening the text of an entry could bring the body under the
  // mebibyte, and the rest would then pass without proving anything about size.
  ASSERT_GT(body.size(), std::size_t{1} << 20);
  const traffic::Totals expected{123'456'789'012, 987'654'321'098};
  EXPECT_EQ(traffic::readConnectionTotals(body), expected);
  // One byte and seven bytes put the breaks at shifting places inside the entries; 16,384 stands
  // for the larger blocks a socket may deliver.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16'384}}) {
    SCOPED_TRACE(piece);
    traffic::TotalsReader reader;
    // substr() shortens the last piece by itself when the body is no multiple of the piece size.
    for (std::size_t at = 0; at < body.size(); at += piece)
      reader.append(std::string_view(body).substr(at, piece));
    // Asked before finish(), to show that no piece along the way was taken for a fault.
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.finish(), expected);
  }
  // The connections' list left open, noticed only near the end: it still fails.
  std::string broken = body;
  // Takes out the list's closing bracket, which leaves },"memory":25165824}. Inside the still open
  // list "memory" is a valid string element, so the colon after it is the first wrong byte. If the
  // text were not found, erase() would throw rather than leave the body whole.
  broken.erase(broken.rfind(R"(],"memory")"), 1);
  EXPECT_EQ(traffic::readConnectionTotals(broken), std::nullopt);
}

// So that the monitor can stop taking in an answer that can no longer be read.
TEST(ConnectionTotalsTest, KnowsABrokenAnswerAtItsFirstWrongByte) {
  // Separates a start that no further bytes can mend from one that is merely unfinished: {"a":01
  // is lost at the 1, while {"uploadTotal":1 may still get more digits. The half character holds
  // the first two bytes of a three-byte one.
  const struct {
    const char* name;
    std::string start;
    bool failed;
  } cases[] = {
      {"an array", "[", true},
      {"not JSON", "upload=1", true},
      {"a leading zero", R"({"a":01)", true},
      {"a control character", "{\"a\":\"\x01", true},
      {"a closing bracket of the wrong kind", R"({"a":[1})", true},
      {"more after the object", "{} x", true},
      {"good so far", R"({"uploadTotal":1,"a":[[{"b":"}]")", false},
      {"a number that may go on", R"({"uploadTotal":1)", false},
      {"half a character", "{\"a\":\"\xE4\xB8", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    traffic::TotalsReader reader;
    reader.append(row.start);
    // finish() would not do here, as it gives no totals for an unfinished answer as well as for a
    // broken one.
    EXPECT_EQ(reader.failed(), row.failed);
  }
}

TEST(LineSplitterTest, CutsLinesWhereverTheBytesWereSplit) {
  // Exactly the longest line allowed. The line end does not count towards it, so this text with
  // "\n" after it must still pass, and one more byte must not.
  const std::string longest(traffic::kMaxLineBytes, 'a');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    // A fault does not take back the lines cut before it, but nothing comes out after it. It also
    // has to show without a line end, or an endless line could grow without bound.
    bool faulted;
  } cases[] = {
      {"one line", {"a\n"}, {"a"}, false},
      {"several in one piece", {"a\nbb\nccc\n"}, {"a", "bb", "ccc"}, false},
      {"split inside a line", {"ab", "c\nd", "e\n"}, {"abc", "de"}, false},
      {"split at the line end", {"abc", "\n", "de\n"}, {"abc", "de"}, false},
      {"byte by byte", {"a", "b", "\n", "c", "\n"}, {"ab", "c"}, false},
      {"incomplete tail held back", {"a\nbc"}, {"a"}, false},
      {"empty lines kept", {"\n\na\n"}, {"", "", "a"}, false},
      {"carriage return kept", {"a\r\n"}, {"a\r"}, false},
      {"longest line", {longest + "\n"}, {longest}, false},
      {"longest line in pieces",
       {longest.substr(0, 100), longest.substr(100), "\n"},
       {longest},
       false},
      {"one byte too long", {longest + "a\n"}, {}, true},
      {"too long with no end yet", {"ok\n", longest, "a"}, {"ok"}, true},
      {"too long, good lines before it kept", {"a\nb\n" + longest + "aa"}, {"a", "b"}, true},
      {"nothing after a fault", {longest + "a\n", "good\n"}, {}, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The same splitter takes all the pieces of a row, because the unfinished tail it keeps
    // between them is what is being tested.
    traffic::LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& piece : row.pieces) {
      splitter.append(piece);
      // An empty line comes back as a present but empty text, so the loop stops when no complete
      // line is left and not at the first blank one.
      while (const auto line = splitter.next())
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(splitter.faulted(), row.faulted);
  }
}

// ---- the loopback exchange ------------------------------------------------------------------

// Runs the event loop until the condition holds; false when it still does not after `limit`.
bool waitUntil(const std::function<bool()>& condition, milliseconds limit = 10s) {
  // This is a limit in real time, unlike the monitor's delays, because the sockets the tests wait
  // on are real.
  QDeadlineTimer deadline(limit);
  // WaitForMoreEvents sleeps until something happens. The tick makes something happen every 10 ms,
  // so the condition and the deadline are looked at again even when no socket stirs.
  QTimer tick;
  tick.start(10ms);
  // The condition is tried before any event is handled, so one that already holds returns at once
  // and leaves pending events waiting. Tests that need those handled call runPendingEvents() as
  // well.
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Used where a test expects nothing to happen and so has no condition to wait for. Several passes
// are made because handling one event may queue the next; it does not wait for events still to
// come.
void runPendingEvents() {
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents();
}

// Chunked and without a last chunk, so after this head the client has to go on waiting for a body.
const QByteArray kStreamHeadForCancel = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

HttpRequest plainGet(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.plainLoopback = true;
  request.connectTimeout = 2s;
  request.openTimeout = 2s;
  // Bounds the exchange from start to end. The cancel test removes it, so that no time limit of
  // the whole exchange can stand in for the cancel.
  request.exchangeTimeout = 5s;
  return request;
}

// For exchanges whose outcome is the exception they throw, where the head and body do not matter.
HttpReceiver ignoring() {
  return {.head = [](const HttpHead&) {}, .body = [](std::string_view) {}};
}

TEST(LoopbackExchangeTest, PlainHttpGoesTo127001AndNowhereElse) {
  ScriptedServer server(
      [](const Request&, QTcpSocket& socket) {
        socket.write(ScriptedServer::response(200, "{}"));
        // disconnectFromHost() lets buffered bytes go out before it closes, so the answer just
        // written is not lost.
        socket.disconnectFromHost();
      },
      ScriptedServer::Security::plain);
  const std::string port = std::to_string(server.port());
  // These are refused by their form, before anything is sent. In the row with a user part, the
  // text before the @ is user and password, so the real host is the permitted address; it is
  // refused all the same.
  const struct {
    const char* name;
    std::string url;
  } refused[] = {
      {"a host name", "http://localhost:" + port + "/traffic"},
      {"another loopback address", "http://127.0.0.2:" + port + "/traffic"},
      {"a user part", "http://127.0.0.1:" + port + "@127.0.0.1:" + port + "/traffic"},
      {"https", "https://127.0.0.1:" + port + "/traffic"},
      {"another scheme", "ftp://127.0.0.1:" + port + "/traffic"},
      {"no scheme", "127.0.0.1:" + port + "/traffic"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(test::runTask(exchange(plainGet(row.url), ignoring())), std::invalid_argument);
  }
  // Gives a connection begun by mistake the time to reach the server. Without this a count of zero
  // could just mean that it had not been accepted yet.
  runPendingEvents();
  EXPECT_EQ(server.connections(), 0);

  // Without the loopback allowance the same address stays https only.
  HttpRequest ordinary = plainGet("http://127.0.0.1:" + port + "/traffic");
  ordinary.plainLoopback = false;
  // A different exception from the rows above: with the allowance a wrong address is an invalid
  // argument, without it the plain address fails as a transport error.
  EXPECT_THROW(test::runTask(exchange(ordinary, ignoring())), HttpTransportError);
  runPendingEvents();
  EXPECT_EQ(server.connections(), 0);

  // The counterpart to the refusals: the same server does answer the permitted address, so the
  // zero counts above were not due to a server that could not be reached.
  int status = 0;
  std::string body;
  test::runTask(exchange(plainGet("http://127.0.0.1:" + port + "/traffic"),
                         {.head = [&](const HttpHead& head) { status = head.status; },
                          .body = [&](std::string_view bytes) { body.append(bytes); }}));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{}");
  // One request in all, which also rules out a late one from the refused attempts.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].target, "/traffic");
}

TEST(LoopbackExchangeTest, CancelEndsAnExchangeThatHasNoLimit) {
  // Shared between the server's handler, which cancels, and the second request, which is to be
  // ended by it.
  const auto cancel = std::make_shared<HttpCancel>();
  // Becomes null by itself once the server's socket object is destroyed, which is how the test
  // sees that the connection has really gone.
  QPointer<QTcpSocket> held;
  // Holds its answer back and cancels the exchange once the request is in.
  ScriptedServer server(
      [&](const Request&, QTcpSocket& socket) {
        held = &socket;
        socket.write(kStreamHeadForCancel);
        cancel->cancel();
      },
      ScriptedServer::Security::plain);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/traffic";

  // Cancelled before it began: no connection at all.
  HttpRequest early = plainGet(url);
  // Has a token of its own: cancelling the shared one here would leave the second half with an
  // exchange cancelled before it began.
  early.cancel = std::make_shared<HttpCancel>();
  early.cancel->cancel();
  EXPECT_THROW(test::runTask(exchange(early, ignoring())), HttpCancelled);
  runPendingEvents();
  EXPECT_EQ(server.connections(), 0);

  // Cancelled while the server holds the rest of its answer back.
  HttpRequest request = plainGet(url);
  // With no overall limit and a body that never ends, the cancel from the server's handler is what
  // has to end this exchange.
  request.exchangeTimeout.reset();
  request.cancel = cancel;
  EXPECT_THROW(test::runTask(exchange(request, ignoring())), HttpCancelled);
  EXPECT_TRUE(waitUntil([&] { return held.isNull(); })) << "the server still holds the connection";
}

// ---- the monitor ----------------------------------------------------------------------------

constexpr char kSecret[] = "monitor-secret-under-test";
// Taken from the monitor's own defaults, so the tests follow when the limit is changed there.
constexpr milliseconds kSilence = TrafficMonitor::Limits{}.silence;

const QByteArray kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Writes the size in hexadecimal, as chunked encoding wants it: line(1, 2) has 18 bytes and goes
// out under "12". Do not pass empty data unless the stream is to end, as a chunk of size 0 is the
// closing one.
QByteArray chunk(const QByteArray& data) {
  return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// The numbers are signed so that a test can also write a rate the monitor must refuse. The line
// end belongs to the line: without it the monitor holds the text back.
QByteArray line(std::int64_t up, std::int64_t down) {
  return R"({"up":)" + QByteArray::number(up) + R"(,"down":)" + QByteArray::number(down) + "}\n";
}

// The entry in the list has an "upload" of its own, so a reader that took members at any depth
// would be caught out.
QByteArray totals(std::int64_t upload, std::int64_t download) {
  return R"({"downloadTotal":)" + QByteArray::number(download) + R"(,"uploadTotal":)" +
         QByteArray::number(upload) + R"(,"connections":[{"id":"a","upload":1}],"memory":9})" +
         "\n";
}

QByteArray totalsReply(std::int64_t upload, std::int64_t download) {
  return ScriptedServer::response(200, totals(upload, download),
                                  {"Content-Type: application/json"});
}

// The core's controller as the test scripts it: /connections answers from a list in turn,
// /traffic opens a chunked stream the test writes to.
class ScriptedCore {
 public:
  // The handler keeps a pointer to this object, so a ScriptedCore must stay where it was built.
  // Replies and flags are read when a request comes in, so a test may set them after construction
  // but before the event loop runs.
  ScriptedCore()
      : server_([this](const Request& request, QTcpSocket& socket) { answer(request, socket); },
                ScriptedServer::Security::plain) {}

  // What /connections gets, in turn; the last answers every later request too.
  std::vector<QByteArray> connectionsReplies{totalsReply(0, 0)};
  // Leaves /connections without an answer and makes its socket the one stream() returns, to catch
  // the monitor while it is still reading totals.
  bool holdConnections = false;
  // What /traffic gets at once; a chunked 200 head keeps the stream open for push().
  QByteArray trafficReply = kStreamHead;
  // Closes right after trafficReply. With the default head the stream thus drops before it has
  // carried a line.
  bool closeStreamAtOnce = false;

  [[nodiscard]] int port() const { return server_.port(); }
  [[nodiscard]] const std::vector<Request>& requests() const { return server_.requests(); }
  // Includes the request being answered at the moment, which answer() relies on to find its turn.
  [[nodiscard]] int count(const QByteArray& target) const {
    int found = 0;
    for (const Request& request : server_.requests())
      found += request.target == target ? 1 : 0;
    return found;
  }

  // The latest connection that asked for /traffic or, when held, /connections.
  [[nodiscard]] QTcpSocket* stream() const { return stream_; }
  // That connection has ended (the server here never ends it unasked, except where told).
  [[nodiscard]] bool streamClosed() const { return closed_ && *closed_; }

  void push(const QByteArray& bytes) {
    // A failed assertion leaves this method and not the test, which then goes on to fail at its
    // next wait.
    ASSERT_TRUE(stream_) << "no open stream";
    stream_->write(bytes);
    // Hands the bytes to the system now instead of at the next turn of the event loop.
    stream_->flush();
  }
  // Writes the bytes in pieces of `size`, letting the event loop run between them.
  void pushInPieces(const QByteArray& bytes, qsizetype size) {
    for (qsizetype at = 0; at < bytes.size(); at += size) {
      push(bytes.mid(at, size));
      // Without this the pieces could pile up and reach the monitor joined in a single read, which
      // would test nothing about splitting.
      QCoreApplication::processEvents();
    }
  }

 private:
  void keep(QTcpSocket& socket) {
    stream_ = &socket;
    // A new flag for each kept socket: the late close of an earlier connection must not mark the
    // present one as closed.
    closed_ = std::make_shared<bool>(false);
    // The slot holds a share of the flag rather than this object. The socket may disconnect after
    // a later one has taken its place, or while server_ is torn down, when closed_ is already
    // gone.
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket,
                     [closed = closed_] { *closed = true; });
  }

  void answer(const Request& request, QTcpSocket& socket) {
    if (request.target == "/connections") {
      if (holdConnections) {
        keep(socket);
        return;
      }
      // The request is listed before its handler runs, so the first one gives turn 0. With two
      // replies a third request has turn 2, which min() brings back to 1, the last reply. The list
      // must not be empty, since size() - 1 would then wrap.
      const std::size_t turn = static_cast<std::size_t>(count("/connections")) - 1;
      socket.write(connectionsReplies[std::min(turn, connectionsReplies.size() - 1)]);
      socket.disconnectFromHost();
      return;
    }
    if (request.target == "/traffic") {
      // Kept before anything is written, so that the slot for the disconnect is in place when the
      // socket is closed two lines on.
      keep(socket);
      socket.write(trafficReply);
      if (closeStreamAtOnce) socket.disconnectFromHost();
      return;
    }
    // A path the monitor is not expected to ask for gets a plain 404; the tests notice such a
    // request by the total count.
    socket.write(ScriptedServer::response(404, "404 page not found"));
    socket.disconnectFromHost();
  }

  ScriptedServer server_;
  // The socket is not owned here; the pointer turns null when it is destroyed, so a null stream()
  // can also mean that the connection has come and gone.
  QPointer<QTcpSocket> stream_;
  std::shared_ptr<bool> closed_;
};

// Gives each test its own server, timers and monitor. The table-driven tests build these anew for
// every row instead and leave the fixture's monitor unstarted, so that nothing carries over
// between rows.
class TrafficMonitorTest : public testing::Test {
 protected:
  // The one live one-shot timer (the silence limit or a back-off), or none.
  std::shared_ptr<FakeTimers::Entry> pendingTimer() const {
    const auto live = timers.live(false);
    // A healthy monitor waits for one thing at a time here: silence on an open stream, or the end
    // of a back-off. Where totals are asked for again beside an open stream, two timers are right,
    // and those tests use liveTimer() instead.
    EXPECT_LE(live.size(), 1U) << "more than one timer at once";
    return live.empty() ? nullptr : live.back();
  }
  [[nodiscard]] std::optional<milliseconds> pendingDelay() const {
    const auto entry = pendingTimer();
    if (!entry) return std::nullopt;
    return entry->interval;
  }
  // Fires the pending timer, as its time having come.
  void fire() {
    const auto entry = pendingTimer();
    ASSERT_TRUE(entry) << "no timer pending";
    // Marked as gone off before the callback runs. The callback usually sets the next timer, and
    // with the old one still alive pendingTimer() would find two.
    entry->alive = false;
    entry->fire();
  }

  bool waitForReports(std::size_t count) {
    // At least, not exactly: one turn of the event loop may deliver several lines.
    return waitUntil([&] { return reports.size() >= count; });
  }
  bool waitForStream(int opened) {
    // The count tells a reopened stream from the earlier one, whose socket may still exist when
    // this is asked.
    return waitUntil([&] { return core.count("/traffic") >= opened && core.stream() != nullptr; });
  }

  void start() { monitor->start(core.port(), kSecret); }

  ScriptedCore core;
  FakeTimers timers;
  std::vector<Figures> reports;
  // Runs after the report has been stored, so a test that stops the monitor from here still finds
  // that report in the list.
  std::function<void(const Figures&)> onReport;
  // Has to stay the last member: its callback uses reports and onReport and it holds on to timers,
  // so it must be built after them and destroyed before them.
  std::unique_ptr<TrafficMonitor> monitor =
      std::make_unique<TrafficMonitor>(timers, [this](const Figures& figures) {
        reports.push_back(figures);
        if (onReport) onReport(figures);
      });
};

TEST_F(TrafficMonitorTest, ReportsEachLineOnTopOfTheTotals) {
  core.connectionsReplies = {totalsReply(1'000, 5'000)};
  start();
  // Running from the call of start() on, before the controller has answered anything.
  EXPECT_EQ(monitor->state(), TrafficMonitor::State::running);
  ASSERT_TRUE(waitForStream(1));

  // The totals are read first and the stream opened second, so that the lines have something to be
  // added to.
  ASSERT_EQ(core.requests().size(), 2U);
  const char* const order[] = {"/connections", "/traffic"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(order[i]);
    const Request& request = core.requests()[i];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, order[i]);
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + QByteArray::number(core.port()));
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print the secret into the test log
    // on a failure.
    EXPECT_TRUE(request.header("authorization") == QByteArray("Bearer ") + kSecret)
        << "the bearer secret was not sent as given";
    EXPECT_EQ(request.header("proxy-authorization"), "");
  }
  // The silence limit already runs although no line has come, so a stream that never sends one is
  // dropped too.
  EXPECT_EQ(pendingDelay(), kSilence);

  core.push(chunk(line(10, 20)));
  ASSERT_TRUE(waitForReports(1));
  // The rates pass through as sent and are added to the totals: 1,000 + 10 and 5,000 + 20.
  EXPECT_EQ(reports[0], (TrafficFigures{10, 20, 1'010, 5'020}));

  // Two lines in one chunk make two reports, each on top of the one before: 1,010 + 5 = 1,015 up,
  // then 5,020 + 7 = 5,027 down.
  core.push(chunk(line(5, 0) + line(0, 7)));
  ASSERT_TRUE(waitForReports(3));
  EXPECT_EQ(reports[1], (TrafficFigures{5, 0, 1'015, 5'020}));
  EXPECT_EQ(reports[2], (TrafficFigures{0, 7, 1'015, 5'027}));

  // One line over two chunks, with a member the monitor does not know.
  core.push(chunk(R"({"up":1,)"));
  // The line counts once its line end arrives, and not at the end of the first chunk, where it is
  // half an object.
  core.push(chunk(R"("down":2,"extra":[1]})"
                  "\n"));
  ASSERT_TRUE(waitForReports(4));
  EXPECT_EQ(reports[3], (TrafficFigures{1, 2, 1'016, 5'029}));

  EXPECT_EQ(monitor->state(), TrafficMonitor::State::running);
  EXPECT_EQ(pendingDelay(), kSilence);
  // Still the two requests from the start: the monitor adds the totals up itself and does not ask
  // for them with every line.
  EXPECT_EQ(core.requests().size(), 2U);
}

TEST_F(TrafficMonitorTest, ChunkedFramingMaySplitAnywhere) {
  const QByteArray lines = line(1, 2) + line(3, 4);
  // Wraps every byte in a chunk of its own, so no chunk holds a whole line or even a whole name.
  QByteArray perByte;
  for (const char c : lines)
    perByte += chunk(QByteArray(1, c));
  // Each row must give the same two reports; stream is what goes over the wire and piece how much
  // of it is written at a time. The first row's extra 16 bytes exceed the framing of one chunk, so
  // it goes out in a single write.
  const struct {
    const char* name;
    QByteArray stream;
    qsizetype piece;
  } cases[] = {
      {"one chunk at once", chunk(lines), lines.size() + 16},
      {"one chunk byte by byte", chunk(lines), 1},
      {"one chunk in threes", chunk(lines), 3},
      {"a chunk per byte", perByte, 7},
      {"a chunk per byte, byte by byte", perByte, 1},
      {"chunk extensions and upper-case sizes",
       QByteArray::number(lines.size(), 16).toUpper() + ";name=value\r\n" + lines + "\r\n", 5},
      {"a line per chunk split inside CR LF", chunk(line(1, 2)) + chunk(line(3, 4)), 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    scripted.connectionsReplies = {totalsReply(100, 200)};
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.pushInPieces(row.stream, row.piece);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    // The second report builds on the first: 100 + 1 + 3 = 104 up and 200 + 2 + 4 = 206 down. A
    // line lost or read twice at a chunk border would show in these sums.
    const std::vector<Figures> expected = {TrafficFigures{1, 2, 101, 202},
                                           TrafficFigures{3, 4, 104, 206}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(watching.state(), TrafficMonitor::State::running);
  }
}

TEST_F(TrafficMonitorTest, TotalsAreReadWhateverTheirFraming) {
  QByteArray many = R"({"downloadTotal":2,"uploadTotal":1,"connections":[)";
  for (int i = 0; i < 3'000; ++i)
    many += QByteArray(i == 0 ? "" : ",") + R"({"id":"c)" + QByteArray::number(i) +
            R"(","metadata":{"host":"example.org"},"chains":["proxy"]})";
  many += R"(],"memory":1})";
  const QByteArray body = totals(7, 9);
  // A busy machine's answer: past a mebibyte.
  const QByteArray busy = QByteArray::fromStdString(connectionsAnswer(40, 50, 2'500));
  ASSERT_GT(busy.size(), qsizetype{1} << 20);
  // The expected figures are the reply's totals with one line of 1 up and 1 down added, so 7 and 9
  // become 8 and 10. The small chunked reply is cut after ten bytes, inside the name
  // downloadTotal. The reply without a length ends when the server closes.
  const struct {
    const char* name;
    QByteArray reply;
    TrafficFigures first;
  } cases[] = {
      {"declared length", totalsReply(7, 9), {1, 1, 8, 10}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(body.left(10)) +
           chunk(body.mid(10)) + "0\r\n\r\n",
       {1, 1, 8, 10}},
      {"ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, {1, 1, 8, 10}},
      {"many connections", ScriptedServer::response(200, many), {1, 1, 2, 3}},
      {"2,500 connections, declared length", ScriptedServer::response(200, busy), {1, 1, 41, 51}},
      {"2,500 connections, chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(busy.left(700'000)) +
           chunk(busy.mid(700'000)) + "0\r\n\r\n",
       {1, 1, 41, 51}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    scripted.connectionsReplies = {row.reply};
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.push(chunk(line(1, 1)));
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), row.first);
  }
}

// The one live one-shot timer of that delay; null when there is none.
std::shared_ptr<FakeTimers::Entry> liveTimer(const FakeTimers& timers, milliseconds delay) {
  // Unlike pendingTimer(), this allows other timers beside the wanted one, because the silence
  // limit runs on while the totals wait to be asked for again. Two of the same delay would leave
  // it open which is meant, so that fails the test.
  std::shared_ptr<FakeTimers::Entry> found;
  for (const auto& entry : timers.live(false)) {
    if (entry->interval != delay) continue;
    EXPECT_EQ(found, nullptr) << "two live timers of " << delay.count() << " ms";
    found = entry;
  }
  return found;
}

// Fires the timer, as its time having come.
void fireTimer(const std::shared_ptr<FakeTimers::Entry>& entry) {
  entry->alive = false;
  entry->fire();
}

// Totals that cannot be read hold nothing up: the rates show without them, and the totals are
// asked for again after each back-off until they come.
TEST_F(TrafficMonitorTest, UnreadableTotalsKeepTheRatesAndAreAskedForAgain) {
  // Four ways for a reply to yield no totals without being a refusal. The last declares 100 bytes,
  // sends 20 and closes, so it fails in the transfer and not in its contents.
  const struct {
    const char* name;
    QByteArray reply;
  } cases[] = {
      {"another status", ScriptedServer::response(500, "{}")},
      {"no totals in it", ScriptedServer::response(200, R"({"memory":1})")},
      {"not JSON", ScriptedServer::response(200, "upload=1 download=2")},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + totals(1, 1).left(20)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    // The bad reply comes twice so that the second wait can be seen to double before the good one
    // ends the asking.
    scripted.connectionsReplies = {row.reply, row.reply, totalsReply(1'000, 2'000)};
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.push(chunk(line(1, 1)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    // The totals stay absent instead of counting up from 0, which would pass off the traffic since
    // the start as the whole.
    EXPECT_EQ(seen[0], (TrafficFigures{.upRate = 1, .downRate = 1}));

    // Asked again after 1 s, and after 2 s more; the stream stays open all along.
    for (const milliseconds delay : {milliseconds(1s), milliseconds(2s)}) {
      SCOPED_TRACE(delay.count());
      std::shared_ptr<FakeTimers::Entry> retry;
      // The timer is set once the failed reply has been dealt with, which may be after the first
      // report, so the search is repeated until it turns up.
      ASSERT_TRUE(waitUntil([&] { return (retry = liveTimer(fakeTimers, delay)) != nullptr; }));
      const int asked = scripted.count("/connections");
      fireTimer(retry);
      ASSERT_TRUE(waitUntil([&] { return scripted.count("/connections") == asked + 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // This report comes without a new line: the arrival of the totals repeats the last rates with
    // them. The earlier line is not added on top, so it is 1,000 and not 1,001.
    EXPECT_EQ(seen[1], (TrafficFigures{1, 1, 1'000, 2'000}));
    scripted.push(chunk(line(2, 3)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], (TrafficFigures{2, 3, 1'002, 2'003}));

    EXPECT_EQ(scripted.count("/connections"), 3);
    EXPECT_EQ(scripted.count("/traffic"), 1);
    EXPECT_FALSE(scripted.streamClosed());
    EXPECT_EQ(watching.state(), TrafficMonitor::State::running);
    // The silence limit alone is left, so the asking has ended with the first totals that could be
    // read.
    const auto live = fakeTimers.live(false);
    ASSERT_EQ(live.size(), 1U) << "still asking for the totals";
    EXPECT_EQ(live[0]->interval, kSilence);
  }
}

TEST_F(TrafficMonitorTest, AskingAgainForTheTotalsEndsWithItsPass) {
  using State = TrafficMonitor::State;
  // The first reply, a 500, sets off the asking again in each row; act then ends the pass in its
  // own way. withdrawn says whether an empty report must follow the figures.
  const struct {
    const char* name;
    std::function<void(ScriptedCore&, FakeTimers&, TrafficMonitor&)> act;
    State state;
    bool withdrawn;
    std::vector<milliseconds> timersLeft;  // live one-shots afterwards
    int asked;                             // /connections requests in all
  } cases[] = {
      // As a refusal before the stream opened would.
      {"the totals refused",
       [](ScriptedCore&, FakeTimers& timerSource, TrafficMonitor&) {
         const auto retry = liveTimer(timerSource, 1s);
         ASSERT_TRUE(retry);
         fireTimer(retry);
       },
       State::ended,
       true,
       {},
       2},
      // The next pass reads them afresh after the stream's own back-off.
      {"the stream dropped",
       [](ScriptedCore& controller, FakeTimers&, TrafficMonitor&) {
         // The stream's loss also drops the pending question for totals. What is left is one
         // back-off, not one for each.
         controller.stream()->disconnectFromHost();
       },
       State::running,
       true,
       {1s},
       1},
      {"stopped",
       [](ScriptedCore&, FakeTimers&, TrafficMonitor& watcher) { watcher.stop(); },
       State::idle,
       false,
       {},
       1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    // The 401 is reached in the first row alone, where the retry is fired; the other rows end
    // before a second request is made.
    scripted.connectionsReplies = {ScriptedServer::response(500, "{}"),
                                   ScriptedServer::response(401, R"({"message":"Unauthorized"})",
                                                            {"Content-Type: application/json"})};
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.push(chunk(line(1, 1)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    row.act(scripted, fakeTimers, watching);
    EXPECT_TRUE(waitUntil([&] { return scripted.streamClosed(); }));
    EXPECT_TRUE(waitUntil([&] { return watching.state() == row.state; }));
    runPendingEvents();
    // An empty report takes the figures down when the monitor itself loses the stream or gives up.
    // A stop asked for by the caller adds no report.
    const std::vector<Figures> expected =
        row.withdrawn
            ? std::vector<Figures>{TrafficFigures{.upRate = 1, .downRate = 1}, std::nullopt}
            : std::vector<Figures>{TrafficFigures{.upRate = 1, .downRate = 1}};
    EXPECT_EQ(seen, expected);
    std::vector<milliseconds> left;
    for (const auto& entry : fakeTimers.live(false))
      left.push_back(entry->interval);
    EXPECT_EQ(left, row.timersLeft);
    EXPECT_EQ(scripted.count("/connections"), row.asked);
    EXPECT_EQ(scripted.count("/traffic"), 1);
  }
}

TEST_F(TrafficMonitorTest, ADroppedStreamIsWithdrawnThenOpenedAgainWithFreshTotals) {
  // The last row sends the closing chunk, so the answer is complete by HTTP's rules. It still
  // counts as a drop, because this stream is not meant to end.
  const struct {
    const char* name;
    std::function<void(QTcpSocket&)> drop;
  } cases[] = {
      {"closed mid-stream", [](QTcpSocket& socket) { socket.disconnectFromHost(); }},
      {"reset", [](QTcpSocket& socket) { ScriptedServer::reset(socket); }},
      {"ended cleanly",
       [](QTcpSocket& socket) {
         socket.write("0\r\n\r\n");
         socket.disconnectFromHost();
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    // The second totals lie far from the first, so carrying on from the old sums would give 103 up
    // instead of 1,002.
    scripted.connectionsReplies = {totalsReply(100, 200), totalsReply(1'000, 2'000)};
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.push(chunk(line(1, 1)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    row.drop(*scripted.stream());
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], std::nullopt);
    EXPECT_EQ(watching.state(), TrafficMonitor::State::running);
    const auto backoff = fakeTimers.live(false);
    ASSERT_EQ(backoff.size(), 1U);
    EXPECT_EQ(backoff[0]->interval, 1s);
    // The drop alone must not cause a request; the reconnect waits for the timer to be fired
    // below.
    EXPECT_EQ(scripted.requests().size(), 2U) << "opened again before the back-off";

    backoff[0]->alive = false;
    backoff[0]->fire();
    ASSERT_TRUE(waitUntil([&] { return scripted.count("/traffic") == 2; }));
    ASSERT_EQ(scripted.requests().size(), 4U);
    // A reopened stream begins with the totals again, since traffic during the gap was in none of
    // the lines.
    EXPECT_EQ(scripted.requests()[2].target, "/connections");
    EXPECT_EQ(scripted.requests()[3].target, "/traffic");
    scripted.push(chunk(line(2, 3)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], (TrafficFigures{2, 3, 1'002, 2'003}));
  }
}

TEST_F(TrafficMonitorTest, BackOffDoublesToItsCapAndStartsOverAfterAGoodLine) {
  core.closeStreamAtOnce = true;
  start();
  // Doubles from 1 s up to 16 s; the next step would be 32 s and is held at 30 s, where it stays.
  const milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    // While a stream is open the pending timer is the silence limit, so that one is passed over
    // until the close has been noticed and a back-off set.
    ASSERT_TRUE(waitUntil([&] { return pendingDelay() && pendingDelay() != kSilence; }));
    EXPECT_EQ(pendingDelay(), expected[i]);
    EXPECT_EQ(core.count("/traffic"), static_cast<int>(i) + 1);
    EXPECT_EQ(core.count("/connections"), static_cast<int>(i) + 1);
    // Changed before the last timer is fired, so that the eighth attempt is the first to stay
    // open.
    if (i + 1 == std::size(expected)) core.closeStreamAtOnce = false;
    fire();
  }
  // Nothing was ever shown, so nothing was withdrawn.
  EXPECT_TRUE(reports.empty());

  ASSERT_TRUE(waitForStream(static_cast<int>(std::size(expected)) + 1));
  core.push(chunk(line(1, 1)));
  ASSERT_TRUE(waitForReports(1));
  core.stream()->disconnectFromHost();
  ASSERT_TRUE(waitForReports(2));
  // The wait before this stream was 30 s. One good line has put it back to 1 s.
  EXPECT_EQ(pendingDelay(), 1s);
}

TEST_F(TrafficMonitorTest, ARefusalOrGarbageEndsItQuietlyForThisStart) {
  const QByteArray refusal = ScriptedServer::response(401, R"({"message":"Unauthorized"})",
                                                      {"Content-Type: application/json"});
  // Filled to the limit with spaces, so a single further byte makes it too long, with or without a
  // line end.
  const QByteArray longest(static_cast<qsizetype>(traffic::kMaxLineBytes), ' ');
  // A 401 for the totals ends the monitor, while the 500 in other tests merely delays them. On the
  // stream any answer but the 200 ends it, a redirect included. requests is 1 where the totals are
  // refused, as the stream is then not asked for.
  const struct {
    const char* name;
    QByteArray connections;
    QByteArray traffic;
    QByteArray afterAGoodLine;  // written to the stream after one good line, when not empty
    int requests;
  } cases[] = {
      {"totals refused", refusal, kStreamHead, {}, 1},
      {"stream refused", totalsReply(1, 1), refusal, {}, 2},
      {"stream redirected",
       totalsReply(1, 1),
       "HTTP/1.1 302 Found\r\nLocation: /traffic\r\nContent-Length: 0\r\n\r\n",
       {},
       2},
      {"stream with another status", totalsReply(1, 1), ScriptedServer::response(503, ""), {}, 2},
      {"a malformed line", totalsReply(1, 1), kStreamHead,
       chunk(R"({"up":1})"
             "\n"),
       2},
      {"a negative rate", totalsReply(1, 1), kStreamHead, chunk(line(-1, 1)), 2},
      {"not JSON", totalsReply(1, 1), kStreamHead, chunk("up=1 down=2\n"), 2},
      {"an empty line", totalsReply(1, 1), kStreamHead, chunk("\n"), 2},
      {"a line too long, ended", totalsReply(1, 1), kStreamHead, chunk(longest + " \n"), 2},
      {"a line too long, unended", totalsReply(1, 1), kStreamHead, chunk(longest + " "), 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    scripted.connectionsReplies = {row.connections};
    scripted.trafficReply = row.traffic;
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    TrafficMonitor watching(fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching.start(scripted.port(), kSecret);
    // Rows with bad stream data first show one good line, so that there are figures to take down;
    // the others end before anything was shown.
    if (!row.afterAGoodLine.isEmpty()) {
      ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
      scripted.push(chunk(line(1, 1)));
      ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
      scripted.push(row.afterAGoodLine);
    }
    ASSERT_TRUE(waitUntil([&] { return watching.state() == TrafficMonitor::State::ended; }));
    if (!row.afterAGoodLine.isEmpty()) {
      ASSERT_EQ(seen.size(), 2U);
      EXPECT_EQ(seen[1], std::nullopt) << "the figures stayed up";
      EXPECT_TRUE(waitUntil([&] { return scripted.streamClosed(); }));
    } else {
      // Nothing was shown, so there is nothing to withdraw and no empty report is due.
      EXPECT_TRUE(seen.empty());
    }
    // Unlike a dropped stream, this leaves no back-off behind: it takes another start() to try
    // again.
    EXPECT_TRUE(fakeTimers.live(false).empty()) << "a reconnect is pending";
    EXPECT_EQ(scripted.requests().size(), static_cast<std::size_t>(row.requests));
  }
}

TEST_F(TrafficMonitorTest, AStreamThatFallsSilentIsDroppedAndOpenedAgain) {
  start();
  ASSERT_TRUE(waitForStream(1));
  core.push(chunk(line(1, 1)));
  ASSERT_TRUE(waitForReports(1));
  ASSERT_EQ(pendingDelay(), kSilence);
  // Stands for the whole silence limit passing without a line, so the test need not wait for it.
  fire();
  ASSERT_TRUE(waitForReports(2));
  EXPECT_EQ(reports[1], std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return core.streamClosed(); })) << "the silent stream stayed open";
  // After the silence the usual back-off applies, at its first step because the stream had carried
  // a good line.
  EXPECT_EQ(pendingDelay(), 1s);
  fire();
  EXPECT_TRUE(waitUntil([&] { return core.count("/traffic") == 2; }));
}

TEST_F(TrafficMonitorTest, AfterStopNothingIsReportedAndTheConnectionCloses) {
  const struct {
    const char* name;
    // Takes the owning pointer by reference, so that one row can call stop() and the other destroy
    // the monitor.
    std::function<void(std::unique_ptr<TrafficMonitor>&)> stop;
  } cases[] = {
      {"stopped", [](std::unique_ptr<TrafficMonitor>& watching) { watching->stop(); }},
      {"destroyed", [](std::unique_ptr<TrafficMonitor>& watching) { watching.reset(); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ScriptedCore scripted;
    FakeTimers fakeTimers;
    std::vector<Figures> seen;
    auto watching = std::make_unique<TrafficMonitor>(
        fakeTimers, [&](const Figures& figures) { seen.push_back(figures); });
    watching->start(scripted.port(), kSecret);
    ASSERT_TRUE(waitUntil([&] { return scripted.stream() != nullptr; }));
    scripted.push(chunk(line(1, 1)));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    row.stop(watching);
    if (watching) {
      EXPECT_EQ(watching->state(), TrafficMonitor::State::idle);
    }
    EXPECT_TRUE(waitUntil([&] { return scripted.streamClosed(); }))
        << "the server still holds the stream";
    // Neither way of ending adds an empty report; the caller knows that it has stopped.
    EXPECT_EQ(seen.size(), 1U);
    // Goes through all the timers ever made and not just the live one-shots, so a repeating one
    // left running would be found too.
    for (const auto& entry : fakeTimers.all())
      EXPECT_FALSE(entry->alive) << "a timer outlived the stop";
    EXPECT_EQ(scripted.count("/traffic"), 1);
  }
}

TEST_F(TrafficMonitorTest, ARestartFollowsTheNewControllerOnly) {
  core.connectionsReplies = {totalsReply(10, 10)};
  start();
  ASSERT_TRUE(waitForStream(1));
  core.push(chunk(line(1, 1)));
  ASSERT_TRUE(waitForReports(1));

  ScriptedCore next;
  next.connectionsReplies = {totalsReply(500, 500)};
  // Started again without a stop in between, to show that start() itself gives up the old stream.
  monitor->start(next.port(), "another-secret");
  EXPECT_TRUE(waitUntil([&] { return core.streamClosed(); })) << "the old stream stayed open";
  ASSERT_TRUE(waitUntil([&] { return next.stream() != nullptr; }));
  next.push(chunk(line(2, 2)));
  ASSERT_TRUE(waitForReports(2));
  // 500 + 2 on both sides, with nothing carried over from the first controller, and no empty
  // report between the two figures.
  EXPECT_EQ(reports[1], (TrafficFigures{2, 2, 502, 502}));
  EXPECT_EQ(core.count("/traffic"), 1);
  EXPECT_EQ(monitor->state(), TrafficMonitor::State::running);
}

TEST_F(TrafficMonitorTest, StopFromInsideTheReportEndsItBeforeTheNextLine) {
  // Calls back into the monitor while it is still delivering a report, so it has to look at its
  // own state again before it goes on to the next line.
  onReport = [this](const Figures&) { monitor->stop(); };
  start();
  ASSERT_TRUE(waitForStream(1));
  // All three lines come in one chunk, so two of them have most likely been received already when
  // the stop comes.
  core.push(chunk(line(1, 1) + line(2, 2) + line(3, 3)));
  EXPECT_TRUE(waitUntil([&] { return core.streamClosed(); }));
  EXPECT_EQ(reports.size(), 1U);
  EXPECT_EQ(monitor->state(), TrafficMonitor::State::idle);
}

TEST_F(TrafficMonitorTest, StopWhileReadingTotalsOrBackingOff) {
  // Reading the totals: the held request is given up, long before its own limit.
  TrafficMonitor::Limits patient;
  // With an hour for reading the totals, the connection closing within the ten seconds of
  // waitUntil() has to come from the stop.
  patient.totals = std::chrono::hours(1);
  monitor = std::make_unique<TrafficMonitor>(
      timers, [this](const Figures& figures) { reports.push_back(figures); }, patient);
  core.holdConnections = true;
  start();
  ASSERT_TRUE(waitUntil([&] { return core.stream() != nullptr; }));
  monitor->stop();
  EXPECT_TRUE(waitUntil([&] { return core.streamClosed(); }));
  EXPECT_EQ(core.count("/traffic"), 0);
  EXPECT_TRUE(reports.empty());

  // Backing off: the pending reconnect is dropped.
  core.holdConnections = false;
  start();
  ASSERT_TRUE(waitUntil([&] { return core.count("/traffic") == 1 && core.stream() != nullptr; }));
  core.push(chunk(line(1, 1)));
  ASSERT_TRUE(waitForReports(1));
  core.stream()->disconnectFromHost();
  ASSERT_TRUE(waitForReports(2));
  ASSERT_EQ(pendingDelay(), 1s);
  // Fetched before the stop, because pendingTimer() looks among the live timers and could not
  // return it afterwards.
  const auto backoff = pendingTimer();
  monitor->stop();
  EXPECT_FALSE(backoff->alive);
  EXPECT_EQ(monitor->state(), TrafficMonitor::State::idle);
  runPendingEvents();
  EXPECT_EQ(reports.size(), 2U);
  // One request was held and given up, one was answered. A third would mean that the dropped
  // reconnect had gone ahead.
  EXPECT_EQ(core.count("/connections"), 2);
}

}  // namespace
}  // namespace kuvo
