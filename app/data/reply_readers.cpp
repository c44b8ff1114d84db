#include "reply_readers.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace kuvo::reply {
namespace {

// Far deeper than any reply of the service. Copying, encoding and searching JSON recurse,
// so a hostile reply nested a million levels deep must be refused before it is parsed.
constexpr int kMaxNesting = 512;

// Follows JSON text byte by byte and tells which bytes stand outside every string.
class StringTracker {
 public:
  // The quotes of a string count as inside it.
  [[nodiscard]] bool outside(char c) {
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return false;
    }
    if (c == '"') inString_ = true;
    return !inString_;
  }

 private:
  bool inString_ = false;
  bool escaped_ = false;
};

// A JSON number token at `pos`, by the grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
// its length, or 0 when there is none.
std::size_t numberLength(std::string_view text, std::size_t pos) {
  const auto digitsFrom = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    return end - at;
  };
  std::size_t at = pos;
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t whole = digitsFrom(at);
  if (whole == 0 || (whole > 1 && text[at] == '0')) return 0;
  at += whole;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = digitsFrom(at + 1);
    if (fraction == 0) return 0;
    at += 1 + fraction;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponentAt = at + 1;
    if (exponentAt < text.size() && (text[exponentAt] == '+' || text[exponentAt] == '-'))
      ++exponentAt;
    const std::size_t exponent = digitsFrom(exponentAt);
    if (exponent == 0) return 0;
    at = exponentAt + exponent;
  }
  return at - pos;
}

// Too large for a double (1e400). Numbers too small for one (1e-400) read as zero, as the
// parser itself reads them.
bool overflows(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc::result_out_of_range) return false;
  // Out of range either way: the power of ten of the leading digit tells which way.
  std::string_view mantissa = number.substr(number.starts_with('-') ? 1 : 0);
  long long power = 0;
  const auto exponentAt = mantissa.find_first_of("eE");
  if (exponentAt != std::string_view::npos) {
    std::string_view exponent = mantissa.substr(exponentAt + 1);
    if (exponent.starts_with('+')) exponent.remove_prefix(1);
    const auto [exponentEnd, exponentError] =
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
    // An exponent beyond 64 bits: its sign alone decides.
    if (exponentError != std::errc()) return !exponent.starts_with('-');
    mantissa = mantissa.substr(0, exponentAt);
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  if (whole != "0") return power > -static_cast<long long>(whole.size());
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  const auto firstDigit = fraction.find_first_not_of('0');
  return firstDigit != std::string_view::npos && power > static_cast<long long>(firstDigit);
}

// Whether the token at [pos, pos + length) stands apart from its neighbours, as every number of
// valid JSON does: the 0 put in place of an overflowing number must not join a sign, digit or
// letter beside it into a number the text never held ("1-1e400" would read as 10).
bool standsAlone(std::string_view text, std::size_t pos, std::size_t length) {
  const auto separates = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' ||
           c == ']' || c == '{' || c == '}';
  };
  const std::size_t end = pos + length;
  return (pos == 0 || separates(text[pos - 1])) && (end == text.size() || separates(text[end]));
}

// What one pass over the text finds before it is parsed: nesting too deep to parse safely, an
// overflowing number that is no token of its own (no JSON either way), and the numbers that
// overflow — their positions among all number tokens in document order, and the text with each
// of them replaced by 0 so that the parser takes it.
struct Scan {
  bool tooDeep = false;
  bool malformed = false;
  std::vector<std::size_t> outOfRange;
  std::string text;
};

Scan scan(std::string_view bytes) {
  Scan found;
  int depth = 0;
  std::size_t index = 0;
  std::size_t copied = 0;
  StringTracker strings;
  for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
    const char c = bytes[pos];
    if (!strings.outside(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        found.tooDeep = true;
        return found;
      }
      continue;
    }
    if (c == ']' || c == '}') {
      --depth;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const std::size_t length = numberLength(bytes, pos);
    if (length == 0) continue;  // not a number; the parser refuses it
    if (overflows(bytes.substr(pos, length))) {
      if (!standsAlone(bytes, pos, length)) {
        found.malformed = true;
        return found;
      }
      found.outOfRange.push_back(index);
      found.text.append(bytes.substr(copied, pos - copied)).append("0");
      copied = pos + length;
    }
    ++index;
    pos += length - 1;
  }
  if (!found.outOfRange.empty()) found.text.append(bytes.substr(copied));
  return found;
}

