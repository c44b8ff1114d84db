#include "data/reply_readers.h"

#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kuvo {
namespace {

using namespace std::string_literals;

void expectResponseInvalid(const std::function<void()>& read) {
  try {
    read();
    ADD_FAILURE() << "no failure";
  } catch (const ApiFailure& failure) {
    EXPECT_EQ(failure.code(), "response_invalid");
    EXPECT_EQ(failure.message(), "服务返回的数据不符合接口约定，请保留此提示。");
    EXPECT_FALSE(failure.operation());
  }
}

TEST(ReplyReadersTest, DecodesAnObjectAndKeepsMemberOrder) {
  const Json value = reply::decode(R"({"b":1,"a":{"名":"值"},"c":[true,null]})");
  EXPECT_EQ(value.dump(), R"({"b":1,"a":{"名":"值"},"c":[true,null]})");
}

TEST(ReplyReadersTest, DecodeRefusesWhatIsNotAStrictUtf8JsonObject) {
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const std::string cases[] = {
      "",
      " ",
      "[]",
      "\"text\"",
      "42",
      "null",
      "{",
      "{\"a\":1} trailing",
      "{\"a\":1}{}",
      "\xEF\xBB\xBF{}",                // byte-order mark
      "{\"a\":\"\xC3\"}",              // truncated sequence
      "{\"a\":\"\xC0\xAF\"}",          // overlong encoding
      "{\"a\":\"\xED\xA0\x80\"}",      // encoded surrogate
      "{\"a\":\"\xF4\x90\x80\x80\"}",  // beyond U+10FFFF
      "{\"a\":\"\xFF\"}",
      "{\"a\":1,}",  // trailing comma
      "{'a':1}",
      "{\"a\":01e400}",  // not a number even before its range
      "{\"a\":1e400",    // cut short after a number out of range
      // A number out of range joined to its neighbour: no JSON, even where the 0 standing in for
      // it would join that neighbour into a number.
      "{\"a\":1111111111111114-62311111111e6001111111111111111}",
      "{\"a\":1-1e400}",
      "{\"a\":--1e400}",
      "{\"a\":[1e4001e400]}",
      "{\"a\":1e400.5}",
      "{\"a\":1}\0{\"b\":"s,  // a zero byte, which the parser takes for the end of the text
      "{\"a\":" + deep + "}",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
    expectResponseInvalid([&] { (void)reply::decode(bytes); });
  }
}

TEST(ReplyReadersTest, NumbersBeyondADoubleAreMarkedNotFatal) {
  const struct {
    const char* json;
    const char* marked;  // as written with the marker spelled "#"
  } cases[] = {
      {R"({"a":1e400})", R"({"a":#})"},
      {R"({"a":-1e400,"b":1})", R"({"a":#,"b":1})"},
      {R"({"a":[1,1.5e309,2,1E+999,3]})", R"({"a":[1,#,2,#,3]})"},
      {R"({"a":123456789e301})", R"({"a":#})"},
      {R"({"a":0.0001e313})", R"({"a":#})"},
      {R"({"a":1e99999999999999999999})", R"({"a":#})"},
      // Too small for a double is zero, as the parser reads it; within range is a number.
      {R"({"a":1e-400})", R"({"a":0.0})"},
      {R"({"a":0.0001e-99999999999999999999})", R"({"a":0.0})"},
      {R"({"a":0.0001e311})", R"({"a":1e+307})"},
      {R"({"a":1.7976931348623157e308})", R"({"a":1.7976931348623157e+308})"},
      // Digits inside text are text.
      {R"({"1e400":"1e400","b":"\"1e400"})", R"({"1e400":"1e400","b":"\"1e400"})"},
      // A later duplicate member replaces an earlier one, marker or not.
      {R"({"a":1e400,"a":2,"b":1e400})", R"({"a":2,"b":#})"},
  };
  const auto written = [](const Json& value) {
    const std::function<Json(const Json&)> spell = [&](const Json& v) -> Json {
      if (reply::isOutOfRange(v)) return "#";
      if (v.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, member] : v.items())
          copy[key] = spell(member);
        return copy;
      }
      if (v.is_array()) {
        Json copy = Json::array();
        for (const Json& element : v)
          copy.push_back(spell(element));
        return copy;
      }
      return v;
    };
    std::string text = spell(value).dump();
    for (std::size_t at = text.find("\"#\""); at != std::string::npos; at = text.find("\"#\""))
      text.replace(at, 3, "#");
    return text;
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.json);
    Json value;
    ASSERT_NO_THROW(value = reply::decode(row.json));
    EXPECT_EQ(written(value), row.marked);
    EXPECT_EQ(reply::containsOutOfRange(value),
              std::string_view(row.marked).find('#') != std::string_view::npos);
  }
}

TEST(ReplyReadersTest, DecodeAcceptsDeepButReasonableNesting) {
  const std::string nested = "{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_NO_THROW((void)reply::decode(nested));
  // Brackets inside strings are text, not nesting.
  const std::string quoted = "{\"a\":\"" + std::string(2000, '[') + "\\\"\"}";
  EXPECT_NO_THROW((void)reply::decode(quoted));
}

TEST(ReplyReadersTest, TextMustBeNonEmptyText) {
  const Json map = Json::parse(R"({"ok":"x","empty":"","number":1,"null":null,"list":["x"]})");
  EXPECT_EQ(reply::text(map, "ok"), "x");
  for (const char* key : {"empty", "number", "null", "list", "missing"}) {
    SCOPED_TRACE(key);
    expectResponseInvalid([&] { (void)reply::text(map, key); });
  }
}

TEST(ReplyReadersTest, DatesNeedAZone) {
  const Json map = Json::parse(R"({
    "utc": "2025-03-07T09:05:00Z",
    "offset": "2025-03-07T17:05:00.250+08:00",
    "null": null,
    "local": "2025-03-07T09:05:00",
    "junk": "soon",
    "number": 1741338300
  })");
  EXPECT_EQ(reply::date(map, "utc"), UtcTime::parseIso8601("2025-03-07T09:05:00Z"));
  EXPECT_EQ(reply::date(map, "offset"), UtcTime::parseIso8601("2025-03-07T09:05:00.250Z"));
  EXPECT_EQ(reply::nullableDate(map, "null"), std::nullopt);
  EXPECT_EQ(reply::nullableDate(map, "missing"), std::nullopt);

  for (const char* key : {"local", "junk", "number"}) {
    SCOPED_TRACE(key);
    expectResponseInvalid([&] { (void)reply::nullableDate(map, key); });
  }
  for (const char* key : {"null", "missing", "local"}) {
    SCOPED_TRACE(key);
    expectResponseInvalid([&] { (void)reply::date(map, key); });
  }
}

TEST(ReplyReadersTest, ObjectRefusesOtherKinds) {
  for (const char* text : {"[]", "1", "\"x\"", "null", "true"}) {
    SCOPED_TRACE(text);
    expectResponseInvalid([&] { (void)reply::object(Json::parse(text)); });
  }
  const Json map = Json::object();
  EXPECT_EQ(&reply::object(map), &map);
}

}  // namespace
}  // namespace kuvo
