/*
 * Turns channel values, calls and replies into bytes and back, and cuts length-prefixed frames out
 * of a stream. Encoding runs through encodeValue into the recursive put; decoding runs through
 * decodeValue, where a Reader consumes the input from the front and gives nullopt at the first
 * misfit. The call and reply decoders then check the shape of the map, key order included. Framing
 * is a separate layer: frame adds the length to a finished body, and FrameReader hands a body out
 * once it is whole, for the caller to decode.
 */
#include "channel/value_codec.h"

#include <array>
#include <utility>

namespace kuvo::channel {
namespace {

enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kString = 7,
  kMap = 13,
};

constexpr std::string_view kMethodKey = "method";
constexpr std::string_view kArgumentKey = "argument";
constexpr std::string_view kSuccessKey = "success";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kNotImplementedKey = "notImplemented";
constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kMessageKey = "message";
constexpr std::string_view kDetailsKey = "details";
constexpr std::size_t kFrameHeaderBytes = 4;

// Lowest byte first whatever the host's byte order: 300 (0x12C) as a 32-bit number gives 2C 01 00
// 00.
template <typename Unsigned>
void putLittleEndian(std::string& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putText(std::string& out, std::string_view text) {
  putLittleEndian(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

void put(std::string& out, const ChannelValue& value) {
  switch (value.kind()) {
    case ChannelValue::Kind::null:
      out.push_back(static_cast<char>(kNull));
      return;
    case ChannelValue::Kind::boolean:
      out.push_back(static_cast<char>(*value.asBool() ? kTrue : kFalse));
      return;
    case ChannelValue::Kind::int32:
      out.push_back(static_cast<char>(kInt32));
      // The unsigned cast keeps the two's-complement bits: -2 becomes 0xFFFFFFFE, written FE FF FF
      // FF, and Reader::value casts it back.
      putLittleEndian(out, static_cast<std::uint32_t>(*value.asInteger()));
      return;
    case ChannelValue::Kind::int64:
      out.push_back(static_cast<char>(kInt64));
      putLittleEndian(out, static_cast<std::uint64_t>(*value.asInteger()));
      return;
    case ChannelValue::Kind::string:
      out.push_back(static_cast<char>(kString));
      putText(out, *value.asString());
      return;
    case ChannelValue::Kind::map:
      out.push_back(static_cast<char>(kMap));
      putLittleEndian(out, static_cast<std::uint32_t>(value.asMap()->size()));
      for (const auto& entry : *value.asMap()) {
        putText(out, entry.key);
        put(out, entry.value);
      }
      return;
  }
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // low and high narrow the second byte alone, which is enough to shut out the forbidden ranges:
    // ED A0 80 would spell U+D800, but after ED the second byte may not pass 0x9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte (80 to BF), C0 and C1, which could only start overlong forms,
      // and F5 upwards.
      return false;
    }
    // Must come before the loop, which reads up to length bytes from i without further checks.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      const unsigned char from = k == 1 ? low : 0x80;
      const unsigned char to = k == 1 ? high : 0xBF;
      if (next < from || next > to) return false;
    }
    i += length;
  }
  return true;
}

// Reads from a view it does not own, so the bytes must outlive it. A failed read may already have
// consumed input, so a failure ends the whole decode.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  [[nodiscard]] bool atEnd() const { return rest_.empty(); }

  // depth is 0 for the outermost value and grows by one per map, which bounds the recursion with
  // map: a value inside eight maps is at depth 8 and still read, one inside nine is refused.
  [[nodiscard]] std::optional<ChannelValue> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const auto tag = byte();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kNull:
        return ChannelValue();
      case kTrue:
        return ChannelValue(true);
      case kFalse:
        return ChannelValue(false);
      case kInt32: {
        const auto bits = littleEndian<std::uint32_t>();
        if (!bits) return std::nullopt;
        return ChannelValue::int32(static_cast<std::int32_t>(*bits));
      }
      case kInt64: {
        const auto bits = littleEndian<std::uint64_t>();
        if (!bits) return std::nullopt;
        return ChannelValue::int64(static_cast<std::int64_t>(*bits));
      }
      case kString: {
        auto text = this->text();
        if (!text) return std::nullopt;
        return ChannelValue(std::move(*text));
      }
      case kMap:
        return map(depth);
      default:
        return std::nullopt;
    }
  }

 private:
  [[nodiscard]] std::optional<std::uint8_t> byte() {
    if (rest_.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }

  template <typename Unsigned>
  [[nodiscard]] std::optional<Unsigned> littleEndian() {
    if (rest_.size() < sizeof(Unsigned)) return std::nullopt;
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
      value |= static_cast<Unsigned>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof(Unsigned));
    return value;
  }

  [[nodiscard]] std::optional<std::string> text() {
    const auto length = littleEndian<std::uint32_t>();
    if (!length || *length > rest_.size()) return std::nullopt;
    const std::string_view text = rest_.substr(0, *length);
    if (!isUtf8(text)) return std::nullopt;
    rest_.remove_prefix(*length);
    return std::string(text);
  }

  [[nodiscard]] std::optional<ChannelValue> map(int depth) {
    // With 14 bytes left after the count at most two entries fit (14 / 5 = 2), so a count of 3 is
    // refused before the loop. Dividing the rest, not multiplying the count, avoids a 32-bit
    // product that could wrap.
    const auto count = littleEndian<std::uint32_t>();
    // Each entry takes at least five bytes (a key's length and a value's kind), so a count
    // beyond that is a lie.
    if (!count || *count > rest_.size() / 5) return std::nullopt;
    ChannelMap entries;
    for (std::uint32_t i = 0; i < *count; ++i) {
      auto key = text();
      if (!key || entries.find(*key) != nullptr) return std::nullopt;
      auto member = value(depth + 1);
      if (!member) return std::nullopt;
      entries.set(std::move(*key), std::move(*member));
    }
    return ChannelValue(std::move(entries));
  }

  std::string_view rest_;
};

