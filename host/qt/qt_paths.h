#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QQmlEngine;

namespace kuvo {

// The folders Qt may load code from in a process that does not trust its environment.
struct FixedQtPaths {
  QStringList plugins;  // Qt's plugin folders (each holds platforms/, styles/, ...)
  QString qmlImports;   // Qt's own QML modules
};

// Call first in main(), before any Qt object exists. When this process must not take Qt's
// search paths from its environment, removes every variable through which Qt (or what Qt loads)
// would load a library, a plugin, a QML module, compiled QML or a configuration from a place
// the environment names, and fixes Qt's plugin folders to the installation's own: the
// program's folder on Windows (windeployqt puts platforms/, styles/, ... beside the program),
// Qt's compiled-in plugin folder on Linux, where the system's Qt is used. That is the elevated
// Windows client, whose environment a standard user may have set, and on Linux a process
// started with more privilege than its starter (setuid, file capabilities). Development builds
// also do it with KUVO_DEV_ELEVATED_QT=1, so that Linux tests can show it. nullopt, with
// nothing changed, for every other process.
[[nodiscard]] std::optional<FixedQtPaths> fixQtPathsWhenElevated();

// Call once the QML engine exists and before the UI module loads, with what
// fixQtPathsWhenElevated() answered: limits the engine's import and plugin paths to the fixed
// folders and the program's own resources. Nothing happens for nullopt.
void fixQmlPaths(QQmlEngine& engine, const std::optional<FixedQtPaths>& paths);

}  // namespace kuvo
