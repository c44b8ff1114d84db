/*
 * Decides the window frame from a width and a selected index: the rail, its entries and whether a
 * page is shown. It keeps no state, so it is called again when either input changes.
 */
#include "shell_view.h"

#include <utility>

#include "ui/palette.h"

namespace kuvo {
namespace {

constexpr int kWideRailWidth = 164;
constexpr int kNarrowRailWidth = 64;

NavEntry navEntry(ShellPage page, QString label, QString icon, int selectedIndex, bool wide) {
  // An index outside the pages matches no entry, so nothing is highlighted.
  const bool selected = static_cast<int>(page) == selectedIndex;
  return NavEntry{
      .page = page,
      .label = std::move(label),
      .icon = std::move(icon),
      .selected = selected,
      .background = selected ? QString(palette::kLightFill) : QString(palette::kTransparent),
      .foreground = selected ? palette::kInk : palette::kNeutral,
      .semiBold = selected,
      .showLabel = wide,
  };
}

}  // namespace

ShellView shellView(int width, int selectedIndex) {
  ShellView view;
  view.windowTitle = QStringLiteral("kuvo");
  // The limit itself counts as wide: 760 gives a rail of 164 with labels, 759 one of 64 with icons
  // only.
  view.wide = width >= kWideShellMinWidth;
  view.railWidth = view.wide ? kWideRailWidth : kNarrowRailWidth;
  view.brand = view.wide ? QStringLiteral("kuvo") : QStringLiteral("k");
  view.brandCentered = !view.wide;
  view.entries = {
      navEntry(ShellPage::connection, QStringLiteral("连接"), QStringLiteral("power"),
               selectedIndex, view.wide),
      navEntry(ShellPage::plan, QStringLiteral("套餐"), QStringLiteral("pieChart"), selectedIndex,
               view.wide),
      navEntry(ShellPage::account, QStringLiteral("账号"), QStringLiteral("person"), selectedIndex,
               view.wide),
      navEntry(ShellPage::settings, QStringLiteral("设置"), QStringLiteral("sliders"),
               selectedIndex, view.wide),
  };
  view.showTrayStatus = view.wide;
  view.trayStatus = QStringLiteral("托盘后台就绪");
  // With four entries, 0 to 3 show a page, while -1 and 4 do not.
  view.showPage = selectedIndex >= 0 && selectedIndex < static_cast<int>(view.entries.size());
  return view;
}

}  // namespace kuvo
