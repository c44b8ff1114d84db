#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "bridge/output_classifier.h"
#include "channel/core_state_map.h"
#include "platform/core_process.h"
#include "platform/error_code.h"
#include "platform/runtime_dir.h"

namespace kuvo::bridge {

// Owns at most one proxy core process: the per-user runtime directory it runs in, its
// configuration file, its output and how it ended. Everything runs on the caller's thread and
// nothing but shutdownCore waits for the core.
class CoreSupervisor {
 public:
  static constexpr std::size_t kMaxConfigBytes = 4'194'304;

  struct Options {
    // Where the host executable lives (the core is under runtime/sing-box there); empty: the
    // directory of the running executable.
    std::filesystem::path executableDirectory;
    // The folder that receives the runtime directory; empty: the user's local
    // application-data folder.
    std::filesystem::path userDataFolder;
    // Empty: platform::isElevated.
    std::function<bool()> isElevated;
    // Receives the diagnostic lines, without the "kuvo: " prefix; empty: platform::writeDebugLine.
    std::function<void(std::string_view)> debugLine;
    // shutdownCore's wait after the stop request and after the kill.
    std::chrono::milliseconds stopWait{2'000};
    std::chrono::milliseconds killWait{1'000};
  };

  struct Result {
    bool ok = true;
    platform::ErrorCode error = 0;  // when not ok: 170/87/2 or the failing call's error (Windows)
  };

  CoreSupervisor();
  explicit CoreSupervisor(Options options);
  // Ends a core still owned without waiting (the owner calls shutdownCore first).
  ~CoreSupervisor();
  CoreSupervisor(const CoreSupervisor&) = delete;
  CoreSupervisor& operator=(const CoreSupervisor&) = delete;

  // Locates the executable's directory and the runtime folder, opens and protects the latter
  // and removes a stale configuration left in it.
  [[nodiscard]] Result prepareRuntime();

  // Starts the core on the configuration, verbatim: on Windows written to active.json in the
  // runtime folder; on Linux handed over in a sealed memory file, so that nothing the user can
  // change sits between the host's write and the core's read of a core that holds
  // CAP_NET_ADMIN.
  [[nodiscard]] Result startCore(std::string_view config, std::int64_t controllerPort);

  // Reads the core's waiting output and notices its exit.
  void refresh();

  // refresh, then the state the UI module sees.
  [[nodiscard]] channel::CoreStateMap coreStateMap();

  // Asks an owned core to shut down cleanly (after a refresh) without waiting; success with no
  // core.
  [[nodiscard]] bool stopCore();
  // Without refreshing: success when there is no core to ask.
  [[nodiscard]] bool requestStop();

  // Ends every process of an owned core at once; the exit is noticed by a later refresh.
  [[nodiscard]] Result killCore();

  // At the host's end: stops the core, kills it if it does not end in time, and removes its
  // configuration; writes a debug line for whatever it could not confirm.
  void shutdownCore();

  [[nodiscard]] bool owned() const { return core_ != nullptr; }
  [[nodiscard]] bool elevated() const { return isElevated_(); }
  [[nodiscard]] const std::filesystem::path& rootDir() const { return rootDir_; }
  // The runtime folder once prepared; null before, or when it could not be prepared.
  [[nodiscard]] platform::RuntimeFolder* runtimeFolder() const { return folder_.get(); }
  [[nodiscard]] std::filesystem::path dataDir() const;
  // Where active.json is (Windows writes it there; Linux never does); empty before prepared.
  [[nodiscard]] std::filesystem::path configPath() const;

 private:
  void drainOutput();
  // Waits at most `wait` for the owned core to end, reading its output meanwhile: a core that
  // writes more than the pipe holds while stopping would otherwise block until killed.
  [[nodiscard]] bool waitForExitReading(std::chrono::milliseconds wait);
  // Releases the core; when the exit is confirmed also removes the configuration. Returns
  // true when that removal was attempted and failed.
  bool finishCore(bool confirmed);

  Options options_;
  std::function<bool()> isElevated_;
  std::function<void(std::string_view)> debugLine_;
  std::unique_ptr<platform::CoreProcess> core_;
  OutputClassifier output_;
  bool cleanupFailed_ = false;
  std::uint32_t exitCode_ = 0;
  std::filesystem::path rootDir_;
  std::unique_ptr<platform::RuntimeFolder> folder_;
};

}  // namespace kuvo::bridge
