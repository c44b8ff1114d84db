// The real kuvo-helper on a socket in a scratch folder, with the build tree's fake core, driven
// through the client's own connection code and through raw bytes.
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/argument_readers.h"
#include "channel/channel_names.h"
#include "channel/value_codec.h"
#include "core/singbox_config.h"
#include "helper/helper_client.h"
#include "helper/helper_protocol.h"
#include "kuvo/settings.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/fake_core_config.h"
#include "support/scratch_dir.h"

namespace kuvo::helper {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using channel::ChannelMap;
using channel::ChannelValue;
using channel::MethodCall;
using channel::MethodReply;
namespace method = channel::method;
namespace error_code = channel::error_code;
using test::ChildProcess;

// Applies to each line read from the probe, not to its whole start.
constexpr auto kStartLimit = 10s;

// Uses the effective group, so a helper started with this name admits the test process. Gives an
// empty string when the group id has no entry.
std::string ownGroupName() {
  const group* own = getgrgid(getegid());
  return own != nullptr ? own->gr_name : std::string();
}

// Must come from the same root that startHelper passes as --root; with another directory the
// helper would refuse the configurations built here.
std::string rulesDirectory() {
  return SingboxConfig::rulesDirectory(test::fakeCoreRoot().string());
}

Json socksLine() {
  return Json::object(
      {{"type", "socks"}, {"tag", "line"}, {"server", "127.0.0.1"}, {"server_port", 1080}});
}

// The address asks for port 0, so the kernel picks an unused one and getsockname reads it back.
// The socket is closed before returning so that the core can bind the port. Returns 0 if either
// call fails.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Passes both values on unchecked, so that tests can send text that is not JSON or a port such as
// 65536, which the 64-bit argument still carries.
MethodCall startCall(const std::string& config, std::int64_t port) {
  ChannelMap arguments;
  arguments.set(std::string(channel::argument::kConfig), config);
  arguments.set(std::string(channel::argument::kControllerPort), ChannelValue::int64(port));
  return {.method = std::string(method::kStartCore), .argument = std::move(arguments)};
}

// The same port goes into the configuration and the call's argument, since the helper compares
// them. Each call picks a new port, so two calls are not identical.
MethodCall ownStart(const Json& line = socksLine()) {
  const int port = freePort();
  const ProxyNode node(line.at("tag").get<std::string>(), line.at("type").get<std::string>(), line);
  return startCall(SingboxConfig::build(port, "0123abcd", node, rulesDirectory()).dump(), port);
}

MethodCall plain(std::string_view name) {
  return {.method = std::string(name), .argument = {}};
}

// False also for an error reply, a reply that is no map, or a missing value. Where a test needs to
// know that the core is stopped or hidden rather than the call failed, it has to check isSuccess()
// as well.
bool running(const MethodReply& reply) {
  const ChannelMap* state = reply.isSuccess() ? reply.value().asMap() : nullptr;
  const ChannelValue* value = state ? state->find("running") : nullptr;
  return value != nullptr && value->asBool() == true;
}

std::string summary(const MethodReply& reply) {
  const ChannelMap* state = reply.isSuccess() ? reply.value().asMap() : nullptr;
  const ChannelValue* value = state ? state->find("errorSummary") : nullptr;
  return value != nullptr && value->asString() != nullptr ? *value->asString() : std::string();
}

// Tests the condition before looking at the clock, so it runs at least once even with a limit of
// zero. A call inside the condition that blocks is not cut short by the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Bytes as they are on a fresh connection, the writing side then closed where asked: what came
// back before the helper closed its side, or nullopt when it did not close within the limit.
std::optional<std::string> rawExchange(const std::string& socketPath, const std::string& bytes,
                                       bool closeWriting) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array is copied; the zeroed last byte then ends the string whatever the
  // path's length.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return std::nullopt;
  }
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes one direction only: the helper sees the end of the input while its answer can still be
  // read here.
  if (closeWriting) shutdown(fd, SHUT_WR);
  std::string received;
  // One deadline for the whole exchange, so a helper that keeps sending small pieces does not
  // extend it.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The check for time left must come before poll, which waits without limit when given a
    // negative timeout. Less than a millisecond left rounds down to 0 and counts as expired.
    if (left <= 0ms || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      close(fd);
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    // Zero is an orderly close and a negative result an error such as a reset; both mean the
    // helper ended the connection, and what arrived earlier is still returned.
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return received;
}

