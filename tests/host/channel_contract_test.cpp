/*
 * Checks, with tables of cases, the values that cross a method channel: how a ChannelValue reports
 * its kind, how arguments are read from a MethodCall, how a MethodReply is built, and which maps
 * and page addresses are sent out. The later tests compare whole values, so they lean on the
 * equality checked first, which is strict about integer width and about the order of map entries.
 * Keys and error codes are written out as plain text in the expectations, so renaming one in the
 * code under test fails here. The tests share constants and small builders but no changing state,
 * and can run in any order.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "channel/argument_readers.h"
#include "channel/bootstrap_map.h"
#include "channel/channel_names.h"
#include "channel/channel_value.h"
#include "channel/core_state_map.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"
#include "channel/website_pages.h"
#include "kuvo/settings.h"
#include "support/channel_printers.h"

namespace kuvo::channel {
namespace {

using namespace std::string_literals;
using Kind = ChannelValue::Kind;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// The method name is arbitrary: the expected results of the argument readers depend on the
// argument alone.
MethodCall callWith(ChannelValue argument) {
  return {"anyMethod", std::move(argument)};
}

// A row gives the expected answer of every reader, not just the matching one. An empty optional
// means that reader must decline the value, so a bool that also answered as an integer would fail
// its row.
struct KindCase {
  const char* name;
  ChannelValue value;
  Kind kind;
  std::optional<bool> boolean;
  // Both widths are read as 64 bits. The int32 minimum must therefore come back as -2147483648,
  // with its sign kept by the widening.
  std::optional<std::int64_t> integer;
  std::optional<std::string> text;
  bool isMap;
};

TEST(ChannelValueTest, EachKindAnswersOnlyItsOwnReader) {
  const std::string owned = "自有";
  const KindCase cases[] = {
      {"default", ChannelValue(), Kind::null, {}, {}, {}, false},
      {"nullptr", nullptr, Kind::null, {}, {}, {}, false},
      {"true", true, Kind::boolean, true, {}, {}, false},
      {"false", false, Kind::boolean, false, {}, {}, false},
      {"int32", ChannelValue::int32(kInt32Min), Kind::int32, {}, kInt32Min, {}, false},
      {"int64", ChannelValue::int64(kInt64Max), Kind::int64, {}, kInt64Max, {}, false},
      // A literal must not decay to a pointer and become a bool.
      {"literal", "文字", Kind::string, {}, {}, "文字", false},
      {"empty literal", "", Kind::string, {}, {}, "", false},
      {"std::string", owned, Kind::string, {}, {}, owned, false},
      {"string_view", std::string_view("视图"), Kind::string, {}, {}, "视图", false},
      {"map", ChannelMap{}, Kind::map, {}, {}, {}, true},
  };
  for (const KindCase& test : cases) {
    // EXPECT failures do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.value.kind(), test.kind);
    EXPECT_EQ(test.value.isNull(), test.kind == Kind::null);
    EXPECT_EQ(test.value.asBool(), test.boolean);
    EXPECT_EQ(test.value.asInteger(), test.integer);
    const std::string* text = test.value.asString();
    // asString gives a null pointer for any other kind. Copying the text into an optional keeps
    // the two cases apart: the empty literal yields an optional holding "", while null or a map
    // yields no value at all.
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, test.text);
    EXPECT_EQ(test.value.asMap() != nullptr, test.isMap);
  }
}

// asInteger gives the same number for both widths, so equality has to look at the kind as well. In
// the same way an empty string is not null, and false is not zero.
TEST(ChannelValueTest, IntegerWidthIsPartOfTheValue) {
  EXPECT_NE(ChannelValue::int32(7), ChannelValue::int64(7));
  EXPECT_EQ(ChannelValue::int32(7), ChannelValue::int32(7));
  EXPECT_NE(ChannelValue(""), ChannelValue());
  EXPECT_NE(ChannelValue(false), ChannelValue::int32(0));
}

// The repeated "b" in the initial list replaces the value "1" with "2" but keeps its first place,
// giving the order b, a. Setting "c" appends it, and setting "a" again changes only its value, so
// the keys end as "bac" with three entries.
TEST(ChannelValueTest, MapKeepsInsertionOrderAndOneEntryPerKey) {
  ChannelMap map{{"b", "1"}, {"a", true}, {"b", "2"}};
  map.set("c", ChannelValue::int32(3));
  map.set("a", false);

  std::string keys;
  for (const ChannelMap::Entry& entry : map)
    keys += entry.key;
  EXPECT_EQ(keys, "bac");
  EXPECT_EQ(map.size(), 3U);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and find returns
  // null for a key that is absent.
  ASSERT_NE(map.find("b"), nullptr);
  EXPECT_EQ(*map.find("b"), ChannelValue("2"));
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), ChannelValue(false));
  // Keys are matched with case, and a lookup that finds nothing adds no entry or default.
  EXPECT_EQ(map.find("A"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
}

TEST(ChannelValueTest, MapsAreEqualOnlyWithTheSameEntriesInTheSameOrder) {
  const ChannelMap ab{{"a", "x"}, {"b", "y"}};
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(ab, (ChannelMap{{"a", "x"}, {"b", "y"}}));
  EXPECT_NE(ab, (ChannelMap{{"b", "y"}, {"a", "x"}}));
  EXPECT_NE(ab, (ChannelMap{{"a", "x"}}));
  EXPECT_NE(ab, (ChannelMap{{"a", "x"}, {"b", "z"}}));
  // Equality goes down into nested maps, so a difference one level deeper must still make the
  // outer values unequal.
  const ChannelValue nested = ChannelMap{{"inner", ab}};
  EXPECT_EQ(nested, ChannelValue(ChannelMap{{"inner", ab}}));
  EXPECT_NE(nested, ChannelValue(ChannelMap{{"inner", ChannelMap{{"a", "x"}}}}));
}

struct StringArgumentCase {
  const char* name;
  ChannelValue argument;
  std::string_view expected;
};

// The empty result stands for a missing key, a value of another kind and an argument that is no
// map, as well as for a real empty string, so a caller cannot tell these apart. The map case shows
// that a "path" nested one level down is not searched for.
TEST(ChannelArgumentTest, StringArgumentIsEmptyUnlessTheKeyHoldsAString) {
  const StringArgumentCase cases[] = {
      {"string", ChannelMap{{"path", "/refund"}}, "/refund"},
      {"non-ASCII string", ChannelMap{{"path", "会话 ✓"}}, "会话 ✓"},
      {"among other keys", ChannelMap{{"config", "{}"}, {"path", "/terms"}}, "/terms"},
      {"empty string", ChannelMap{{"path", ""}}, ""},
      {"null", ChannelMap{{"path", nullptr}}, ""},
      {"bool", ChannelMap{{"path", true}}, ""},
      {"int32", ChannelMap{{"path", ChannelValue::int32(1)}}, ""},
      {"int64", ChannelMap{{"path", ChannelValue::int64(1)}}, ""},
      {"map", ChannelMap{{"path", ChannelMap{{"path", "/refund"}}}}, ""},
      {"missing key", ChannelMap{{"config", "/refund"}}, ""},
      {"key in other case", ChannelMap{{"Path", "/refund"}}, ""},
      {"empty map", ChannelMap{}, ""},
      {"argument is a string", "/refund", ""},
      {"argument is null", nullptr, ""},
      {"argument is an integer", ChannelValue::int32(1), ""},
  };
  for (const StringArgumentCase& test : cases) {
    SCOPED_TRACE(test.name);
    const MethodCall call = callWith(test.argument);
    EXPECT_EQ(stringArgument(call, argument::kPath), test.expected);
  }
}

struct PortCase {
  const char* name;
  ChannelValue argument;
  std::optional<std::uint16_t> expected;
};

// The key is spelled out here rather than taken from a constant, which ties the reader to this
// exact name.
ChannelValue portMap(ChannelValue port) {
  return ChannelMap{{"controllerPort", std::move(port)}};
}

// The range has to be checked on the full integer before it is narrowed to 16 bits. 65536 + 8080
// is 73616, whose low 16 bits are 8080, and -65536 + 8080 leaves the same low bits. 2^32 + 8080
// becomes 8080 as soon as it is cut to 32 bits. Zero is refused too, and digits in a string are
// not converted.
TEST(ChannelArgumentTest, ControllerPortIsAnIntegerOfEitherWidthFrom1To65535) {
  const PortCase cases[] = {
      {"int32 1", portMap(ChannelValue::int32(1)), 1},
      {"int32 65535", portMap(ChannelValue::int32(65535)), 65535},
      {"int32 8080", portMap(ChannelValue::int32(8080)), 8080},
      {"int64 1", portMap(ChannelValue::int64(1)), 1},
      {"int64 65535", portMap(ChannelValue::int64(65535)), 65535},
      {"int64 8080", portMap(ChannelValue::int64(8080)), 8080},
      {"among other keys", ChannelMap{{"config", "{}"}, {"controllerPort", ChannelValue::int32(9)}},
       9},
      {"int32 0", portMap(ChannelValue::int32(0)), std::nullopt},
      {"int64 0", portMap(ChannelValue::int64(0)), std::nullopt},
      {"int32 65536", portMap(ChannelValue::int32(65536)), std::nullopt},
      {"int64 65536", portMap(ChannelValue::int64(65536)), std::nullopt},
      {"int32 -1", portMap(ChannelValue::int32(-1)), std::nullopt},
      {"int64 -1", portMap(ChannelValue::int64(-1)), std::nullopt},
      // Values that become a valid port when cut to 16 or 32 bits.
      {"int32 65536 + 8080", portMap(ChannelValue::int32(65536 + 8080)), std::nullopt},
      {"int32 -65536 + 8080", portMap(ChannelValue::int32(-65536 + 8080)), std::nullopt},
      {"int64 2^32 + 8080", portMap(ChannelValue::int64((std::int64_t{1} << 32) + 8080)),
       std::nullopt},
      {"int32 minimum", portMap(ChannelValue::int32(kInt32Min)), std::nullopt},
      {"int64 minimum", portMap(ChannelValue::int64(kInt64Min)), std::nullopt},
      {"int64 maximum", portMap(ChannelValue::int64(kInt64Max)), std::nullopt},
      {"string of digits", portMap("8080"), std::nullopt},
      {"bool", portMap(true), std::nullopt},
      {"null", portMap(nullptr), std::nullopt},
      {"map", portMap(ChannelMap{{"controllerPort", ChannelValue::int32(8080)}}), std::nullopt},
      {"missing key", ChannelMap{{"config", "{}"}}, std::nullopt},
      {"key in other case", ChannelMap{{"controllerport", ChannelValue::int32(8080)}},
       std::nullopt},
      {"argument is the integer itself", ChannelValue::int32(8080), std::nullopt},
      {"argument is null", nullptr, std::nullopt},
  };
  for (const PortCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(controllerPortArgument(callWith(test.argument)), test.expected);
  }
}

TEST(ChannelReplyTest, EachConstructorFillsOnlyItsOwnParts) {
  const MethodReply plain = MethodReply::success();
  EXPECT_EQ(plain.kind(), MethodReply::Kind::success);
  EXPECT_TRUE(plain.isSuccess());
  EXPECT_TRUE(plain.value().isNull());
  EXPECT_EQ(plain.code(), "");
  EXPECT_EQ(plain.details(), std::nullopt);

  const MethodReply valued = MethodReply::success(ChannelValue::int64(12));
  EXPECT_EQ(valued.value(), ChannelValue::int64(12));

  const MethodReply failed =
      MethodReply::error(error_code::kCoreStartFailed, "无法启动代理内核。", 170);
  EXPECT_EQ(failed.kind(), MethodReply::Kind::error);
  EXPECT_FALSE(failed.isSuccess());
  // Compared with the literal text, not the constant, so that a change to the code the receiver
  // sees is noticed.
  EXPECT_EQ(failed.code(), "core_start_failed");
  EXPECT_EQ(failed.message(), "无法启动代理内核。");
  EXPECT_EQ(failed.details(), 170);
  EXPECT_TRUE(failed.value().isNull());

  const MethodReply withoutDetails =
      MethodReply::error(error_code::kInvalidRequest, "不支持的官网页面。");
  EXPECT_EQ(withoutDetails.details(), std::nullopt);
  // Details of 0 are a reported system code, which must stay distinct from no details at all.
  EXPECT_NE(withoutDetails,
            MethodReply::error(error_code::kInvalidRequest, "不支持的官网页面。", 0));

  const MethodReply unknown = MethodReply::notImplemented();
  EXPECT_EQ(unknown.kind(), MethodReply::Kind::notImplemented);
  EXPECT_FALSE(unknown.isSuccess());
  EXPECT_EQ(unknown.code(), "");
  EXPECT_TRUE(unknown.value().isNull());
  EXPECT_EQ(unknown, MethodReply::notImplemented());
  // Both have a null value and an empty code, so neither of those can tell an unknown method from
  // a plain success; the kind does.
  EXPECT_NE(unknown, MethodReply::success());
}

// 0xC0000005 is 3221225477, above the signed 32-bit maximum of 2147483647. Held in a signed 32-bit
// field it would turn into -1073741819, so the details need a wider or unsigned type.
TEST(ChannelReplyTest, ErrorDetailsHoldAnyUnsigned32BitSystemCode) {
  const std::uint32_t ntStatus = 0xC000'0005U;
  const MethodReply reply = MethodReply::error("x", "y", ntStatus);
  EXPECT_EQ(reply.details(), 3'221'225'477);
}

// Unset fields are sent with their defaults instead of being left out, so the receiver finds every
// key. The exit code is an int64 even when it is 0; an int32 zero would not compare equal.
TEST(ChannelMapsTest, CoreStateMapSendsFiveKeysInOrderAlsoWhenEmpty) {
  EXPECT_EQ(CoreStateMap{}.toChannelValue(), ChannelValue(ChannelMap{
                                                 {"running", false},
                                                 {"exitCode", ChannelValue::int64(0)},
                                                 {"errorSummary", ""},
                                                 {"errorCode", ""},
                                                 {"cleanupWarning", ""},
                                             }));

  // Each text differs from the others, so two swapped fields would fail. The exit code is the
  // largest unsigned 32-bit value and must not arrive as -1. Running together with error texts
  // shows that the fields are passed on without being checked against each other.
  const CoreStateMap exited{
      .running = true,
      .exitCode = 4'294'967'295U,
      .errorSummary = "本次内核控制端口已被占用。",
      .errorCode = "controller_port_in_use",
      .cleanupWarning = "清理失败",
  };
  EXPECT_EQ(exited.toChannelValue(), ChannelValue(ChannelMap{
                                         {"running", true},
                                         {"exitCode", ChannelValue::int64(4'294'967'295)},
                                         {"errorSummary", "本次内核控制端口已被占用。"},
                                         {"errorCode", "controller_port_in_use"},
                                         {"cleanupWarning", "清理失败"},
                                     }));
}

TEST(ChannelMapsTest, BootstrapMapSendsFourKeysInOrderAlsoWhenEmpty) {
  EXPECT_EQ(BootstrapMap{}.toChannelValue(), ChannelValue(ChannelMap{
                                                 {"elevated", false},
                                                 {"version", ""},
                                                 {"root", ""},
                                                 {"data", ""},
                                             }));

  // The space and the non-ASCII characters in the paths must arrive unchanged, without escaping or
  // quoting.
  const BootstrapMap ready{
      .elevated = true,
      .version = "0.1.15+16",
      .root = "/opt/kuvo 客户端",
      .data = "/home/用户/.local/share/kuvo-zeph",
  };
  EXPECT_EQ(ready.toChannelValue(), ChannelValue(ChannelMap{
                                        {"elevated", true},
                                        {"version", "0.1.15+16"},
                                        {"root", "/opt/kuvo 客户端"},
                                        {"data", "/home/用户/.local/share/kuvo-zeph"},
                                    }));
}

// A path is compared whole and as it stands: nothing is trimmed, lowercased or resolved first. So
// "/dashboard/../privacy" is refused although it would resolve to a listed page, and so is a
// listed page with a trailing slash, query or fragment.
TEST(ChannelWebsiteTest, OpensExactlyTheListedPages) {
  constexpr std::string_view kBase = "https://kuvo.example";
  const std::string_view allowed[] = {
      "/",        "/dashboard", "/download", "/dashboard/service", "/dashboard/billing",
      "/privacy", "/terms",     "/refund",
  };
  for (const std::string_view path : allowed) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(isWebsitePage(path));
    EXPECT_EQ(websitePageUrl(kBase, path), "https://kuvo.example"s + std::string(path));
  }

  // The last entry needs its explicit length of 7, six characters and the NUL. Built from the
  // literal alone, the view would end before the NUL and be "/terms", which is an allowed page.
  const std::string_view refused[] = {
      "",
      "//",
      "/dashboard/",
      "/refund/",
      "/dashboard/service/",
      "/Dashboard",
      "/REFUND",
      "/refund?x=1",
      "/?x=1",
      "/privacy#top",
      "refund",
      " /terms",
      "/terms ",
      "/dashboard/../privacy",
      "/dashboard/other",
      "https://elsewhere.example/",
      std::string_view("/terms\0", 7),
  };
  for (const std::string_view path : refused) {
    // Printing through PrintToString puts the path in quotes, which makes an empty path or a space
    // at either end visible in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(path)));
    EXPECT_FALSE(isWebsitePage(path));
    EXPECT_EQ(websitePageUrl(kBase, path), std::nullopt);
  }
}

// The one-argument form takes its base from the settings. The expected address is built from the
// same setting, so the test holds whichever website the build is configured for, and an unlisted
// path still gives no address.
TEST(ChannelWebsiteTest, BuildsOnTheWebsiteAddressOfThisBuild) {
  EXPECT_EQ(websitePageUrl("/refund"), settings::websiteUrl() + "/refund");
  EXPECT_EQ(websitePageUrl("/"), settings::websiteUrl() + "/");
  EXPECT_EQ(websitePageUrl("/refund/"), std::nullopt);
}

}  // namespace
}  // namespace kuvo::channel
