#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace kuvo {

// What the line picker shows, from what the page hands it.
struct NodeSelectorView {
  bool enabled = false;
  bool loading = false;
  // Only an interactive selector takes focus, shows the hand cursor and opens its menu.
  bool interactive = false;
  // Also the control's value for assistive technology.
  QString text;
  QString textColor;
  QString accessibleName;
};

[[nodiscard]] NodeSelectorView nodeSelectorView(const std::optional<std::string>& selectedTag,
                                                bool hasNodes, bool loading, bool enabled);

// The selector's box as hover and focus change it.
struct NodeSelectorLook {
  QString fill;
  QString outline;
  double outlineWidth = 1.0;
  bool shadow = false;
  // Of the route symbol and the chevron.
  QString iconColor;
};

[[nodiscard]] NodeSelectorLook nodeSelectorLook(bool interactive, bool hovered, bool focused);

// One entry of the open line menu.
struct NodeMenuEntry {
  QString tag;
  bool chosen = false;
  QString dotColor;
  QString textColor;
  bool semiBold = false;
  bool checkMark = false;
};

[[nodiscard]] NodeMenuEntry nodeMenuEntry(const std::string& tag,
                                          const std::optional<std::string>& selectedTag);

// Whether a tag picked in the menu may still be reported when the menu closes: meanwhile a
// connect may have started or a refresh may have replaced the list.
[[nodiscard]] bool acceptMenuChoice(const std::optional<std::string>& chosen, bool enabled,
                                    bool loading, const std::vector<std::string>& tags);

}  // namespace kuvo
