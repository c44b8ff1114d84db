#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

namespace kuvo {

// The lines of the line menu. It resets only when the list of tags changes and only repaints
// its rows when the chosen tag changes, so an open menu survives every other notification.
class NodeListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The node list belongs to the UI state.")

 public:
  enum Role {
    tagRole = Qt::UserRole + 1,
    chosenRole,
    dotColorRole,
    textColorRole,
    semiBoldRole,
    checkMarkRole,
  };

  explicit NodeListModel(QObject* parent = nullptr);

  void setNodes(const std::vector<std::string>& tags,
                const std::optional<std::string>& selectedTag);

  // The row of the chosen line, -1 when none is chosen: the menu opens on it.
  Q_INVOKABLE [[nodiscard]] int chosenRow() const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<std::string> tags_;
  std::optional<std::string> selectedTag_;
};

}  // namespace kuvo
