// Renders every page in its main states at a wide and a narrow width, and the pages holding long
// texts at two narrow widths, into PNG files, and fails when a window cannot be made or QML
// reports a warning while drawing them.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "recording_actions.h"
#include "scenarios.h"
#include "ui/qml/main_window.h"
#include "ui/qml/ui_state.h"
#include "ui/qml/update_prompt_driver.h"

namespace {

// Raised by the message handler and read at the end of main, where a count above zero makes the
// exit status 1 even if each picture was saved.
int warnings = 0;

// Everything but debug and info messages counts, so a critical message weighs the same as a
// warning. Qt calls the handler as a plain function with this fixed signature, which is why the
// count is a global.
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) ++warnings;
  std::fprintf(stderr, "%s\n", qPrintable(message));
}

// What to open on top of the page before the picture is taken.
enum class Overlay {
  none,
  lineMenu,
  logoutDialog,
  updateDialog,
  // The pointer resting on the account's e-mail, which shows the whole of it.
  emailTip,
};

// The figures that arrive apart from the snapshot.
enum class Figures {
  none,
  traffic,    // the connected core's live traffic
  latencies,  // the lines' latency: times, the fastest, a time-out and a refusal
};

// The last two fields default to none, so a plain page needs just a file stem, a scenario and a
// page index. The stem gets the size appended: "plan-usage" at width 700 is saved as
// plan-usage-700.png.
struct Shot {
  const char* file;
  const char* scenario;
  int page;
  Overlay overlay = Overlay::none;
  Figures figures = Figures::none;
};

const Shot kShots[] = {
    {"connection-signed-out", "signedOut", 0},
    {"connection-idle", "signedIn", 0},
    {"connection-line-menu", "signedIn", 0, Overlay::lineMenu, Figures::latencies},
    {"connection-connecting", "connecting", 0},
    {"connection-connected", "connected", 0, Overlay::none, Figures::traffic},
    {"connection-failed", "failed", 0},
    {"connection-stop-unconfirmed", "stopUnconfirmed", 0},
    {"plan-signed-out", "signedOut", 1},
    {"plan-usage", "planUsage", 1},
    {"plan-syncing", "syncingAccount", 1},
    {"account-login", "signedOut", 2},
    {"account-signed-in", "signedIn", 2},
    {"account-logout-dialog", "signedIn", 2, Overlay::logoutDialog},
    {"settings-update-available", "updateAvailable", 3},
    {"settings-checking", "updateChecking", 3},
    {"settings-starting-up", "startingUp", 3},
    {"settings-cleanup-failed", "cleanupFailed", 3},
    {"settings-exiting", "exiting", 3},
    {"update-dialog", "signedIn", 0, Overlay::updateDialog},
};

// Each list is drawn once per width, so the 19 entries of kShots give 38 pictures.
constexpr int kWidths[] = {1100, 700};

const Shot kLongTextShots[] = {
    {"long-texts-connection", "longTexts", 0},
    {"long-texts-plan", "longTexts", 1},
    {"long-texts-account", "longTexts", 2},
    {"long-texts-email-tip", "longTexts", 2, Overlay::emailTip},
};
constexpr int kLongTextWidths[] = {700, 460};
constexpr int kHeight = 760;

// A window of the smallest usual height: the line menu must open where it fits and scroll.
const Shot kShortWindowShots[] = {
    {"short-line-menu", "manyLines", 0, Overlay::lineMenu, Figures::latencies},
    {"short-cleanup-failed", "cleanupFailed", 3},
};
constexpr int kShortWindowWidths[] = {700, 460};
constexpr int kShortHeight = 480;
// Longer than the page cross-fade and a popup's opening.
constexpr int kSettleMs = 400;

