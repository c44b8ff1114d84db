#include "ui_module.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "async/launch.h"
#include "entry/licence_notices.h"
#include "main_window.h"

namespace kuvo {

namespace {

constexpr const char* kUiFontFamily = "Noto Sans CJK SC";
constexpr const char* kUiFontFiles[] = {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"};

// The screens are drawn in one font; where the system has none of that family (Windows), the
// copy shipped under assets/fonts is registered for this process.
void provideUiFont(const std::filesystem::path& root) {
  if (QFontDatabase::families().contains(QString::fromLatin1(kUiFontFamily))) return;
  for (const char* file : kUiFontFiles) {
    const std::filesystem::path path = root / "assets" / "fonts" / file;
    // Through QFileInfo: string() would pass a Windows path through the ANSI code page, which
    // cannot spell an install folder in Chinese on most systems.
    (void)QFontDatabase::addApplicationFont(QFileInfo(path).filePath());
  }
}

}  // namespace

std::unique_ptr<UiModule> UiModule::start(QQmlApplicationEngine& engine, Host host,
                                          AppController::Collaborators collaborators) {
  LicenceRegistry::instance().addSource(licenceSource(host.root));
  provideUiFont(host.root);
  // The screens' texts are the client's own; whatever Qt formats or says itself follows one
  // locale on every machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  collaborators.native = &host.native;
  collaborators.window = &host.window;
  auto controller = std::make_unique<AppController>(std::move(collaborators));
  QQuickWindow* window = loadMainWindow(engine, *controller);
  if (window == nullptr) return nullptr;
  // The live traffic is for the eyes: nothing of it runs while the window is hidden (in the
  // tray) or minimised. The window starts hidden and shows itself at its first frame.
  AppController* figures = controller.get();
  const auto follow = [figures](QWindow::Visibility visibility) {
    figures->setTrafficWanted(visibility != QWindow::Hidden && visibility != QWindow::Minimized);
  };
  follow(window->visibility());
  QObject::connect(window, &QWindow::visibilityChanged, figures, follow);
  std::unique_ptr<UiModule> module(
      new UiModule(std::move(controller), window, std::move(host.entryArguments)));
  launch(module->controller().initialize());
  return module;
}

}  // namespace kuvo