// A map with exactly these keys, in this order.
bool hasKeys(const ChannelMap& map, std::initializer_list<std::string_view> keys) {
  // Equal sizes let the loop advance key without testing for the end of the list.
  if (map.size() != keys.size()) return false;
  auto key = keys.begin();
  for (const auto& entry : map) {
    if (entry.key != *key++) return false;
  }
  return true;
}

}  // namespace

std::string encodeValue(const ChannelValue& value) {
  std::string out;
  put(out, value);
  return out;
}

std::optional<ChannelValue> decodeValue(std::string_view bytes) {
  Reader reader(bytes);
  auto value = reader.value(0);
  if (!value || !reader.atEnd()) return std::nullopt;
  return value;
}

std::string encodeCall(const MethodCall& call) {
  return encodeValue(ChannelMap{{std::string(kMethodKey), call.method},
                                {std::string(kArgumentKey), call.argument}});
}

std::optional<MethodCall> decodeCall(std::string_view bytes) {
  const auto value = decodeValue(bytes);
  // map points into value, so value has to live until the result is built.
  const ChannelMap* map = value ? value->asMap() : nullptr;
  if (map == nullptr || !hasKeys(*map, {kMethodKey, kArgumentKey})) return std::nullopt;
  // hasKeys has shown both keys to be present, so find gives no null here.
  const std::string* method = map->find(kMethodKey)->asString();
  if (method == nullptr) return std::nullopt;
  return MethodCall{.method = *method, .argument = *map->find(kArgumentKey)};
}

std::string encodeReply(const MethodReply& reply) {
  switch (reply.kind()) {
    case MethodReply::Kind::success:
      return encodeValue(ChannelMap{{std::string(kSuccessKey), reply.value()}});
    case MethodReply::Kind::error: {
      ChannelMap error{{std::string(kCodeKey), reply.code()},
                       {std::string(kMessageKey), reply.message()}};
      // details is left out rather than written as null, because decodeReply takes an error of two
      // or three members and demands an int64 third.
      if (reply.details())
        error.set(std::string(kDetailsKey), ChannelValue::int64(*reply.details()));
      return encodeValue(ChannelMap{{std::string(kErrorKey), std::move(error)}});
    }
    case MethodReply::Kind::notImplemented:
      return encodeValue(ChannelMap{{std::string(kNotImplementedKey), nullptr}});
  }
  return {};
}

std::optional<MethodReply> decodeReply(std::string_view bytes) {
  const auto value = decodeValue(bytes);
  const ChannelMap* map = value ? value->asMap() : nullptr;
  if (map == nullptr || map->size() != 1) return std::nullopt;
  const auto& [key, member] = *map->begin();
  if (key == kSuccessKey) return MethodReply::success(member);
  if (key == kNotImplementedKey && member.isNull()) return MethodReply::notImplemented();
  if (key != kErrorKey || member.asMap() == nullptr) return std::nullopt;
  const ChannelMap& error = *member.asMap();
  // Three members call for the list with details; another size meets the two-key list, so 1 or 4
  // members fail on size.
  const bool withDetails = error.size() == 3;
  if (!(withDetails ? hasKeys(error, {kCodeKey, kMessageKey, kDetailsKey})
                    : hasKeys(error, {kCodeKey, kMessageKey}))) {
    return std::nullopt;
  }
  const std::string* code = error.find(kCodeKey)->asString();
  const std::string* message = error.find(kMessageKey)->asString();
  std::optional<std::int64_t> details;
  if (withDetails) {
    const ChannelValue& number = *error.find(kDetailsKey);
    // An int32 is refused too, since encodeReply writes details as int64.
    if (number.kind() != ChannelValue::Kind::int64) return std::nullopt;
    details = number.asInteger();
  }
  if (code == nullptr || message == nullptr || code->empty()) return std::nullopt;
  return MethodReply::error(*code, *message, details);
}

// Most significant byte first, unlike the numbers inside the body: 300 bytes give 00 00 01 2C.
// Keep the body within kMaxFrameBytes, as FrameReader answers kOversized beyond it.
std::string frame(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(kFrameHeaderBytes + body.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((size >> shift) & 0xFF));
  out.append(body);
  return out;
}

// Hands out at most one frame per call, so repeat it while it gives kFrame. The other two answers
// leave body and consumed_ as they were.
FrameReader::Next FrameReader::next(std::string& body) {
  const std::string_view rest = std::string_view(buffer_).substr(consumed_);
  if (rest.size() < kFrameHeaderBytes) return Next::kNeedMore;
  std::size_t size = 0;
  for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
    size = (size << 8) | static_cast<unsigned char>(rest[i]);
  // Judged from the header alone, before the body has arrived; exactly 1,048,576 bytes still pass.
  if (size > kMaxFrameBytes) return Next::kOversized;
  if (rest.size() - kFrameHeaderBytes < size) return Next::kNeedMore;
  body.assign(rest.substr(kFrameHeaderBytes, size));
  // With 17 bytes buffered and a declared size of 10, consumed_ goes from 0 to 14 and the last 3
  // bytes wait for the rest of their header.
  consumed_ += kFrameHeaderBytes + size;
  // Drop what was handed out once it is most of the buffer, so a long stream does not grow it.
  if (consumed_ == buffer_.size() || consumed_ > kMaxFrameBytes) {
    // Erasing shifts the remaining bytes down, so it waits for one of the two limits; consumed_ is
    // an offset into buffer_ and has to restart with it.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  return Next::kFrame;
}

}  // namespace kuvo::channel
