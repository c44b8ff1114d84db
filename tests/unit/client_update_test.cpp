/*
 * Tests the update check from the bottom up: strict parsing of versions and manifests, decoding of
 * a body that arrives in pieces under a size limit, and then the whole controller against a
 * scripted server. Controller tests usually choose the server's behaviour through answer() or
 * handler, build a controller from config(), call start() with the client's version and wait for
 * checkForUpdates(). The outcome is read from the controller's state and from the requests the
 * server recorded. Time comes from the fixture's clock, while the timers and limits are real.
 */
#include "data/client_update.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTime>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <zlib.h>

#include "data/json.h"
#include "data/utc_time.h"
#include "kuvo/settings.h"
#include "support/scripted_server.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;

// The failure texts separate the causes: kUnavailable is for a reply that arrived but breaks a
// rule, such as its status, size or fields, kTimedOut is for the overall fetch limit, and
// kCannotCheck is for a failed connection or content that cannot be decoded or parsed.
constexpr const char* kNoOwnVersion = "无法读取客户端完整版本，暂时无法检查更新。";
constexpr const char* kNoRelease = "暂无发布版本。";
constexpr const char* kUpToDate = "已是最新版本。";
constexpr const char* kUnavailable = "更新信息暂时不可用，请稍后重试。";
constexpr const char* kTimedOut = "检查更新超时，请稍后重试。";
constexpr const char* kCannotCheck = "暂时无法检查更新，请稍后重试。";

constexpr const char* kWebsite = "https://kuvo.test";
constexpr const char* kClientVersion = "1.2.3+4";
// Differs from the client's version only in the last part, 10 against 4. Compared as text, "10"
// would sort before "4" and the release would look older.
constexpr const char* kNewer = "1.2.3+10";
constexpr const char* kSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t kLimit = ClientUpdateController::kMaxManifestBytes;

// Written out rather than built from the settings, so that a wrong pattern shows.
std::string downloadUrl(const std::string& version, const std::string& sha256 = kSha256) {
  // The path carries only the first 12 characters of the digest, so a manifest's sha256 and
  // downloadUrl have to agree.
  const std::string digest = sha256.substr(0, 12);
  if (settings::kUpdateOs == "windows") {
    return std::string(kWebsite) + "/downloads/windows/zeph/" + version + "/" + digest + "/kuvo-" +
           version + "-windows-x64-setup.exe";
  }
  return std::string(kWebsite) + "/downloads/linux/zeph/" + version + "/" + digest + "/kuvo-" +
         version + "-linux-x64.tar.gz";
}

std::string platform() {
  return settings::kUpdateOs == "windows" ? "windows-x64" : "linux-x64";
}
// A valid platform name, but the wrong one for the build under test, so the manifest must be
// refused for not matching rather than for being unknown.
std::string otherPlatform() {
  return settings::kUpdateOs == "windows" ? "linux-x64" : "windows-x64";
}
std::string manifestPath() {
  return settings::kUpdateOs == "windows" ? "/updates/windows/stable.json"
                                          : "/updates/linux/stable.json";
}

// This is the valid baseline that tests alter one field at a time. The address is built from the
// version argument, so manifest("1.2.3+3") stays consistent, while changing only the version field
// afterwards would also break the address.
Json manifest(const std::string& version = kNewer) {
  return Json{{"schemaVersion", 1},
              {"product", "kuvo-zeph"},
              {"platform", platform()},
              {"channel", "stable"},
              {"enabled", true},
              {"version", version},
              {"sha256", kSha256},
              {"size", 48'123'456},
              {"notes", "修复了若干问题。\n\t- 更稳定的连接"},
              {"downloadUrl", downloadUrl(version)},
              {"releasedAt", "2025-03-01T08:00:00Z"}};
}

QByteArray bytesOf(const Json& value) {
  return QByteArray::fromStdString(value.dump());
}

QByteArray gzip(const QByteArray& data) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own format.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    ADD_FAILURE() << "deflateInit2";
    return {};
  }
  // deflateBound gives an upper limit for the compressed size, so a single deflate call with
  // Z_FINISH can complete. The buffer is cut to the bytes really written afterwards.
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                 '\0');
  // next_in is not const in zlib's default interface, hence the const_cast. deflate only reads
  // from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// A valid manifest padded with trailing JSON white space to exactly `size` bytes.
QByteArray paddedManifest(std::size_t size) {
  // The size must be at least the length of the manifest itself, because padding can only lengthen
  // it. The document stays valid JSON, so the size limit is the only rule it can break.
  QByteArray bytes = bytesOf(manifest());
  bytes.append(static_cast<qsizetype>(size) - bytes.size(), ' ');
  return bytes;
}

// An empty result means that parsing did not object, which includes a disabled manifest. Only
// UpdateProblem is turned into a text, and other exceptions reach the test.
std::optional<std::string> problemOf(const Json& value) {
  try {
    (void)parseUpdateManifest(value, kWebsite);
    return std::nullopt;
  } catch (const UpdateProblem& problem) {
    return problem.message();
  }
}

// waitFor keeps the Qt event loop running during the pause, so timers and sockets of this thread
// go on working. Blocking the thread would stop them.
void sleep(std::chrono::milliseconds duration) {
  QCoro::waitFor(QCoro::sleepFor(duration));
}

// Returns false after five seconds instead of failing by itself, so the caller has to check the
// result. The condition is tested before the deadline, so one that already holds succeeds at once.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(5s);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    sleep(2ms);
  }
  return true;
}

