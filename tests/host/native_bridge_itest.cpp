/*
 * Sends method calls straight to a NativeBridge and checks each reply's kind, value, code, message
 * or details. The fixture wires the bridge to a supervisor over the fake core and a scratch data
 * folder, and to a protector, clock and browser opener that live in the fixture, so a test can
 * steer and inspect them. State carries over between the calls of one test: a session saved by one
 * call is loaded by the next, and a core started by one makes a second start busy. The storage
 * test builds its own supervisor, because it needs a data folder that cannot be used.
 */
#include "bridge/native_bridge.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_names.h"
#include "kuvo/settings.h"
#include "platform/error_code.h"
#include "support/channel_printers.h"
#include "support/fake_core_config.h"
#include "support/loopback_http.h"
#include "support/scratch_dir.h"

namespace kuvo::bridge {
namespace {

using channel::ChannelMap;
using channel::ChannelValue;
using channel::MethodCall;
using channel::MethodReply;

// Stores the plain text behind a marker, so the vault's routing is tested without a keyring.
class MarkerProtector final : public SessionProtector {
 public:
  // The result is one byte longer than the input: three bytes of plain text become 0x5A and those
  // three. Empty input gives the marker alone, which unprotect turns back into a successful empty
  // result.
  platform::ProtectResult protect(std::span<const std::byte> plain) override {
    platform::ProtectResult result;
    result.ok = true;
    result.bytes = platform::SecretBytes(plain.size() + 1);
    result.bytes.data()[0] = std::byte{0x5A};
    std::copy(plain.begin(), plain.end(), result.bytes.data() + 1);
    return result;
  }
  platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    platform::ProtectResult result;
    // The emptiness test must come first, since front() on an empty span is undefined. A blob
    // without the marker gets the default-constructed result, with no bytes copied.
    if (blob.empty() || blob.front() != std::byte{0x5A}) return result;
    result.ok = true;
    result.bytes = platform::SecretBytes(blob.size() - 1);
    std::copy(blob.begin() + 1, blob.end(), result.bytes.data());
    return result;
  }
};

// A member's text, or a marker that cannot be mistaken for one.
std::string textOf(const ChannelMap& map, std::string_view key) {
  // A missing key and a value that is not text both end in the marker, so a check against ""
  // proves that the key is there and holds an empty text.
  const ChannelValue* value = map.find(key);
  const std::string* text = value != nullptr ? value->asString() : nullptr;
  return text != nullptr ? *text : "<no text>";
}

// Takes the entries by value so that their values can be moved into the map rather than copied.
ChannelValue mapOf(std::vector<std::pair<std::string, ChannelValue>> entries) {
  ChannelMap map;
  for (auto& [key, value] : entries)
    map.set(key, std::move(value));
  return ChannelValue(std::move(map));
}

// The bridge's services are lambdas that capture the fixture and read its members at call time, so
// a test can change them after the bridge has been built.
class NativeBridgeTest : public testing::Test {
 protected:
  NativeBridgeTest()
      : supervisor_(CoreSupervisor::Options{
            .executableDirectory = test::fakeCoreRoot(),
            .userDataFolder = data_.path(),
            .isElevated = [] { return true; },
            .debugLine = [](std::string_view) {},
            .stopWait = std::chrono::milliseconds(1'000),
            .killWait = std::chrono::milliseconds(1'000),
        }),
        bridge_(supervisor_, protector_,
                NativeBridge::Services{
                    .monotonicMillis = [this] { return ++ticks_; },
                    .openInBrowser =
                        [this](const std::string& url) {
                          // Records the URL before answering, so an attempt that is reported as
                          // failed counts in opened_ too.
                          opened_.push_back(url);
                          return platform::BrowserOpenResult{.ok = browserWorks_, .error = 0};
                        },
                }) {}

  // Runs before any member is destroyed, so the core is shut down while the bridge, the protector
  // and the scratch folder still exist.
  ~NativeBridgeTest() override { supervisor_.shutdownCore(); }

  MethodReply call(std::string_view method, ChannelValue argument = {}) {
    return bridge_.handle(MethodCall{std::string(method), std::move(argument)});
  }

  // The ASSERT leaves only this helper, not the test that called it; the caller's next checks
  // still run after a reply of the wrong kind.
  static void expectError(const MethodReply& reply, std::string_view code,
                          std::string_view message) {
    ASSERT_EQ(reply.kind(), MethodReply::Kind::error);
    EXPECT_EQ(reply.code(), code);
    EXPECT_EQ(reply.message(), message);
  }

  // Declaration order matters: the supervisor's options take this folder's path, and the bridge
  // takes the supervisor and the protector. Destruction runs the other way, so the folder goes
  // last.
  test::ScratchDir data_{"native-bridge"};
  CoreSupervisor supervisor_;
  MarkerProtector protector_;
  // Raised before it is returned, so the first reading is 42.
  std::int64_t ticks_ = 41;
  bool browserWorks_ = true;
  std::vector<std::string> opened_;
  NativeBridge bridge_;
};

TEST_F(NativeBridgeTest, BootstrapReportsTheHostsFacts) {
  const MethodReply reply = call(channel::method::kBootstrap);
  ASSERT_TRUE(reply.isSuccess());
  const ChannelMap* facts = reply.value().asMap();
  ASSERT_NE(facts, nullptr);
  EXPECT_EQ(facts->find("elevated")->asBool(), true);
  EXPECT_EQ(textOf(*facts, "version"), settings::kVersion);
  // Compared in generic form, so the root is expected with forward slashes on Windows too.
  EXPECT_EQ(textOf(*facts, "root"), test::fakeCoreRoot().generic_string());
  const std::string data = textOf(*facts, "data");
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_FALSE(data.ends_with('/'));
}

TEST(NativeBridgeStorageTest, BootstrapWithoutAUsableDataFolderIsStorageUnavailable) {
  test::ScratchDir scratch("native-bridge-storage");
  // An ordinary file takes the folder's place. Unlike a permission, this also stops a privileged
  // user from creating the directory.
  const auto blocked = scratch.path() / "not-a-folder";
  std::ofstream(blocked) << "a file where the data folder should be";
  CoreSupervisor supervisor(CoreSupervisor::Options{.executableDirectory = test::fakeCoreRoot(),
                                                    .userDataFolder = blocked,
                                                    .isElevated = [] { return true; },
                                                    .debugLine = [](std::string_view) {}});
  MarkerProtector protector;
  NativeBridge bridge(supervisor, protector);
  const MethodReply reply = bridge.handle(MethodCall{"bootstrap", {}});
  ASSERT_EQ(reply.kind(), MethodReply::Kind::error);
  EXPECT_EQ(reply.code(), "storage_unavailable");
  EXPECT_EQ(reply.message(), "无法准备本机运行目录。");
  EXPECT_FALSE(reply.details());
}

TEST_F(NativeBridgeTest, StartCoreRefusesEveryPortThatIsNotAnIntegerInRange) {
  // The configuration is usable, so in the rows with a map the port is the only thing to refuse.
  // 65536 is one above the highest port, 65535.
  const std::string config = test::fakeCoreConfig(test::unusedLoopbackPort(), "s");
  const std::pair<const char*, ChannelValue> cases[] = {
      {"zero", mapOf({{"config", config}, {"controllerPort", ChannelValue::int32(0)}})},
      {"65536", mapOf({{"config", config}, {"controllerPort", ChannelValue::int64(65536)}})},
      {"negative", mapOf({{"config", config}, {"controllerPort", ChannelValue::int32(-1)}})},
      {"digits as text", mapOf({{"config", config}, {"controllerPort", std::string("8080")}})},
      {"no key", mapOf({{"config", config}})},
      {"not a map", ChannelValue(std::string("8080"))},
  };
  for (const auto& [name, argument] : cases) {
    SCOPED_TRACE(name);
    const MethodReply reply = call(channel::method::kStartCore, argument);
    expectError(reply, "runtime_settings_invalid", "本机内核控制端口无效。");
    EXPECT_FALSE(reply.details());
  }
  // Checked after all the cases: none of the refused calls may have left a core behind.
  EXPECT_FALSE(supervisor_.owned());
}

TEST_F(NativeBridgeTest, StartCoreWithoutAConfigurationFailsWithInvalidParameter) {
  const MethodReply reply =
      call(channel::method::kStartCore, mapOf({{"controllerPort", ChannelValue::int32(9090)}}));
  expectError(reply, "core_start_failed", "无法启动代理内核。");
  // Details carry the platform's error code widened to 64 bits, which is what tells this failure
  // from the busy one below, as both share code and message.
  EXPECT_EQ(reply.details(), static_cast<std::int64_t>(platform::kErrorInvalid));
}

TEST_F(NativeBridgeTest, StartsTheCoreAndKillsIt) {
  const int port = test::unusedLoopbackPort();
  const MethodReply started = call(channel::method::kStartCore,
                                   mapOf({{"config", test::fakeCoreConfig(port, "bridge-secret")},
                                          {"controllerPort", ChannelValue::int64(port)}}));
  ASSERT_TRUE(started.isSuccess()) << started.code() << " " << started.details().value_or(0);
  EXPECT_EQ(started.value().asMap()->find("running")->asBool(), true);
  // "running" only tells that a process exists. The answer shows that the core took its port and
  // secret from the configuration, and that it is up before the second start is tried.
  EXPECT_TRUE(
      test::waitForLoopbackReply(port, "/version", "bridge-secret", std::chrono::seconds(10)));

  // The port goes in as int32 here and as int64 above; the bridge has to accept both widths.
  const MethodReply busy =
      call(channel::method::kStartCore, mapOf({{"config", test::fakeCoreConfig(port, "s")},
                                               {"controllerPort", ChannelValue::int32(port)}}));
  expectError(busy, "core_start_failed", "无法启动代理内核。");
  EXPECT_EQ(busy.details(), static_cast<std::int64_t>(platform::kErrorBusy));

  EXPECT_TRUE(call(channel::method::kKillCore).isSuccess());
  std::optional<bool> running;
  // The kill may return before the core's end shows in its state, so this polls up to 100 times,
  // 50 ms apart, about five seconds in all.
  for (int i = 0; i < 100; ++i) {
    const MethodReply state = call(channel::method::kCoreState);
    running = state.value().asMap()->find("running")->asBool();
    if (running == false) {
      EXPECT_EQ(state.value().asMap()->find("exitCode")->asInteger(), 1);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Fails when the loop ran out. An empty optional does not equal false, so a missing value cannot
  // pass either.
  EXPECT_EQ(running, false);
}

TEST_F(NativeBridgeTest, StopAndKillWithoutACoreSucceed) {
  EXPECT_TRUE(call(channel::method::kStopCore).isSuccess());
  EXPECT_TRUE(call(channel::method::kKillCore).isSuccess());
  const MethodReply state = call(channel::method::kCoreState);
  ASSERT_TRUE(state.isSuccess());
  const ChannelMap* map = state.value().asMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->find("running")->asBool(), false);
  EXPECT_EQ(map->find("exitCode")->asInteger(), 0);
  EXPECT_EQ(textOf(*map, "errorSummary"), "");
  EXPECT_EQ(textOf(*map, "errorCode"), "");
  EXPECT_EQ(textOf(*map, "cleanupWarning"), "");
}

// Consecutive numbers also show that each call reads the clock once; a second reading would skip
// one.
TEST_F(NativeBridgeTest, MonotonicMillisComesFromTheClock) {
  const MethodReply first = call(channel::method::kMonotonicMillis);
  const MethodReply second = call(channel::method::kMonotonicMillis);
  EXPECT_EQ(first.value(), ChannelValue::int64(42));
  EXPECT_EQ(second.value(), ChannelValue::int64(43));
}

TEST_F(NativeBridgeTest, SessionsAreSavedLoadedAndCleared) {
  ASSERT_TRUE(call(channel::method::kBootstrap).isSuccess());
  // With nothing saved, loading gives an empty text rather than an error.
  EXPECT_EQ(call(channel::method::kLoadSession).value(), ChannelValue(std::string()));
  const std::string text = R"({"token":"t","userId":"u","email":"用户@kuvo.run"})";
  EXPECT_TRUE(call(channel::method::kSaveSession, mapOf({{"session", text}})).isSuccess());
  EXPECT_EQ(call(channel::method::kLoadSession).value(), ChannelValue(text));
  EXPECT_TRUE(call(channel::method::kClearSession).isSuccess());
  EXPECT_EQ(call(channel::method::kLoadSession).value(), ChannelValue(std::string()));
  EXPECT_TRUE(call(channel::method::kClearSession).isSuccess());

  // Refused are an empty session, a missing key, a bare text instead of a map, and 16,385 bytes,
  // one more than 16 KiB.
  for (const ChannelValue& argument :
       {mapOf({{"session", std::string()}}), mapOf({}), ChannelValue(text),
        mapOf({{"session", std::string(16'385, 'x')}})}) {
    const MethodReply reply = call(channel::method::kSaveSession, argument);
    expectError(reply, "session_save_failed", "无法保存登录状态。");
    EXPECT_EQ(reply.details(), static_cast<std::int64_t>(platform::kErrorInvalid));
  }
}

TEST_F(NativeBridgeTest, OpensOnlyTheWebsitesOwnPages) {
  EXPECT_TRUE(
      call(channel::method::kOpenWebsite, mapOf({{"path", std::string("/refund")}})).isSuccess());
  ASSERT_EQ(opened_.size(), 1U);
  EXPECT_EQ(opened_[0], settings::websiteUrl() + "/refund");

  // Pages are matched exactly: a query, a trailing slash, an empty path or another letter case is
  // refused before the browser is asked.
  for (const char* path : {"/refund?x=1", "/refund/", "", "/Refund"}) {
    SCOPED_TRACE(path);
    expectError(call(channel::method::kOpenWebsite, mapOf({{"path", std::string(path)}})),
                "invalid_request", "不支持的官网页面。");
  }
  EXPECT_EQ(opened_.size(), 1U);

  // "/" passes the page check, so this failure can only come from the opener.
  browserWorks_ = false;
  expectError(call(channel::method::kOpenWebsite, mapOf({{"path", std::string("/")}})),
              "browser_open_failed", "无法打开浏览器。");
}

TEST_F(NativeBridgeTest, UnknownMethodsAreNotImplemented) {
  // Names are matched with their letter case: "bootstrap" is a method, "Bootstrap" is not.
  for (const char* name : {"exitApp", "Bootstrap", "", "startcore"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name).kind(), MethodReply::Kind::notImplemented);
  }
}

}  // namespace
}  // namespace kuvo::bridge
