/*
 * Serves the exit method by asking the window to queue an exit; a refusal becomes an error reply,
 * any other method notImplemented.
 */
#include "window/window_channel.h"

#include "channel/channel_names.h"
#include "window/zeph_window.h"

namespace kuvo::window {

channel::MethodReply WindowChannel::handle(const channel::MethodCall& call) {
  if (call.method != channel::method::kExitApp) return channel::MethodReply::notImplemented();
  if (window_.requestExit()) return channel::MethodReply::success();
  return channel::MethodReply::error(channel::error_code::kExitFailed, kExitFailedText);
}

}  // namespace kuvo::window
