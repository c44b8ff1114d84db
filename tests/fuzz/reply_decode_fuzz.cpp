// reply::decode, the strict reader every service reply and subscription goes through, and the
// reading of a failed reply's error body.
//
// Properties: decode fails only with response_invalid and otherwise gives an object of text that
// follows the JSON grammar (checked here on its own, numbers by their form alone); on text without
// a zero byte it agrees with the plain JSON parser except for a byte-order mark, nesting beyond
// 512 and numbers too large for a double (which it marks, or drops with a member a later
// duplicate replaces); a value without such numbers is written and decoded back to the same
// value. A failed reply's code is its HTTP status, or the body's service code only when that is
// a well-formed code of a reply that is not a subscription download.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/api_failure.h"
#include "data/json.h"
#include "data/reply_readers.h"
#include "data/request_failures.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::ApiFailure;
using kuvo::Json;
using kuvo::fuzz::require;

constexpr std::size_t kMaxNesting = 512;

// Depth of arrays and objects, without recursion: a refused value may be nested deeper than the
// stack allows.
std::size_t nestingOf(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    if (!next->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& child : *next)
      pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// ^[a-z][a-z0-9_]{0,79}$
bool isWellFormedCode(std::string_view code) {
  if (code.empty() || code.size() > 80 || code.front() < 'a' || code.front() > 'z') return false;
  return std::ranges::all_of(
      code, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The body's error.code when it is text; none for a body that is no object or has none.
std::optional<std::string> bodyCode(const std::optional<Json>& decoded) {
  if (!decoded) return std::nullopt;
  const auto error = decoded->find("error");
  if (error == decoded->end() || !error->is_object()) return std::nullopt;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

void checkServerFailure(std::string_view body, const std::optional<Json>& decoded) {
  namespace failures = kuvo::request_failures;
  const std::optional<std::string> sent = bodyCode(decoded);
  const bool usable = sent && isWellFormedCode(*sent);
  for (const int status : {400, 401, 503}) {
    const ApiFailure failure =
        failures::serverFailure(status, body, std::nullopt, std::nullopt, false);
    require(!failure.message().empty(), "a failed reply has a message");
    require(failure.statusCode() == status, "a failed reply keeps its status");
    std::string expected = usable ? *sent : "http_" + std::to_string(status);
    if (status == 401 && expected != "invalid_credentials") expected = "login_required";
    require(failure.code() == expected, "a failed reply's code is its status or its service code");

    const ApiFailure download =
        failures::serverFailure(status, body, std::nullopt, std::nullopt, true);
    require(download.code() == "http_" + std::to_string(status),
            "a subscription download's failure never takes a code from its body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kuvo::fuzz::textOf(data, size);

  std::optional<Json> decoded;
  try {
    decoded = kuvo::reply::decode(bytes);
  } catch (const ApiFailure& failure) {
    require(failure.code() == "response_invalid", "decode fails only as response_invalid");
  }

  const bool byteOrderMark = bytes.starts_with("\xEF\xBB\xBF");
  // The plain parser, where it can be compared: it takes a zero byte for the end of the text.
  std::optional<Json> plain;
  bool overflow = false;
  try {
    if (bytes.find('\0') == std::string_view::npos) plain = Json::parse(bytes);
  } catch (const Json::out_of_range&) {
    overflow = true;  // a number too large for a double
  } catch (const Json::parse_error&) {
  }
  if (decoded) {
    require(decoded->is_object(), "decode gives an object");
    require(!byteOrderMark, "decode refuses a byte-order mark");
    require(nestingOf(*decoded) <= kMaxNesting, "decode refuses nesting beyond the limit");
    require(kuvo::fuzz::isJsonText(bytes), "decode reads only JSON");
    require(plain ? *plain == *decoded : overflow,
            "decode reads what the plain parser reads, or differs only by numbers out of range");
    if (kuvo::reply::containsOutOfRange(*decoded)) {
      require(overflow, "a number is marked only where it is out of range");
    } else {
      require(kuvo::reply::decode(decoded->dump()) == *decoded,
              "a decoded value is written and decoded back to itself");
    }
  } else if (plain && plain->is_object() && !byteOrderMark) {
    require(nestingOf(*plain) > kMaxNesting,
            "an object the plain parser reads is refused only for its nesting");
  }

  checkServerFailure(bytes, decoded);
  return 0;
}
