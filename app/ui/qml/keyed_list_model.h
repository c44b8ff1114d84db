#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

namespace kuvo {

// A list of maps from a page view (message bars, detail rows) for a Repeater. A new list is
// matched to the rows by each map's key: rows of a kept key are moved and updated in place, never
// replaced, so their delegates keep keyboard focus and text selection when the view is rebuilt on
// every controller notification. Each row is one map, read in a delegate as
// `required property var item`.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // The member of each map that names the row; rows with equal keys are matched in order.
  Q_PROPERTY(QString keyField READ keyField WRITE setKeyField NOTIFY keyFieldChanged)
  Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    itemRole = Qt::UserRole + 1,
  };

  explicit KeyedListModel(QObject* parent = nullptr);

  [[nodiscard]] QString keyField() const { return keyField_; }
  void setKeyField(const QString& keyField);
  [[nodiscard]] QVariantList items() const { return rows_; }
  void setItems(const QVariantList& items);
  [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

 signals:
  void keyFieldChanged();
  void itemsChanged();
  void countChanged();

 private:
  [[nodiscard]] QString keyOf(const QVariant& item) const;
  // Removes the rows whose key the new list holds fewer times than the rows do (the later ones).
  [[nodiscard]] bool removeUnmatched(const QVariantList& items);

  QString keyField_;
  QVariantList rows_;
};

}  // namespace kuvo
