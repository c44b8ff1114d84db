/*
 * Runs one core process at a time from launch to release and feeds its output to a classifier
 * whose findings become the reported state. startCore prepares the runtime folder on first use,
 * hands over the configuration and keeps the process. Nothing runs in the background after that,
 * so the owner has to keep calling refresh or coreStateMap for output to be read and an exit to be
 * noticed. While the supervisor lives, a core is let go through finishCore, which also decides
 * whether the configuration file is removed. shutdownCore goes from a request to a kill, waiting
 * after both.
 */
#include "bridge/core_supervisor.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "agent/stop_agent.h"
#include "platform/debug_output.h"
#include "platform/elevation.h"
#include "platform/executable.h"
#include "platform/runtime_dir.h"

namespace kuvo::bridge {

namespace {

constexpr std::size_t kReadChunkBytes = 4'096;
// Bounds one drain so that a core writing without pause can't hold the caller's thread; that is 16
// full chunks of 4,096 bytes.
constexpr std::size_t kMaxReadPerRefresh = 65'536;
// The longest a core that fills its pipe while stopping waits for the host to read it.
constexpr std::chrono::milliseconds kExitReadSlice{10};
constexpr std::int64_t kMaxPort = 65'535;
constexpr std::string_view kConfigFileName = "active.json";
constexpr std::string_view kPendingSuffix = ".pending";

constexpr std::string_view kCleanupWarning =
    "内核已停止，但临时配置清理失败，请退出客户端后重新启动确认。";
constexpr std::string_view kCleanupFailedLine =
    "owned core exited; temporary configuration cleanup failed.";
constexpr std::string_view kStopNotConfirmedLine =
    "owned core stop notification was not confirmed.";
constexpr std::string_view kTerminationNotConfirmedLine =
    "owned core job termination was not confirmed.";
constexpr std::string_view kConfigRetainedLine =
    "owned core exit was not confirmed; temporary configuration was retained.";

CoreSupervisor::Result failure(platform::ErrorCode error) {
  return {.ok = false, .error = error};
}

// Removing a file that is already gone counts as done.
platform::ErrorCode removeIfPresent(platform::RuntimeFolder& folder, std::string_view name) {
  const auto removed = folder.remove(name);
  if (removed.ok || platform::isFileNotFound(removed.error)) return 0;
  return removed.error;
}

}  // namespace

CoreSupervisor::CoreSupervisor() : CoreSupervisor(Options{}) {}

// options is moved from by the first initializer, so the later ones read options_. This relies on
// options_ being declared before them in the class.
CoreSupervisor::CoreSupervisor(Options options)
    : options_(std::move(options)),
      isElevated_(options_.isElevated ? options_.isElevated : platform::isElevated),
      debugLine_(options_.debugLine ? options_.debugLine : platform::writeDebugLine),
      output_(platform::tunRefusalWordings()) {}

CoreSupervisor::~CoreSupervisor() = default;

CoreSupervisor::Result CoreSupervisor::prepareRuntime() {
  auto root = options_.executableDirectory.empty()
                  ? platform::executableDirectory()
                  : platform::PathResult{.path = options_.executableDirectory};
  if (root.error != 0) return failure(root.error);
  rootDir_ = std::move(root.path);

  auto parent = options_.userDataFolder.empty()
                    ? platform::userDataFolder()
                    : platform::PathResult{.path = options_.userDataFolder};
  if (parent.error != 0) return failure(parent.error);
  auto opened = platform::RuntimeFolder::open(parent.path);
  if (!opened.folder) return failure(opened.error);
  folder_ = std::move(opened.folder);

  // Also on Linux, where an older client may have left one behind.
  const std::string pending = std::string(kConfigFileName) + std::string(kPendingSuffix);
  // The second view borrows the characters of pending, which therefore has to stay a named string
  // that outlives the loop.
  for (const std::string_view name : {kConfigFileName, std::string_view(pending)}) {
    if (const auto error = removeIfPresent(*folder_, name); error != 0) return failure(error);
  }
  return {};
}

std::filesystem::path CoreSupervisor::dataDir() const {
  return folder_ ? folder_->path() : std::filesystem::path();
}

std::filesystem::path CoreSupervisor::configPath() const {
  return folder_ ? folder_->path() / kConfigFileName : std::filesystem::path();
}

CoreSupervisor::Result CoreSupervisor::startCore(std::string_view config,
                                                 std::int64_t controllerPort) {
  // Releases a core that has already ended, which would otherwise make the next line answer busy.
  refresh();
  if (core_) return failure(platform::kErrorBusy);
  if (!isElevated_()) return failure(platform::kErrorInvalid);
  if (config.empty() || config.size() > kMaxConfigBytes || controllerPort < 1 ||
      controllerPort > kMaxPort) {
    return failure(platform::kErrorInvalid);
  }

  // Comes after the checks, so a rejected call leaves the previous run's error readable, and
  // before the launch, so the new run starts without it.
  output_.reset(static_cast<int>(controllerPort));
  if (!folder_) {
    if (const auto prepared = prepareRuntime(); !prepared.ok) return prepared;
  }

  const auto program = rootDir_ / "runtime" / "sing-box" / platform::coreProgramName();
  std::error_code statusError;
  if (!std::filesystem::exists(program, statusError)) return failure(platform::kErrorNotFound);

  platform::CoreProcess::Launch launch{.program = program, .workingDirectory = folder_->path()};
  if (platform::coreTakesConfigText()) {
    launch.configText = config;
  } else {
    if (const auto written = folder_->writeReplacing(kConfigFileName, config); !written.ok) {
      return failure(written.error);
    }
    launch.config = configPath();
  }

  auto started = platform::CoreProcess::start(launch);
  if (!started.process) {
    // No process exists to read the configuration, so a file written above is removed again.
    finishCore(true);
    return failure(started.error);
  }
  core_ = std::move(started.process);
  exitCode_ = 0;
  return {};
}

void CoreSupervisor::drainOutput() {
  if (!core_) return;
  std::array<char, kReadChunkBytes> buffer;
  std::size_t total = 0;
  auto waiting = core_->outputWaiting();
  while (waiting && *waiting > 0 && total < kMaxReadPerRefresh) {
    // Asks for no more than is reported waiting, the buffer holds or the cap leaves. With 10,000
    // bytes waiting and full reads, the requests are 4,096, 4,096 and 1,808.
    const std::size_t wanted = std::min({*waiting, buffer.size(), kMaxReadPerRefresh - total});
    const std::size_t got = core_->readOutput(std::span(buffer.data(), wanted));
    if (got == 0) return;
    total += got;
    output_.append(std::string_view(buffer.data(), got));
    waiting = core_->outputWaiting();
  }
}

bool CoreSupervisor::waitForExitReading(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    drainOutput();
    // Rounds up so that a last fraction of a millisecond is still waited for. A 25 ms wait takes
    // slices of about 10, 10 and 5 ms, with a drain before each; if draining overran the deadline,
    // the clamp turns the negative rest into one check without waiting.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (core_->waitForExit(std::clamp(left, std::chrono::milliseconds::zero(), kExitReadSlice))) {
      drainOutput();
      return true;
    }
    if (left <= kExitReadSlice) return false;
  }
}

