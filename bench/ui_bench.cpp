// The window's cold start, the running client's resident memory and its idle cost. Each
// measurement runs in a fresh child process of this executable (--probe=...), so every start is
// cold and every memory or CPU figure belongs to one process that did nothing else; the parent
// hosts service-sim.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "controller/app_controller.h"
#include "data/desktop_api.h"
#include "entry/ui_module.h"
#include "inprocess/in_process_host.h"
#include "service_sim.h"
#include "support/local_client.h"
#include "support/run_task.h"
#include "ui/qml/main_window.h"
#include "ui/shell_view.h"

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFrameLimit = 20s;
constexpr std::chrono::milliseconds kProbeLimit = 60s;
constexpr std::string_view kProbeFlag = "--probe=";

// How long the client is left alone for an idle figure: sixty of its one-second polls. The
// variable shortens it for a quick check; recorded figures use the constant.
constexpr std::chrono::seconds kIdleDuration = 60s;
constexpr const char* kIdleSecondsVariable = "KUVO_IDLE_SECONDS";
// Before an idle period: the page transition, deferred deletions and the replies of the
// account refresh after a login have all ended by then.
constexpr std::chrono::milliseconds kIdleSettle = 3s;
// Room for a probe's start, sign-in and connect around its idle period.
constexpr std::chrono::milliseconds kIdleProbeMargin = 60s;

// The bare baseline: a window of the client's size holding one Rectangle.
constexpr const char* kBareWindowQml = R"(import QtQuick
Window {
    width: 1100
    height: 760
    Rectangle { anchors.fill: parent; color: "#F7F7F5" }
}
)";

// The fairer baseline: the same Qt Quick modules the client imports, its window type and font,
// and one page of text drawn in it (a bold title and wrapped paragraphs).
constexpr const char* kControlsPageQml = R"(import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
ApplicationWindow {
    width: 1100
    height: 760
    color: "#F8FAFC"
    font.family: "Noto Sans CJK SC"
    font.pixelSize: 13
    ColumnLayout {
        x: 40
        y: 36
        width: parent.width - 80
        spacing: 14
        Label {
            text: "连接状态 Connection"
            font.pixelSize: 20
            font.bold: true
        }
        Repeater {
            model: 10
            Label {
                required property int index
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: index % 2 === 0 ? "#0F172A" : "#64748B"
                text: "第 " + (index + 1) + " 段：线路、流量与账户的说明文字，用于衡量一页文字的绘制。" +
                      "Line " + (index + 1) + ": the traffic, plan and account texts of one page, " +
                      "wrapped over the width of the window, 0123456789 ↑ 38 KB/s ↓ 2.4 MB/s."
            }
        }
    }
}
)";

// Shows the window and waits for its first frame; false after the limit.
bool showUntilFirstFrame(QQuickWindow& window) {
  QEventLoop loop;
  bool swapped = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QTimer::singleShot(kFrameLimit, &loop, &QEventLoop::quit);
  window.show();
  if (!swapped) loop.exec();
  return swapped;
}

// Asks for one more frame and waits until it is drawn.
bool nextFrame(QQuickWindow& window) {
  QEventLoop loop;
  bool swapped = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QTimer::singleShot(kFrameLimit, &loop, &QEventLoop::quit);
  window.update();
  loop.exec();
  return swapped;
}

std::optional<long> residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmRSS:")) continue;
    return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// Runs the event loop for the delay without adding anything of its own but the one timer.
void serveEvents(std::chrono::milliseconds delay) {
  QEventLoop loop;
  QTimer::singleShot(delay, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Serves events until the condition holds or the limit has passed; whether it holds.
template <typename Condition>
bool serveUntil(Condition condition, std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (std::chrono::milliseconds(timer.elapsed()) >= limit) return false;
    serveEvents(50ms);
  }
  return true;
}

std::chrono::microseconds processCpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// What this process did while left alone. The CPU time is user and system time of all its
// threads; its children, such as the fake core, are not counted.
struct IdleFigures {
  std::chrono::microseconds cpu{0};
  std::chrono::microseconds wall{0};
  long residentKiB = 0;
  long long frames = 0;
  // Times the main thread's event loop went to wait: one per wake-up, plus one for each further
  // turn that found more posted work.
  long long wakeUps = 0;
  // Timer events delivered to objects of the main thread.
  long long timerEvents = 0;
  long long controllerChanges = 0;
};

class TimerEventCounter final : public QObject {
 public:
  long long count = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++count;
    return false;
  }
};

