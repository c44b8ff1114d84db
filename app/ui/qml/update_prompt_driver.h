#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>

#include "ui/update_prompt.h"

namespace kuvo {

class UiActions;
class UiState;

// Offers a found release in the update dialog at a moment when it cannot disturb anything:
// after the next drawn frame, with the application in the foreground, with no other dialog or
// menu open, and never while a connection or an account operation is under way. The QML shell
// reports its open popups and the dialog's answer; the gate makes every decision.
class UpdatePromptDriver : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The prompt driver is made by the host.")
  // A dialog or menu is open, the update dialog included; pages open no second one then.
  Q_PROPERTY(bool overlayOpen READ overlayOpen NOTIFY overlayOpenChanged)
  Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)

 public:
  // Both must outlive this object.
  UpdatePromptDriver(UiState& ui, UiActions& actions, QObject* parent = nullptr);

  // The window whose frames time the prompt; called by the shell once it exists.
  Q_INVOKABLE void attach(QQuickWindow* window);
  // The shell's popups (the logout dialog, the line menu) opening and closing.
  Q_INVOKABLE void overlayOpened();
  Q_INVOKABLE void overlayClosed();
  // The dialog has closed; download: the user chose to download (any other close is false).
  Q_INVOKABLE void promptClosed(bool download);
  // The application's lifecycle state as the platform reports it (a Qt::ApplicationState).
  Q_INVOKABLE void setApplicationState(int state);
  // Offers a pending release after the next frame when nothing stands in the way; cheap, so
  // the shell calls it whenever it changes.
  Q_INVOKABLE void queue();

  [[nodiscard]] bool overlayOpen() const { return overlays_ > 0 || gate_.showing(); }
  [[nodiscard]] bool showing() const { return gate_.showing(); }

 signals:
  // Open the update dialog with these texts.
  void showPrompt(const QVariantMap& view);
  // Close the open update dialog without an answer.
  void closePrompt();
  void overlayOpenChanged();
  void showingChanged();

 private:
  void onSnapshotChanged();
  void showAtFrame();
  void closeAtFrame();
  // Runs step once, after the window's next drawn frame (asking for one).
  template <typename Step>
  void afterNextFrame(Step step);
  [[nodiscard]] UpdatePromptGate::Shell shellState() const;
  // Whether the window's focus is in an editable text field.
  [[nodiscard]] bool typing() const;

  UiState& ui_;
  UiActions& actions_;
  QPointer<QQuickWindow> window_;
  UpdatePromptGate gate_;
  int overlays_ = 0;
  bool foreground_ = false;
};

}  // namespace kuvo