// Turns the event loop for the whole 400 ms instead of sleeping, because timers and animations
// advance only while events are handled. The update() in each round asks for a fresh frame, and 20
// ms bounds one round.
void settle(QQuickWindow& window) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < kSettleMs) {
    window.update();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Looks through all descendants by objectName and gives null when none matches. Asking for QObject
// rather than QQuickItem also finds Qt Quick Controls popups, which are not items.
QObject* named(QQuickWindow& window, const char* name) {
  return window.findChild<QObject*>(QString::fromLatin1(name));
}

// Expects window coordinates. No button is set, so this is a plain hover, and sendEvent delivers
// it before returning.
void movePointer(QQuickWindow& window, QPointF to) {
  QMouseEvent move(QEvent::MouseMove, to, window.mapToGlobal(to), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
}

// True means the overlay was asked for, not that it is visible yet, so the caller has to settle
// again before taking the picture.
bool open(QQuickWindow& window, Overlay overlay, kuvo::UiState& ui) {
  switch (overlay) {
    case Overlay::none:
      return true;
    case Overlay::lineMenu:
      return QMetaObject::invokeMethod(named(window, "nodeSelector"), "showMenu");
    case Overlay::logoutDialog:
      return QMetaObject::invokeMethod(named(window, "accountPage"), "logout");
    case Overlay::updateDialog: {
      // The prompt is offered through the state: a copy of the current snapshot gets a pending
      // release, which leaves the rest of the scenario as it was.
      kuvo::ControllerSnapshot snapshot = ui.snapshot();
      snapshot.updates.pendingPrompt = kuvo::test::fakeRelease();
      ui.setSnapshot(snapshot);
      return true;
    }
    case Overlay::emailTip: {
      auto* email = qobject_cast<QQuickItem*>(named(window, "accountEmail"));
      if (email == nullptr) return false;
      // The point lies 20 pixels in from the left edge at half the height, mapped from the item to
      // the scene because movePointer works in window coordinates.
      movePointer(window, email->mapToScene(QPointF(20, email->height() / 2)));
      // The tip waits a moment before it opens.
      settle(window);
      return true;
    }
  }
  return false;
}

// Must run after setSnapshot, since it reads the phase and the line tags from the current state.
// Traffic and latencies are cleared first because one UiState serves all shots, and the figures of
// an earlier one would otherwise show up in the next.
void showFigures(kuvo::UiState& ui, Figures figures) {
  using Kind = kuvo::LineLatency::Kind;
  const kuvo::ControllerSnapshot& snapshot = ui.snapshot();
  ui.setTraffic(snapshot.phase, std::nullopt);
  ui.setLatencies({}, false);
  if (figures == Figures::traffic) {
    // These products are computed as int. The largest, 845 * 1024 * 1024 = 886,046,720, fits in 32
    // bits, but a factor of 2048 or more in its place would overflow.
    ui.setTraffic(snapshot.phase, kuvo::TrafficFigures{.upRate = 38 * 1024,
                                                       .downRate = 2'450 * 1024,
                                                       .uploadTotal = 12'800 * 1024,
                                                       .downloadTotal = 845 * 1024 * 1024});
  } else if (figures == Figures::latencies) {
    // Eight results are dealt out in line order and start over after the last: the ninth line has
    // index 8, 8 % 8 is 0, and it gets 85 again.
    const kuvo::LineLatency pattern[] = {
        {Kind::measured, 85}, {Kind::measured, 42}, {Kind::timedOut},  {Kind::measured, 130},
        {Kind::failed},       {Kind::measured, 61}, {Kind::measuring}, {Kind::measured, 97}};
    kuvo::LineLatencies latencies;
    std::size_t next = 0;
    for (const std::string& tag : snapshot.nodeTags)
      latencies[tag] = pattern[next++ % std::size(pattern)];
    ui.setLatencies(latencies, false);
  }
}

// The window is reused, so whatever the previous shot opened must go first. A popup that is not
// found is skipped. The e-mail tip is not in the list: it depends on the pointer, which is moved
// away below.
void closeOverlays(QQuickWindow& window) {
  for (const char* name : {"nodeMenu", "logoutDialog", "updateDialog"}) {
    if (QObject* popup = named(window, name)) QMetaObject::invokeMethod(popup, "close");
  }
  // Onto the rail's empty middle, where nothing reacts to it.
  movePointer(window, QPointF(8, window.height() / 2.0));
}

// The order within a shot matters: old overlays close, the state and its figures are set, the page
// is chosen, and the first settle lets it finish before an overlay is placed on it. Returns the
// number of failures, not of failed shots.
int takeShots(QQuickWindow& window, kuvo::UiState& ui, const QString& outDir, const auto& shots,
              const auto& widths, int height = kHeight) {
  int failures = 0;
  for (const int width : widths) {
    window.resize(width, height);
    for (const Shot& shot : shots) {
      closeOverlays(window);
      ui.setSnapshot(kuvo::test::scenarioSnapshot(shot.scenario));
      showFigures(ui, shot.figures);
      window.setProperty("selectedIndex", shot.page);
      settle(window);
      // A failed overlay is counted but the picture is still taken, so one shot can add two
      // failures.
      if (!open(window, shot.overlay, ui)) {
        std::fprintf(stderr, "%s: could not open its overlay\n", shot.file);
        ++failures;
      }
      settle(window);
      const QImage image = window.grabWindow();
      // The height joins the name only when it is not the usual one: short-line-menu-700.png would
      // hide it, so the file is short-line-menu-700x480.png.
      const QString size = height == kHeight ? QString::number(width)
                                             : QStringLiteral("%1x%2").arg(width).arg(height);
      const QString path =
          QStringLiteral("%1/%2-%3.png").arg(outDir, QString::fromLatin1(shot.file), size);
      if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "%s: no picture\n", qPrintable(path));
        ++failures;
      }
    }
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  // Both variables have to be set before QGuiApplication is constructed, which loads the platform
  // plugin. Values already in the environment win.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  qInstallMessageHandler(countWarnings);
  const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
    return 1;
  }

  // Declaration order is also a lifetime rule: actions refers to ui and prompt to both, while the
  // engine comes last and is therefore destroyed first, before the objects its QML uses.
  kuvo::UiState ui;
  kuvo::test::RecordingActions actions(ui);
  kuvo::UpdatePromptDriver prompt(ui, actions);
  QQmlApplicationEngine engine;
  QQuickWindow* window = kuvo::loadMainWindow(engine, ui, actions, prompt);
  if (window == nullptr) return 1;
  prompt.setApplicationState(Qt::ApplicationActive);
  window->show();

  // C++ does not fix the order in which the operands of + are evaluated, so no list may rely on
  // another having been drawn before it.
  const int failures =
      takeShots(*window, ui, outDir, kShots, kWidths) +
      takeShots(*window, ui, outDir, kLongTextShots, kLongTextWidths) +
      takeShots(*window, ui, outDir, kShortWindowShots, kShortWindowWidths, kShortHeight);
  closeOverlays(*window);
  if (warnings > 0) std::fprintf(stderr, "%d warnings while drawing\n", warnings);
  return failures == 0 && warnings == 0 ? 0 : 1;
}
