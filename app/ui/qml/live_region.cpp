#include "live_region.h"

#include <chrono>

#include <QAccessible>

namespace kuvo {

namespace {

// Changes that follow each other this closely are announced as one, the last: a screen reader
// reads the region's text when it gets to the event, so each of them would read the last text.
// The text and the visibility also often change together.
constexpr std::chrono::milliseconds kSettleTime{300};

}  // namespace

LiveRegionAttached::LiveRegionAttached(QObject* region)
    : QObject(region), item_(qobject_cast<QQuickItem*>(region)) {
  review_.setSingleShot(true);
  review_.setInterval(kSettleTime);
  connect(&review_, &QTimer::timeout, this, &LiveRegionAttached::review);
  if (item_) connect(item_, &QQuickItem::visibleChanged, this, &LiveRegionAttached::queueReview);
}

void LiveRegionAttached::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  changed_ = true;
  emit textChanged();
  queueReview();
}

// Not restarted by later changes, so a region that keeps changing is still heard.
void LiveRegionAttached::queueReview() {
  if (!review_.isActive()) review_.start();
}

void LiveRegionAttached::review() {
  const bool shown = item_ && item_->isVisible() && !text_.isEmpty();
  // The first look only takes note: the region came with its page, which is no news. A region
  // that has just appeared was presented by the platform already.
  if (seen_ && shown && wasShown_ && changed_) send();
  seen_ = true;
  wasShown_ = shown;
  changed_ = false;
}

void LiveRegionAttached::send() {
  if (!QAccessible::isActive()) return;
  // Only a notification speaks; a region its page keeps out of the tree has no interface.
  QAccessibleInterface* region = QAccessible::queryAccessibleInterface(item_.data());
  if (region == nullptr || region->role() != QAccessible::Notification) return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent event(item_.data(), text_);
#else
  QAccessibleEvent event(item_.data(), QAccessible::ObjectShow);
#endif
  QAccessible::updateAccessibility(&event);
}

LiveRegionAttached* LiveRegion::qmlAttachedProperties(QObject* object) {
  return new LiveRegionAttached(object);
}

}  // namespace kuvo
