/*
 * Answers calls from the UI module: handle() matches the method name, and the chosen branch reads
 * its arguments, does the work and turns the outcome into a success value or an error code. Core
 * methods go to the remote core when one is set, otherwise to the supervisor. Between calls the
 * bridge holds only the references and services it was built with. The session methods build a
 * vault per call from the supervisor's current runtime folder, so saving depends on that folder
 * being there.
 */
#include "bridge/native_bridge.h"

#include <utility>

#include "bridge/core_methods.h"
#include "bridge/session_vault.h"
#include "channel/argument_readers.h"
#include "channel/bootstrap_map.h"
#include "channel/channel_names.h"
#include "channel/website_pages.h"
#include "kuvo/settings.h"
#include "platform/clock.h"

namespace kuvo::bridge {
namespace {

using channel::MethodReply;
namespace method = channel::method;
namespace error_code = channel::error_code;

std::int64_t details(platform::ErrorCode error) {
  return static_cast<std::int64_t>(error);
}

// u8string() yields UTF-8 on every platform, whereas string() would use the native narrow encoding
// on Windows. Its char8_t elements do not convert to std::string, hence the element-wise copy.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

NativeBridge::NativeBridge(CoreSupervisor& supervisor, SessionProtector& protector)
    : NativeBridge(supervisor, protector,
                   Services{.monotonicMillis = &platform::monotonicMillis,
                            .openInBrowser = &platform::openInBrowser}) {}

// The supervisor and protector are kept by reference and must outlive the bridge. Both functions
// in services must be set: they are called unchecked, and an empty std::function throws.
NativeBridge::NativeBridge(CoreSupervisor& supervisor, SessionProtector& protector,
                           Services services)
    : supervisor_(supervisor), protector_(protector), services_(std::move(services)) {}

MethodReply NativeBridge::handle(const channel::MethodCall& call) {
  const std::string& name = call.method;
  if (name == method::kBootstrap) return bootstrap();
  const bool coreMethod = name == method::kStartCore || name == method::kStopCore ||
                          name == method::kKillCore || name == method::kCoreState;
  // Must stand before the local branches: all four core methods go to the same owner, so a start
  // and a later state query never reach different cores.
  if (coreMethod && services_.remoteCore != nullptr) return services_.remoteCore->handle(call);
  if (name == method::kStartCore) return startCoreReply(supervisor_, call);
  if (name == method::kStopCore) return stopCoreReply(supervisor_);
  if (name == method::kKillCore) return killCoreReply(supervisor_);
  if (name == method::kCoreState) return coreStateReply(supervisor_);
  if (name == method::kMonotonicMillis) {
    return MethodReply::success(channel::ChannelValue::int64(services_.monotonicMillis()));
  }
  if (name == method::kSaveSession) return saveSession(call);
  if (name == method::kLoadSession) return loadSession();
  if (name == method::kClearSession) return clearSession();
  if (name == method::kOpenWebsite) return openWebsite(call);
  return MethodReply::notImplemented();
}

MethodReply NativeBridge::bootstrap() {
  // Comes first because the reply reports the runtime directories; if preparing fails, no paths
  // are sent.
  if (!supervisor_.prepareRuntime().ok) {
    return MethodReply::error(error_code::kStorageUnavailable, "无法准备本机运行目录。");
  }
  const channel::BootstrapMap facts{
      .elevated =
          services_.remoteCore != nullptr ? services_.remoteCore->ready() : supervisor_.elevated(),
      .version = std::string(settings::kVersion),
      .root = utf8(supervisor_.rootDir()),
      .data = utf8(supervisor_.dataDir()),
  };
  return MethodReply::success(facts.toChannelValue());
}

MethodReply NativeBridge::saveSession(const channel::MethodCall& call) {
  // With a null folder save() fails with kErrorNotFound, which reaches the UI as the reply's
  // details.
  SessionVault vault(supervisor_.runtimeFolder(), protector_);
  const SessionVaultResult saved =
      vault.save(channel::stringArgument(call, channel::argument::kSession));
  if (!saved.ok) {
    return MethodReply::error(error_code::kSessionSaveFailed, "无法保存登录状态。",
                              details(saved.error));
  }
  return MethodReply::success();
}

MethodReply NativeBridge::loadSession() {
  SessionVault vault(supervisor_.runtimeFolder(), protector_);
  // Succeeds even when nothing usable is stored; the UI then gets "".
  return MethodReply::success(vault.load());
}

MethodReply NativeBridge::clearSession() {
  SessionVault vault(supervisor_.runtimeFolder(), protector_);
  const SessionVaultResult cleared = vault.clear();
  if (!cleared.ok) {
    return MethodReply::error(error_code::kSessionClearFailed, "无法清理保存的登录状态。",
                              details(cleared.error));
  }
  return MethodReply::success();
}

MethodReply NativeBridge::openWebsite(const channel::MethodCall& call) {
  // The call carries a path, not a URL. A path without a known page ends in invalid_request before
  // the browser is touched; a missing argument is looked up as "".
  const auto url = channel::websitePageUrl(channel::stringArgument(call, channel::argument::kPath));
  if (!url) return MethodReply::error(error_code::kInvalidRequest, "不支持的官网页面。");
  if (!services_.openInBrowser(*url).ok) {
    return MethodReply::error(error_code::kBrowserOpenFailed, "无法打开浏览器。");
  }
  return MethodReply::success();
}

}  // namespace kuvo::bridge