std::string helloFrame(std::int32_t protocol = kProtocolVersion) {
  return channel::frame(channel::encodeCall(
      {.method = std::string(kHelloMethod),
       .argument = ChannelMap{{std::string(kProtocolKey), ChannelValue::int32(protocol)}}}));
}

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startHelper(ownGroupName())); }

  // The socket file appearing is the sign that the helper is up. A file left by an earlier helper
  // would satisfy this at once, so a test that starts a second one first resets helper_ and
  // removes the file.
  [[nodiscard]] bool startHelper(const std::string& group) {
    helper_ =
        ChildProcess::start(KUVO_HELPER_PROGRAM, {"--socket", socketPath_, "--group", group,
                                                  "--root", test::fakeCoreRoot().string(),
                                                  "--state", (scratch_.path() / "state").string()});
    return helper_ != nullptr &&
           eventually([this] { return std::filesystem::exists(socketPath_); }, 5s);
  }

  // The helper ties a core to the connection that started it, so two clients count as two owners
  // even within this one process.
  [[nodiscard]] std::unique_ptr<HelperConnection> client() const {
    return std::make_unique<HelperConnection>(HelperConnection::Options{.socketPath = socketPath_});
  }

  // Uses EXPECT because ASSERT needs a function returning void; the connection is returned even if
  // the start failed. The caller has to keep it for as long as the core should run.
  [[nodiscard]] std::unique_ptr<HelperConnection> clientWithCore() const {
    auto owner = client();
    const MethodReply started = owner->handle(ownStart());
    EXPECT_TRUE(started.isSuccess()) << started.code() << " " << started.message();
    EXPECT_TRUE(running(started));
    return owner;
  }

  // The order of these members matters: socketPath_ is made from scratch_, and destruction runs
  // backwards, so the helper is let go before the folder holding its socket and state.
  test::ScratchDir scratch_{"helper"};
  std::string socketPath_ = (scratch_.path() / "helper.sock").string();
  std::unique_ptr<ChildProcess> helper_;
};

TEST_F(HelperTest, AMemberStartsReadsAndStopsTheCore) {
  const auto owner = client();
  ASSERT_TRUE(owner->ready()) << owner->lastError();
  EXPECT_EQ(owner->helperVersion(), settings::kVersion);

  const MethodReply started = owner->handle(ownStart());
  ASSERT_TRUE(started.isSuccess()) << started.code();
  EXPECT_TRUE(running(owner->handle(plain(method::kCoreState))));
  EXPECT_TRUE(owner->handle(plain(method::kStopCore)).isSuccess());
  // Success from a stop or kill is not taken to mean that the core has already ended, so its state
  // is polled until it has.
  EXPECT_TRUE(eventually([&] { return !running(owner->handle(plain(method::kCoreState))); }, 4s));
  // And again, on the same connection.
  EXPECT_TRUE(owner->handle(ownStart()).isSuccess());
  EXPECT_TRUE(owner->handle(plain(method::kKillCore)).isSuccess());
  EXPECT_TRUE(eventually([&] { return !running(owner->handle(plain(method::kCoreState))); }, 4s));
}

TEST_F(HelperTest, AnotherConnectionCanNeitherSeeNorStopNorReplaceTheCore) {
  const auto owner = clientWithCore();
  const auto other = client();
  const MethodReply state = other->handle(plain(method::kCoreState));
  ASSERT_TRUE(state.isSuccess());
  EXPECT_FALSE(running(state));
  // Stop and kill from a connection that owns no core report success but must change nothing. Only
  // a start is answered with an error, because the core is taken.
  EXPECT_TRUE(other->handle(plain(method::kStopCore)).isSuccess());
  EXPECT_TRUE(other->handle(plain(method::kKillCore)).isSuccess());
  const MethodReply start = other->handle(ownStart());
  EXPECT_EQ(start.code(), error_code::kCoreInUseElsewhere);
  EXPECT_FALSE(start.message().empty());

  // Gives a stop or kill that wrongly reached the core time to take effect before the owner looks.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running(owner->handle(plain(method::kCoreState))));
}

