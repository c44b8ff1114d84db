#pragma once

#include <optional>

#include "ui/controller_snapshot.h"
#include "ui/page_message.h"

namespace kuvo {

// The warning bar with its retry button, shown while deleting the saved login has failed;
// none while there is no such failure to report.
[[nodiscard]] std::optional<PageMessage> savedSessionCleanupMessage(
    const ControllerSnapshot& snapshot);

}  // namespace kuvo
