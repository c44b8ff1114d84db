#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_application.h"
#include "controller/app_controller.h"
#include "data/desktop_api.h"
#include "inprocess/in_process_host.h"
#include "service_sim.h"
#include "support/local_client.h"
#include "support/run_task.h"

// Hundreds of connect/disconnect cycles through the controller, the in-process host, the fake
// core and the local service, with a fault every few cycles; then whether the process kept
// descriptors, threads, memory or cores that the cycles should have given back.
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 500;
constexpr int kFaultEvery = 5;
constexpr int kCheckpointEvery = 100;
// Growth past these fails the run. Descriptors and threads: a pool thread or a socket still
// closing may come and go between two readings, a leak of one per cycle would be hundreds.
constexpr std::int64_t kDescriptorAllowance = 4;
constexpr std::int64_t kThreadAllowance = 2;
// The allocator keeps freed memory in its arenas and the local service's request log grows by
// a couple of hundred bytes a request (about 0.2 MiB over the run), so a few MiB are noise;
// anything of 16 KiB or more kept per cycle (a TLS context, a node list, a core's output tail)
// passes 8 MiB over 500 cycles.
constexpr std::int64_t kResidentAllowanceKib = 8 * 1024;
constexpr const char* kIgnoreStopKnob = "KUVO_FAKE_CORE_IGNORE_STOP";
constexpr const char* kAuthorizationPath = "/v1/desktop/me/subscription";
// The host reports a core it had to kill as ending with 1, one that stopped on request with 0.
constexpr std::int64_t kKilledExitCode = 1;

enum class Fault {
  none,
  ignoredStop,      // the core ignores the stop request: the disconnect must kill it
  portTakenAlways,  // another listener holds the controller port of every start attempt
  portTakenOnce,    // only that of the first attempt: the retry on a new port must connect
  service503,       // the authorization answers 503 without a service code: no cache may help
  resetUncached,    // the authorization's connection is reset and no node list is cached
  resetCached,      // the same with the node list cached: the connect must go on from the cache
};

struct FaultCase {
  Fault fault;
  const char* name;
  bool connects;
};

// In the order they take turns, one in every kFaultEvery cycles; the fourth of each five, so
// that a normal cycle follows every fault, the last one included.
constexpr std::array kFaultCases = {
    FaultCase{Fault::ignoredStop, "ignored_stop", true},
    FaultCase{Fault::portTakenAlways, "port_taken", false},
    FaultCase{Fault::service503, "http_503", false},
    FaultCase{Fault::resetUncached, "reset", false},
    FaultCase{Fault::portTakenOnce, "port_taken_once", true},
    FaultCase{Fault::resetCached, "reset_cached", true},
};

struct ProcessFigures {
  std::int64_t descriptors = 0;
  std::int64_t threads = 0;
  std::int64_t residentKib = 0;
};

// The number after a "Name:" line of /proc/self/status (VmRSS in KiB); -1 when missing.
std::int64_t statusValue(std::string_view name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::strtoll(line.c_str() + name.size(), nullptr, 10);
  }
  return -1;
}

// The directory's own descriptor is counted too, the same at every reading.
ProcessFigures measure() {
  ProcessFigures figures;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++figures.descriptors;
  figures.threads = statusValue("Threads:");
  figures.residentKib = statusValue("VmRSS:");
  return figures;
}

bool isNumber(const std::string& text) {
  return !text.empty() &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
}

// Children of this process, exited but unreaped ones included, and any process running the
// fake core of this build: after the last disconnect there should be none.
std::vector<std::string> coresLeft(const std::filesystem::path& coreProgram) {
  const std::string self = std::to_string(::getpid());
  std::error_code missing;
  const std::filesystem::path program = std::filesystem::canonical(coreProgram, missing);
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (!isNumber(pid) || pid == self) continue;
    std::ifstream file(it->path() / "stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos) {
      std::istringstream rest(stat.substr(nameEnd + 1));
      std::string state;
      std::string parent;
      rest >> state >> parent;
      if (parent == self) {
        found.push_back(pid);
        continue;
      }
    }
    std::error_code unreadable;
    const std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", unreadable);
    if (!unreadable && !missing && exe == program) found.push_back(pid);
  }
  return found;
}

