#pragma once

#include "ui/controller_snapshot.h"

namespace kuvo {

class AppController;

// The controller's state as the pages see it at this moment. Not const: the release check is
// reached through the controller's non-const accessor.
[[nodiscard]] ControllerSnapshot snapshotOf(AppController& controller);

}  // namespace kuvo
