#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>

namespace kuvo {

// One region's announcements (see LiveRegion).
class LiveRegionAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  // What the region says; a change while it is shown is announced.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

 public:
  explicit LiveRegionAttached(QObject* region);

  [[nodiscard]] QString text() const { return text_; }
  void setText(const QString& text);

 signals:
  void textChanged();

 private:
  void queueReview();
  void review();
  void send();

  QPointer<QQuickItem> item_;
  QString text_;
  // The text was set since the last review, if only to what it said before (a check that
  // finds what the last one found has still a result to tell).
  bool changed_ = false;
  bool wasShown_ = false;
  bool seen_ = false;
  QTimer review_;
};

// A part of a page whose changes assistive technology announces without the user moving focus
// to it, as a web page's live region: `LiveRegion.text: text` on a text item whose accessible
// role is Accessible.Notification. With another role, or while the page keeps it out of the
// accessibility tree (Accessible.ignored), the region is silent. The region appearing is
// announced by the platform itself (screen readers on the AT-SPI bus present a notification when
// it is shown); a change of what it says while it stays shown is sent from here. Qt 6.4 has no
// announcement event, so the change is sent as the notification being shown again; Qt 6.8 and
// later send an announcement.
class LiveRegion : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("LiveRegion is an attached property.")
  QML_ATTACHED(LiveRegionAttached)

 public:
  static LiveRegionAttached* qmlAttachedProperties(QObject* object);
};

}  // namespace kuvo
