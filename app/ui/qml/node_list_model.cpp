/*
 * Serves the line menu's rows by combining three inputs: the tags, the chosen tag and the measured
 * latencies. Both setters compare first and signal only a real difference, and both recompute the
 * fastest line where their input affects it. Row texts and colors are not stored; data() derives
 * them on each read from the view functions, so a change needs only the right signal.
 */
#include "node_list_model.h"

#include "ui/node_selector_view.h"

namespace kuvo {

NodeListModel::NodeListModel(QObject* parent) : QAbstractListModel(parent) {}

void NodeListModel::setNodes(const std::vector<std::string>& tags,
                             const std::optional<std::string>& selectedTag) {
  if (tags != tags_) {
    beginResetModel();
    tags_ = tags;
    selectedTag_ = selectedTag;
    // Depends on tags and latencies alike, so setLatencies() recomputes it too. It is done inside
    // the reset, before views read the new rows.
    fastest_ = fastestLine(tags_, latencies_);
    endResetModel();
    return;
  }
  if (selectedTag == selectedTag_) return;
  selectedTag_ = selectedTag;
  if (tags_.empty()) return;
  // Without a role list every role counts as changed. Three tags give rows 0 to 2; an empty list
  // has returned above, as it has no valid range.
  emit dataChanged(index(0), index(static_cast<int>(tags_.size()) - 1));
}

void NodeListModel::setLatencies(const LineLatencies& latencies, bool beforeConnecting) {
  if (latencies == latencies_ && beforeConnecting == beforeConnecting_) return;
  // The note is computed from the two fields assigned next, so the old one must be read first.
  const QString noteBefore = note();
  latencies_ = latencies;
  beforeConnecting_ = beforeConnecting;
  fastest_ = fastestLine(tags_, latencies_);
  if (note() != noteBefore) emit noteChanged();
  if (tags_.empty()) return;
  emit dataChanged(index(0), index(static_cast<int>(tags_.size()) - 1),
                   {latencyTextRole, latencyColorRole, fastestTextRole, spokenNameRole});
}

int NodeListModel::chosenRow() const {
  for (std::size_t row = 0; row < tags_.size(); ++row) {
    // Asks the same function as data(), so this row agrees with the chosen role; among equal tags
    // the first wins.
    if (nodeMenuEntry(tags_[row], selectedTag_).chosen) return static_cast<int>(row);
  }
  return -1;
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(tags_.size());
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const std::string& tag = tags_[static_cast<std::size_t>(index.row())];
  const NodeMenuEntry entry = nodeMenuEntry(tag, selectedTag_);
  const auto latency = latencies_.find(tag);
  // A line without a latency entry is passed on as nullopt, not as a zero figure.
  const LatencyCell cell =
      latencyCell(latency == latencies_.end() ? std::nullopt : std::optional(latency->second),
                  fastest_ == tag, beforeConnecting_);
  switch (role) {
    case tagRole:
    case Qt::DisplayRole:
      return entry.tag;
    case chosenRole:
      return entry.chosen;
    case dotColorRole:
      return entry.dotColor;
    case textColorRole:
      return entry.textColor;
    case semiBoldRole:
      return entry.semiBold;
    case checkMarkRole:
      return entry.checkMark;
    case latencyTextRole:
      return cell.text;
    case latencyColorRole:
      return cell.color;
    case fastestTextRole:
      return cell.fastestText;
    case spokenNameRole:
      // The separator is added only when there is something to speak after it: tag "A" with spoken
      // "B" gives "A，B", with nothing just "A".
      return cell.spoken.isEmpty() ? entry.tag : entry.tag + QStringLiteral("，") + cell.spoken;
    default:
      return {};
  }
}

QHash<int, QByteArray> NodeListModel::roleNames() const {
  return {
      {tagRole, "tag"},
      {chosenRole, "chosen"},
      {dotColorRole, "dotColor"},
      {textColorRole, "textColor"},
      {semiBoldRole, "semiBold"},
      {checkMarkRole, "checkMark"},
      {latencyTextRole, "latencyText"},
      {latencyColorRole, "latencyColor"},
      {fastestTextRole, "fastestText"},
      {spokenNameRole, "spokenName"},
  };
}

}  // namespace kuvo
