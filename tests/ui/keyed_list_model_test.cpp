/*
 * Checks how a list model turns one list of rows into the next. Each case fills the model, takes
 * persistent indexes to those rows, sets a second list and compares the signals sent and the fate
 * of the indexes with a table. Rows are matched by key, so a row whose value changes is expected
 * to stay the same row. A separate test follows the row count through growing, reordering and
 * emptying.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "ui/qml/keyed_list_model.h"

namespace kuvo::test {
namespace {

// A row as "key=value".
QVariantList rows(const std::vector<std::string>& entries) {
  QVariantList list;
  for (const std::string& entry : entries) {
    const QString text = QString::fromStdString(entry);
    // For "a=1" the split is at position 1, which gives key "a" and value "1".
    const qsizetype split = text.indexOf(QLatin1Char('='));
    list.append(QVariantMap{{QStringLiteral("key"), text.left(split)},
                            {QStringLiteral("value"), text.mid(split + 1)}});
  }
  return list;
}

QString keyAt(const QModelIndex& index) {
  return index.data(KeyedListModel::itemRole).toMap().value(QStringLiteral("key")).toString();
}

struct SyncCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  // These four numbers count signals, so "all new", with 2 inserted and 2 removed, requires a
  // separate signal for each row.
  int inserted;
  int removed;
  int moved;
  int updated;
  // The rows of `before` that live on (by position), each still holding its key afterwards.
  std::vector<int> kept;
};

const SyncCase kSyncCases[] = {
    {"nothing changes", {"a=1", "b=1"}, {"a=1", "b=1"}, 0, 0, 0, 0, {0, 1}},
    {"a text changes", {"a=1", "b=1"}, {"a=1", "b=2"}, 0, 0, 0, 1, {0, 1}},
    {"a bar comes first", {"a=1", "b=1"}, {"c=1", "a=1", "b=1"}, 1, 0, 0, 0, {0, 1}},
    {"a bar goes", {"a=1", "b=1", "c=1"}, {"a=1", "c=2"}, 0, 1, 0, 1, {0, 2}},
    {"bars swap", {"a=1", "b=1"}, {"b=1", "a=2"}, 0, 0, 1, 1, {0, 1}},
    {"all new", {"a=1", "b=1"}, {"c=1", "d=1"}, 2, 2, 0, 0, {}},
    {"a repeated key drops its second row", {"a=1", "a=2"}, {"a=2"}, 0, 1, 0, 1, {0}},
    {"a repeated key gains a row", {"a=1"}, {"a=1", "a=2"}, 1, 0, 0, 0, {0}},
    {"from nothing", {}, {"a=1"}, 1, 0, 0, 0, {}},
    {"to nothing", {"a=1", "b=1"}, {}, 0, 2, 0, 0, {}},
};

TEST(KeyedListModelTest, MatchesRowsByKeyInPlace) {
  for (const SyncCase& c : kSyncCases) {
    SCOPED_TRACE(c.name);
    KeyedListModel model;
    // Attached before the first fill, so both calls of setItems are checked; an inconsistent model
    // ends the run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setKeyField(QStringLiteral("key"));
    model.setItems(rows(c.before));
    std::vector<QPersistentModelIndex> before;
    for (int row = 0; row < model.rowCount(); ++row)
      before.emplace_back(model.index(row));

    // The spies start after the first fill and therefore count only what the second setItems
    // sends.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy updates(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy itemsChanged(&model, &KeyedListModel::itemsChanged);
    model.setItems(rows(c.after));

    EXPECT_EQ(model.items(), rows(c.after));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), c.inserted);
    EXPECT_EQ(removals.count(), c.removed);
    EXPECT_EQ(moves.count(), c.moved);
    EXPECT_EQ(updates.count(), c.updated);
    EXPECT_EQ(itemsChanged.count(), c.before == c.after ? 0 : 1);
    // A persistent index follows its row when it moves and turns invalid when it is removed. In
    // "bars swap" the index taken at row 0 ends at row 1 and still reads key "a".
    for (std::size_t row = 0; row < before.size(); ++row) {
      const bool kept =
          std::find(c.kept.begin(), c.kept.end(), static_cast<int>(row)) != c.kept.end();
      SCOPED_TRACE(row);
      // A mismatch ends the test here, before a key is read through an invalid index.
      ASSERT_EQ(before[row].isValid(), kept);
      if (kept) {
        EXPECT_EQ(keyAt(before[row]),
                  rows(c.before)[static_cast<qsizetype>(row)].toMap().value("key").toString());
      }
    }
  }
}

TEST(KeyedListModelTest, CountFollowsTheRows) {
  KeyedListModel model;
  model.setKeyField(QStringLiteral("key"));
  QSignalSpy counts(&model, &KeyedListModel::countChanged);
  model.setItems(rows({"a=1", "b=1"}));
  EXPECT_EQ(model.count(), 2);
  EXPECT_EQ(counts.count(), 1);
  // The rows trade places and b gets a new value, but the count stays 2, so countChanged is not
  // sent again.
  model.setItems(rows({"b=2", "a=1"}));
  EXPECT_EQ(counts.count(), 1);
  model.setItems({});
  EXPECT_EQ(model.count(), 0);
  EXPECT_EQ(counts.count(), 2);
  EXPECT_EQ(model.roleNames().value(KeyedListModel::itemRole), QByteArrayLiteral("item"));
}

}  // namespace
}  // namespace kuvo::test
