/*
 * Checks which changes to the list of lines rebuild the model and which only repaint rows. Setting
 * the same tags with another choice must send dataChanged, while tags that are added, renamed,
 * reordered or removed must send a reset. Latency figures arrive through a separate call, are
 * joined to the lines by tag and must survive a change of the list. The tests read the results
 * back through the model's roles, as a view would.
 */
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ui/line_latency_view.h"
#include "ui/qml/node_list_model.h"

namespace kuvo::test {
namespace {

struct ModelCase {
  const char* name;
  std::vector<std::string> tags;
  // No value means that no line is chosen.
  std::optional<std::string> selected;
  // In this table a case expects a reset or a repaint or neither, but not both.
  bool reset;
  bool repainted;
};

// Starting from two lines with the first chosen.
const ModelCase kModelCases[] = {
    {"same lines, same choice", {"香港 01", "日本 02"}, "香港 01", false, false},
    {"same lines, other choice", {"香港 01", "日本 02"}, "日本 02", false, true},
    {"same lines, choice gone", {"香港 01", "日本 02"}, std::nullopt, false, true},
    {"a line added", {"香港 01", "日本 02", "新加坡 03"}, "香港 01", true, false},
    {"lines reordered", {"日本 02", "香港 01"}, "香港 01", true, false},
    {"lines renamed", {"香港 01", "日本 2"}, "香港 01", true, false},
    {"list emptied", {}, std::nullopt, true, false},
};

TEST(NodeListModelTest, ResetsOnlyWhenTheLinesChange) {
  for (const ModelCase& c : kModelCases) {
    SCOPED_TRACE(c.name);
    NodeListModel model;
    // The starting state is set before the spies exist, so its own reset is not counted.
    model.setNodes({"香港 01", "日本 02"}, "香港 01");
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.setNodes(c.tags, c.selected);

    EXPECT_EQ(resets.count(), c.reset ? 1 : 0);
    EXPECT_EQ(changes.count(), c.repainted ? 1 : 0);
    ASSERT_EQ(model.rowCount(), static_cast<int>(c.tags.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
      const std::string& tag = c.tags[static_cast<std::size_t>(row)];
      const QModelIndex index = model.index(row);
      EXPECT_EQ(model.data(index, NodeListModel::tagRole).toString().toStdString(), tag);
      // An empty selection equals no tag, so with "choice gone" both rows must read as not chosen.
      EXPECT_EQ(model.data(index, NodeListModel::chosenRole).toBool(), c.selected == tag);
    }
  }
}

TEST(NodeListModelTest, ChosenEntryIsMarked) {
  NodeListModel model;
  model.setNodes({"香港 01", "日本 02"}, "日本 02");
  const QModelIndex chosen = model.index(1);
  const QModelIndex other = model.index(0);
  EXPECT_EQ(model.data(chosen, NodeListModel::dotColorRole).toString(), QStringLiteral("#10B981"));
  EXPECT_EQ(model.data(other, NodeListModel::dotColorRole).toString(), QStringLiteral("#94A3B8"));
  EXPECT_TRUE(model.data(chosen, NodeListModel::checkMarkRole).toBool());
  EXPECT_FALSE(model.data(other, NodeListModel::checkMarkRole).toBool());
  EXPECT_TRUE(model.roleNames().values().contains("tag"));
}

// New figures repaint the rows' latency without a reset (an open menu stays open) and move the
// fastest mark; a list that changes keeps the figures of the lines still in it.
TEST(NodeListModelTest, LatenciesRepaintTheirRolesAndFollowTheLines) {
  using Kind = LineLatency::Kind;
  NodeListModel model;
  model.setNodes({"香港 01", "日本 02", "新加坡 03"}, "香港 01");
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  // Counts signals and not rows: one call of setLatencies that touches three rows is expected to
  // add 1.
  QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
  const auto text = [&](int row) {
    return model.data(model.index(row), NodeListModel::latencyTextRole).toString();
  };
  const auto fastest = [&](int row) {
    return model.data(model.index(row), NodeListModel::fastestTextRole).toString();
  };
  const auto spoken = [&](int row) {
    return model.data(model.index(row), NodeListModel::spokenNameRole).toString();
  };

  EXPECT_EQ(spoken(0), QStringLiteral("香港 01"));
  // While a line is being measured its visible text stays empty, and only the spoken name tells of
  // it. The third line has no figure yet.
  model.setLatencies({{"香港 01", {Kind::measuring}}, {"日本 02", {Kind::measuring}}}, false);
  EXPECT_EQ(text(0), QString());
  EXPECT_EQ(spoken(0), QStringLiteral("香港 01，正在测速"));

  // Of the two measured times 45 is below 120, so row 1 gets the fastest mark; the line that timed
  // out shows a word in place of a time.
  model.setLatencies({{"香港 01", {Kind::measured, 120}},
                      {"日本 02", {Kind::measured, 45}},
                      {"新加坡 03", {Kind::timedOut}}},
                     false);
  EXPECT_EQ(text(0), QStringLiteral("120 ms"));
  EXPECT_EQ(text(2), QStringLiteral("超时"));
  EXPECT_EQ(fastest(1), QStringLiteral("最快"));
  EXPECT_EQ(fastest(0), QString());
  EXPECT_EQ(spoken(1), QStringLiteral("日本 02，延迟 45 毫秒，最快"));
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(repaints.count(), 2);
  // The third argument of dataChanged lists the changed roles. The tag must not be among them,
  // since only the figures are new.
  const auto roles = repaints.last().at(2).value<QList<int>>();
  EXPECT_FALSE(roles.contains(NodeListModel::tagRole));
  EXPECT_TRUE(roles.contains(NodeListModel::latencyTextRole));

  model.setLatencies({{"香港 01", {Kind::measured, 120}},
                      {"日本 02", {Kind::measured, 45}},
                      {"新加坡 03", {Kind::timedOut}}},
                     false);
  EXPECT_EQ(repaints.count(), 2) << "the same figures repaint nothing";

  // The line with 45 ms leaves. The first line keeps its 120 ms without a new setLatencies, but
  // the other remaining line timed out, so there is no second time to compare with and the mark
  // goes.
  model.setNodes({"香港 01", "新加坡 03"}, "香港 01");
  EXPECT_EQ(text(0), QStringLiteral("120 ms"));
  EXPECT_EQ(fastest(0), QString()) << "one time alone is not the fastest";
}

}  // namespace
}  // namespace kuvo::test
