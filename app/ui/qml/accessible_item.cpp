#include "accessible_item.h"

#include <QAccessible>
#include <QVariant>

namespace kuvo {

namespace {

constexpr const char* kValueProperty = "accessibleValue";

// The item whose Qt Quick interface is being made: the factory steps aside for it.
QObject* making = nullptr;

void reportEnabledChange(QQuickItem* item) {
  QAccessible::State changed;
  changed.disabled = true;
  changed.focusable = true;
  QAccessibleStateChangeEvent event(item, changed);
  QAccessible::updateAccessibility(&event);
}

QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  // Qt asks once per class of the object, most derived first; one answer is enough.
  if (item == nullptr || object == making ||
      className != QLatin1String(object->metaObject()->className()))
    return nullptr;
  QObject* const outer = making;
  making = object;
  QAccessibleInterface* quick = QAccessible::queryAccessibleInterface(object);
  making = outer;
  // Items Qt Quick leaves out of the tree stay out.
  if (quick == nullptr) return nullptr;
  // Qt Quick 6.4 does not report the change either.
  QObject::connect(item, &QQuickItem::enabledChanged, item, [item] { reportEnabledChange(item); });
  return new AccessibleItem(item, quick);
}

}  // namespace

AccessibleItem::AccessibleItem(QQuickItem* item, QAccessibleInterface* quick)
    : item_(item), quick_(quick), quickId_(QAccessible::uniqueId(quick)) {}

AccessibleItem::~AccessibleItem() {
  // The cache holds Qt Quick's interface as well, under the same item; it goes with this one,
  // unless the cache has deleted it already (it deletes both when the item goes, and all of
  // them, in no order, when the application ends).
  if (quickAlive()) QAccessible::deleteAccessibleInterface(quickId_);
}

bool AccessibleItem::quickAlive() const {
  return QAccessible::accessibleInterface(quickId_) == quick_;
}

void AccessibleItem::install() {
  QAccessible::installFactory(makeInterface);
}

bool AccessibleItem::isValid() const {
  return !item_.isNull() && quickAlive() && quick_->isValid();
}

// The item itself: the cache asks for it also after Qt Quick's interface is gone.
QObject* AccessibleItem::object() const {
  return item_.data();
}

QWindow* AccessibleItem::window() const {
  return quick_->window();
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> AccessibleItem::relations(
    QAccessible::Relation match) const {
  return quick_->relations(match);
}

QAccessibleInterface* AccessibleItem::focusChild() const {
  return quick_->focusChild();
}

QAccessibleInterface* AccessibleItem::childAt(int x, int y) const {
  return quick_->childAt(x, y);
}

QAccessibleInterface* AccessibleItem::parent() const {
  return quick_->parent();
}

QAccessibleInterface* AccessibleItem::child(int index) const {
  return quick_->child(index);
}

int AccessibleItem::childCount() const {
  return quick_->childCount();
}

int AccessibleItem::indexOfChild(const QAccessibleInterface* child) const {
  return quick_->indexOfChild(child);
}

QString AccessibleItem::text(QAccessible::Text type) const {
  if (type == QAccessible::Value && item_) {
    const QVariant value = item_->property(kValueProperty);
    if (value.isValid()) return value.toString();
  }
  return quick_->text(type);
}

void AccessibleItem::setText(QAccessible::Text type, const QString& text) {
  quick_->setText(type, text);
}

QRect AccessibleItem::rect() const {
  return quick_->rect();
}

QAccessible::Role AccessibleItem::role() const {
  return quick_->role();
}

QAccessible::State AccessibleItem::state() const {
  QAccessible::State state = quick_->state();
  if (item_ && !item_->isEnabled()) {
    state.disabled = true;
    state.focusable = false;
  }
  return state;
}

QColor AccessibleItem::foregroundColor() const {
  return quick_->foregroundColor();
}

QColor AccessibleItem::backgroundColor() const {
  return quick_->backgroundColor();
}

void* AccessibleItem::interface_cast(QAccessible::InterfaceType type) {
  return quick_->interface_cast(type);
}

void AccessibleItem::virtual_hook(int id, void* data) {
  quick_->virtual_hook(id, data);
}

}  // namespace kuvo
