/*
 * Builds replies through three named factories over one private constructor, so that a reply
 * carries only the fields of its kind and the rest keep their empty defaults.
 */
#include "channel/method_reply.h"

#include <utility>

namespace kuvo::channel {

MethodReply MethodReply::success(ChannelValue value) {
  MethodReply reply(Kind::success);
  reply.value_ = std::move(value);
  return reply;
}

MethodReply MethodReply::error(std::string_view code, std::string_view message,
                               std::optional<std::int64_t> details) {
  MethodReply reply(Kind::error);
  reply.code_ = code;
  reply.message_ = message;
  reply.details_ = details;
  return reply;
}

MethodReply MethodReply::notImplemented() {
  return MethodReply(Kind::notImplemented);
}

}  // namespace kuvo::channel
