#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include "ui/line_latency_view.h"

namespace kuvo {

// The lines of the line menu. It resets only when the list of tags changes and only repaints
// its rows when the chosen tag or the latencies change, so an open menu survives every other
// notification.
class NodeListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The node list belongs to the UI state.")
  // Over the lines: says when the figures are from before the running connection.
  Q_PROPERTY(QString note READ note NOTIFY noteChanged)

 public:
  enum Role {
    tagRole = Qt::UserRole + 1,
    chosenRole,
    dotColorRole,
    textColorRole,
    semiBoldRole,
    checkMarkRole,
    latencyTextRole,
    latencyColorRole,
    fastestTextRole,
    spokenNameRole,
  };

  explicit NodeListModel(QObject* parent = nullptr);

  void setNodes(const std::vector<std::string>& tags,
                const std::optional<std::string>& selectedTag);
  // The figures of the last measurement; beforeConnecting marks them as older than the
  // running connection.
  void setLatencies(const LineLatencies& latencies, bool beforeConnecting);

  // The row of the chosen line, -1 when none is chosen: the menu opens on it.
  Q_INVOKABLE [[nodiscard]] int chosenRow() const;
  [[nodiscard]] QString note() const { return latencyNote(beforeConnecting_, latencies_); }

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

 signals:
  void noteChanged();

 private:
  std::vector<std::string> tags_;
  std::optional<std::string> selectedTag_;
  LineLatencies latencies_;
  bool beforeConnecting_ = false;
  std::optional<std::string> fastest_;
};

}  // namespace kuvo
