// The helper channel's decoder, which reads what any member of the group sends to a process
// holding CAP_NET_ADMIN; and the frame reader, fed the same bytes in pieces.
//
// Input: the bytes of one frame body; the first byte also chooses how the stream is cut.
//
// Properties: a value, call or reply is accepted only in its one canonical encoding (writing
// it back gives the same bytes); every accepted text is UTF-8; nesting stays within the limit;
// a stream of frames is cut into the same bodies whatever the pieces it arrives in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/value_codec.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::channel::ChannelValue;
using kuvo::channel::FrameReader;
using kuvo::fuzz::require;

int depthOf(const ChannelValue& value) {
  const kuvo::channel::ChannelMap* map = value.asMap();
  if (map == nullptr) return 0;
  int deepest = 0;
  for (const auto& entry : *map)
    deepest = std::max(deepest, depthOf(entry.value));
  return deepest + 1;
}

// Independent of the decoder's own check: every sequence decodes to one code point in range.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return false;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

bool textsAreUtf8(const ChannelValue& value) {
  if (const std::string* text = value.asString()) return isUtf8(*text);
  if (const kuvo::channel::ChannelMap* map = value.asMap()) {
    for (const auto& entry : *map) {
      if (!isUtf8(entry.key) || !textsAreUtf8(entry.value)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kuvo::channel::kMaxFrameBytes) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (const auto value = kuvo::channel::decodeValue(bytes)) {
    require(kuvo::channel::encodeValue(*value) == bytes, "a value has one encoding");
    require(depthOf(*value) <= kuvo::channel::kMaxDepth, "nesting stays within the limit");
    require(textsAreUtf8(*value), "every accepted text is UTF-8");
  }
  if (const auto call = kuvo::channel::decodeCall(bytes)) {
    require(kuvo::channel::encodeCall(*call) == bytes, "a call has one encoding");
  }
  if (const auto reply = kuvo::channel::decodeReply(bytes)) {
    require(kuvo::channel::encodeReply(*reply) == bytes, "a reply has one encoding");
  }

  const std::string stream =
      kuvo::channel::frame(bytes) + kuvo::channel::frame("") + kuvo::channel::frame(bytes);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  FrameReader reader;
  std::string body;
  int frames = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.append(std::string_view(stream).substr(at, piece));
    while (reader.next(body) == FrameReader::Next::kFrame) {
      require(body == (frames == 1 ? std::string() : bytes), "frames come out as they went in");
      ++frames;
    }
  }
  require(frames == 3 && reader.pending() == 0, "every frame comes out, nothing is left");
  return 0;
}
