#pragma once

#include <string>

#include "platform/error_code.h"

namespace kuvo::platform {

struct BrowserOpenResult {
  bool ok = false;
  // Why the system refused: the failing call's errno on Linux, the shell's result (32 or below)
  // on Windows.
  ErrorCode error = 0;
};

// Hands url to the desktop to show in the user's browser (xdg-open on Linux, the shell's
// "open" verb on Windows) and returns without waiting for the browser.
[[nodiscard]] BrowserOpenResult openInBrowser(const std::string& url);

}  // namespace kuvo::platform