TEST_F(HelperTest, TheCoreEndsWithTheConnectionThatStartedIt) {
  struct Case {
    const char* name;
    bool ignoresStop;
  };
  for (const Case c : {Case{"stops when asked", false}, Case{"ignores the stop request", true}}) {
    SCOPED_TRACE(c.name);
    // The core inherits what the helper keeps of its environment: in development builds, the
    // fake core's knobs.
    std::optional<test::ScopedEnvironmentVariable> stubborn;
    // Set before the helper starts, because a process receives its environment at launch. The
    // optional removes the variable again at the end of each pass.
    if (c.ignoresStop) stubborn.emplace("KUVO_FAKE_CORE_IGNORE_STOP", "1");
    helper_.reset();
    std::filesystem::remove(socketPath_);
    ASSERT_TRUE(startHelper(ownGroupName()));
    // The owner is another process, killed outright: it gets no chance to say goodbye.
    auto owner = ChildProcess::start(KUVO_HELPER_PROBE, {"--socket", socketPath_, "--root",
                                                         test::fakeCoreRoot().string(), "hold"});
    ASSERT_NE(owner, nullptr);
    bool started = false;
    // Skips whatever else the probe prints; the loop also ends when no line comes, and then
    // started stays false.
    while (const auto line = owner->readLine(kStartLimit)) {
      if (*line == "started=yes") {
        started = true;
        break;
      }
    }
    ASSERT_TRUE(started) << owner->output();
    const auto next = client();
    // Shows that the probe really holds the core. Without this, the later start could succeed
    // merely because there was nothing to wait for.
    EXPECT_EQ(next->handle(ownStart()).code(), error_code::kCoreInUseElsewhere);
    owner->kill();
    // The helper's own limits: 2 s after the stop request, then 1 s after the kill.
    EXPECT_TRUE(eventually([&] { return next->handle(ownStart()).isSuccess(); }, 5s));
    // Kill rather than stop, since in the second case this core ignores stop requests too.
    EXPECT_TRUE(next->handle(plain(method::kKillCore)).isSuccess());
    EXPECT_TRUE(eventually([&] { return !running(next->handle(plain(method::kCoreState))); }, 4s));
  }
}

