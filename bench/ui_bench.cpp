// The window's cold start and the running client's resident memory. Each measurement runs in a
// fresh child process of this executable (--probe=...), so every start is cold and every
// memory figure belongs to one process that did nothing else; the parent hosts service-sim.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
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

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFrameLimit = 20s;
constexpr std::chrono::milliseconds kProbeLimit = 60s;
constexpr std::string_view kProbeFlag = "--probe=";

// The bare baseline: a window of the client's size holding one Rectangle.
constexpr const char* kBareWindowQml = R"(import QtQuick
Window {
    width: 1100
    height: 760
    Rectangle { anchors.fill: parent; color: "#F7F7F5" }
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

// Resident KiB of the client signed in and connected through the fake core, its window drawn
// in the connected state. The service runs in the parent at the given port.
int probeConnectedMemory(int port, const QString& caFile) {
  QTemporaryDir data;
  if (!data.isValid()) return 1;
  const auto host = idleHost(data);

  kuvo::AppController::Collaborators parts;
  parts.api = std::make_unique<kuvo::DesktopApiService>(
      kuvo::test::endpointsOf(QStringLiteral("127.0.0.1:%1").arg(port), caFile));
  parts.updates = kuvo::test::quietUpdates();

  const kuvo::sim::ServiceSim::Options demo;
  int result = 1;
  {
    QQmlApplicationEngine engine;
    const auto module =
        kuvo::UiModule::start(engine,
                              kuvo::UiModule::Host{.native = host->native(),
                                                   .window = host->window(),
                                                   .root = std::filesystem::path(KUVO_BUILD_DIR)},
                              std::move(parts));
    if (module == nullptr || !showUntilFirstFrame(module->window())) return 1;
    kuvo::AppController& controller = module->controller();
    (void)kuvo::test::runToEnd(controller.initialize());
    (void)kuvo::test::runToEnd(
        controller.login(demo.email.toStdString(), demo.password.toStdString(), false));
    if (controller.canConnect()) (void)kuvo::test::runToEnd(controller.connect());
    const bool connected = controller.phase() == kuvo::CorePhase::connected;
    const std::optional<long> kib =
        connected && nextFrame(module->window()) ? residentKiB() : std::nullopt;
    (void)kuvo::test::runToEnd(controller.disconnect());
    if (kib) {
      std::printf("%ld\n", *kib);
      result = 0;
    }
  }
  return result;
}

int runProbe(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const std::string_view probe = std::string_view(argv[1]).substr(kProbeFlag.size());
  if (probe == "bare-start") return probeBareStart();
  if (probe == "client-start") return probeClientStart();
  if (probe == "bare-memory") return probeBareMemory();
  if (probe == "connected-memory" && argc == 4)
    return probeConnectedMemory(std::stoi(argv[2]), QString::fromLocal8Bit(argv[3]));
  return 2;
}

// Runs a probe in a child process, serving the event loop (and so service-sim) meanwhile; the
// number it printed, or none when it failed or ran past the limit.
std::optional<long long> runChild(const QString& probe, const QStringList& extra = {}) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
  child.setProcessEnvironment(environment);
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(kProbeLimit, &loop, &QEventLoop::quit);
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
  bool ok = false;
  const long long value = child.readAllStandardOutput().trimmed().toLongLong(&ok);
  return ok ? std::optional<long long>(value) : std::nullopt;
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

// Resident memory of the client connected through the fake core, its window drawn, against the
// process with only the application and one empty window drawn; both in fresh processes.
void BM_ResidentMemoryConnected(benchmark::State& state) {
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  const QStringList serviceArguments{QString::number(sim.port()), sim.caFile()};
  double baseline = 0;
  double connected = 0;
  for (auto _ : state) {
    const std::optional<long long> bare = runChild(QStringLiteral("bare-memory"));
    const std::optional<long long> client =
        runChild(QStringLiteral("connected-memory"), serviceArguments);
    if (!bare || !client) {
      state.SkipWithError(bare ? "the connected probe failed" : "the bare probe failed");
      break;
    }
    baseline += static_cast<double>(*bare);
    connected += static_cast<double>(*client);
  }
  const auto n = static_cast<double>(state.iterations());
  if (n == 0 || baseline == 0) return;
  state.counters["baseline_KiB"] = baseline / n;
  state.counters["connected_KiB"] = connected / n;
  state.counters["ratio"] = connected / baseline;
}
BENCHMARK(BM_ResidentMemoryConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
