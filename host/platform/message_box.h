#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kuvo::platform {

enum class MessageBoxResult {
  kShown,    // shown and then closed, by the user or by itself
  kNoTimer,  // it could not be made to close itself, so it was not shown
  kFailed,   // the system could not show it (for example, no display)
};

// A message box with no owner, the title "kuvo" and an information icon. With closeAfter it
// closes itself after that time unless the user closed it first. Blocks until it is closed.
// Linux has no Qt-free box: the text goes to standard error there.
[[nodiscard]] MessageBoxResult showMessageBox(
    std::string_view text, std::optional<std::chrono::milliseconds> closeAfter = std::nullopt);

}  // namespace kuvo::platform