TEST_F(HelperTest, MalformedOversizedOrUnknownFramesEndOnlyTheirOwnConnection) {
  const auto owner = clientWithCore();
  const std::string greeted = helloFrame();
  struct Case {
    const char* name;
    std::string bytes;
    // Only a frame cut short needs its sender to leave before the helper can tell.
    bool closeWriting = false;
  };
  // Frames begin with a four-byte length, high byte first. 00 00 01 00 announces 256 bytes but
  // only the 7 of "partial" follow; 00 10 00 01 is 1,048,577, one over 1 MiB; "GET " read as a
  // length is over a billion. The s suffix keeps the zero bytes, at which a plain literal would
  // end. "ab\xff" stands apart because a and b are hex digits and would be read into the escape
  // before them.
  const Case cases[] = {
      {"a frame cut short", greeted + "\x00\x00\x01\x00partial"s, true},
      {"a frame over 1 MiB", greeted + "\x00\x10\x00\x01"s + std::string(64, 'x')},
      {"HTTP instead of frames", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a body that is no call", greeted + channel::frame("\x07\x03\x00\x00\x00"s + "ab\xff")},
      {"bytes of no kind at all", greeted + channel::frame("\xff\xff")},
      {"a core method before the handshake", channel::frame(channel::encodeCall(ownStart()))},
      {"a handshake of another protocol", helloFrame(kProtocolVersion + 1)},
      {"a method the helper does not have",
       greeted + channel::frame(channel::encodeCall(plain(method::kSaveSession)))},
      {"a second handshake", greeted + helloFrame()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto received = rawExchange(socketPath_, c.bytes, c.closeWriting);
    ASSERT_TRUE(received.has_value()) << "the helper kept the connection open";
    // At most the handshake's answer came back before the helper closed the connection.
    channel::FrameReader reader;
    reader.append(*received);
    std::string body;
    int replies = 0;
    while (reader.next(body) == channel::FrameReader::Next::kFrame)
      ++replies;
    // Bytes that open with the valid handshake may bring back its one answer; others, such as a
    // handshake with a different protocol number, must bring back none. Fewer is accepted, as the
    // helper may close first.
    EXPECT_LE(replies, c.bytes.starts_with(greeted) ? 1 : 0);
  }
  // The owner connected before the bad frames were sent, so this shows that closing those
  // connections left its connection and core alone.
  EXPECT_TRUE(running(owner->handle(plain(method::kCoreState))));
  EXPECT_TRUE(owner->connected());
}

TEST_F(HelperTest, RefusesEveryConfigurationButItsOwnAndLeavesARunningCoreAlone) {
  const auto owner = clientWithCore();
  Json localFile = socksLine();
  // The capitals in the key check that the refusal does not depend on the option's usual
  // lower-case spelling.
  localFile["Cache_File_Path"] = "/root/.ssh/id_ed25519";
  Json dependency = socksLine();
  dependency["detour"] = "elsewhere";
  MethodCall openInbound = ownStart();
  {
    Json edited = Json::parse(channel::stringArgument(openInbound, channel::argument::kConfig));
    edited["inbounds"].push_back({{"type", "mixed"}, {"listen", "0.0.0.0"}, {"listen_port", 1080}});
    // Reuses the port of the original call, so the added inbound is the one thing wrong with this
    // request.
    openInbound = startCall(edited.dump(), *channel::controllerPortArgument(openInbound));
  }
  struct Case {
    const char* name;
    MethodCall call;
  };
  // The calls are built once and sent unchanged by both connections, before and after the core
  // ends, so differing answers come from who owns the core and not from the request.
  const Case cases[] = {
      {"a foreign configuration", openInbound},
      {"a line with a local-file option", ownStart(localFile)},
      {"a line that depends on another", ownStart(dependency)},
      {"not JSON", startCall("not json", 40'000)},
      {"port 0", startCall("{}", 0)},
      {"port 65536", startCall("{}", 65'536)},
      {"the fake core's own minimal configuration",
       startCall(test::fakeCoreConfig(40'001, "s"), 40'001)},
  };
  const auto fresh = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(owner->handle(c.call).code(), error_code::kRuntimeSettingsInvalid);
    // Ownership is decided before the configuration is looked at: a connection without the core
    // learns that it is in use even when its request is invalid. The same calls get the settings
    // error further down, once the core has ended.
    EXPECT_EQ(fresh->handle(c.call).code(), error_code::kCoreInUseElsewhere);
    EXPECT_TRUE(running(owner->handle(plain(method::kCoreState))));
  }
  EXPECT_TRUE(owner->handle(plain(method::kKillCore)).isSuccess());
  ASSERT_TRUE(eventually([&] { return !running(owner->handle(plain(method::kCoreState))); }, 4s));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fresh->handle(c.call).code(), error_code::kRuntimeSettingsInvalid);
    EXPECT_FALSE(running(fresh->handle(plain(method::kCoreState))));
  }
}

TEST_F(HelperTest, TheCoreGetsNothingOfTheEnvironmentItsHelperWasStartedWith) {
  // A helper of its own, started with variables a caller might plant.
  helper_.reset();
  std::filesystem::remove(socketPath_);
  // These variables must be in place before startHelper, and stay set until the test ends. The
  // product's own name, the library path and the home folder each stand for something the core
  // must not inherit.
  const test::ScopedEnvironmentVariable planted("KUVO_PLANTED", "from the caller");
  const test::ScopedEnvironmentVariable library("LD_LIBRARY_PATH", "/nonexistent/planted");
  const test::ScopedEnvironmentVariable home("HOME", "/nonexistent/home");
  ASSERT_TRUE(startHelper(ownGroupName()));
  const auto owner = clientWithCore();

  // The core is the helper's one child.
  std::string environment;
  // Looks through all processes for the core. Entries that are no process, or whose process ends
  // meanwhile, give no readable stat line and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "stat");
    std::string pid, name, state, parent;
    // The stat line starts with the process id, the name in parentheses, the state and the
    // parent's id. Splitting at spaces works here because the wanted name contains none.
    if (!(status >> pid >> name >> state >> parent) || name != "(sing-box)") continue;
    std::ifstream parentName(std::filesystem::path("/proc") / parent / "cmdline");
    std::string command((std::istreambuf_iterator<char>(parentName)), {});
    // The socket path lies in this test's scratch folder, so a sing-box started by another helper
    // is passed over. The arguments in cmdline are separated by zero bytes, which
    // std::string::find searches across.
    if (command.find(socketPath_) == std::string::npos) continue;
    std::ifstream file(entry.path() / "environ");
    environment.assign(std::istreambuf_iterator<char>(file), {});
  }
  // An empty text would pass the three absence checks below without a core having been found.
  ASSERT_FALSE(environment.empty());
  EXPECT_EQ(environment.find("KUVO_PLANTED"), std::string::npos);
  EXPECT_EQ(environment.find("LD_LIBRARY_PATH"), std::string::npos);
  EXPECT_EQ(environment.find("HOME="), std::string::npos);
  // Entries in environ end with a zero byte; including it fixes the end of the value, so a PATH
  // with further folders appended does not match.
  EXPECT_NE(environment.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin"s + '\0'), std::string::npos);
}

TEST_F(HelperTest, AClientWhoseHelperWentAwaySaysItsCoreEndedWithIt) {
  const auto owner = clientWithCore();
  helper_.reset();
  const MethodReply state = owner->handle(plain(method::kCoreState));
  // Losing the helper is reported as a core that is not running, with the reason in the summary. A
  // stop then succeeds, having nothing left to stop, while a start fails because no helper can
  // take it.
  EXPECT_FALSE(running(state));
  EXPECT_NE(summary(state).find("kuvo-helper"), std::string::npos) << summary(state);
  EXPECT_TRUE(owner->handle(plain(method::kStopCore)).isSuccess());
  EXPECT_EQ(owner->handle(ownStart()).code(), error_code::kHelperUnavailable);
}

TEST_F(HelperTest, RefusesCallersOutsideItsGroup) {
  helper_.reset();
  std::filesystem::remove(socketPath_);
  const group* other = getgrnam("nogroup");
  // The test needs a group that the caller is not in. Without such a group, or when it is the
  // caller's own, a refusal could not be expected.
  if (other == nullptr || other->gr_gid == getegid()) GTEST_SKIP() << "no group to be outside of";
  // gr_mem is a list of names ended by a null pointer. Root listed as a member would be let in, so
  // the test is skipped for it.
  for (int i = 0; other->gr_mem[i] != nullptr; ++i) {
    if (getuid() == 0 && std::string(other->gr_mem[i]) == "root")
      GTEST_SKIP() << "root is a member";
  }
  ASSERT_TRUE(startHelper("nogroup"));
  const auto outsider = client();
  EXPECT_FALSE(outsider->ready());
  EXPECT_EQ(outsider->handle(ownStart()).code(), error_code::kHelperUnavailable);
}

TEST(HelperActivationTest, TakesItsSocketFromSocketActivation) {
  const std::filesystem::path activate = "/usr/bin/systemd-socket-activate";
  if (!std::filesystem::exists(activate)) GTEST_SKIP() << "systemd-socket-activate is missing";
  test::ScratchDir scratch("helper-activation");
  const std::string socketPath = (scratch.path() / "helper.sock").string();
  // The helper gets no --socket here: the activator listens on the path itself and hands the open
  // socket over.
  auto activator = ChildProcess::start(
      activate.string(),
      {"-l", socketPath, KUVO_HELPER_PROGRAM, "--group", ownGroupName(), "--root",
       test::fakeCoreRoot().string(), "--state", (scratch.path() / "state").string()});
  ASSERT_NE(activator, nullptr);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socketPath); }, 5s));
  HelperConnection connection({.socketPath = socketPath});
  // The activator launches the helper at the first connection, so this call both triggers the
  // start and waits for the handshake. The socket file seen above proves only that the activator
  // listens.
  ASSERT_TRUE(connection.ready()) << connection.lastError();
  const MethodReply started = connection.handle(ownStart());
  EXPECT_TRUE(running(started)) << started.code();
  connection.shutdownCore();
}

TEST(HelperActivationTest, WithoutASocketMeantForItItDoesNotStart) {
  // Variables left for another process (or planted) are not taken as systemd's.
  const test::ScopedEnvironmentVariable count("LISTEN_FDS", "1");
  // The passed sockets belong to the process whose id is in LISTEN_PID. 1 is the init process and
  // not the helper, so the count of 1 in LISTEN_FDS must be ignored; with no --socket either, the
  // helper has to exit with 1.
  const test::ScopedEnvironmentVariable pid("LISTEN_PID", "1");
  const auto run = test::runProgram(KUVO_HELPER_PROGRAM, {"--group", ownGroupName()}, 5s);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("no socket"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kuvo::helper
