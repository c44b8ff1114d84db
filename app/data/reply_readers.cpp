#include "reply_readers.h"

namespace kuvo::reply {
namespace {

// Far deeper than any reply of the service. Copying, encoding and searching JSON recurse,
// so a hostile reply nested a million levels deep must be refused before it is parsed.
constexpr int kMaxNesting = 512;

bool nestedTooDeep(std::string_view bytes) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

ApiFailure responseInvalid() {
  return ApiFailure("response_invalid", "服务返回的数据不符合接口约定，请保留此提示。");
}

Json decode(std::string_view bytes) {
  // The parser would skip a byte-order mark; a strict UTF-8 decode keeps it as U+FEFF,
  // which is not JSON.
  if (bytes.starts_with("\xEF\xBB\xBF") || nestedTooDeep(bytes)) throw responseInvalid();
  // The parser itself rejects malformed UTF-8 inside strings and any non-ASCII byte outside.
  Json value = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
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

}  // namespace kuvo::reply
