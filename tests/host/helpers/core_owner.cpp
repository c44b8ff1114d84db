// Owns a fake core until it is killed, so that a test can kill a host that owns a core:
// kuvo_core_owner <user data folder> <controller port> <secret>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bridge/core_supervisor.h"
#include "support/fake_core_config.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kuvo::bridge::CoreSupervisor supervisor({.executableDirectory = kuvo::test::fakeCoreRoot(),
                                           .userDataFolder = argv[1],
                                           .isElevated = [] { return true; }});
  const int port = std::stoi(argv[2]);
  const auto started = supervisor.startCore(kuvo::test::fakeCoreConfig(port, argv[3]), port);
  if (!started.ok) {
    std::printf("failed %u\n", static_cast<unsigned>(started.error));
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  for (;;)
    std::this_thread::sleep_for(std::chrono::hours(1));
}