// Lets sockets still closing and replies still in flight finish before a reading.
void settle(std::chrono::milliseconds time) {
  QDeadlineTimer deadline(time);
  while (!deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Outcome {
  bool connected = false;
  // Failed with a message shown, and ready for the next connect.
  bool reported = false;
  bool disconnected = false;
  bool coreGone = false;
  std::optional<std::int64_t> exitCode;
  bool downloaded = false;
  int portsChosen = 0;
  double connectMillis = 0;
  double disconnectMillis = 0;
};

bool expected(Fault fault, const Outcome& outcome) {
  switch (fault) {
    case Fault::none:
      return outcome.connected && outcome.disconnected && outcome.coreGone && outcome.exitCode == 0;
    case Fault::ignoredStop:
      return outcome.connected && outcome.disconnected && outcome.coreGone &&
             outcome.exitCode == kKilledExitCode;
    case Fault::portTakenAlways:
      return !outcome.connected && outcome.reported && outcome.coreGone &&
             outcome.portsChosen == kuvo::AppController::kPortAttempts;
    case Fault::portTakenOnce:
      return outcome.connected && outcome.disconnected && outcome.coreGone &&
             outcome.portsChosen == 2;
    case Fault::service503:
    case Fault::resetUncached:
      return !outcome.connected && outcome.reported && outcome.coreGone && !outcome.downloaded;
    case Fault::resetCached:
      return outcome.connected && outcome.disconnected && outcome.coreGone && !outcome.downloaded;
  }
  return false;
}

// The client put together as connect_bench does, with a listener that holds a port for the
// collisions and a port choice that hands it out when asked to. The listener stands for
// another program on that port: it takes connections and never answers.
class Rig {
 public:
  [[nodiscard]] bool setUp() {
    if (!sim_.listen() || !data_.isValid() ||
        !taken_.listen(QHostAddress(QHostAddress::LocalHost), 0))
      return false;
    // Taken at once, so that the listener never stops accepting at its pending limit, and let
    // go when the caller leaves.
    QObject::connect(&taken_, &QTcpServer::newConnection, &taken_, [this] {
      while (QTcpSocket* socket = taken_.nextPendingConnection()) {
        ++takenConnections_;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    host_ = std::make_unique<kuvo::InProcessHost>(
        kuvo::test::hostOptions(std::filesystem::path(data_.path().toStdString())));
    kuvo::AppController::Collaborators parts;
    parts.native = &host_->native();
    parts.api = std::make_unique<kuvo::DesktopApiService>(
        kuvo::test::endpointsOf(sim_.authority(), sim_.caFile()));
    parts.updates = kuvo::test::quietUpdates();
    parts.freePort = [this]() -> std::optional<int> {
      ++portsChosen_;
      if (portsToTake_ == 0) return kuvo::freeLoopbackPort();
      --portsToTake_;
      return taken_.serverPort();
    };
    // Only the readiness pause is shortened (production 200 ms): it is pure waiting once the
    // core listens. The stop and kill limits stay as shipped, so an ignored stop costs what it
    // costs a user.
    parts.timing.readinessPause = 5ms;
    controller_ = std::make_unique<kuvo::AppController>(std::move(parts));
    (void)kuvo::test::runToEnd(controller_->initialize());
    (void)kuvo::test::runToEnd(
        controller_->login(sim_.email().toStdString(), sim_.password().toStdString(), false));
    return controller_->canConnect();
  }

  Outcome cycle(Fault fault) {
    arm(fault);
    const std::size_t mark = sim_.served().size();
    portsChosen_ = 0;
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    (void)kuvo::test::runToEnd(controller_->connect());
    const auto connectEnded = std::chrono::steady_clock::now();
    disarm();
    outcome.connected = controller_->phase() == kuvo::CorePhase::connected;
    outcome.reported = controller_->phase() == kuvo::CorePhase::failed &&
                       !controller_->errorMessage().value_or("").empty() &&
                       controller_->canConnect();
    if (outcome.connected) {
      (void)kuvo::test::runToEnd(controller_->disconnect());
      outcome.disconnected = controller_->phase() == kuvo::CorePhase::disconnected;
    }
    using Millis = std::chrono::duration<double, std::milli>;
    outcome.connectMillis = Millis(connectEnded - started).count();
    outcome.disconnectMillis = Millis(std::chrono::steady_clock::now() - connectEnded).count();
    outcome.portsChosen = portsChosen_;
    outcome.coreGone = kuvo::test::coreProcesses(host_->supervisor().dataDir()).empty();
    outcome.exitCode = coreExitCode();
    for (std::size_t i = mark; i < sim_.served().size(); ++i) {
      if (sim_.served()[i].path.startsWith("/sub/")) outcome.downloaded = true;
    }
    return outcome;
  }

  // Connections the other program on the taken port received: the client's probes.
  [[nodiscard]] int takenConnections() const { return takenConnections_; }
  // The local service keeps an entry for every request: a share of any memory growth.
  [[nodiscard]] std::size_t requestsLogged() const { return sim_.served().size(); }

  [[nodiscard]] std::filesystem::path coreProgram() const {
    return std::filesystem::path(KUVO_BUILD_DIR) / "runtime" / "sing-box" / "sing-box";
  }

 private:
  void arm(Fault fault) {
    switch (fault) {
      case Fault::none:
        return;
      case Fault::ignoredStop:
        // The core inherits this process's environment when it starts.
        ::setenv(kIgnoreStopKnob, "1", 1);
        return;
      case Fault::portTakenAlways:
        portsToTake_ = kuvo::AppController::kPortAttempts;
        return;
      case Fault::portTakenOnce:
        portsToTake_ = 1;
        return;
      case Fault::service503:
        sim_.addFault({.path = kAuthorizationPath, .times = 0, .status = 503});
        return;
      case Fault::resetUncached:
        controller_->nodesCache().clear();
        sim_.addFault({.path = kAuthorizationPath, .times = 0, .reset = true});
        return;
      case Fault::resetCached:
        sim_.addFault({.path = kAuthorizationPath, .times = 0, .reset = true});
        return;
    }
  }

  void disarm() {
    ::unsetenv(kIgnoreStopKnob);
    portsToTake_ = 0;
    sim_.clearFaults();
  }

  // How the last core ended, as the host reports it.
  std::optional<std::int64_t> coreExitCode() {
    try {
      const kuvo::channel::ChannelValue state =
          kuvo::test::runTask(host_->native().invoke("coreState"));
      const kuvo::channel::ChannelMap* map = state.asMap();
      const kuvo::channel::ChannelValue* code = map != nullptr ? map->find("exitCode") : nullptr;
      return code != nullptr ? code->asInteger() : std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
  }

  kuvo::sim::ServiceSim sim_;
  QTemporaryDir data_;
  QTcpServer taken_;
  std::unique_ptr<kuvo::InProcessHost> host_;
  std::unique_ptr<kuvo::AppController> controller_;
  int portsToTake_ = 0;
  int portsChosen_ = 0;
  int takenConnections_ = 0;
};

struct Tally {
  int runs = 0;
  int unexpected = 0;
  double connectMillis = 0;
  double disconnectMillis = 0;

  void add(bool asExpected, const Outcome& outcome) {
    ++runs;
    if (!asExpected) ++unexpected;
    connectMillis += outcome.connectMillis;
    disconnectMillis += outcome.disconnectMillis;
  }
  [[nodiscard]] double mean(double total) const { return runs == 0 ? 0 : total / runs; }
  [[nodiscard]] double meanMillis() const { return mean(connectMillis + disconnectMillis); }
  void print(const char* name, const char* expectation) const {
    std::printf(
        "  %-16s %4d runs %3d unexpected %8.1f ms a cycle (connect %7.1f + disconnect %7.1f)%s\n",
        name, runs, unexpected, meanMillis(), mean(connectMillis), mean(disconnectMillis),
        expectation);
  }
};

void BM_SoakConnectionCycles(benchmark::State& state) {
  kuvo::bench::ensureApplication();
  Rig rig;
  if (!rig.setUp()) {
    state.SkipWithError("service-sim, scratch folder, port listener or sign-in failed");
    return;
  }
  // Every path once, after a normal cycle, so that whatever a path makes on first use exists
  // before the baseline.
  int warmUpUnexpected = 0;
  for (const FaultCase& c : kFaultCases) {
    if (!expected(Fault::none, rig.cycle(Fault::none))) ++warmUpUnexpected;
    if (!expected(c.fault, rig.cycle(c.fault))) ++warmUpUnexpected;
  }
  const int warmUpCycles = static_cast<int>(2 * kFaultCases.size());
  settle(500ms);
  const ProcessFigures before = measure();

  Tally normal;
  std::array<Tally, kFaultCases.size()> faults{};
  // Readings along the way tell a steady rise (a leak) from a step (a cache filling once).
  std::vector<ProcessFigures> checkpoints;
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      if (i > 0 && i % kCheckpointEvery == 0) {
        state.PauseTiming();
        settle(200ms);
        checkpoints.push_back(measure());
        state.ResumeTiming();
      }
      if (i % kFaultEvery != kFaultEvery - 2) {
        const Outcome outcome = rig.cycle(Fault::none);
        normal.add(expected(Fault::none, outcome), outcome);
        continue;
      }
      const std::size_t turn = static_cast<std::size_t>(i / kFaultEvery) % kFaultCases.size();
      const Outcome outcome = rig.cycle(kFaultCases[turn].fault);
      faults[turn].add(expected(kFaultCases[turn].fault, outcome), outcome);
    }
  }

  settle(500ms);
  const ProcessFigures after = measure();
  const std::vector<std::string> leftover = coresLeft(rig.coreProgram());
  const std::int64_t fdGrowth = after.descriptors - before.descriptors;
  const std::int64_t threadGrowth = after.threads - before.threads;
  const std::int64_t rssGrowth = after.residentKib - before.residentKib;
  int faultRuns = 0;
  int faultUnexpected = 0;
  for (const Tally& t : faults) {
    faultRuns += t.runs;
    faultUnexpected += t.unexpected;
  }

  state.counters["cycles"] = normal.runs + faultRuns;
  state.counters["normal_failed"] = normal.unexpected;
  state.counters["fault_unexpected"] = faultUnexpected;
  state.counters["warm_up_unexpected"] = warmUpUnexpected;
  state.counters["fd_growth"] = static_cast<double>(fdGrowth);
  state.counters["thread_growth"] = static_cast<double>(threadGrowth);
  state.counters["rss_growth_kib"] = static_cast<double>(rssGrowth);
  state.counters["cores_left"] = static_cast<double>(leftover.size());
  state.counters["normal_ms"] = normal.meanMillis();
  for (std::size_t k = 0; k < kFaultCases.size(); ++k) {
    state.counters[std::string(kFaultCases[k].name) + "_ms"] = faults[k].meanMillis();
    state.counters[std::string(kFaultCases[k].name) + "_unexpected"] = faults[k].unexpected;
  }

  // The library drops the counters of a run that ends in an error, so they are also printed.
  std::printf("soak: %d warm-up cycles (%d unexpected), then %d cycles\n", warmUpCycles,
              warmUpUnexpected, normal.runs + faultRuns);
  normal.print("normal", "");
  for (std::size_t k = 0; k < kFaultCases.size(); ++k)
    faults[k].print(kFaultCases[k].name,
                    kFaultCases[k].connects ? ", must connect" : ", must fail");
  std::printf("  descriptors %lld -> %lld, threads %lld -> %lld, VmRSS %lld -> %lld KiB\n",
              static_cast<long long>(before.descriptors), static_cast<long long>(after.descriptors),
              static_cast<long long>(before.threads), static_cast<long long>(after.threads),
              static_cast<long long>(before.residentKib),
              static_cast<long long>(after.residentKib));
  std::printf("  every %d cycles (descriptors/threads/VmRSS KiB):", kCheckpointEvery);
  for (const ProcessFigures& f : checkpoints) {
    std::printf(" %lld/%lld/%lld", static_cast<long long>(f.descriptors),
                static_cast<long long>(f.threads), static_cast<long long>(f.residentKib));
  }
  std::printf("\n  connections to the taken port: %d, requests in the local service's log: %zu\n",
              rig.takenConnections(), rig.requestsLogged());
  std::printf("  cores left: %zu\n", leftover.size());
  std::fflush(stdout);

  if (warmUpUnexpected > 0) {
    state.SkipWithError("a warm-up cycle ended otherwise than expected");
  } else if (normal.unexpected > 0) {
    state.SkipWithError("a normal cycle did not connect and disconnect cleanly");
  } else if (faultUnexpected > 0) {
    state.SkipWithError("a fault cycle ended otherwise than expected");
  } else if (!leftover.empty()) {
    state.SkipWithError("a core process is left after the last disconnect");
  } else if (fdGrowth > kDescriptorAllowance) {
    state.SkipWithError("open descriptors grew over the cycles");
  } else if (threadGrowth > kThreadAllowance) {
    state.SkipWithError("threads grew over the cycles");
  } else if (rssGrowth > kResidentAllowanceKib) {
    state.SkipWithError("resident memory grew over the cycles");
  }
}
BENCHMARK(BM_SoakConnectionCycles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