// Leaves the application alone for the duration, serving its events, and measures it.
std::optional<IdleFigures> measureIdle(std::chrono::milliseconds duration, QQuickWindow* window,
                                       kuvo::AppController* controller) {
  IdleFigures figures;
  QObject scope;
  if (window != nullptr)
    QObject::connect(window, &QQuickWindow::frameSwapped, &scope, [&] { ++figures.frames; });
  if (controller != nullptr) {
    QObject::connect(controller, &kuvo::AppController::changed, &scope,
                     [&] { ++figures.controllerChanges; });
  }
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &scope, [&] { ++figures.wakeUps; });
  TimerEventCounter timers;
  QCoreApplication::instance()->installEventFilter(&timers);

  QElapsedTimer wall;
  const std::chrono::microseconds cpuBefore = processCpuTime();
  wall.start();
  serveEvents(duration);
  const std::chrono::microseconds cpuAfter = processCpuTime();
  figures.wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::nanoseconds(wall.nsecsElapsed()));

  QCoreApplication::instance()->removeEventFilter(&timers);
  figures.cpu = cpuAfter - cpuBefore;
  figures.timerEvents = timers.count;
  const std::optional<long> kib = residentKiB();
  if (!kib) return std::nullopt;
  figures.residentKiB = *kib;
  return figures;
}

// The probe's line and how the parent reads it back: the fields in the order of the struct.
int printIdle(const std::optional<IdleFigures>& figures) {
  if (!figures) return 1;
  std::printf("%lld %lld %ld %lld %lld %lld %lld\n", static_cast<long long>(figures->cpu.count()),
              static_cast<long long>(figures->wall.count()), figures->residentKiB, figures->frames,
              figures->wakeUps, figures->timerEvents, figures->controllerChanges);
  return 0;
}

std::optional<IdleFigures> idleFiguresOf(const std::vector<long long>& numbers) {
  if (numbers.size() != 7 || numbers[1] <= 0) return std::nullopt;
  IdleFigures figures;
  figures.cpu = std::chrono::microseconds(numbers[0]);
  figures.wall = std::chrono::microseconds(numbers[1]);
  figures.residentKiB = static_cast<long>(numbers[2]);
  figures.frames = numbers[3];
  figures.wakeUps = numbers[4];
  figures.timerEvents = numbers[5];
  figures.controllerChanges = numbers[6];
  return figures;
}

std::unique_ptr<kuvo::InProcessHost> idleHost(const QTemporaryDir& data) {
  return std::make_unique<kuvo::InProcessHost>(
      kuvo::test::hostOptions(std::filesystem::path(data.path().toStdString())));
}

// Microseconds from making the engine to the first frame of the bare window.
int probeBareStart() {
  QElapsedTimer timer;
  timer.start();
  QQmlApplicationEngine engine;
  engine.loadData(kBareWindowQml);
  auto* window = engine.rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (window == nullptr || !showUntilFirstFrame(*window)) return 1;
  std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
  return 0;
}

