/*
 * Copies the release check's state into plain values for the pages.
 */
#include "controller_snapshot.h"

namespace kuvo {

UpdateSnapshot updateSnapshot(const ClientUpdateController& updates) {
  UpdateSnapshot snapshot;
  snapshot.checking = updates.checking();
  if (updates.available()) snapshot.availableVersion = updates.available()->version();
  snapshot.pendingPrompt = updates.pendingPrompt();
  snapshot.statusMessage = updates.statusMessage();
  // A missing or invalid time leaves the field unset; otherwise milliseconds times 1000 give the
  // microseconds UtcTime counts.
  if (updates.lastCheckedAt() && updates.lastCheckedAt()->isValid()) {
    snapshot.lastCheckedAt =
        UtcTime::fromMicros(updates.lastCheckedAt()->toMSecsSinceEpoch() * 1000);
  }
  return snapshot;
}

}  // namespace kuvo
