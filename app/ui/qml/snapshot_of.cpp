/*
 * Reads the controller's getters one by one into a single snapshot value, from which UiState
 * builds its maps. Traffic and line latencies are left out, because UiState takes them by separate
 * calls and their notifications need no new snapshot.
 */
#include "snapshot_of.h"

#include "controller/app_controller.h"

namespace kuvo {

ControllerSnapshot snapshotOf(AppController& controller) {
  ControllerSnapshot s;
  s.initialized = controller.initialized();
  s.exiting = controller.exiting();
  s.elevated = controller.elevated();
  s.phase = controller.phase();
  s.accountBusy = controller.accountBusy();
  s.nodesLoading = controller.nodesLoading();
  s.session = controller.session();
  s.profile = controller.profile();
  // Only the tags are kept, in the controller's order, which becomes the row order of the line
  // menu. Reserving first avoids regrowing the vector.
  s.nodeTags.reserve(controller.nodes().size());
  for (const ProxyNode& node : controller.nodes())
    s.nodeTags.push_back(node.tag());
  s.preferredTag = controller.preferredTag();
  s.connectedTag = controller.connectedTag();
  s.errorMessage = controller.errorMessage();
  s.accountMessage = controller.accountMessage();
  s.nodesMessage = controller.nodesMessage();
  s.cleanupWarning = controller.cleanupWarning();
  s.sessionCleanupMessage = controller.sessionCleanupMessage();
  s.sessionCleanupRunning = controller.sessionCleanupRunning();
  s.connectedAt = controller.connectedAt();
  s.accountSyncedAt = controller.accountSyncedAt();
  s.nodesDownloadedAt = controller.nodesDownloadedAt();
  s.authorizationCheckedAt = controller.authorizationCheckedAt();
  s.version = controller.version();
  s.coreVersion = controller.coreVersion();
  s.stopUnconfirmed = controller.stopUnconfirmed();
  s.canConnect = controller.canConnect();
  s.updates = updateSnapshot(controller.updates());
  return s;
}

}  // namespace kuvo
