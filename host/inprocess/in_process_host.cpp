/*
 * Assembles the in-process host: it fills in platform defaults, builds the bridge over the
 * supervisor and protector, and puts channels in front of it.
 */
#include "in_process_host.h"

#include <utility>

#include "platform/browser.h"
#include "platform/clock.h"

namespace kuvo {
namespace {

std::unique_ptr<bridge::SessionProtector> orPlatform(
    std::unique_ptr<bridge::SessionProtector> protector) {
  if (protector) return protector;
  return std::make_unique<bridge::PlatformSessionProtector>();
}

bridge::NativeBridge::Services withDefaults(bridge::NativeBridge::Services services,
                                            bridge::RemoteCore* remoteCore) {
  // A remote core from the host's options replaces one already in services; without it, services
  // keeps its own.
  if (remoteCore != nullptr) services.remoteCore = remoteCore;
  if (!services.monotonicMillis) services.monotonicMillis = &platform::monotonicMillis;
  if (!services.openInBrowser) services.openInBrowser = &platform::openInBrowser;
  return services;
}

}  // namespace

// The supervisor, remote core and protector are declared before bridge_, so they exist when it is
// built and outlive it.
InProcessHost::InProcessHost(Options options)
    : supervisor_(std::move(options.supervisor)),
      remoteCore_(std::move(options.remoteCore)),
      protector_(orPlatform(std::move(options.protector))),
      bridge_(supervisor_, *protector_,
              withDefaults(std::move(options.services), remoteCore_.get())),
      native_(bridge_) {}

void InProcessHost::closeChannels() {
  native_.detach();
  window_.detach();
  windowHandler_.target = nullptr;
}

void InProcessHost::shutdownCore() {
  // The local supervisor is shut down even when a remote core is set. The destructor calls this
  // again after an explicit shutdown, so both calls must bear repeating.
  if (remoteCore_) remoteCore_->shutdownCore();
  supervisor_.shutdownCore();
}

// An owned core goes with the host, as it does when the window ends the application.
InProcessHost::~InProcessHost() {
  shutdownCore();
}

}  // namespace kuvo
