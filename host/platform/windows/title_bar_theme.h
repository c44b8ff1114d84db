#pragma once

#include <windows.h>

namespace kuvo::platform {

// Gives the window's title bar the user's app theme ("AppsUseLightTheme": 0 is dark). When the
// setting cannot be read the title bar is left as the system draws it.
void applyTitleBarTheme(HWND window);

}  // namespace kuvo::platform
