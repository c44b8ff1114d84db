#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <qcoro/qcorotask.h>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_application.h"
#include "controller/app_controller.h"
#include "data/desktop_api.h"
#include "data/http_exchange.h"
#include "inprocess/in_process_host.h"
#include "kuvo/settings.h"
#include "service_sim.h"
#include "support/local_client.h"
#include "support/run_task.h"

namespace {

using namespace std::chrono_literals;

// Click to connected: a fresh authorization, the node download, the core's start through the
// in-process host and the /version probe. Production timing except the two arguments, the
// readiness pause and the probe's connect limit (production: 200 ms and 500 ms).
void BM_ConnectToConnected(benchmark::State& state) {
  kuvo::bench::ensureApplication();
  kuvo::sim::ServiceSim sim;
  QTemporaryDir data;
  if (!sim.listen() || !data.isValid()) {
    state.SkipWithError("service-sim or scratch folder");
    return;
  }
  kuvo::InProcessHost host(
      kuvo::test::hostOptions(std::filesystem::path(data.path().toStdString())));

  kuvo::AppController::Collaborators parts;
  parts.native = &host.native();
  parts.api = std::make_unique<kuvo::DesktopApiService>(
      kuvo::test::endpointsOf(sim.authority(), sim.caFile()));
  parts.updates = kuvo::test::quietUpdates();
  parts.probe = std::make_unique<kuvo::VersionProbe>(
      kuvo::VersionProbe::Limits{.connect = std::chrono::milliseconds(state.range(1))});
  parts.timing.readinessPause = std::chrono::milliseconds(state.range(0));
  kuvo::AppController controller(std::move(parts));
  (void)kuvo::test::runToEnd(controller.initialize());
  (void)kuvo::test::runToEnd(
      controller.login(sim.email().toStdString(), sim.password().toStdString(), false));
  if (!controller.canConnect()) {
    state.SkipWithError("could not sign in");
    return;
  }

  for (auto _ : state) {
    (void)kuvo::test::runToEnd(controller.connect());
    state.PauseTiming();
    const bool connected = controller.phase() == kuvo::CorePhase::connected;
    (void)kuvo::test::runToEnd(controller.disconnect());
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
  kuvo::bench::ensureApplication();
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  kuvo::DesktopApi api(kuvo::test::endpointsOf(sim.authority(), sim.caFile()));
  api.setVersion(std::string(kuvo::settings::kVersion));
  std::optional<kuvo::AccountSession> session;
  const auto signIn = [&]() -> QCoro::Task<void> {
    session = co_await api.login(sim.email().toStdString(), sim.password().toStdString());
  };
  if (!kuvo::test::runToEnd(signIn())) {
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
    if (!kuvo::test::runToEnd(authorizeAndDownload()) || nodes == 0) {
      state.SkipWithError("authorization or download failed");
      break;
    }
  }
}
BENCHMARK(BM_BaselineAuthorizeAndDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// One HTTPS request as the product makes it: only the system's authorities trusted. The local
// service's certificate is not among them, so every request ends in the refused handshake; the
// cost read here is setting up the system's trust for a connection and checking a chain.
void BM_SystemTrustRequest(benchmark::State& state, bool testAuthority) {
  kuvo::bench::ensureApplication();
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  kuvo::HttpRequest request;
  request.url = "https://" + sim.authority().toStdString() + "/";
  if (testAuthority) request.extraCaCertificates = QSslCertificate::fromPath(sim.caFile());
  std::optional<kuvo::HttpFault> fault;
  const auto once = [&]() -> QCoro::Task<void> {
    fault.reset();
    try {
      co_await kuvo::exchange(
          request, kuvo::HttpReceiver{[](const kuvo::HttpHead&) {}, [](std::string_view) {}});
    } catch (const kuvo::HttpTransportError& error) {
      fault = error.fault();
    }
  };
  for (auto _ : state) {
    (void)kuvo::test::runToEnd(once());
    // Trusted only with the test authority, refused for its certificate without.
    if (testAuthority ? fault.has_value() : fault != kuvo::HttpFault::tls) {
      state.SkipWithError("the request did not end as expected");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_SystemTrustRequest, system, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
// Baseline: the same request with the local service's authority given, so its handshake
// completes.
BENCHMARK_CAPTURE(BM_SystemTrustRequest, baselineWithTestAuthority, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
