#include "qt_paths.h"

#ifndef _WIN32
#include <sys/auxv.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QQmlEngine>

#include "platform/elevation.h"
#include "platform/executable.h"

namespace kuvo {

namespace {

// What Qt 6.4, its plugins and the GTK its Linux theme starts read from the environment that
// leads to code or files of the environment's choosing. Variables that only choose among the
// installed plugins by name stay (QT_IM_MODULE, QT_QUICK_BACKEND, QSG_RHI_BACKEND).
constexpr const char* kUntrustedVariables[] = {
    // Where plugins and QML modules are looked for, and which are loaded at start.
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_QPA_PLATFORM",  // with its "platform:key=value" options
    "QT_QPA_GENERIC_PLUGINS",
    "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",
    "QML_IMPORT_PATH",
    "QML2_IMPORT_PATH",
    "QML_PLUGIN_PATH",
    "QT_QUICK_CONTROLS_STYLE",
    "QT_QUICK_CONTROLS_FALLBACK_STYLE",
    "QT_QUICK_CONTROLS_CONF",
    "QT_QUICK_CONTROLS_IMAGINE_PATH",
    // Libraries named outright, or by a bare name that Windows also looks for along PATH.
    "QT_OPENGL",
    "QT_OPENGL_DLL",
    "QT_VULKAN_LIB",
    "QT_LOAD_TESTABILITY",
    // Files read as the program's own (compiled QML, a pipeline cache, fonts) or written where
    // the environment says.
    "QML_DISK_CACHE_PATH",
    "QML_FORCE_DISK_CACHE",
    "QSG_RHI_PIPELINE_CACHE_LOAD",
    "QSG_RHI_PIPELINE_CACHE_SAVE",
    "QT_QPA_FONTDIR",
    // QML's XMLHttpRequest on local files.
    "QML_XHR_ALLOW_FILE_READ",
    "QML_XHR_ALLOW_FILE_WRITE",
    // GTK modules, loaded when Qt's GTK platform theme starts GTK on Linux.
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GIO_EXTRA_MODULES",
};

bool environmentUntrusted() {
#ifdef KUVO_DEV_OVERRIDES
  const char* forced = std::getenv("KUVO_DEV_ELEVATED_QT");
  if (forced != nullptr && std::string_view(forced) == "1") return true;
#endif
#ifdef _WIN32
  return platform::isElevated();
#else
  // Linux's isElevated() also holds for a user's own root session, whose environment is its
  // own; the secure-execution flag marks a start across a privilege boundary, where the loader
  // itself stops trusting the environment.
  return ::getauxval(AT_SECURE) != 0;
#endif
}

FixedQtPaths installedPaths() {
#ifdef _WIN32
  const auto qtPath = [](const std::filesystem::path& path) {
    return QString::fromStdU16String(path.generic_u16string());
  };
  // No folder at all when the program's own cannot be told: Qt then adds the program's folder
  // itself once the application exists, and nothing else.
  const platform::PathResult program = platform::executableDirectory();
  if (program.error != 0) return {};
  return {.plugins = {qtPath(program.path)}, .qmlImports = qtPath(program.path / "qml")};
#else
  return {.plugins = {QLibraryInfo::path(QLibraryInfo::PluginsPath)},
          .qmlImports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath)};
#endif
}

}  // namespace

std::optional<FixedQtPaths> fixQtPathsWhenElevated() {
  if (!environmentUntrusted()) return std::nullopt;
  for (const char* name : kUntrustedVariables)
    qunsetenv(name);
  FixedQtPaths paths = installedPaths();
  // Set before the application exists, so that its platform plugin and the generic plugins
  // it loads while it is made come from these folders already.
  QCoreApplication::setLibraryPaths(paths.plugins);
  return paths;
}

void fixQmlPaths(QQmlEngine& engine, const std::optional<FixedQtPaths>& paths) {
  if (!paths) return;
  // The application added the program's folder when it was made; later loads (image formats,
  // styles, ...) see the fixed folders alone.
  QCoreApplication::setLibraryPaths(paths->plugins);
  QStringList imports;
  if (!paths->qmlImports.isEmpty()) imports.append(paths->qmlImports);
  // Resources are part of the program; every folder of the file system but Qt's own goes.
  for (const QString& path : engine.importPathList()) {
    if (path.startsWith(QStringLiteral("qrc:")) || path.startsWith(QLatin1Char(':')))
      imports.append(path);
  }
  engine.setImportPathList(imports);
  // "." is the folder in which a module's qmldir was found, so native QML plugins come only
  // from the modules the paths above lead to.
  engine.setPluginPathList({QStringLiteral(".")});
}

}  // namespace kuvo
