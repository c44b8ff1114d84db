#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channel/channel_value.h"
#include "channel/method_call.h"
#include "channel/method_reply.h"

// The channel's values, calls and replies as bytes, for a channel that crosses a process
// boundary (the Linux helper service). Each value is a kind byte followed by its payload;
// numbers and lengths are little-endian. Decoding is strict: any byte that does not fit, a
// repeated map key, text that is not UTF-8, nesting deeper than kMaxDepth or bytes left over
// reject the whole input.
namespace kuvo::channel {

inline constexpr std::size_t kMaxFrameBytes = 1'048'576;
inline constexpr int kMaxDepth = 8;

[[nodiscard]] std::string encodeValue(const ChannelValue& value);
[[nodiscard]] std::optional<ChannelValue> decodeValue(std::string_view bytes);

// A call is the map {method, argument}; a reply one of {success}, {error: {code, message,
// details?}} or {notImplemented}.
[[nodiscard]] std::string encodeCall(const MethodCall& call);
[[nodiscard]] std::optional<MethodCall> decodeCall(std::string_view bytes);
[[nodiscard]] std::string encodeReply(const MethodReply& reply);
[[nodiscard]] std::optional<MethodReply> decodeReply(std::string_view bytes);

// A frame: the body's length as four bytes, most significant first, then the body.
[[nodiscard]] std::string frame(std::string_view body);

// Cuts frames out of a byte stream read in pieces of any size.
class FrameReader {
 public:
  enum class Next {
    kFrame,      // `body` holds the next frame's body
    kNeedMore,   // no whole frame yet
    kOversized,  // a frame declared more than kMaxFrameBytes: the stream cannot go on
  };

  void append(std::string_view bytes) { buffer_.append(bytes); }
  [[nodiscard]] Next next(std::string& body);
  // Bytes received that are not yet part of a returned frame.
  [[nodiscard]] std::size_t pending() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace kuvo::channel
