#pragma once

#include <QObject>
#include <QString>

#include "recording_actions.h"
#include "ui/qml/ui_state.h"
#include "ui/qml/update_prompt_driver.h"

namespace kuvo::test {

// What a Quick test drives the screens with: a UI state fed named scenarios, recording
// actions and the prompt driver over both.
class UiHarness : public QObject {
  Q_OBJECT
  Q_PROPERTY(kuvo::UiState* ui READ ui CONSTANT)
  Q_PROPERTY(kuvo::test::RecordingActions* actions READ actions CONSTANT)
  Q_PROPERTY(kuvo::UpdatePromptDriver* prompt READ prompt CONSTANT)

 public:
  explicit UiHarness(QObject* parent = nullptr);

  [[nodiscard]] UiState* ui() { return &ui_; }
  [[nodiscard]] RecordingActions* actions() { return &actions_; }
  [[nodiscard]] UpdatePromptDriver* prompt() { return &prompt_; }

  Q_INVOKABLE void scenario(const QString& name);
  // The current state with a release waiting to be offered.
  Q_INVOKABLE void offerRelease(const QString& version);
  Q_INVOKABLE void setForeground(bool foreground);

 private:
  UiState ui_;
  RecordingActions actions_{ui_};
  UpdatePromptDriver prompt_{ui_, actions_};
};

}  // namespace kuvo::test
