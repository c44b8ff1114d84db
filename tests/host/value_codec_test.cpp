/*
 * Checks the channel's byte format from values up to frames. Values, calls and replies are
 * encoded, decoded and compared, while malformed bytes and wrongly shaped envelopes must give an
 * empty result. The frame tests feed FrameReader a stream in pieces and check the bodies, the
 * leftover count and the size limit.
 */
#include "channel/value_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/channel_printers.h"

namespace kuvo::channel {
namespace {

using namespace std::string_literals;

TEST(ValueCodecTest, EveryKindComesBackAsItWent) {
  // The s suffix on the long text matters: a plain literal would end at the embedded zero. The
  // nested maps include an empty key and a null value.
  const ChannelValue cases[] = {
      nullptr,
      true,
      false,
      ChannelValue::int32(std::numeric_limits<std::int32_t>::min()),
      ChannelValue::int32(-1),
      ChannelValue::int64(std::numeric_limits<std::int64_t>::max()),
      ChannelValue::int64(-2),
      "",
      "连接专线 ✓ \x01 with a zero \0 inside"s,
      ChannelMap{},
      // Order is kept, and so is each integer's width.
      ChannelMap{{"z", ChannelValue::int32(1)},
                 {"a", ChannelValue::int64(1)},
                 {"m", ChannelMap{{"deep", ChannelMap{{"", nullptr}}}}}},
  };
  for (const ChannelValue& value : cases) {
    const auto decoded = decodeValue(encodeValue(value));
    // ASSERT ends the test here, since the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, value);
  }
}

// Wraps the text in depth maps: nested(0) is "leaf" itself and nested(2) is {"n": {"n": "leaf"}}.
ChannelValue nested(int depth) {
  ChannelValue value = "leaf";
  for (int i = 0; i < depth; ++i)
    value = ChannelMap{{"n", value}};
  return value;
}

TEST(ValueCodecTest, RefusesAnyInputThatDoesNotFit) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string oneEntryMap = "\x0d\x01\x00\x00\x00"s;
  // Each input has one thing wrong. The text case announces 5 bytes and brings 4, and the map
  // count announces 2,147,483,647 entries with none behind it. Literals with zero bytes carry the
  // s suffix, or they would be cut at the first zero and test something else.
  const Case cases[] = {
      {"nothing", ""},
      {"unknown kind", "\x05"},
      {"integer cut short", "\x03\x01\x02\x03"s},
      {"long integer cut short", "\x04\x01\x02\x03\x04\x05\x06\x07"s},
      {"text longer than the input", "\x07\x05\x00\x00\x00"s + "abcd"},
      {"overlong UTF-8", "\x07\x02\x00\x00\x00\xc0\x80"s},
      {"UTF-16 surrogate", "\x07\x03\x00\x00\x00\xed\xa0\x80"s},
      {"beyond U+10FFFF", "\x07\x04\x00\x00\x00\xf4\x90\x80\x80"s},
      {"cut UTF-8 sequence", "\x07\x02\x00\x00\x00\xe4\xbd"s},
      {"byte left over", "\x00\x00"s},
      {"map count beyond its bytes", "\x0d\xff\xff\xff\x7f"s},
      {"map key repeated",
       "\x0d\x02\x00\x00\x00"s + "\x01\x00\x00\x00k\x00"s + "\x01\x00\x00\x00k\x01"s},
      {"map key not UTF-8", oneEntryMap + "\x01\x00\x00\x00\xff\x00"s},
      {"map entry without value", oneEntryMap + "\x01\x00\x00\x00k"s},
      {"nested too deep", encodeValue(nested(kMaxDepth + 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeValue(c.bytes).has_value());
  }
  // The same shape one level shallower must pass, which fixes the limit at exactly kMaxDepth maps
  // and shows that depth alone caused the refusal above.
  EXPECT_TRUE(decodeValue(encodeValue(nested(kMaxDepth))).has_value());
}

TEST(ValueCodecTest, CallsAndRepliesComeBackAsTheyWent) {
  const MethodCall call{
      .method = "startCore",
      .argument = ChannelMap{{"config", "{}"}, {"controllerPort", ChannelValue::int64(9090)}}};
  const auto decodedCall = decodeCall(encodeCall(call));
  ASSERT_TRUE(decodedCall.has_value());
  EXPECT_EQ(decodedCall->method, call.method);
  EXPECT_EQ(decodedCall->argument, call.argument);

  // Covers success with and without a value, and errors with and without the third argument, so an
  // absent part must come back absent.
  const MethodReply replies[] = {
      MethodReply::success(),
      MethodReply::success(ChannelMap{{"running", true}}),
      MethodReply::error("core_start_failed", "无法启动代理内核。", 2),
      MethodReply::error("core_in_use_elsewhere", "另一个连接"),
      MethodReply::notImplemented(),
  };
  for (const MethodReply& reply : replies) {
    const auto decoded = decodeReply(encodeReply(reply));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, reply);
  }
}

TEST(ValueCodecTest, RefusesEnvelopesOfAnyOtherShape) {
  // The bytes come from encodeValue, so it is the shape that must be refused: a missing argument,
  // a method that is not text, swapped keys, an extra key and no map at all.
  const ChannelValue calls[] = {
      ChannelMap{{"method", "coreState"}},
      ChannelMap{{"method", ChannelValue::int32(1)}, {"argument", nullptr}},
      ChannelMap{{"argument", nullptr}, {"method", "coreState"}},
      ChannelMap{{"method", "coreState"}, {"argument", nullptr}, {"extra", nullptr}},
      "coreState",
  };
  for (const ChannelValue& value : calls)
    EXPECT_FALSE(decodeCall(encodeValue(value)).has_value());

  // A reply names exactly one outcome. Also refused are a notImplemented that is not null, an
  // empty code, a missing message, 32-bit details, swapped keys and an unknown outcome.
  const ChannelValue replies[] = {
      ChannelMap{},
      ChannelMap{{"success", nullptr}, {"notImplemented", nullptr}},
      ChannelMap{{"notImplemented", true}},
      ChannelMap{{"error", ChannelMap{{"code", ""}, {"message", "m"}}}},
      ChannelMap{{"error", ChannelMap{{"code", "c"}}}},
      ChannelMap{
          {"error",
           ChannelMap{{"code", "c"}, {"message", "m"}, {"details", ChannelValue::int32(2)}}}},
      ChannelMap{{"error", ChannelMap{{"message", "m"}, {"code", "c"}}}},
      ChannelMap{{"failure", nullptr}},
  };
  for (const ChannelValue& value : replies)
    EXPECT_FALSE(decodeReply(encodeValue(value)).has_value());
}

TEST(FrameReaderTest, CutsFramesOutOfAStreamInAnyPieces) {
  const std::string stream = frame("first") + frame("") + frame(std::string(70'000, 'x'));
  // Single bytes split every frame, 4096 spreads the 70,000-byte body over many appends, and the
  // full size delivers all three frames at once.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.append(std::string_view(stream).substr(at, piece));
      std::string body;
      // One append can complete several frames, so the reader is drained before the next piece.
      // The empty frame counts as well: kFrame with an empty body differs from having no frame
      // yet.
      while (reader.next(body) == FrameReader::Next::kFrame)
        bodies.push_back(body);
    }
    ASSERT_EQ(bodies.size(), 3U);
    EXPECT_EQ(bodies[0], "first");
    EXPECT_EQ(bodies[1], "");
    EXPECT_EQ(bodies[2], std::string(70'000, 'x'));
    // Nothing may be left behind once the last frame is out.
    EXPECT_EQ(reader.pending(), 0U);
  }
}

TEST(FrameReaderTest, AFrameBeyondTheLimitEndsTheStreamBeforeItsBodyArrives) {
  std::string body;
  FrameReader atLimit;
  // A body of exactly the limit is still accepted; the refusal starts one byte above.
  atLimit.append(frame(std::string(kMaxFrameBytes, 'a')));
  EXPECT_EQ(atLimit.next(body), FrameReader::Next::kFrame);

  FrameReader over;
  // Only the first four bytes are handed over, so the reader must judge by the announced length
  // without waiting for the body.
  over.append(frame(std::string(kMaxFrameBytes + 1, 'a')).substr(0, 4));
  EXPECT_EQ(over.next(body), FrameReader::Next::kOversized);
}

}  // namespace
}  // namespace kuvo::channel
