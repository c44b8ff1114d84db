/*
 * Reads the current user's light-or-dark app setting from the registry and hands its inverse to
 * the desktop window manager as the window's dark title bar attribute.
 */
#include "platform/windows/title_bar_theme.h"

#include <dwmapi.h>

namespace kuvo::platform {

namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE, which older SDK headers do not name.
constexpr DWORD kImmersiveDarkModeAttribute = 20;

}  // namespace

void applyTitleBarTheme(HWND window) {
  if (window == nullptr) return;
  DWORD light = 0;
  DWORD size = sizeof(light);
  // RRF_RT_REG_DWORD makes a value of another type fail just as a missing one does.
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                   &light, &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace kuvo::platform
