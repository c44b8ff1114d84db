/*
 * Decides the look of the line picker and its menu from plain values, and whether a menu choice
 * still stands. The functions share no state, so the caller must ask again whenever an input
 * changes.
 */
#include "node_selector_view.h"

#include <algorithm>

#include "ui/palette.h"

namespace kuvo {

NodeSelectorView nodeSelectorView(const std::optional<std::string>& selectedTag, bool hasNodes,
                                  bool loading, bool enabled) {
  NodeSelectorView view;
  view.enabled = enabled;
  view.loading = loading;
  view.interactive = enabled && !loading && hasNodes;
  view.accessibleName = QStringLiteral("选择线路");
  view.textColor = view.interactive ? palette::kInk : palette::kNeutral;
  // The order sets which text wins: loading hides both the empty-list text and a selected tag, and
  // an empty list hides a tag that is still selected.
  if (loading) {
    view.text = QStringLiteral("正在加载线路…");
  } else if (!hasNodes) {
    view.text = QStringLiteral("暂无可用线路");
  } else if (selectedTag) {
    view.text = QString::fromStdString(*selectedTag);
  } else {
    view.text = QStringLiteral("请选择线路");
  }
  return view;
}

NodeSelectorLook nodeSelectorLook(bool interactive, bool hovered, bool focused) {
  NodeSelectorLook look{.fill = palette::kWhite,
                        .outline = palette::kHairline,
                        .outlineWidth = 1.0,
                        .shadow = false,
                        .iconColor = palette::kNeutral};
  if (!interactive) return look;
  if (hovered) {
    look.fill = palette::kLightFill;
    look.outline = palette::kFaint;
    look.shadow = true;
    look.iconColor = palette::kInk;
  }
  // Applied after hover so that focus wins the outline; a box both hovered and focused keeps the
  // hover fill, shadow and icon colour.
  if (focused) {
    look.outline = palette::kInk;
    look.outlineWidth = 1.5;
  }
  return look;
}

NodeMenuEntry nodeMenuEntry(const std::string& tag, const std::optional<std::string>& selectedTag) {
  // An empty selection compares unequal to any tag, even an empty one.
  const bool chosen = selectedTag == tag;
  return NodeMenuEntry{
      .tag = QString::fromStdString(tag),
      .chosen = chosen,
      .dotColor = chosen ? palette::kSuccess : palette::kFaint,
      .textColor = chosen ? palette::kInk : palette::kSlate,
      .semiBold = chosen,
      .checkMark = chosen,
  };
}

bool acceptMenuChoice(const std::optional<std::string>& chosen, bool enabled, bool loading,
                      const std::vector<std::string>& tags) {
  // Must come before the search, which dereferences chosen.
  if (!chosen || !enabled || loading) return false;
  return std::find(tags.begin(), tags.end(), *chosen) != tags.end();
}

}  // namespace kuvo
