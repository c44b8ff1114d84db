#include "update_prompt_driver.h"

#include <memory>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include "ui/qml/ui_actions.h"
#include "ui/qml/ui_state.h"
#include "ui/qml/view_variants.h"

namespace kuvo {

UpdatePromptDriver::UpdatePromptDriver(UiState& ui, UiActions& actions, QObject* parent)
    : QObject(parent), ui_(ui), actions_(actions) {
  connect(&ui_, &UiState::changed, this, &UpdatePromptDriver::onSnapshotChanged);
  if (qGuiApp == nullptr) return;
  foreground_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { setApplicationState(state); });
}

void UpdatePromptDriver::attach(QQuickWindow* window) {
  window_ = window;
  // A release held back while the user typed is offered once the focus leaves the field (or
  // the form is sent, which takes the focus or the field away).
  connect(window, &QQuickWindow::activeFocusItemChanged, this, &UpdatePromptDriver::queue);
  // The window's popups, the update dialog among them, go with it.
  connect(window, &QObject::destroyed, this, [this] {
    const bool wasOpen = overlayOpen();
    overlays_ = 0;
    if (gate_.showing()) {
      gate_.closed();
      emit showingChanged();
    }
    if (wasOpen) emit overlayOpenChanged();
  });
  queue();
}

void UpdatePromptDriver::overlayOpened() {
  const bool wasOpen = overlayOpen();
  ++overlays_;
  if (!wasOpen) emit overlayOpenChanged();
}

void UpdatePromptDriver::overlayClosed() {
  if (overlays_ == 0) return;
  --overlays_;
  if (!overlayOpen()) emit overlayOpenChanged();
  // The shell is on top again: a release that waited may be offered now.
  if (overlays_ == 0) queue();
}

void UpdatePromptDriver::promptClosed(bool download) {
  if (!gate_.showing()) return;
  const bool opens = UpdatePromptGate::opensDownload(download, shellState(), ui_.snapshot());
  gate_.closed();
  emit showingChanged();
  if (!overlayOpen()) emit overlayOpenChanged();
  if (opens) actions_.openWebsite(QStringLiteral("/download"));
  queue();
}

void UpdatePromptDriver::setApplicationState(int state) {
  foreground_ = state == Qt::ApplicationActive;
  if (!foreground_) return;
  actions_.onForeground();
  queue();
}

void UpdatePromptDriver::onSnapshotChanged() {
  if (gate_.dismissFor(ui_.snapshot())) afterNextFrame([this] { closeAtFrame(); });
  queue();
}

void UpdatePromptDriver::queue() {
  if (!gate_.queue(shellState(), ui_.snapshot())) return;
  afterNextFrame([this] { showAtFrame(); });
}

void UpdatePromptDriver::showAtFrame() {
  if (!gate_.showAtFrame(shellState(), ui_.snapshot())) return;
  const ClientUpdate release = *ui_.snapshot().updates.pendingPrompt;
  const std::string currentVersion = ui_.snapshot().version;
  emit showingChanged();
  emit overlayOpenChanged();
  // Recorded before the dialog is drawn, so the release is offered automatically only once.
  actions_.markPromptShown(QString::fromStdString(release.version()));
  emit showPrompt(toVariant(updatePromptView(release, currentVersion)));
}

void UpdatePromptDriver::closeAtFrame() {
  if (!gate_.closeAtFrame(window_ != nullptr, gate_.showing())) return;
  emit closePrompt();
}

template <typename Step>
void UpdatePromptDriver::afterNextFrame(Step step) {
  if (window_ == nullptr) {
    QTimer::singleShot(0, this, step);
    return;
  }
  // Queued: a threaded render loop reports the swap from its render thread.
  // Two swaps may be queued before the first is delivered; the step runs once. A window that
  // goes away before its frame still runs the step, which then finds the shell unmounted and
  // clears its flag.
  auto swapped = std::make_shared<QMetaObject::Connection>();
  auto destroyed = std::make_shared<QMetaObject::Connection>();
  auto once = [swapped, destroyed, step] {
    const bool first = QObject::disconnect(*swapped);
    QObject::disconnect(*destroyed);
    if (first) step();
  };
  *swapped = connect(window_, &QQuickWindow::frameSwapped, this, once, Qt::QueuedConnection);
  *destroyed = connect(window_, &QObject::destroyed, this, once);
  window_->update();
}

UpdatePromptGate::Shell UpdatePromptDriver::shellState() const {
  return UpdatePromptGate::Shell{
      .mounted = window_ != nullptr,
      .foreground = foreground_,
      .topmost = overlays_ == 0,
      .typing = typing(),
      .sameController = true,
  };
}

bool UpdatePromptDriver::typing() const {
  if (window_ == nullptr) return false;
  const QQuickItem* focused = window_->activeFocusItem();
  // Text fields are QQuickTextInput underneath; read-only text (the selectable messages) is
  // not typed into. An empty field counts too: focus there means the next keys are for it.
  if (focused == nullptr) return false;
  if (!focused->inherits("QQuickTextInput") && !focused->inherits("QQuickTextEdit")) return false;
  return !focused->property("readOnly").toBool();
}

}  // namespace kuvo
