// The exit paths with a real core: whether the session ends or the UI module asks to exit, the
// core that the native bridge started is stopped before the loop ends, and no channel call
// reaches the bridge meanwhile.
#include "window/zeph_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/core_supervisor.h"
#include "bridge/native_bridge.h"
#include "bridge/session_protector.h"
#include "channel/channel_names.h"
#include "platform/core_process.h"
#include "support/channel_printers.h"
#include "support/fake_core_config.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"
#include "support/window_doubles.h"
#include "window/window_channel.h"

namespace kuvo::window {
namespace {

using namespace std::chrono_literals;
using channel::ChannelMap;
using channel::ChannelValue;
using channel::MethodCall;

// An upper limit for the freshly started core to answer, not a fixed delay.
constexpr auto kCoreReady = 10s;
constexpr char kSecret[] = "window-itest-secret";

// Each case builds its own supervisor, bridge and core, because an exit can be taken only once per
// window. The core must be proved running before the exit, or the checks after it would also pass
// for a core that never came up.
TEST(ZephWindowCoreTest, EveryExitStopsTheCoreAfterTheChannelsAreClosed) {
  const struct {
    const char* name;
    std::function<void(ZephWindow&)> exit;
  } cases[] = {
      {"end of session", [](ZephWindow& zeph) { zeph.sessionEnding(); }},
      {"exitApp",
       [](ZephWindow& zeph) {
         WindowChannel channel(zeph);
         ASSERT_EQ(channel.handle(MethodCall{std::string(channel::method::kExitApp), {}}),
                   channel::MethodReply::success());
         // exitApp only queues the exit. This call plays the arrival of the queued request, which
         // is what runs the teardown.
         zeph.exitRequestArrived();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first and so destroyed last, after the supervisor that keeps its files there.
    test::ScratchDir data("zeph-window-core");
    // Short waits: where the stop request goes unheard (Wine), the kill follows soon.
    bridge::CoreSupervisor supervisor(bridge::CoreSupervisor::Options{
        .executableDirectory = test::fakeCoreRoot(),
        .userDataFolder = data.path(),
        .isElevated = [] { return true; },
        .debugLine = [](std::string_view) {},
        .stopWait = 500ms,
        .killWait = 1'000ms,
    });
    bridge::PlatformSessionProtector protector;
    bridge::NativeBridge bridge(supervisor, protector);
    // Stands for the channel's registration: closeChannels sets it to null, and shutdownCore looks
    // at whether that has already happened.
    channel::MethodHandler* nativeChannel = &bridge;

    const int port = test::unusedLoopbackPort();
    ChannelMap arguments;
    arguments.set(std::string(channel::argument::kConfig), test::fakeCoreConfig(port, kSecret));
    arguments.set(std::string(channel::argument::kControllerPort), ChannelValue::int64(port));
    const auto started =
        bridge.handle(MethodCall{std::string(channel::method::kStartCore), arguments});
    ASSERT_TRUE(started.isSuccess()) << started.code();
    // The reply needs both the port and the secret from the configuration, so it comes from this
    // case's core.
    ASSERT_TRUE(test::waitForLoopbackReply(port, "/version", kSecret, kCoreReady));
    // Only Windows starts the core on a file, which the exit must remove.
    const bool configOnDisk = !platform::coreTakesConfigText();
    const std::filesystem::path config = supervisor.configPath();
    // Checked before the exit so that the check for a missing file afterwards shows a removal
    // wherever the core starts from a file.
    ASSERT_EQ(std::filesystem::exists(config), configOnDisk);

    // The window and the shell write to one log, so the order between their calls can be checked.
    std::vector<std::string> log;
    test::FakeVisibleWindow window(log);
    test::FakeShell shell(log);
    bool channelClosedFirst = false;
    ZephWindow zeph(window, ZephWindow::Teardown{
                                .closeChannels = [&] { nativeChannel = nullptr; },
                                .shutdownCore =
                                    [&] {
                                      // Sampled before the supervisor is asked to stop; sampled
                                      // later, it could not show which of the two came first.
                                      channelClosedFirst = nativeChannel == nullptr;
                                      supervisor.shutdownCore();
                                    },
                            });
    zeph.attachShell(shell);
    c.exit(zeph);

    EXPECT_TRUE(channelClosedFirst);
    EXPECT_FALSE(supervisor.owned());
    EXPECT_FALSE(std::filesystem::exists(config));
    // A limit of zero: the core must be gone when the exit returns, not some time later.
    EXPECT_FALSE(test::waitForLoopbackReply(port, "/version", kSecret, 0ms));
    EXPECT_EQ(log.back(), "close");
  }
}

}  // namespace
}  // namespace kuvo::window
