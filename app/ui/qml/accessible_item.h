#pragma once

#include <QAccessibleInterface>
#include <QPointer>
#include <QQuickItem>

namespace kuvo {

// What assistive technology is told about one Qt Quick item: Qt Quick's own answer, with what
// Qt 6.4 leaves out added. Qt Quick 6.4 reports every item as enabled, so a control the page
// has disabled would be announced as usable and stay in a screen reader's list of focusable
// controls; here a disabled item is unavailable and takes no focus. An item with the property
// accessibleValue reports it as its value (what the selector shows, say).
class AccessibleItem final : public QAccessibleInterface {
 public:
  // Wraps Qt Quick's interface for the item, which the accessibility cache owns.
  AccessibleItem(QQuickItem* item, QAccessibleInterface* quick);
  ~AccessibleItem() override;
  AccessibleItem(const AccessibleItem&) = delete;
  AccessibleItem& operator=(const AccessibleItem&) = delete;

  // Makes the client's items answer through this class; installed once, before the window is
  // loaded, and kept for the life of the process.
  static void install();

  [[nodiscard]] bool isValid() const override;
  [[nodiscard]] QObject* object() const override;
  [[nodiscard]] QWindow* window() const override;
  [[nodiscard]] QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override;
  [[nodiscard]] QAccessibleInterface* focusChild() const override;
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
  [[nodiscard]] QAccessibleInterface* parent() const override;
  [[nodiscard]] QAccessibleInterface* child(int index) const override;
  [[nodiscard]] int childCount() const override;
  [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
  [[nodiscard]] QString text(QAccessible::Text type) const override;
  void setText(QAccessible::Text type, const QString& text) override;
  [[nodiscard]] QRect rect() const override;
  [[nodiscard]] QAccessible::Role role() const override;
  [[nodiscard]] QAccessible::State state() const override;
  [[nodiscard]] QColor foregroundColor() const override;
  [[nodiscard]] QColor backgroundColor() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;
  void virtual_hook(int id, void* data) override;

 private:
  [[nodiscard]] bool quickAlive() const;

  QPointer<QQuickItem> item_;
  QAccessibleInterface* quick_;
  QAccessible::Id quickId_;
};

}  // namespace kuvo