// Loads one of the baseline windows into the engine; null when it could not be made.
QQuickWindow* loadBaseline(QQmlApplicationEngine& engine, const char* qml) {
  engine.loadData(qml);
  return engine.rootObjects().isEmpty()
             ? nullptr
             : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

// Microseconds from making the engine to the first frame of the page of text in Qt's controls.
int probeControlsPageStart() {
  QElapsedTimer timer;
  timer.start();
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadBaseline(engine, kControlsPageQml);
  if (window == nullptr || !showUntilFirstFrame(*window)) return 1;
  std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
  return 0;
}

// Resident KiB of the application with the page of text in Qt's controls drawn.
int probeControlsPageMemory() {
  QQmlApplicationEngine engine;
  QQuickWindow* window = loadBaseline(engine, kControlsPageQml);
  if (window == nullptr || !showUntilFirstFrame(*window)) return 1;
  const std::optional<long> kib = residentKiB();
  if (!kib) return 1;
  std::printf("%ld\n", *kib);
  return 0;
}

// Microseconds from making the engine to the first frame of the client's window, over a
// controller on an idle host that has not started up.
int probeClientStart() {
  QTemporaryDir data;
  if (!data.isValid()) return 1;
  const auto host = idleHost(data);
  kuvo::AppController::Collaborators parts;
  parts.native = &host->native();
  parts.window = &host->window();
  kuvo::AppController controller(std::move(parts));

  QElapsedTimer timer;
  timer.start();
  QQmlApplicationEngine engine;
  QQuickWindow* window = kuvo::loadMainWindow(engine, controller);
  if (window == nullptr || !showUntilFirstFrame(*window)) return 1;
  std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
  return 0;
}

// Resident KiB of the application with one empty window drawn.
int probeBareMemory() {
  QQuickWindow window;
  window.resize(1100, 760);
  if (!showUntilFirstFrame(window)) return 1;
  const std::optional<long> kib = residentKiB();
  if (!kib) return 1;
  std::printf("%ld\n", *kib);
  return 0;
}

// The client as the host starts it, over the service in the parent at the given port.
std::unique_ptr<kuvo::UiModule> startClient(QQmlApplicationEngine& engine,
                                            kuvo::InProcessHost& host, int port,
                                            const QString& caFile) {
  kuvo::AppController::Collaborators parts;
  parts.api = std::make_unique<kuvo::DesktopApiService>(
      kuvo::test::endpointsOf(QStringLiteral("127.0.0.1:%1").arg(port), caFile));
  parts.updates = kuvo::test::quietUpdates();
  return kuvo::UiModule::start(engine,
                               kuvo::UiModule::Host{.native = host.native(),
                                                    .window = host.window(),
                                                    .root = std::filesystem::path(KUVO_BUILD_DIR)},
                               std::move(parts));
}

// Waits for the start-up the module began (a fresh data folder holds no saved login), signs
// in to the demo account and connects; whether the client is connected with its window drawn
// in that state.
bool signInAndConnect(kuvo::UiModule& module) {
  kuvo::AppController& controller = module.controller();
  if (!serveUntil([&] { return controller.initialized(); }, kFrameLimit)) return false;
  const kuvo::sim::ServiceSim::Options demo;
  (void)kuvo::test::runToEnd(
      controller.login(demo.email.toStdString(), demo.password.toStdString(), false));
  if (controller.canConnect()) (void)kuvo::test::runToEnd(controller.connect());
  return controller.phase() == kuvo::CorePhase::connected && nextFrame(module.window());
}

// Resident KiB of the client signed in and connected through the fake core, its window drawn
// in the connected state. The service runs in the parent at the given port.
int probeConnectedMemory(int port, const QString& caFile) {
  QTemporaryDir data;
  if (!data.isValid()) return 1;
  const auto host = idleHost(data);

  int result = 1;
  {
    QQmlApplicationEngine engine;
    const auto module = startClient(engine, *host, port, caFile);
    if (module == nullptr || !showUntilFirstFrame(module->window())) return 1;
    const std::optional<long> kib = signInAndConnect(*module) ? residentKiB() : std::nullopt;
    (void)kuvo::test::runToEnd(module->controller().disconnect());
    if (kib) {
      std::printf("%ld\n", *kib);
      result = 0;
    }
  }
  return result;
}

// The bare window idle: the baseline of the idle figures.
int probeBareIdle(std::chrono::milliseconds duration) {
  QQmlApplicationEngine engine;
  engine.loadData(kBareWindowQml);
  auto* window = engine.rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (window == nullptr || !showUntilFirstFrame(*window)) return 1;
  serveEvents(kIdleSettle);
  return printIdle(measureIdle(duration, window, nullptr));
}

enum class IdleClient { connectedShown, connectedHidden, signedOut };

// The client as the host starts it, over the service in the parent at the given port, left
// alone in one state; its window drawn first in every state.
int probeClientIdle(IdleClient state, int port, const QString& caFile,
                    std::chrono::milliseconds duration) {
  QTemporaryDir data;
  if (!data.isValid()) return 1;
  const auto host = idleHost(data);

  int result = 1;
  {
    QQmlApplicationEngine engine;
    const auto module = startClient(engine, *host, port, caFile);
    if (module == nullptr || !showUntilFirstFrame(module->window())) return 1;
    QQuickWindow& window = module->window();
    kuvo::AppController& controller = module->controller();

    bool ready = false;
    if (state == IdleClient::signedOut) {
      // The module began the start-up itself; a fresh data folder holds no saved login.
      if (!serveUntil([&] { return controller.initialized(); }, kFrameLimit)) return 1;
      window.setProperty("selectedIndex", kuvo::kLoginPageIndex);
      serveEvents(kIdleSettle);
      const auto* form = window.findChild<QQuickItem*>(QStringLiteral("loginForm"));
      ready = !controller.session() && form != nullptr && form->isVisible();
    } else {
      ready = signInAndConnect(*module);
      // Closed to the tray: the host's window state machine hides the window.
      if (state == IdleClient::connectedHidden) window.hide();
      serveEvents(kIdleSettle);
      ready = ready && controller.phase() == kuvo::CorePhase::connected &&
              window.isVisible() == (state == IdleClient::connectedShown);
    }
    if (ready) result = printIdle(measureIdle(duration, &window, &controller));
    if (controller.phase() == kuvo::CorePhase::connected)
      (void)kuvo::test::runToEnd(controller.disconnect());
  }
  return result;
}

int runProbe(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const std::string_view probe = std::string_view(argv[1]).substr(kProbeFlag.size());
  if (probe == "bare-start") return probeBareStart();
  if (probe == "client-start") return probeClientStart();
  if (probe == "bare-memory") return probeBareMemory();
  if (probe == "controls-page-start") return probeControlsPageStart();
  if (probe == "controls-page-memory") return probeControlsPageMemory();
  if (probe == "connected-memory" && argc == 4)
    return probeConnectedMemory(std::stoi(argv[2]), QString::fromLocal8Bit(argv[3]));
  // The idle probes take the duration in milliseconds last.
  if (!probe.starts_with("idle-") || argc < 3) return 2;
  const auto duration = std::chrono::milliseconds(std::stoll(argv[argc - 1]));
  if (probe == "idle-bare" && argc == 3) return probeBareIdle(duration);
  const std::pair<std::string_view, IdleClient> clients[] = {
      {"idle-connected-shown", IdleClient::connectedShown},
      {"idle-connected-hidden", IdleClient::connectedHidden},
      {"idle-signed-out", IdleClient::signedOut},
  };
  for (const auto& [name, state] : clients) {
    if (probe == name && argc == 5)
      return probeClientIdle(state, std::stoi(argv[2]), QString::fromLocal8Bit(argv[3]), duration);
  }
  return 2;
}

// Runs a probe in a child process, serving the event loop (and so service-sim) meanwhile; the
// numbers it printed, or none when it failed or ran past the limit.
std::optional<std::vector<long long>> runChildNumbers(const QString& probe,
                                                      const QStringList& extra,
                                                      std::chrono::milliseconds limit) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
  child.setProcessEnvironment(environment);
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  child.start(QCoreApplication::applicationFilePath(),
              QStringList{QString::fromLatin1(kProbeFlag) + probe} + extra);
  loop.exec();
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished();
    return std::nullopt;
  }
  // Its messages are shown only when it failed: a passing probe's are start-up noise.
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::fputs(child.readAllStandardError().constData(), stderr);
    return std::nullopt;
  }
  std::vector<long long> numbers;
  for (const QByteArray& word : child.readAllStandardOutput().simplified().split(' ')) {
    bool ok = false;
    numbers.push_back(word.toLongLong(&ok));
    if (!ok) return std::nullopt;
  }
  return numbers;
}

