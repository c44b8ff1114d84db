#pragma once

#include <array>

#include <QString>

namespace kuvo {

// The pages of the navigation rail, by index.
enum class ShellPage {
  connection,
  plan,
  account,
  settings,
};

// One entry of the navigation rail.
struct NavEntry {
  ShellPage page = ShellPage::connection;
  QString label;  // also the accessible name when only the icon is drawn
  QString icon;   // power, pieChart, person or sliders
  bool selected = false;
  QString background;
  QString foreground;
  bool semiBold = false;
  bool showLabel = true;
};

// The frame around the pages for a window width and the selected page.
struct ShellView {
  QString windowTitle;
  bool wide = true;
  int railWidth = 0;
  // Followed by the accent-coloured dot.
  QString brand;
  bool brandCentered = false;
  std::array<NavEntry, 4> entries;
  bool showTrayStatus = false;
  QString trayStatus;
  // An index outside the four pages shows an empty area.
  bool showPage = false;
};

inline constexpr int kWideShellMinWidth = 760;
// Where the go-to-login links of the connection and plan pages lead.
inline constexpr int kLoginPageIndex = static_cast<int>(ShellPage::account);

[[nodiscard]] ShellView shellView(int width, int selectedIndex);

}  // namespace kuvo