// Builds the value like the parser's own builder, in the parse's one pass. It refuses nesting
// deeper than the limit, notes a number too large for a double (after which the text must go
// through the scan), and puts the out-of-range marker in place of the numbers a scan marked.
class CheckingBuilder {
 public:
  explicit CheckingBuilder(Json& result, const std::vector<std::size_t>* marked = nullptr)
      : dom_(result, /*allow_exceptions=*/false), marked_(marked) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return marked() || dom_.number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return marked() || dom_.number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return marked() || dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return deeper() && dom_.start_object(size); }
  bool key(Json::string_t& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return deeper() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // nlohmann's "number overflow"
    if (error.id == 406) overflowed_ = true;
    return dom_.parse_error(position, token, error);
  }
  [[nodiscard]] bool errored() const { return dom_.is_errored(); }
  [[nodiscard]] bool tooDeep() const { return tooDeep_; }
  [[nodiscard]] bool overflowed() const { return overflowed_; }

 private:
  bool deeper() {
    if (++depth_ <= kMaxNesting) return true;
    tooDeep_ = true;
    return false;
  }

  // Puts the marker in place of the next number when that one is marked.
  bool marked() {
    const std::size_t index = next_++;
    if (marked_ == nullptr || nextMarked_ >= marked_->size() || (*marked_)[nextMarked_] != index) {
      return false;
    }
    ++nextMarked_;
    Json::binary_t marker;
    return dom_.binary(marker);
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const std::vector<std::size_t>* marked_;
  std::size_t next_ = 0;
  std::size_t nextMarked_ = 0;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool overflowed_ = false;
};

// The value of valid JSON text, with the scan's overflowing numbers marked.
Json parseMarkingOutOfRange(std::string_view bytes, const Scan& scanned) {
  if (scanned.outOfRange.empty()) return Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  Json value;
  CheckingBuilder builder(value, &scanned.outOfRange);
  if (!Json::sax_parse(scanned.text, &builder) || builder.errored()) {
    return Json(Json::value_t::discarded);
  }
  return value;
}

}  // namespace

bool isOutOfRange(const Json& value) {
  return value.is_binary();
}

bool containsOutOfRange(const Json& value) {
  if (isOutOfRange(value)) return true;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (containsOutOfRange(member)) return true;
    }
    return false;
  }
  if (value.is_array()) {
    for (const Json& element : value) {
      if (containsOutOfRange(element)) return true;
    }
  }
  return false;
}

ApiFailure responseInvalid() {
  return ApiFailure("response_invalid", "服务返回的数据不符合接口约定，请保留此提示。");
}

Json decode(std::string_view bytes) {
  // The parser would skip a byte-order mark; a strict UTF-8 decode keeps it as U+FEFF,
  // which is not JSON.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw responseInvalid();
  // The parser takes a zero byte for the end of the text and ignores whatever follows it; JSON
  // text never holds one.
  if (bytes.find('\0') != std::string_view::npos) throw responseInvalid();
  // Nearly every reply has no number too large for a double: one pass, and the scan (about a
  // sixth of the parse again) only for the rest.
  {
    Json value;
    CheckingBuilder builder(value);
    const bool parsed = Json::sax_parse(bytes, &builder);
    if (builder.tooDeep()) throw responseInvalid();
    if (!builder.overflowed()) {
      if (!parsed || builder.errored() || value.is_discarded()) throw responseInvalid();
      (void)object(value);
      return value;
    }
  }
  const Scan scanned = scan(bytes);
  if (scanned.tooDeep || scanned.malformed) throw responseInvalid();
  // The parser itself rejects malformed UTF-8 inside strings and any non-ASCII byte outside.
  Json value = parseMarkingOutOfRange(bytes, scanned);
  if (value.is_discarded()) throw responseInvalid();
  (void)object(value);
  return value;
}

const Json& object(const Json& value) {
  if (!value.is_object()) throw responseInvalid();
  return value;
}

const Json* member(const Json& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

std::string text(const Json& map, std::string_view key) {
  const Json* value = member(map, key);
  if (value == nullptr || !value->is_string()) throw responseInvalid();
  const auto& result = value->get_ref<const std::string&>();
  if (result.empty()) throw responseInvalid();
  return result;
}

std::optional<UtcTime> nullableDate(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw responseInvalid();
  const auto parsed = UtcTime::parseIso8601(value->get_ref<const std::string&>());
  if (!parsed) throw responseInvalid();
  return parsed;
}

std::optional<UtcTime> nullableDate(const Json& map, std::string_view key) {
  return nullableDate(member(map, key));
}

UtcTime date(const Json& map, std::string_view key) {
  const auto value = nullableDate(map, key);
  if (!value) throw responseInvalid();
  return *value;
}

std::optional<std::int64_t> nonNegativeInteger(const Json& map, std::string_view key) {
  const Json* value = member(map, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  const auto signedValue = value->get<std::int64_t>();
  if (signedValue < 0) return std::nullopt;
  return signedValue;
}

}  // namespace kuvo::reply