void CoreSupervisor::refresh() {
  drainOutput();
  if (!core_ || !core_->waitForExit(std::chrono::milliseconds::zero())) return;
  // Picks up what the core wrote between the first drain and its exit. This and the exit code have
  // to be read before finishCore, which releases the process object.
  drainOutput();
  exitCode_ = core_->exitCode();
  finishCore(true);
}

bool CoreSupervisor::finishCore(bool confirmed) {
  output_.clearTail();
  core_.reset();
  // The core may still be running and using its configuration, so the file stays and the state
  // carries the cleanup warning.
  if (!confirmed) {
    cleanupFailed_ = true;
    return false;
  }
  // A core that read its configuration from memory left nothing on disk.
  if (!folder_ || platform::coreTakesConfigText()) return false;
  // Overwrites the flag, so a later removal that succeeds, or finds the file already gone, also
  // withdraws an earlier warning.
  cleanupFailed_ = removeIfPresent(*folder_, kConfigFileName) != 0;
  return cleanupFailed_;
}

channel::CoreStateMap CoreSupervisor::coreStateMap() {
  refresh();
  return {.running = core_ != nullptr,
          .exitCode = exitCode_,
          .errorSummary = output_.errorSummary(),
          .errorCode = output_.errorCode(),
          .cleanupWarning = cleanupFailed_ ? std::string(kCleanupWarning) : std::string()};
}

bool CoreSupervisor::stopCore() {
  refresh();
  return requestStop();
}

bool CoreSupervisor::requestStop() {
  return agent::requestStop(core_.get(), rootDir_);
}

CoreSupervisor::Result CoreSupervisor::killCore() {
  // Doesn't refresh or release: after a successful kill the core stays owned until a refresh sees
  // its exit, and startCore answers busy until then.
  if (!core_) return {};
  if (const auto error = core_->kill(); error != 0) return failure(error);
  return {};
}

void CoreSupervisor::shutdownCore() {
  refresh();
  if (!core_) {
    // Even without a core, this tries once more to remove a configuration file left by an earlier
    // failed cleanup.
    if (finishCore(true)) debugLine_(kCleanupFailedLine);
    return;
  }
  // A failed request is just logged. The wait still follows, since the core may end by itself, and
  // the kill comes after it. With the default options the two waits add up to about 3 seconds.
  if (!requestStop()) debugLine_(kStopNotConfirmedLine);
  bool ended = waitForExitReading(options_.stopWait);
  if (!ended) {
    if (core_->kill() != 0) {
      debugLine_(kTerminationNotConfirmedLine);
      finishCore(false);
      debugLine_(kConfigRetainedLine);
      return;
    }
    ended = waitForExitReading(options_.killWait);
  }
  if (!ended) {
    finishCore(false);
    debugLine_(kConfigRetainedLine);
    return;
  }
  // Has to be read before finishCore drops the process object.
  exitCode_ = core_->exitCode();
  if (finishCore(true)) debugLine_(kCleanupFailedLine);
}

}  // namespace kuvo::bridge
