#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <QSslCertificate>

#include <benchmark/benchmark.h>

#include "bench_application.h"
#include "data/api_failure.h"
#include "data/desktop_api.h"
#include "service_sim.h"
#include "support/run_task.h"

namespace {

// A value of /proc/self/status in KiB, such as "VmHWM" (the peak resident memory).
std::int64_t statusKib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the resident memory of now.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

kuvo::DesktopApi apiFor(const kuvo::sim::ServiceSim& sim) {
  kuvo::DesktopApi::Endpoints endpoints;
  endpoints.base = sim.url(QStringLiteral("/v1/desktop/"));
  endpoints.subscriptionAuthority = sim.authority().toStdString();
  endpoints.extraCaCertificates = QSslCertificate::fromPath(sim.caFile());
  return kuvo::DesktopApi(endpoints);
}

// How much the process's peak resident memory grows while the client reads the plan, when the
// service answers with the status of the first argument and, when the second is set, a body of
// 400 MiB without a declared length. The service streams the body only as fast as the client
// reads, so the growth is the client's. The baseline is the same request answered normally.
void BM_PlanReplyPeakMemory(benchmark::State& state) {
  kuvo::bench::ensureApplication();
  kuvo::sim::ServiceSim sim;
  if (!sim.listen()) {
    state.SkipWithError("service-sim");
    return;
  }
  const bool oversized = state.range(1) != 0;
  if (oversized) {
    sim.addFault({.path = "/v1/desktop/me",
                  .times = 0,
                  .status = static_cast<int>(state.range(0)),
                  .undeclaredLength = std::int64_t{400} << 20});
  }
  kuvo::DesktopApi api = apiFor(sim);
  // The first request pays for loading the TLS stack; it is not what is measured.
  try {
    (void)kuvo::test::runTask(api.me("bench-token"));
  } catch (const kuvo::ApiFailure&) {
  }

  std::int64_t worst = 0;
  std::string outcome;
  for (auto _ : state) {
    resetPeak();
    const std::int64_t before = statusKib("VmRSS");
    try {
      (void)kuvo::test::runTask(api.me("bench-token"));
      outcome = "ok";
    } catch (const kuvo::ApiFailure& failure) {
      outcome = failure.code();
    }
    worst = std::max(worst, statusKib("VmHWM") - before);
  }
  if (oversized && outcome != "response_too_large") {
    state.SkipWithError(("the oversized reply ended in " + outcome).c_str());
    return;
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(worst);
}
BENCHMARK(BM_PlanReplyPeakMemory)
    ->Args({401, 0})
    ->Args({200, 1})
    ->Args({401, 1})
    ->Args({407, 1})
    ->Args({500, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
