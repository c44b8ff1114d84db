#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "controller/app_controller.h"
#include "data/client_update.h"
#include "data/desktop_api.h"
#include "inprocess/in_process_host.h"
#include "support/marker_protector.h"

#ifndef KUVO_BUILD_DIR
#error "KUVO_BUILD_DIR must name the build tree that holds the fake core"
#endif

// The client's parts over the local service and the fake core, put together the same way by
// the journeys and the benchmarks.
namespace kuvo::test {

// Readiness and stop limits short enough that a failing journey waits seconds, not minutes.
inline constexpr AppController::Timing kQuickTiming{
    .pollInterval = std::chrono::seconds(1),
    .readinessLimit = std::chrono::seconds(2),
    .readinessPause = std::chrono::milliseconds(20),
    .stopPause = std::chrono::milliseconds(20),
    .stopLimit = std::chrono::milliseconds(300),
    .killLimit = std::chrono::seconds(1),
};

// A host that starts the fake core of this build tree, keeps its data in the folder, assumes
// the rights a core needs and keeps a saved login without a keyring.
inline InProcessHost::Options hostOptions(const std::filesystem::path& dataFolder) {
  InProcessHost::Options options;
  options.supervisor = bridge::CoreSupervisor::Options{
      .executableDirectory = std::filesystem::path(KUVO_BUILD_DIR),
      .userDataFolder = dataFolder,
      .isElevated = [] { return true; },
      .debugLine = [](std::string_view) {},
      .stopWait = std::chrono::milliseconds(300),
      .killWait = std::chrono::milliseconds(300),
  };
  options.protector = std::make_unique<MarkerProtector>();
  return options;
}

// The desktop API of a local service at the authority ("127.0.0.1:port"), trusting its CA.
inline DesktopApiEndpoints endpointsOf(const QString& authority, const QString& caFile) {
  DesktopApiEndpoints endpoints;
  endpoints.base = QUrl(QStringLiteral("https://%1/v1/desktop/").arg(authority));
  endpoints.subscriptionAuthority = authority.toStdString();
  endpoints.extraCaCertificates = QSslCertificate::fromPath(caFile);
  constexpr std::chrono::seconds kLimit(2);
  endpoints.connectTimeout = kLimit;
  endpoints.openTimeout = kLimit;
  endpoints.exchangeTimeout = kLimit;
  return endpoints;
}

// A release check that stays quiet for hours, so no update prompt covers what is measured.
inline std::unique_ptr<ClientUpdateController> quietUpdates() {
  ClientUpdateController::Config config;
  config.firstCheckDelay = std::chrono::hours(6);
  return std::make_unique<ClientUpdateController>(config);
}

// Processes running in this runtime folder (the core's working directory): the cores of one
// test alone. An exited core that is not yet reaped has no working directory and does not count.
inline std::vector<std::string> coreProcesses(const std::filesystem::path& runtimeFolder) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::error_code unreadable;
    const auto directory = std::filesystem::read_symlink(it->path() / "cwd", unreadable);
    if (!unreadable && directory == runtimeFolder) found.push_back(pid);
  }
  return found;
}

// The configuration the core with this process id was handed (its descriptor 3).
inline std::string coreConfiguration(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/fd/3", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace kuvo::test