TEST(UpdateVersionTest, ParsesOnlyFourPlainNumbers) {
  struct Case {
    const char* text;
    std::optional<UpdateVersion::Parts> parts;
  };
  // A part runs from 0 to 65535 without leading zeros, though a lone 0 is allowed. 65536 has a
  // permitted length but is out of range, and 100000 is too long as well. The fourth part must
  // follow a plus sign, and nothing may surround the text, not even a line break.
  const Case cases[] = {
      {"1.2.3+4", UpdateVersion::Parts{1, 2, 3, 4}},
      {"0.0.0+0", UpdateVersion::Parts{0, 0, 0, 0}},
      {"65535.0.0+0", UpdateVersion::Parts{65535, 0, 0, 0}},
      {"65535.65535.65535+65535", UpdateVersion::Parts{65535, 65535, 65535, 65535}},
      {"10.20.30+40000", UpdateVersion::Parts{10, 20, 30, 40000}},
      {"1.2.3", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.02.3+4", std::nullopt},
      {"01.2.3+4", std::nullopt},
      {"1.2.3+04", std::nullopt},
      {"1.2.3+65536", std::nullopt},
      {"65536.0.0+0", std::nullopt},
      {"99999.0.0+0", std::nullopt},
      {"100000.0.0+0", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3+4.5", std::nullopt},
      {"v1.2.3+4", std::nullopt},
      {" 1.2.3+4", std::nullopt},
      {"1.2.3+4\n", std::nullopt},
      {"1.-2.3+4", std::nullopt},
      {"\xEF\xBC\x91.2.3+4", std::nullopt},  // a full-width digit one
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = UpdateVersion::fromText(c.text);
    // A mismatch must stop the test here, because the parts are dereferenced further down.
    ASSERT_EQ(parsed.has_value(), c.parts.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->parts(), *c.parts);
    // The text comes back unchanged, which is possible because leading zeros are refused and so
    // each version has one spelling.
    EXPECT_EQ(parsed->text(), c.text);
    EXPECT_TRUE(UpdateVersion::parse(Json(c.text)).has_value());
  }
  // Only a JSON string is accepted. An array is not unwrapped even if its one element is a valid
  // version.
  for (const Json& value : {Json(1), Json(nullptr), Json::array({"1.2.3+4"}), Json(true)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(UpdateVersion::parse(value).has_value());
  }
}

TEST(UpdateVersionTest, ComparesPartByPart) {
  struct Case {
    const char* left;
    const char* right;
    int sign;
  };
  // Parts are compared as numbers from left to right, and an earlier part outweighs all later
  // ones: 2.0.0+0 is above 1.65535.65535+65535 even though its other parts are zero.
  const Case cases[] = {
      {"1.2.3+4", "1.2.3+10", -1},
      {"1.10.0+0", "1.9.9+99", 1},
      {"2.0.0+0", "1.65535.65535+65535", 1},
      {"1.2.4+0", "1.2.3+9", 1},
      {"1.2.3+4", "1.2.3+4", 0},
      {"0.0.0+0", "0.0.0+1", -1},
  };
  // Reduces a result to -1, 0 or 1, so the test relies on the sign alone and not on how large
  // compareTo's answer is.
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
    const auto left = UpdateVersion::fromText(c.left);
    const auto right = UpdateVersion::fromText(c.right);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(sign(left->compareTo(*right)), c.sign);
    EXPECT_EQ(sign(right->compareTo(*left)), -c.sign);
  }
}

TEST(UpdateManifestTest, KeepsVersionNotesAndReleaseTime) {
  Json value = manifest();
  // Noon at +08:00 is 04:00 UTC on the same day. The value also checks that a leap day is accepted
  // and that the milliseconds survive the conversion.
  value["releasedAt"] = "2024-02-29T12:00:00.123+08:00";
  const auto release = parseUpdateManifest(value, kWebsite);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version(), kNewer);
  EXPECT_EQ(release->notes(), "修复了若干问题。\n\t- 更稳定的连接");
  EXPECT_EQ(release->releasedAt(), UtcTime::parseIso8601("2024-02-29T04:00:00.123Z"));
}

TEST(UpdateManifestTest, DisabledAnnouncesNoReleaseWithoutReadingTheRest) {
  // The version and size are invalid and the remaining fields are absent, so parsing would fail if
  // it read beyond enabled. The fields before it still have to be right, which the disabled rows
  // of the next test check.
  Json value{{"schemaVersion", 1},  {"product", "kuvo-zeph"}, {"platform", platform()},
             {"channel", "stable"}, {"enabled", false},       {"version", "garbage"},
             {"size", -1}};
  EXPECT_FALSE(parseUpdateManifest(value, kWebsite).has_value());
}

TEST(UpdateManifestTest, EveryRuleIsEnforced) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool passes;
  };
  // Key and value are captured by copy because the returned function runs later, after this call
  // has ended.
  const auto set = [](const char* key, Json value) {
    return [key, value](Json& m) { m[key] = value; };
  };
  const auto drop = [](const char* key) { return [key](Json& m) { m.erase(key); }; };
  // Switches the manifest off before applying the change, to show that schemaVersion and channel
  // are checked even when no release is announced.
  const auto disabled = [](std::function<void(Json&)> change) {
    return [change](Json& m) {
      m["enabled"] = false;
      change(m);
    };
  };
  const std::string digest = kSha256;
  // The valid address with its digest part replaced.
  const auto withDigestPart = [&](const std::string& part) {
    std::string url = downloadUrl(kNewer);
    return url.replace(url.find(digest.substr(0, 12)), 12, part);
  };
  // One emoji is a single character but four bytes in UTF-8. Two thousand of them make exactly
  // 4,000 UTF-16 units, so the rows that use them show which unit the notes limit counts.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string twoThousandEmoji;
  for (int i = 0; i < 2000; ++i)
    twoThousandEmoji += emoji;

  // Numbers must be JSON integers: 1.0 is refused for schemaVersion and size although it equals 1.
  // Size runs from 1 to 95,000,000 inclusive. Notes need something other than white space, may
  // contain tabs and line breaks but none of the other control characters tried here, and end at
  // 4,000 UTF-16 units. Release times need a real calendar date, a capital T, a zone and at most
  // nine fraction digits.
  const Case cases[] = {
      {"unchanged", [](Json&) {}, true},
      {"array", [](Json& m) { m = Json::array({m}); }, false},
      {"text", [](Json& m) { m = "manifest"; }, false},
      {"schemaVersion 2", set("schemaVersion", 2), false},
      {"schemaVersion 1.0", set("schemaVersion", 1.0), false},
      {"schemaVersion text", set("schemaVersion", "1"), false},
      {"schemaVersion missing", drop("schemaVersion"), false},
      {"product", set("product", "kuvo"), false},
      {"platform", set("platform", otherPlatform()), false},
      {"platform missing", drop("platform"), false},
      {"channel", set("channel", "beta"), false},
      {"enabled text", set("enabled", "true"), false},
      {"enabled number", set("enabled", 1), false},
      {"enabled missing", drop("enabled"), false},
      {"disabled, schemaVersion 1.0", disabled(set("schemaVersion", 1.0)), false},
      {"disabled, channel", disabled(set("channel", "Stable")), false},
      {"version without build", set("version", "1.2.3"), false},
      {"version number", set("version", 1), false},
      {"version missing", drop("version"), false},
      {"sha256 capitals",
       set("sha256", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"), false},
      {"sha256 63", set("sha256", std::string(kSha256).substr(1)), false},
      {"sha256 65", set("sha256", std::string(kSha256) + "0"), false},
      {"sha256 not hex", set("sha256", std::string(63, '0') + "g"), false},
      {"size 0", set("size", 0), false},
      {"size 95,000,001", set("size", 95'000'001), false},
      {"size -1", set("size", -1), false},
      {"size 1.0", set("size", 1.0), false},
      {"size text", set("size", "100"), false},
      {"size missing", drop("size"), false},
      {"size 1", set("size", 1), true},
      {"size 95,000,000", set("size", 95'000'000), true},
      {"notes spaces", set("notes", "   "), false},
      {"notes ideographic spaces", set("notes", "\xE3\x80\x80\xE3\x80\x80"), false},
      {"notes empty", set("notes", ""), false},
      {"notes bell", set("notes", "新版本\a"), false},
      {"notes NUL", set("notes", std::string("a\0b", 3)), false},
      {"notes vertical tab", set("notes", "a\vb"), false},
      {"notes form feed", set("notes", "a\fb"), false},
      {"notes escape", set("notes", "a\x1b[1mb"), false},
      {"notes DEL", set("notes", "a\x7f"), false},
      {"notes tab and line breaks", set("notes", "a\tb\r\nc\n"), true},
      {"notes 4,000", set("notes", std::string(4000, 'x')), true},
      {"notes 4,001", set("notes", std::string(4001, 'x')), false},
      {"notes 2,000 emoji", set("notes", twoThousandEmoji), true},
      {"notes 2,000 emoji and one more unit", set("notes", twoThousandEmoji + "x"), false},
      {"notes 4,000 Chinese",
       set("notes",
           [] {
             std::string text;
             // This character takes three bytes but one UTF-16 unit, so 12,000 bytes of notes are
             // still within the limit of 4,000.
             for (int i = 0; i < 4000; ++i)
               text += "新";
             return text;
           }()),
       true},
      {"notes number", set("notes", 1), false},
      {"downloadUrl last character",
       [](Json& m) {
         std::string url = m["downloadUrl"];
         // Keeps the length and changes only the last character, so a check that compared just the
         // beginning of the address would let it pass.
         url.back() = 'x';
         m["downloadUrl"] = url;
       },
       false},
      {"downloadUrl last 12 of digest", set("downloadUrl", withDigestPart(digest.substr(52))),
       false},
      {"downloadUrl whole digest", set("downloadUrl", withDigestPart(digest)), false},
      {"downloadUrl 11 of digest", set("downloadUrl", withDigestPart(digest.substr(0, 11))), false},
      {"downloadUrl http", set("downloadUrl", "http" + downloadUrl(kNewer).substr(5)), false},
      {"downloadUrl other version", set("downloadUrl", downloadUrl("1.2.3+9")), false},
      {"downloadUrl missing", drop("downloadUrl"), false},
      {"leap day with offset", set("releasedAt", "2024-02-29T12:00:00+08:00"), true},
      {"fraction of 9 digits", set("releasedAt", "2025-03-01T08:00:00.123456789Z"), true},
      {"negative offset", set("releasedAt", "2025-03-01T08:00:00-23:59"), true},
      {"February 29 of 2025", set("releasedAt", "2025-02-29T00:00:00Z"), false},
      {"April 31", set("releasedAt", "2025-04-31T00:00:00Z"), false},
      {"month 13", set("releasedAt", "2025-13-01T00:00:00Z"), false},
      {"hour 24", set("releasedAt", "2025-03-01T24:00:00Z"), false},
      {"minute 60", set("releasedAt", "2025-03-01T08:60:00Z"), false},
      {"second 60", set("releasedAt", "2025-03-01T08:00:60Z"), false},
      {"lower-case t", set("releasedAt", "2025-03-01t08:00:00Z"), false},
      {"lower-case z", set("releasedAt", "2025-03-01T08:00:00z"), false},
      {"offset +24:00", set("releasedAt", "2025-03-01T08:00:00+24:00"), false},
      {"offset +08:60", set("releasedAt", "2025-03-01T08:00:00+08:60"), false},
      {"no zone", set("releasedAt", "2025-03-01T08:00:00"), false},
      {"fraction of 10 digits", set("releasedAt", "2025-03-01T08:00:00.1234567890Z"), false},
      {"empty fraction", set("releasedAt", "2025-03-01T08:00:00.Z"), false},
      {"space for T", set("releasedAt", "2025-03-01 08:00:00Z"), false},
      {"leading space", set("releasedAt", " 2025-03-01T08:00:00Z"), false},
      {"date only", set("releasedAt", "2025-03-01"), false},
      {"number", set("releasedAt", 1740816000), false},
      {"releasedAt missing", drop("releasedAt"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manifest for each row keeps the changes from adding up.
    Json value = manifest();
    c.change(value);
    // The message is the same for whatever rule was broken, so only the row's name tells which one
    // it was meant to be.
    EXPECT_EQ(problemOf(value), c.passes ? std::nullopt : std::optional<std::string>(kUnavailable));
  }
}

// The chunk size must be positive, or the loop would not advance. mid() shortens the last piece,
// and empty input makes no call to append() at all.
void feed(ManifestBody& body, const QByteArray& bytes, qsizetype chunk) {
  for (qsizetype at = 0; at < bytes.size(); at += chunk) {
    // The view passed to append() does not own its bytes, so the piece has to live until the call
    // returns.
    const QByteArray piece = bytes.mid(at, chunk);
    body.append(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())));
  }
}

TEST(ManifestBodyTest, LimitCountsDecodedBytes) {
  struct Case {
    const char* name;
    ManifestBody::Encoding encoding;
    QByteArray decoded;
    bool passes;
  };
  // The compressed form of these repeated letters is far below the limit, so the gzip rows fail or
  // pass on their decoded size alone. A body of exactly kLimit bytes is still accepted.
  const Case cases[] = {
      {"identity at the limit", ManifestBody::Encoding::identity, QByteArray(kLimit, 'a'), true},
      {"identity over the limit", ManifestBody::Encoding::identity, QByteArray(kLimit + 1, 'a'),
       false},
      {"gzip at the limit", ManifestBody::Encoding::gzip, QByteArray(kLimit, 'a'), true},
      {"gzip over the limit", ManifestBody::Encoding::gzip, QByteArray(kLimit + 1, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray sent =
        c.encoding == ManifestBody::Encoding::gzip ? gzip(c.decoded) : c.decoded;
    // Single bytes split the gzip header and trailer across calls, while the last size delivers
    // everything at once. The result must not depend on how the body is cut.
    for (const qsizetype chunk : {qsizetype{1}, qsizetype{1000}, sent.size()}) {
      ManifestBody body(c.encoding, kLimit);
      if (c.passes) {
        feed(body, sent, chunk);
        body.finish();
        EXPECT_EQ(QByteArray::fromStdString(body.bytes()), c.decoded);
      } else {
        // The error has to come from append(), as soon as the limit is passed, and not only from
        // finish(). What was kept until then still respects the limit.
        EXPECT_THROW(feed(body, sent, chunk), UpdateProblem);
        EXPECT_LE(body.bytes().size(), kLimit);
      }
    }
  }
}

TEST(ManifestBodyTest, GzipBombStopsOneBytePastTheLimit) {
  const QByteArray bomb = gzip(QByteArray(10 * 1024 * 1024, '\0'));
  // Makes sure that the input is small compared with the ten mebibytes it unpacks to, so a check
  // of the received size could not explain the refusal.
  ASSERT_LT(bomb.size(), 20'000);
  ManifestBody body(ManifestBody::Encoding::gzip, kLimit);
  try {
    feed(body, bomb, bomb.size());
    ADD_FAILURE() << "the bomb was inflated";
  } catch (const UpdateProblem& problem) {
    EXPECT_EQ(problem.message(), kUnavailable);
  }
  // One byte beyond the limit may be decoded, since that is what proves the body too long, but it
  // must not be stored.
  EXPECT_LE(body.decodedBytes(), kLimit + 1);
  EXPECT_LE(body.bytes().size(), kLimit);
}

TEST(ManifestBodyTest, BrokenGzipIsAFormatError) {
  const QByteArray good = gzip("{\"a\":1}");
  QByteArray corrupt = good;
  // A gzip header without optional fields is ten bytes long, so index 12 lies in the compressed
  // data. The exception may come from append() or only from finish(), so both stand in the checked
  // block.
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x5A);
  {
    ManifestBody body(ManifestBody::Encoding::gzip, kLimit);
    EXPECT_THROW(
        {
          feed(body, corrupt, corrupt.size());
          body.finish();
        },
        std::runtime_error);
  }
  {
    ManifestBody body(ManifestBody::Encoding::gzip, kLimit);
    // The gzip trailer is eight bytes, a checksum and a length. Without the last four the content
    // can be decoded completely, so feeding succeeds and only finish() can notice that the end is
    // missing.
    feed(body, good.left(good.size() - 4), 3);
    EXPECT_THROW(body.finish(), std::runtime_error);
  }
  {
    ManifestBody body(ManifestBody::Encoding::gzip, kLimit);
    EXPECT_THROW(feed(body, good + "trailing", good.size() + 8), std::runtime_error);
  }
}

// As gzip -d reads a file: members one after another make one text, and zero bytes after the
// last member are padding. Anything else after a member is a member that is broken.
TEST(ManifestBodyTest, GzipMembersFollowEachOtherAndZeroPaddingEndsThem) {
  // The JSON text is divided between two members, so neither is a document by itself and the
  // result is right only if both are joined in order.
  const QByteArray first = gzip("{\"a\":");
  const QByteArray second = gzip("1}");
  const struct {
    const char* name;
    QByteArray sent;
    std::optional<QByteArray> decoded;  // none: a format error
  } cases[] = {
      {"two members", first + second, QByteArray("{\"a\":1}")},
      {"three members", first + gzip("") + second, QByteArray("{\"a\":1}")},
      {"zero padding", first + second + QByteArray(512, '\0'), QByteArray("{\"a\":1}")},
      {"a member, then text", first + "trailing", std::nullopt},
      {"padding, then a member", first + QByteArray(4, '\0') + second, std::nullopt},
      {"a second member cut short", first + second.chopped(4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1 and 7 bytes make a member end both between calls and inside one, so the decoder
    // has to remember across calls whether it is within a member, between two or in the padding.
    for (const qsizetype chunk : {qsizetype{1}, qsizetype{7}, c.sent.size()}) {
      ManifestBody body(ManifestBody::Encoding::gzip, kLimit);
      if (!c.decoded) {
        EXPECT_THROW(
            {
              feed(body, c.sent, chunk);
              body.finish();
            },
            std::runtime_error);
        continue;
      }
      feed(body, c.sent, chunk);
      body.finish();
      EXPECT_EQ(QByteArray::fromStdString(body.bytes()), *c.decoded);
    }
  }
}

class ClientUpdateControllerTest : public ::testing::Test {
 protected:
  using Request = ScriptedServer::Request;

  // The delays of one hour keep timed checks from starting during a test, so the requests seen are
  // the ones the test asked for. Tests about timing or limits shorten the value they need. The
  // extra certificate lets the client accept the scripted server.
  [[nodiscard]] ClientUpdateController::Config config() {
    ClientUpdateController::Config result;
    result.websiteUrl = kWebsite;
    result.manifestUrl = server.url(QString::fromStdString(manifestPath()));
    result.extraCaCertificates = ScriptedServer::testCa();
    // The clock is read at each call, so a test moves time forward by assigning to it, even after
    // the controller was built.
    result.now = [this] { return clock; };
    result.firstCheckDelay = 1h;
    result.checkInterval = 1h;
    result.fetchLimit = 5s;
    result.connectTimeout = 5s;
    return result;
  }

  // Sets what the server writes for the next requests.
  void answer(QByteArray response) {
    // The response is captured by copy, since the handler is used after this function has
    // returned.
    handler = [response](const Request&, QTcpSocket& socket) { socket.write(response); };
  }

  // Declared before the server, so it is destroyed after it and stays valid as long as the server
  // can call it.
  std::function<void(const Request&, QTcpSocket&)> handler;
  // Looks up the handler at each request, so a test can change the behaviour between two checks.
  // With no handler set, a request stays unanswered.
  ScriptedServer server{[this](const Request& request, QTcpSocket& socket) {
    if (handler) handler(request, socket);
  }};
  QDateTime clock{QDate(2025, 3, 1), QTime(9, 0)};
};

TEST_F(ClientUpdateControllerTest, StartsWithNothingKnown) {
  const ClientUpdateController controller(config());
  EXPECT_FALSE(controller.started());
  EXPECT_FALSE(controller.checking());
  EXPECT_FALSE(controller.manualCheck());
  EXPECT_FALSE(controller.currentVersion());
  EXPECT_FALSE(controller.available());
  EXPECT_FALSE(controller.pendingPrompt());
  EXPECT_FALSE(controller.statusMessage());
  EXPECT_FALSE(controller.lastCheckedAt());
  EXPECT_FALSE(controller.lastCheckStartedAt());
  // Construction alone plans no check. That begins with start().
  EXPECT_FALSE(controller.checkScheduled());
}

TEST_F(ClientUpdateControllerTest, ComparesTheReleaseWithThisClient) {
  struct Case {
    const char* name;
    Json manifest;
    std::string status;
    bool offered;
  };
  Json disabled = manifest();
  disabled["enabled"] = false;
  // The client is 1.2.3+4. Version 1.2.2+99 is older despite its higher build number, because the
  // third part decides first. The same and older versions share one status text, while a disabled
  // manifest has its own.
  const Case cases[] = {
      {"disabled", disabled, kNoRelease, false},
      {"same version", manifest(kClientVersion), kUpToDate, false},
      {"older", manifest("1.2.3+3"), kUpToDate, false},
      {"older with a higher build", manifest("1.2.2+99"), kUpToDate, false},
      {"newer", manifest(kNewer), "发现新版本 1.2.3+10。", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(ScriptedServer::response(200, bytesOf(c.manifest)));
    ClientUpdateController controller(config());
    controller.start(kClientVersion);
    int changes = 0;
    // Connected after start(), so the count covers only the signals of the check itself.
    QObject::connect(&controller, &ClientUpdateController::changed, [&] { ++changes; });

    QCoro::waitFor(controller.checkForUpdates());
    EXPECT_EQ(controller.statusMessage(), c.status);
    EXPECT_EQ(controller.available().has_value(), c.offered);
    EXPECT_EQ(controller.pendingPrompt().has_value(), c.offered);
    if (c.offered) {
      EXPECT_EQ(controller.available()->version(), kNewer);
      EXPECT_EQ(controller.pendingPrompt()->version(), kNewer);
    }
    EXPECT_FALSE(controller.checking());
    // The fixture's clock stands still during the check, so its start and its end carry the same
    // time.
    EXPECT_EQ(controller.lastCheckStartedAt(), clock);
    EXPECT_EQ(controller.lastCheckedAt(), clock);
    EXPECT_EQ(changes, 2);  // the start and the end of the check
  }
}

TEST_F(ClientUpdateControllerTest, ReportsEveryFaultOfTheReply) {
  const QByteArray release = bytesOf(manifest());
  Json notUtf8 = manifest();
  notUtf8["notes"] = "placeholder";
  QByteArray badBytes = bytesOf(notUtf8);
  // The byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue. The bytes are put in
  // after serialization, so dump() does not have to handle them.
  badBytes.replace("placeholder", "bad \xC3\x28 byte");
  const QByteArray cut = ScriptedServer::response(200, release).chopped(10);
  const QByteArray bomb = gzip(QByteArray(10 * 1024 * 1024, '\0'));

  struct Case {
    const char* name;
    QByteArray response;
    std::string status;
  };
  // The rows with a wrong status carry a valid manifest, so the status alone must cause the
  // refusal, and the redirect must not be followed. Rule violations give kUnavailable, while bytes
  // that cannot be unpacked, decoded or parsed, or that stop too early, give kCannotCheck.
  const Case cases[] = {
      {"302", ScriptedServer::response(302, release, {"Location: https://127.0.0.1:1/x"}),
       kUnavailable},
      {"304", ScriptedServer::response(304, ""), kUnavailable},
      {"404", ScriptedServer::response(404, release), kUnavailable},
      {"503", ScriptedServer::response(503, release), kUnavailable},
      {"encoding br", ScriptedServer::response(200, release, {"Content-Encoding: br"}),
       kUnavailable},
      {"encoding deflate", ScriptedServer::response(200, release, {"Content-Encoding: deflate"}),
       kUnavailable},
      {"16,385 bytes", ScriptedServer::response(200, paddedManifest(kLimit + 1)), kUnavailable},
      {"16,385 bytes inflated",
       ScriptedServer::response(200, gzip(paddedManifest(kLimit + 1)), {"Content-Encoding: gzip"}),
       kUnavailable},
      {"gzip bomb", ScriptedServer::response(200, bomb, {"Content-Encoding: gzip"}), kUnavailable},
      {"JSON array", ScriptedServer::response(200, "[" + release + "]"), kUnavailable},
      {"manifest rule", ScriptedServer::response(200, bytesOf(manifest("1.2.3"))), kUnavailable},
      {"malformed UTF-8", ScriptedServer::response(200, badBytes), kCannotCheck},
      {"not JSON", ScriptedServer::response(200, "<html>update</html>"), kCannotCheck},
      {"byte-order mark", ScriptedServer::response(200, "\xEF\xBB\xBF" + release), kCannotCheck},
      {"zero byte after the manifest",
       ScriptedServer::response(200, release + QByteArray("\0{}", 3)), kCannotCheck},
      {"corrupt gzip", ScriptedServer::response(200, "not gzip at all", {"Content-Encoding: gzip"}),
       kCannotCheck},
      {"cut short", cut, kCannotCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientUpdateController controller(config());
    controller.start(kClientVersion);
    // The first check has to succeed, otherwise an empty offer after the second one would prove
    // nothing.
    answer(ScriptedServer::response(200, release));
    QCoro::waitFor(controller.checkForUpdates());
    ASSERT_TRUE(controller.available());

    // A failed check withdraws what the last one offered.
    handler = [&c](const Request&, QTcpSocket& socket) {
      socket.write(c.response);
      // Qt sends what is still waiting to be written before it closes, so the client gets the
      // whole prepared response. For the shortened one, this close ends the body early.
      socket.disconnectFromHost();
    };
    QCoro::waitFor(controller.checkForUpdates());
    EXPECT_EQ(controller.statusMessage(), c.status);
    EXPECT_FALSE(controller.available());
    EXPECT_FALSE(controller.pendingPrompt());
    EXPECT_FALSE(controller.checking());
  }
}

// A fetch is one request: a connection that ends early is not asked again.
TEST_F(ClientUpdateControllerTest, AConnectionThatEndsEarlyIsOneFailedRequest) {
  const struct {
    const char* name;
    std::function<void(const Request&, QTcpSocket&)> handler;
  } endings[] = {
      {"closed before the head",
       [](const Request&, QTcpSocket& socket) { socket.disconnectFromHost(); }},
      {"reset before the head",
       [](const Request&, QTcpSocket& socket) { ScriptedServer::reset(socket); }},
      {"reset inside the body",
       [](const Request&, QTcpSocket& socket) {
         // Announces 100 bytes of body but sends only a few, so the client can tell that the reply
         // is incomplete.
         socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"schemaVersion\":");
         // Hands the bytes to the system before the reset, which could otherwise discard them and
         // turn this into a reset before the head.
         socket.flush();
         ScriptedServer::reset(socket);
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    // The server and its list of requests are shared by the rows, so each one counts from where
    // the last ended.
    const std::size_t before = server.requests().size();
    handler = ending.handler;
    ClientUpdateController controller(config());
    controller.start(kClientVersion);
    QCoro::waitFor(controller.checkForUpdates());
    EXPECT_EQ(controller.statusMessage(), kCannotCheck);
    EXPECT_EQ(server.requests().size() - before, 1U);
  }
}

TEST_F(ClientUpdateControllerTest, AcceptsEveryWellFormedReply) {
  const QByteArray release = bytesOf(manifest());
  struct Case {
    const char* name;
    QByteArray response;
  };
  // The size limit is inclusive: 16,384 bytes pass here both plain and inflated, while the test of
  // faulty replies refuses 16,385. Stating the identity encoding is the same as stating none.
  const Case cases[] = {
      {"plain", ScriptedServer::response(200, release)},
      {"identity", ScriptedServer::response(200, release, {"Content-Encoding: identity"})},
      {"gzip", ScriptedServer::response(200, gzip(release), {"Content-Encoding: gzip"})},
      {"16,384 bytes", ScriptedServer::response(200, paddedManifest(kLimit))},
      {"16,384 bytes inflated",
       ScriptedServer::response(200, gzip(paddedManifest(kLimit)), {"Content-Encoding: gzip"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.response);
    ClientUpdateController controller(config());
    controller.start(kClientVersion);
    QCoro::waitFor(controller.checkForUpdates());
    EXPECT_EQ(controller.statusMessage(), "发现新版本 1.2.3+10。");
    ASSERT_TRUE(controller.available());
    EXPECT_EQ(controller.available()->releasedAt(), UtcTime::parseIso8601("2025-03-01T08:00:00Z"));
  }
}

TEST_F(ClientUpdateControllerTest, SendsAnAnonymousDirectRequest) {
  answer(ScriptedServer::response(200, bytesOf(manifest())));
  ClientUpdateController controller(config());
  controller.start(kClientVersion);
  QCoro::waitFor(controller.checkForUpdates());

  ASSERT_EQ(server.requests().size(), 1U);
  const Request& request = server.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, QByteArray::fromStdString(manifestPath()));
  EXPECT_EQ(request.header("user-agent"), "kuvo-zeph-update/1.2.3+4");
  EXPECT_EQ(request.header("accept"), "application/json");
  // Offers gzip and nothing else, which matches the refusal of br and deflate replies.
  EXPECT_EQ(request.header("accept-encoding"), "gzip");
  EXPECT_EQ(request.header("connection").toLower(), "close");
  // The check is not tied to an account, so neither credentials nor cookies may go along.
  EXPECT_FALSE(request.headers.contains("authorization"));
  EXPECT_FALSE(request.headers.contains("cookie"));
}

TEST_F(ClientUpdateControllerTest, RefusesAnUntrustedCertificate) {
  // The server would answer with a valid manifest, so only its certificate can make the check
  // fail.
  const ScriptedServer impostor(
      [](const Request&, QTcpSocket& socket) {
        socket.write(ScriptedServer::response(200, bytesOf(manifest())));
      },
      ScriptedServer::Security::untrusted);
  auto settings = config();
  settings.manifestUrl = impostor.url(QString::fromStdString(manifestPath()));
  ClientUpdateController controller(settings);
  controller.start(kClientVersion);
  QCoro::waitFor(controller.checkForUpdates());
  EXPECT_EQ(controller.statusMessage(), kCannotCheck);
  // No request was recorded, so the client broke off during the handshake and sent no HTTP at all.
  EXPECT_TRUE(impostor.requests().empty());
}

TEST_F(ClientUpdateControllerTest, GivesUpOnAStalledServerAndIgnoresItsLateAnswer) {
  const QByteArray release = bytesOf(manifest());
  struct Case {
    const char* name;
    QByteArray early;  // written at once; the rest only after the limit
  };
  const QByteArray full = ScriptedServer::response(200, release);
  // The stall falls at three stages: before any byte, after the blank line that ends the headers
  // (the 4 covers its two line breaks), and in the middle of the body. The limit must cover the
  // whole fetch, not just the wait for the first byte.
  const Case cases[] = {
      {"no answer", ""},
      {"headers only", full.left(full.indexOf("\r\n\r\n") + 4)},
      {"half the body", full.left(full.size() - release.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Becomes null when the socket is deleted, so it shows that the connection is gone and does
    // not dangle.
    QPointer<QTcpSocket> held;
    handler = [&](const Request&, QTcpSocket& socket) {
      socket.write(c.early);
      held = &socket;
    };
    auto settings = config();
    // Far below the connect timeout of five seconds, so it is the overall limit that ends the
    // check and gives its own message.
    settings.fetchLimit = 150ms;
    ClientUpdateController controller(settings);
    controller.start(kClientVersion);
    QCoro::waitFor(controller.checkForUpdates());
    EXPECT_EQ(controller.statusMessage(), kTimedOut);
    const auto checkedAt = controller.lastCheckedAt();
    ASSERT_TRUE(checkedAt);

    // Moves the clock on, so that a late answer that still updated the state would leave a
    // different time behind.
    clock = clock.addSecs(1);
    if (held) held->write(full.mid(c.early.size()));
    // The client has dropped the connection: the server sees it close.
    EXPECT_TRUE(waitUntil([&] { return held.isNull(); }));
    EXPECT_EQ(controller.statusMessage(), kTimedOut);
    EXPECT_FALSE(controller.available());
    EXPECT_EQ(controller.lastCheckedAt(), checkedAt);
  }
}

TEST_F(ClientUpdateControllerTest, BoundsTheConnectionSetUp) {
  // Accepts the connection but never answers the TLS handshake.
  const ScriptedServer silent([](const Request&, QTcpSocket&) {}, ScriptedServer::Security::plain);
  auto settings = config();
  settings.manifestUrl = QUrl(QStringLiteral("https://%1/").arg(silent.authority()));
  // Much shorter than the fetch limit of five seconds, so the connection set-up fails first. The
  // result is kCannotCheck, not the timeout text of the overall limit.
  settings.connectTimeout = 100ms;
  ClientUpdateController controller(settings);
  controller.start(kClientVersion);
  QCoro::waitFor(controller.checkForUpdates());
  EXPECT_EQ(controller.statusMessage(), kCannotCheck);
}

TEST_F(ClientUpdateControllerTest, OffersAReleaseOncePerRunUnlessAsked) {
  answer(ScriptedServer::response(200, bytesOf(manifest())));
  ClientUpdateController controller(config());
  controller.start(kClientVersion);

  QCoro::waitFor(controller.checkForUpdates());
  ASSERT_TRUE(controller.pendingPrompt());
  // A text that is not a version is ignored and leaves the prompt pending.
  controller.markPromptShown("not a version");
  EXPECT_TRUE(controller.pendingPrompt());
  // Marking the prompt as shown clears only the prompt. The release itself stays available.
  controller.markPromptShown(kNewer);
  EXPECT_FALSE(controller.pendingPrompt());
  EXPECT_TRUE(controller.available());

  // An automatic check that finds the same release again does not bring the prompt back.
  QCoro::waitFor(controller.checkForUpdates());
  EXPECT_TRUE(controller.available());
  EXPECT_FALSE(controller.pendingPrompt());
  EXPECT_EQ(controller.statusMessage(), "发现新版本 1.2.3+10。");

  // A check the user asked for does bring it back, even for a version already shown.
  QCoro::waitFor(controller.checkForUpdates(true));
  ASSERT_TRUE(controller.pendingPrompt());
  EXPECT_EQ(controller.pendingPrompt()->version(), kNewer);
  EXPECT_FALSE(controller.manualCheck());
}

TEST_F(ClientUpdateControllerTest, ManualRequestJoinsTheRunningCheck) {
  const QByteArray response = ScriptedServer::response(200, bytesOf(manifest()));
  answer(response);
  ClientUpdateController controller(config());
  controller.start(kClientVersion);
  QCoro::waitFor(controller.checkForUpdates());
  // With the prompt already shown, an automatic check would not raise it again. That it is pending
  // at the end can therefore only come from the manual request.
  controller.markPromptShown(kNewer);

  QPointer<QTcpSocket> held;
  // Keeps the connection open without answering, so the check is still running when the manual
  // request arrives.
  handler = [&](const Request&, QTcpSocket& socket) { held = &socket; };
  const SharedTask<> automatic = controller.checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !held.isNull(); }));
  EXPECT_TRUE(controller.checking());
  EXPECT_FALSE(controller.manualCheck());

  // Joins the running check and turns it into a manual one instead of sending a request of its
  // own. The server thus sees two requests in total, the first check and the shared one.
  const SharedTask<> manual = controller.checkForUpdates(true);
  EXPECT_TRUE(controller.manualCheck());
  held->write(response);
  QCoro::waitFor(manual);
  EXPECT_TRUE(automatic.isDone());
  EXPECT_EQ(server.requests().size(), 2U);
  ASSERT_TRUE(controller.pendingPrompt());
  EXPECT_EQ(controller.pendingPrompt()->version(), kNewer);
  EXPECT_FALSE(controller.manualCheck());
}

TEST_F(ClientUpdateControllerTest, CheckOutlivingItsControllerStillCompletes) {
  QPointer<QTcpSocket> held;
  handler = [&](const Request&, QTcpSocket& socket) { held = &socket; };
  auto controller = std::make_unique<ClientUpdateController>(config());
  controller->start(kClientVersion);
  const SharedTask<> running = controller->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !held.isNull(); }));

  // Destroys the controller while its request is open. The task must still complete, because a
  // caller waiting on it would otherwise hang.
  controller.reset();
  held->write(ScriptedServer::response(200, bytesOf(manifest())));
  QCoro::waitFor(running);
  EXPECT_TRUE(running.isDone());
}

TEST_F(ClientUpdateControllerTest, WithoutItsOwnVersionNeverChecks) {
  auto settings = config();
  // Short enough to fire during the 20 ms sleep below, so a timer set by mistake would show up as
  // a connection.
  settings.firstCheckDelay = 1ms;
  ClientUpdateController controller(settings);
  // Lacks the build number, so it does not parse as a version and the controller does not start.
  controller.start("1.2.3");
  EXPECT_FALSE(controller.started());
  EXPECT_FALSE(controller.checkScheduled());
  EXPECT_EQ(controller.statusMessage(), kNoOwnVersion);
  sleep(20ms);

  QCoro::waitFor(controller.checkForUpdates(true));
  EXPECT_EQ(controller.statusMessage(), kNoOwnVersion);
  EXPECT_FALSE(controller.manualCheck());
  EXPECT_FALSE(controller.checking());
  EXPECT_FALSE(controller.lastCheckStartedAt());
  controller.onForeground();
  EXPECT_FALSE(controller.checking());
  // Counts connections rather than requests, so an attempt that failed before sending HTTP would
  // be noticed too.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ClientUpdateControllerTest, ChecksSoonAfterStartAndThenOnTheInterval) {
  answer(ScriptedServer::response(200, bytesOf(manifest(kClientVersion))));
  auto settings = config();
  settings.firstCheckDelay = 10ms;
  settings.checkInterval = 60ms;
  ClientUpdateController controller(settings);
  controller.start(kClientVersion);
  EXPECT_TRUE(controller.started());
  EXPECT_TRUE(controller.checkScheduled());
  // start() only sets the timer. Until it fires there is neither a status nor a running check.
  EXPECT_FALSE(controller.statusMessage());
  EXPECT_FALSE(controller.checking());

  ASSERT_TRUE(waitUntil([&] { return controller.lastCheckedAt().has_value(); }));
  EXPECT_EQ(controller.statusMessage(), kUpToDate);
  EXPECT_TRUE(controller.checkScheduled());
  // The second request arrives without any call from the test, so it comes from the interval.
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));

  // A second start changes nothing.
  controller.start("2.0.0+0");
  EXPECT_EQ(controller.currentVersion()->text(), kClientVersion);
}

TEST_F(ClientUpdateControllerTest, ForegroundChecksAfterSixHours) {
  answer(ScriptedServer::response(200, bytesOf(manifest(kClientVersion))));
  ClientUpdateController controller(config());
  // Coming to the foreground before start() has no effect. After start() but before any check it
  // does nothing either, and the first check is left to the timer.
  controller.onForeground();
  EXPECT_FALSE(controller.checking());

  controller.start(kClientVersion);
  controller.onForeground();
  EXPECT_FALSE(controller.checking());

  const QDateTime firstStart = clock;
  QCoro::waitFor(controller.checkForUpdates(true));
  // The time is measured from the start of the last check, against the default threshold since
  // config() leaves it alone. 21,599,999 ms is too short, and the full 21,600,000 ms is enough.
  clock = firstStart.addMSecs(6 * 3600 * 1000 - 1);
  controller.onForeground();
  EXPECT_FALSE(controller.checking());

  clock = firstStart.addSecs(6 * 3600);
  controller.onForeground();
  EXPECT_TRUE(controller.checking());
  EXPECT_FALSE(controller.manualCheck());
  // Joins the check that the foreground call has started, so the total stays at two requests.
  QCoro::waitFor(controller.checkForUpdates());
  EXPECT_EQ(controller.lastCheckStartedAt(), clock);
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(ClientUpdateConfigTest, DefaultsToTheWebsiteManifest) {
  // Built directly instead of through the fixture, which replaces most of these values.
  const ClientUpdateController::Config config;
  EXPECT_EQ(config.websiteUrl, settings::websiteUrl());
  EXPECT_EQ(config.manifestUrl.toString().toStdString(), settings::websiteUrl() + manifestPath());
  EXPECT_EQ(config.firstCheckDelay, 10s);
  EXPECT_EQ(config.checkInterval, 6h);
  EXPECT_EQ(config.foregroundThreshold, 6h);
  EXPECT_EQ(config.fetchLimit, 10s);
  EXPECT_EQ(config.connectTimeout, 10s);
}

}  // namespace
}  // namespace kuvo