// The one number a probe printed.
std::optional<long long> runChild(const QString& probe, const QStringList& extra = {}) {
  const std::optional<std::vector<long long>> numbers = runChildNumbers(probe, extra, kProbeLimit);
  if (!numbers || numbers->size() != 1) return std::nullopt;
  return numbers->front();
}

// Cold start to the first frame, offscreen with the software renderer: from making the engine
// to the first frameSwapped, in a fresh process each time. Argument 0 is the bare window
// (baseline), 1 the client's window with its pages bound to an idle controller.
void BM_ColdStartToFirstFrame(benchmark::State& state) {
  const QString probe =
      state.range(0) == 0 ? QStringLiteral("bare-start") : QStringLiteral("client-start");
  for (auto _ : state) {
    const std::optional<long long> micros = runChild(probe);
    if (!micros) {
      state.SkipWithError("the probe failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(*micros) / 1e6);
  }
}
BENCHMARK(BM_ColdStartToFirstFrame)
    ->ArgName("client")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Resident memory of the client connected through the fake core, its window drawn, against a
// baseline probe's; baseline and client alternate, each in a fresh process.
void residentMemoryAgainst(benchmark::State& state, const QString& baselineProbe) {
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  const QStringList serviceArguments{QString::number(sim.port()), sim.caFile()};
  double baseline = 0;
  double connected = 0;
  for (auto _ : state) {
    const std::optional<long long> base = runChild(baselineProbe);
    const std::optional<long long> client =
        runChild(QStringLiteral("connected-memory"), serviceArguments);
    if (!base || !client) {
      state.SkipWithError(base ? "the connected probe failed" : "the baseline probe failed");
      break;
    }
    baseline += static_cast<double>(*base);
    connected += static_cast<double>(*client);
  }
  const auto n = static_cast<double>(state.iterations());
  if (n == 0 || baseline == 0) return;
  state.counters["baseline_KiB"] = baseline / n;
  state.counters["connected_KiB"] = connected / n;
  state.counters["ratio"] = connected / baseline;
}

// Against the process with only the application and one empty window drawn.
void BM_ResidentMemoryConnected(benchmark::State& state) {
  residentMemoryAgainst(state, QStringLiteral("bare-memory"));
}
BENCHMARK(BM_ResidentMemoryConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same two figures against the fairer baseline: a window of Qt's controls with the modules
// the client imports and one page of text drawn. Baseline and client alternate in each
// iteration, so a load on the machine falls on both alike.
void BM_ColdStartAgainstControlsPage(benchmark::State& state) {
  double baseline = 0;
  double client = 0;
  for (auto _ : state) {
    const std::optional<long long> page = runChild(QStringLiteral("controls-page-start"));
    const std::optional<long long> start = runChild(QStringLiteral("client-start"));
    if (!page || !start) {
      state.SkipWithError(page ? "the client probe failed" : "the baseline probe failed");
      break;
    }
    baseline += static_cast<double>(*page);
    client += static_cast<double>(*start);
    state.SetIterationTime(static_cast<double>(*start) / 1e6);
  }
  const auto n = static_cast<double>(state.iterations());
  if (n == 0 || baseline == 0) return;
  state.counters["baseline_ms"] = baseline / n / 1e3;
  state.counters["client_ms"] = client / n / 1e3;
  state.counters["ratio"] = client / baseline;
}
BENCHMARK(BM_ColdStartAgainstControlsPage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_ResidentMemoryAgainstControlsPage(benchmark::State& state) {
  residentMemoryAgainst(state, QStringLiteral("controls-page-memory"));
}
BENCHMARK(BM_ResidentMemoryAgainstControlsPage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

std::chrono::milliseconds idleDuration() {
  const char* text = std::getenv(kIdleSecondsVariable);
  if (text == nullptr) return kIdleDuration;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || seconds <= 0) return kIdleDuration;
  return std::chrono::seconds(seconds);
}

// The client's own cost while nothing happens, in a fresh process each: CPU time (user and
// system, all threads of the probe; not the fake core, not this parent) over the idle period as
// a share of one core, and the resident memory at its end. The bare window idle is the
// baseline. Also counted over the period, to explain the CPU figure: frames drawn, turns of the
// main event loop, timer events and the controller's change notifications.
void BM_IdleCost(benchmark::State& state, const char* probe) {
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  const std::chrono::milliseconds duration = idleDuration();
  QStringList arguments;
  if (std::string_view(probe) != "idle-bare")
    arguments << QString::number(sim.port()) << sim.caFile();
  arguments << QString::number(duration.count());
  for (auto _ : state) {
    const std::optional<std::vector<long long>> numbers =
        runChildNumbers(QString::fromLatin1(probe), arguments, duration + kIdleProbeMargin);
    const std::optional<IdleFigures> figures = numbers ? idleFiguresOf(*numbers) : std::nullopt;
    if (!figures) {
      state.SkipWithError("the probe failed");
      break;
    }
    const double seconds = std::chrono::duration<double>(figures->wall).count();
    const double cpuSeconds = std::chrono::duration<double>(figures->cpu).count();
    const auto perSecond = [seconds](long long count) {
      return static_cast<double>(count) / seconds;
    };
    state.SetIterationTime(seconds);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpuSeconds / seconds;
    state.counters["cpu_ms"] = cpuSeconds * 1e3;
    state.counters["rss_kib"] = static_cast<double>(figures->residentKiB);
    state.counters["frames_per_s"] = perSecond(figures->frames);
    state.counters["wakeups_per_s"] = perSecond(figures->wakeUps);
    state.counters["timer_events_per_s"] = perSecond(figures->timerEvents);
    state.counters["changes_per_s"] = perSecond(figures->controllerChanges);
  }
}
BENCHMARK_CAPTURE(BM_IdleCost, bare_window_baseline, "idle-bare")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCost, connected_shown, "idle-connected-shown")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCost, connected_hidden, "idle-connected-hidden")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleCost, signed_out, "idle-signed-out")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]).starts_with(kProbeFlag)) return runProbe(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The parent serves service-sim and waits for its children; it draws nothing.
  QCoreApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
