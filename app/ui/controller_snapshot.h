#pragma once

#include <optional>
#include <string>
#include <vector>

#include "controller/core_phase.h"
#include "data/client_update.h"
#include "data/models.h"
#include "data/utc_time.h"

namespace kuvo {

// What the shell and the settings page read of the release check.
struct UpdateSnapshot {
  bool checking = false;
  std::optional<std::string> availableVersion;
  // The release to offer in the prompt, until the prompt has been shown for it.
  std::optional<ClientUpdate> pendingPrompt;
  std::optional<std::string> statusMessage;
  std::optional<UtcTime> lastCheckedAt;
};

[[nodiscard]] UpdateSnapshot updateSnapshot(const ClientUpdateController& updates);

// Every controller value the pages decide from, copied at one moment. The views are pure
// functions of it, so a page shows exactly what one notification announced.
struct ControllerSnapshot {
  bool initialized = false;
  bool exiting = false;
  bool elevated = false;
  CorePhase phase = CorePhase::disconnected;
  bool accountBusy = false;
  bool nodesLoading = false;
  std::optional<AccountSession> session;
  std::optional<AccountProfile> profile;
  // The tags of the downloaded nodes, in server order.
  std::vector<std::string> nodeTags;
  std::optional<std::string> preferredTag;
  std::optional<std::string> connectedTag;
  std::optional<std::string> errorMessage;
  std::optional<std::string> accountMessage;
  std::optional<std::string> nodesMessage;
  std::optional<std::string> cleanupWarning;
  std::optional<std::string> sessionCleanupMessage;
  bool sessionCleanupRunning = false;
  std::optional<UtcTime> connectedAt;
  std::optional<UtcTime> accountSyncedAt;
  std::optional<UtcTime> nodesDownloadedAt;
  std::optional<UtcTime> authorizationCheckedAt;
  std::string version = "未知";
  std::string coreVersion = "1.14.3";
  bool stopUnconfirmed = false;
  // The controller's own getter, which also weighs a pending stop and the selected node.
  bool canConnect = false;
  UpdateSnapshot updates;
};

// connecting or disconnecting: the phases in which pages hold still.
[[nodiscard]] inline bool transitioning(CorePhase phase) {
  return phase == CorePhase::connecting || phase == CorePhase::disconnecting;
}

}  // namespace kuvo
