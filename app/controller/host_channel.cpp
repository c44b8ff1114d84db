/*
 * Turns a host's method reply into a value or an exception, and carries calls to a handler in the
 * same process with a pass through the event loop before and after it.
 */
#include "host_channel.h"

#include <utility>

#include "controller/next_turn.h"

namespace kuvo {

HostError::HostError(std::string code, std::string message, std::optional<std::int64_t> details)
    : code_(std::move(code)), message_(std::move(message)), details_(details) {}

channel::ChannelValue valueOrThrow(const channel::MethodReply& reply, std::string_view method) {
  switch (reply.kind()) {
    case channel::MethodReply::Kind::success:
      return reply.value();
    case channel::MethodReply::Kind::error:
      throw HostError(reply.code(), reply.message(), reply.details());
    case channel::MethodReply::Kind::notImplemented:
      throw MissingHostMethod(std::string(method));
  }
  // Reached only by a kind outside the three cases; it keeps the function from ending without a
  // value.
  throw MissingHostMethod(std::string(method));
}

QCoro::Task<channel::ChannelValue> HandlerChannel::invoke(std::string method,
                                                          channel::ChannelValue argument) {
  co_await NextTurn(context_.get());
  const channel::MethodCall call{method, std::move(argument)};
  // handler_ is read after the first turn, so a detach() between the call and this line already
  // answers not implemented.
  const channel::MethodReply reply =
      handler_ != nullptr ? handler_->handle(call) : channel::MethodReply::notImplemented();
  co_await NextTurn(context_.get());
  co_return valueOrThrow(reply, method);
}

}  // namespace kuvo
