/*
 * Keeps a list model in step with a fresh list of items by matching rows on a key field, so that
 * views see small removals, inserts, moves and changes instead of a reset. setItems first drops
 * rows without a partner, then walks the new list and settles one position at a time.
 */
#include "keyed_list_model.h"

#include <QHash>
#include <QVariantMap>

namespace kuvo {

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

void KeyedListModel::setKeyField(const QString& keyField) {
  if (keyField == keyField_) return;
  // The rows are matched afresh from now on; the ones already there stay as they are.
  keyField_ = keyField;
  emit keyFieldChanged();
}

void KeyedListModel::setItems(const QVariantList& items) {
  const qsizetype countBefore = rows_.size();
  bool changed = removeUnmatched(items);
  // Rows before at are already final. With rows A B C and new items C A D, removal leaves A C; C
  // moves up to 0, A then matches at 1, and D is inserted at 2.
  for (qsizetype at = 0; at < items.size(); ++at) {
    const QString key = keyOf(items[at]);
    qsizetype from = at;
    while (from < rows_.size() && keyOf(rows_[from]) != key)
      ++from;
    if (from == rows_.size()) {
      beginInsertRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at));
      rows_.insert(at, items[at]);
      endInsertRows();
      changed = true;
      continue;
    }
    if (from != at) {
      // from is greater than at here, so the row moves up and at is a valid destination for
      // beginMoveRows.
      beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(),
                    static_cast<int>(at));
      rows_.move(from, at);
      endMoveRows();
      changed = true;
    }
    if (rows_[at] != items[at]) {
      rows_[at] = items[at];
      emit dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)), {itemRole});
      changed = true;
    }
  }
  // Every row left was matched above, so nothing remains past the new list's end.
  Q_ASSERT(rows_.size() == items.size());
  // Signalled after the last step, so listeners see the finished list. A swap of one row for
  // another changes items but not the count.
  if (rows_.size() != countBefore) emit countChanged();
  if (changed) emit itemsChanged();
}

bool KeyedListModel::removeUnmatched(const QVariantList& items) {
  // Counts per key, so duplicates are paired one to one: two rows with key A against one new A
  // keep the first and lose the second. Items lacking the key field share the empty key.
  QHash<QString, int> wanted;
  for (const QVariant& item : items)
    ++wanted[keyOf(item)];
  bool removed = false;
  for (qsizetype row = 0; row < rows_.size();) {
    // A key absent from the new list is created here with 0, which marks the row for removal.
    int& left = wanted[keyOf(rows_[row])];
    if (left > 0) {
      --left;
      ++row;
      continue;
    }
    beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    rows_.removeAt(row);
    endRemoveRows();
    removed = true;
  }
  return removed;
}

QString KeyedListModel::keyOf(const QVariant& item) const {
  return item.toMap().value(keyField_).toString();
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return count();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (role != itemRole || !index.isValid() || index.row() >= rowCount()) return {};
  return rows_[index.row()];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  return {{itemRole, QByteArrayLiteral("item")}};
}

}  // namespace kuvo
