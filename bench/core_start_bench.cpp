/*
 * Times a core's start, from building its configuration to the first 200 reply on /version, beside
 * the cost of running a trivial program. Each iteration takes a new loopback port, builds the
 * configuration for it, passes both to the one CoreSupervisor and probes that port until it
 * answers. The core is then killed and waited for with the timer paused, so the next iteration
 * starts with none running.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bridge/core_supervisor.h"
#include "core/singbox_config.h"

namespace {

using namespace std::chrono_literals;

// Goes into both the configuration and the probe's bearer header, so the two agree.
constexpr std::string_view kSecret = "bench-secret";

// The zeroed address asks for port 0, which makes the system pick a free port; getsockname reads
// the choice back. The socket is closed before returning because the core has to listen on that
// port itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One readiness probe, as the controller makes it: GET /version with the bearer secret.
bool versionAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // Until the core listens the connection is refused; that counts as not ready, and the caller
  // tries again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
        std::string(kSecret) + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      // At most 31 bytes are read, so the zeroed last byte ends the string. "HTTP/1.1 200" is 12
      // characters long, and a recv result of 0 or -1 fails the length test as well.
      char head[32] = {};
      ok = ::recv(fd, head, sizeof head - 1, 0) > 12 &&
           std::string_view(head).starts_with("HTTP/1.1 200");
    }
  }
  ::close(fd);
  return ok;
}

kuvo::ProxyNode benchNode() {
  return kuvo::ProxyNode("东京 01", "vless", kuvo::Json::parse(R"({"type":"vless","tag":"东京 01",
      "server":"203.0.113.10","server_port":443,"uuid":"00000000-0000-4000-8000-000000000000",
      "tls":{"enabled":true,"server_name":"example.net"}})"));
}

// From the configuration text to a core that answers on its controller, as one connect makes
// it: build, startCore, then probe every 5 ms.
void BM_CoreStartToReady(benchmark::State& state) {
  const std::filesystem::path build(KUVO_BUILD_DIR);
  const std::filesystem::path data = std::filesystem::temp_directory_path() / "kuvo-core-bench";
  std::filesystem::create_directories(data);
  // The supervisor is told it is elevated whatever rights the process has, and its debug lines are
  // dropped.
  kuvo::bridge::CoreSupervisor supervisor(kuvo::bridge::CoreSupervisor::Options{
      .executableDirectory = build,
      .userDataFolder = data,
      .isElevated = [] { return true; },
      .debugLine = [](std::string_view) {},
      .stopWait = 2s,
      .killWait = 1s,
  });
  if (!supervisor.prepareRuntime().ok) {
    state.SkipWithError("runtime directory");
    return;
  }
  const kuvo::ProxyNode node = benchNode();
  const std::string rules = (build / "runtime" / "rules").string();
  for (auto _ : state) {
    const int port = freePort();
    const std::string config =
        kuvo::SingboxConfig::build(port, std::string(kSecret), node, rules).dump();
    // An ok here does not yet count as ready; the probes below decide that.
    if (!supervisor.startCore(config, port).ok) {
      state.SkipWithError("startCore failed");
      break;
    }
    bool ready = false;
    // The first probe goes out at once and no pause follows a success. With 2,000 rounds of 5 ms,
    // the loop sleeps for at least 10 seconds before giving up.
    for (int round = 0; round < 2'000 && !ready; ++round) {
      ready = versionAnswers(port);
      if (!ready) std::this_thread::sleep_for(5ms);
    }
    state.PauseTiming();
    if (!ready) {
      state.SkipWithError("the core never answered");
      break;
    }
    (void)supervisor.killCore();
    // The result of killCore is ignored; the reported state decides when the next iteration may
    // start.
    while (supervisor.coreStateMap().running)
      std::this_thread::sleep_for(1ms);
    state.ResumeTiming();
  }
  // Also reached after a failed iteration, when a core may still be running, so it comes before
  // its data folder is removed.
  supervisor.shutdownCore();
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_CoreStartToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

// Baseline: starting a trivial program through the shell and waiting for it.
void BM_BaselineSpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::system("/bin/true"));
  }
}
BENCHMARK(BM_BaselineSpawnTrue)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
