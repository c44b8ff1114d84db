#pragma once

class QQmlApplicationEngine;
class QQuickWindow;

namespace kuvo {

class AppController;
class UiActions;
class UiState;
class UpdatePromptDriver;

// Loads the client's window ("kuvo", 1100 x 760) into the engine and returns it, still hidden:
// the caller shows it once it is ready. The engine owns the window; the UI state, the actions
// and the prompt driver made here are children of the engine. The controller must outlive the
// engine. The executable links kuvo::qml, which also imports the QML module's static plugin.
// Returns null when the window could not be created (the engine has logged why).
[[nodiscard]] QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine,
                                           AppController& controller);

// The same window on a given state, actions and prompt driver, which must outlive the engine's
// root objects (tests and the screenshot tool feed snapshots this way).
[[nodiscard]] QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, UiState& ui,
                                           UiActions& actions, UpdatePromptDriver& prompt);

}  // namespace kuvo
