#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bridge/session_protector.h"
#include "controller/app_controller.h"
#include "data/desktop_api.h"
#include "inprocess/in_process_host.h"
#include "kuvo/settings.h"
#include "service_sim.h"

namespace {

using namespace std::chrono_literals;

// The benchmark library owns main; the controller and the local service need an application.
void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kuvo_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
}

// Runs the event loop until the task ends; false when it failed.
bool runToEnd(QCoro::Task<void> task) {
  bool done = false;
  bool failed = false;
  const auto drive = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      failed = true;
    }
    done = true;
  };
  auto driver = drive();
  while (!done)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !failed;
}

// Keeps the saved login in plain bytes: the benchmark signs in without remembering it, and no
// keyring should be asked.
class PlainProtector final : public kuvo::bridge::SessionProtector {
 public:
  kuvo::platform::ProtectResult protect(std::span<const std::byte> plain) override {
    return copyOf(plain);
  }
  kuvo::platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    return copyOf(blob);
  }

 private:
  static kuvo::platform::ProtectResult copyOf(std::span<const std::byte> bytes) {
    kuvo::platform::ProtectResult result;
    result.ok = true;
    result.bytes = kuvo::platform::SecretBytes(bytes.size());
    std::copy(bytes.begin(), bytes.end(), result.bytes.data());
    return result;
  }
};

kuvo::DesktopApiEndpoints endpointsOf(const kuvo::sim::ServiceSim& sim) {
  kuvo::DesktopApiEndpoints endpoints;
  endpoints.base = sim.url("/v1/desktop/");
  endpoints.subscriptionAuthority = sim.authority().toStdString();
  endpoints.extraCaCertificates = QSslCertificate::fromPath(sim.caFile());
  return endpoints;
}

// Click to connected: a fresh authorization, the node download, the core's start through the
// in-process host and the /version probe. Production timing except the two arguments, the
// readiness pause and the probe's connect limit (production: 200 ms and 500 ms).
void BM_ConnectToConnected(benchmark::State& state) {
  ensureApplication();
  kuvo::sim::ServiceSim sim;
  QTemporaryDir data;
  if (!sim.listen() || !data.isValid()) {
    state.SkipWithError("service-sim or scratch folder");
    return;
  }
  kuvo::InProcessHost::Options options;
  options.supervisor = kuvo::bridge::CoreSupervisor::Options{
      .executableDirectory = std::filesystem::path(KUVO_BUILD_DIR),
      .userDataFolder = std::filesystem::path(data.path().toStdString()),
      .isElevated = [] { return true; },
      .debugLine = [](std::string_view) {},
  };
  options.protector = std::make_unique<PlainProtector>();
  kuvo::InProcessHost host(std::move(options));

  kuvo::AppController::Collaborators parts;
  parts.native = &host.native();
  parts.api = std::make_unique<kuvo::DesktopApiService>(endpointsOf(sim));
  kuvo::ClientUpdateController::Config updateConfig;
  updateConfig.firstCheckDelay = std::chrono::hours(6);
  parts.updates = std::make_unique<kuvo::ClientUpdateController>(updateConfig);
  parts.probe = std::make_unique<kuvo::VersionProbe>(
      kuvo::VersionProbe::Limits{.connect = std::chrono::milliseconds(state.range(1))});
  parts.timing.readinessPause = std::chrono::milliseconds(state.range(0));
  kuvo::AppController controller(std::move(parts));
  (void)runToEnd(controller.initialize());
  (void)runToEnd(controller.login(sim.email().toStdString(), sim.password().toStdString(), false));
  if (!controller.canConnect()) {
    state.SkipWithError("could not sign in");
    return;
  }

  for (auto _ : state) {
    (void)runToEnd(controller.connect());
    state.PauseTiming();
    const bool connected = controller.phase() == kuvo::CorePhase::connected;
    (void)runToEnd(controller.disconnect());
    const bool disconnected = controller.phase() == kuvo::CorePhase::disconnected;
    state.ResumeTiming();
    if (!connected || !disconnected) {
      state.SkipWithError(connected ? "disconnect failed" : "connect failed");
      break;
    }
  }
}
BENCHMARK(BM_ConnectToConnected)
    ->ArgNames({"readiness_pause_ms", "probe_connect_ms"})
    ->Args({200, 500})
    ->Args({5, 500})
    ->Args({5, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// Baseline: the two HTTPS requests of a connect made alone, through DesktopApi against the
// same local service.
void BM_BaselineAuthorizeAndDownload(benchmark::State& state) {
  ensureApplication();
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  kuvo::DesktopApi api(endpointsOf(sim));
  api.setVersion(std::string(kuvo::settings::kVersion));
  std::optional<kuvo::AccountSession> session;
  const auto signIn = [&]() -> QCoro::Task<void> {
    session = co_await api.login(sim.email().toStdString(), sim.password().toStdString());
  };
  if (!runToEnd(signIn())) {
    state.SkipWithError("could not sign in");
    return;
  }
  const kuvo::DesktopApi::MonotonicClock clock = []() -> QCoro::Task<std::int64_t> {
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::size_t nodes = 0;
  const auto authorizeAndDownload = [&]() -> QCoro::Task<void> {
    const kuvo::TimedAuthorization timed = co_await api.authorizationTimed(session->token(), clock);
    const kuvo::AuthorizedNodes downloaded = co_await api.downloadNodes(timed.grant());
    nodes = downloaded.nodes().size();
  };

  for (auto _ : state) {
    if (!runToEnd(authorizeAndDownload()) || nodes == 0) {
      state.SkipWithError("authorization or download failed");
      break;
    }
  }
}
BENCHMARK(BM_BaselineAuthorizeAndDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
