// The fake core against its contract: started as the host starts the core, with the hand-written
// configuration in tests/data/fake_core/valid.json made to point at this build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core_process.h"
#include "platform/core_stop.h"
#include "support/child_process.h"
#include "support/environment_variable.h"
#include "support/fake_core_config.h"
#include "support/loopback_http.h"
#include "support/loopback_stream.h"
#include "support/scratch_dir.h"
#include "support/wine.h"

namespace kuvo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr std::string_view kSecret = "fake-core-test-secret";
// Only an upper bound: every wait returns as soon as the awaited thing happens.
constexpr std::chrono::milliseconds kCoreLimit = 10s;
constexpr std::chrono::milliseconds kPollInterval = 5ms;
// Compared whole, including the final line feed, so the order of the members counts too.
constexpr std::string_view kVersionBody =
    "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.14.3\"}\n";
constexpr std::string_view kUnauthorizedBody = "{\"message\":\"Unauthorized\"}\n";
constexpr std::string_view kNoStopUnderWine = "Wine does not deliver CTRL_BREAK to the core";

// Uses the directory layout the host expects below its root; the file name comes from the platform
// layer, as it differs between systems.
std::filesystem::path fakeCoreProgram() {
  return fakeCoreRoot() / "runtime" / "sing-box" / std::string(platform::coreProgramName());
}

// A fake core started through the host's own CoreProcess, its output gathered while waiting.
class RunningCore {
 public:
  // Takes ownership of the process, so the core is tied to the life of this object and no other
  // code reads its pipe.
  explicit RunningCore(std::unique_ptr<platform::CoreProcess> process)
      : process_(std::move(process)) {}

  // Returns a reference to the text gathered so far, and later calls add to that same string. A
  // test that needs an earlier length must save the number, not the reference.
  const std::string& output() {
    pump();
    return output_;
  }

  // Searches the output from its beginning, so text that came before the call is found at once and
  // repeated calls with the same text succeed.
  [[nodiscard]] bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return output_.find(text) != std::string::npos; }, timeout);
  }

  [[nodiscard]] bool waitForOutputBytes(std::size_t bytes, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return output_.size() >= bytes; }, timeout);
  }

  // Gives nullopt while the core still runs at the deadline. With a timeout of 0 ms it still makes
  // one full turn: read, wait up to 5 ms for the end, then give up.
  [[nodiscard]] std::optional<std::uint32_t> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Reads on every turn, because a core that fills its pipe blocks in its write and could not
      // reach its exit while the test waits for it.
      pump();
      if (process_->waitForExit(kPollInterval)) {
        // The core may have written between the last read and its end. Those bytes are still in
        // the pipe, and tests compare the final error line.
        pump();
        return process_->exitCode();
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }

  // True means the request was made, not that the core obeys: a core told to ignore stops also
  // gives true here and runs on. waitForExit tells whether it ended.
  [[nodiscard]] bool requestStop() {
    return platform::requestCoreStop(*process_, fakeCoreRoot()) == 0;
  }
  // The result is dropped because the callers that care check the end with waitForExit.
  void kill() { (void)process_->kill(); }

 private:
  // Shared loop of the two output waits. It reads first and then tests the condition, so output
  // already in the pipe is seen before any time is spent waiting.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pump();
      if (done()) return true;
      // Once the core has ended no more output can come. One last read and one last test settle
      // the answer, instead of waiting out the deadline.
      if (process_->waitForExit(kPollInterval)) {
        pump();
        return done();
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  // Reads only what is waiting: on Windows a read of the pipe blocks until output comes.
  void pump() {
    std::array<char, 4096> buffer{};
    for (;;) {
      const std::optional<std::size_t> waiting = process_->outputWaiting();
      // No value and a count of zero both end the reading: in neither case are there bytes that
      // can be taken without blocking.
      if (!waiting || *waiting == 0) return;
      // Asks for no more than is waiting and no more than the buffer holds. 10,000 waiting bytes
      // are taken as 4096, 4096 and 1808.
      const std::size_t count =
          process_->readOutput(std::span(buffer.data(), std::min(*waiting, buffer.size())));
      // Without this a read that yields nothing would leave the loop turning for as long as bytes
      // are reported as waiting.
      if (count == 0) return;
      output_.append(buffer.data(), count);
    }
  }

  std::unique_ptr<platform::CoreProcess> process_;
  std::string output_;
};

// What runToEnd found. exitCode is empty when the core could not be started or was still running
// at the limit, so a comparison with an expected code fails in both cases.
struct Ended {
  std::optional<std::uint32_t> exitCode;
  std::string output;
};

struct RawReply {
  std::string statusLine;
  std::string headers;
  std::string body;
};

// One request with the given header lines; nullopt when nothing answered.
std::optional<RawReply> rawRequest(int port, std::string_view method, std::string_view target,
                                   std::string_view headerLines) {
  // The request is put together by hand so that a test decides the exact spelling of header names
  // and schemes. headerLines is pasted in as it is: it is either empty or a run of lines that each
  // end in "\r\n".
  std::string request =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Asks the core to close after its reply, so everything after the head can be taken as the body.
  request += std::string(headerLines) + "Connection: close\r\n\r\n";
  const auto received = exchangeWithLoopback(port, request, kCoreLimit);
  if (!received) return std::nullopt;
  const std::size_t lineEnd = received->find("\r\n");
  const std::size_t headEnd = received->find("\r\n\r\n");
  // A connection closed before a full head arrived counts as no answer. The test of the connection
  // cap relies on that.
  if (lineEnd == std::string::npos || headEnd == std::string::npos) return std::nullopt;
  // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" lineEnd is 15 and headEnd is 21. The headers start at
  // 17 and take 21 - 15 = 6 characters, "A: b\r\n", so the last line keeps its ending; the body
  // starts at 25. Without headers both positions are equal and the middle part is empty.
  return RawReply{received->substr(0, lineEnd), received->substr(lineEnd + 2, headEnd - lineEnd),
                  received->substr(headEnd + 4)};
}

std::string authorization(std::string_view secret = kSecret) {
  return "authorization: Bearer " + std::string(secret) + "\r\n";
}

// The line ending is part of the search, so a value with something after it, such as a charset
// behind application/json, does not match. Upper and lower case must agree as well.
bool hasHeader(std::string_view headers, std::string_view line) {
  return headers.find(std::string(line) + "\r\n") != std::string_view::npos;
}

// A /traffic request held open, its reply taken apart as it arrives: the head, then the chunks
// of the body, each kept whole.
class TrafficStream {
 public:
  // Leaves out "Connection: close", as the reply has no fixed end. The last "\r\n" is the empty
  // line that ends the request head, so each line in headerLines must bring its own ending.
  TrafficStream(int port, std::string_view headerLines)
      : stream_(port, "GET /traffic HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headerLines) +
                          "\r\n") {}

  // Whether `count` chunks in all have come before the time-out.
  [[nodiscard]] bool waitForChunks(std::size_t count, std::chrono::milliseconds timeout) {
    // The count runs from the opening of the stream, not from this call. Chunks already taken
    // apart satisfy it without a further read.
    return readUntil([&] { return chunks_.size() >= count; }, timeout);
  }

  // Whether the core closed the connection before the time-out.
  [[nodiscard]] bool waitForClose(std::chrono::milliseconds timeout) {
    (void)readUntil([] { return false; }, timeout);
    // The condition above cannot become true, so reading goes on past the last chunk until the
    // connection closes, the framing breaks or time runs out. The flag tells which of these it
    // was.
    return closed_;
  }

  [[nodiscard]] bool headSeen() const { return headSeen_; }
  // A view into head_, valid while the stream object lives. Before the head has arrived head_ is
  // empty, find returns npos and the result is an empty view.
  [[nodiscard]] std::string_view statusLine() const {
    return std::string_view(head_).substr(0, head_.find("\r\n"));
  }
  // The header lines, each ending in "\r\n".
  [[nodiscard]] std::string_view headers() const {
    const std::size_t lineEnd = head_.find("\r\n");
    // head_ keeps the line ending of its last header, so hasHeader can find that header like the
    // others.
    return lineEnd == std::string::npos ? std::string_view()
                                        : std::string_view(head_).substr(lineEnd + 2);
  }
  [[nodiscard]] const std::vector<std::string>& chunks() const { return chunks_; }
  // The last chunk (size 0) came: the body ended cleanly.
  [[nodiscard]] bool ended() const { return ended_; }
  // Something arrived that is not chunked framing.
  [[nodiscard]] bool broken() const { return broken_; }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  // Drives the object: takes bytes from the connection, lets parse sort them, and tests the
  // condition again. All waits come through here, and bytes beyond what a wait needed stay
  // recorded for the next one.
  [[nodiscard]] bool readUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tested before closed_, so chunks that arrived ahead of a close still count and a wait for
    // them succeeds.
    while (!done()) {
      if (closed_ || broken_) return false;
      // Rounded up, because cutting down would turn a remaining 0.4 ms into 0 and end the wait
      // early. Whatever is left becomes the limit of the next read.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      switch (stream_.readSome(raw_, left)) {
        case LoopbackStream::Read::kData:
          parse();
          break;
        case LoopbackStream::Read::kClosed:
          closed_ = true;
          break;
        case LoopbackStream::Read::kTimeout:
          // Nothing to do here: the next turn works out the time left and gives up if there is
          // none.
          break;
      }
    }
    return true;
  }

  // Takes apart as much of raw_ as is complete and leaves the rest for the next call. Reads can
  // cut the stream at any byte, so each return for want of data leaves raw_ starting at the
  // beginning of the head or of a chunk.
  void parse() {
    if (!headSeen_) {
      const std::size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      // Keeps the first "\r\n" of the closing pair, so that each header line ends alike, and drops
      // all four bytes from raw_. What follows is the first chunk size.
      head_ = raw_.substr(0, end + 2);
      raw_.erase(0, end + 4);
      headSeen_ = true;
    }
    while (!ended_ && !broken_) {
      const std::size_t sizeEnd = raw_.find("\r\n");
      if (sizeEnd == std::string::npos) return;
      std::size_t size = 0;
      const char* last = raw_.data() + sizeEnd;
      // Chunk sizes are hexadecimal. For "19\r\n" followed by the line {"up":1234,"down":56789}
      // and its line feed, sizeEnd is 2, the size is 25, and the data starts at 4.
      const auto [stop, status] = std::from_chars(raw_.data(), last, size, 16);
      // The number must fill the whole line. An empty line, a size too large for size_t, or
      // characters after the digits mark the stream as broken.
      if (sizeEnd == 0 || status != std::errc() || stop != last) {
        broken_ = true;
        return;
      }
      const std::size_t dataStart = sizeEnd + 2;
      // Waits for the data and the "\r\n" behind it. In the example above that is 4 + 25 + 2 = 31
      // bytes; with fewer, the size line stays in raw_ and is read again next time.
      if (raw_.size() < dataStart + size + 2) return;
      // The data must be followed directly by its line ending. Otherwise the announced size was
      // wrong, and the start of the next chunk cannot be found.
      if (raw_.compare(dataStart + size, 2, "\r\n") != 0) {
        broken_ = true;
        return;
      }
      // The closing chunk is "0\r\n\r\n", with no data between the two line endings. It sets
      // ended_ and is not stored, so chunks() holds just the lines the core sent.
      if (size == 0) {
        ended_ = true;
      } else {
        chunks_.push_back(raw_.substr(dataStart, size));
      }
      // Moves the next size line to the front, as the offsets above are counted from the start of
      // raw_.
      raw_.erase(0, dataStart + size + 2);
    }
  }

  LoopbackStream stream_;
  std::string raw_;  // received, not yet taken apart
  std::string head_;
  std::vector<std::string> chunks_;
  bool headSeen_ = false;
  bool ended_ = false;
  bool broken_ = false;
  bool closed_ = false;
};

// Gives each test its own port, scratch folder and configuration, all built around one valid
// configuration that a test then changes in one place. Tests that expect a refusal use runToEnd;
// the others use start, and answersVersion to learn that the core is ready.
class FakeCoreTest : public ::testing::Test {
 protected:
  // The hand-written configuration with this build's rule-sets, the test's port and secret.
  [[nodiscard]] Json validConfig() const {
    std::ifstream file(std::filesystem::path(KUVO_TEST_DATA_DIR) / "fake_core" / "valid.json");
    Json config = Json::parse(file);
    // The path follows from the tag: a tag x becomes runtime/rules/x.srs below the fake core's
    // root. generic_string writes forward slashes on each system.
    for (Json& ruleSet : config["route"]["rule_set"]) {
      const std::string name = ruleSet["tag"].get<std::string>() + ".srs";
      ruleSet["path"] = (fakeCoreRoot() / "runtime" / "rules" / name).generic_string();
    }
    // Replaces the whole object, so nothing of the controller settings in the data file remains.
    // Two-element lists that begin with a string become the members of a JSON object here.
    config["experimental"]["clash_api"] = {
        {"external_controller", "127.0.0.1:" + std::to_string(port_)}, {"secret", kSecret}};
    return config;
  }

  // Each call writes a new file, config-1.json, config-2.json and so on, so a core that still runs
  // keeps its own. The temporary stream is closed at the end of its statement, before the path
  // reaches a core.
  [[nodiscard]] std::filesystem::path write(const Json& config) {
    const auto path = scratch_.path() / ("config-" + std::to_string(++written_) + ".json");
    std::ofstream(path, std::ios::binary) << config.dump();
    return path;
  }

  [[nodiscard]] std::unique_ptr<RunningCore> startWith(const std::filesystem::path& config) {
    auto started = platform::CoreProcess::start(
        {.program = fakeCoreProgram(), .config = config, .workingDirectory = scratch_.path()});
    // Reports the failure and returns null, since the ASSERT macros need a function that returns
    // void. Callers check for null before they use the core.
    if (!started.process) {
      ADD_FAILURE() << "cannot start " << fakeCoreProgram() << ": error " << started.error;
      return nullptr;
    }
    return std::make_unique<RunningCore>(std::move(started.process));
  }

  [[nodiscard]] std::unique_ptr<RunningCore> start(const Json& config) {
    return startWith(write(config));
  }

  [[nodiscard]] Ended runToEnd(const std::filesystem::path& config) {
    const auto core = startWith(config);
    // The empty result has no exit code, so the caller's comparison fails too and nothing is
    // dereferenced.
    if (!core) return {};
    Ended ended{core->waitForExit(kCoreLimit), {}};
    // A core that outlasts the limit is killed, so it does not keep the port for what runs next.
    // exitCode stays empty, which keeps this apart from a core that ended with 1.
    if (!ended.exitCode) core->kill();
    ended.output = core->output();
    return ended;
  }

  // Waits for the controller to open, so a true result also means that the port is taken and the
  // core has passed its start. It does not read the core's output meanwhile.
  [[nodiscard]] bool answersVersion() const {
    const auto reply = waitForLoopbackReply(port_, "/version", kSecret, kCoreLimit);
    return reply && reply->status == 200;
  }

  // A /traffic stream once `chunks` chunks came on it; null when none came in time. A connection
  // the core closes without a reply (all its places taken) is tried again meanwhile.
  [[nodiscard]] std::unique_ptr<TrafficStream> openServedStream(std::size_t chunks) const {
    const auto deadline = std::chrono::steady_clock::now() + kCoreLimit;
    for (;;) {
      auto stream = std::make_unique<TrafficStream>(port_, authorization());
      // The time left is shared by all attempts. Each new connection gets what the earlier ones
      // did not use, so the whole call stays near kCoreLimit.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (stream->waitForChunks(chunks, left)) return stream;
      // Closed without a head is the sign that the places were taken, and worth another try. A
      // stream that is still open without enough chunks, or that closed after a head, has failed
      // for another reason and is not retried.
      if (!stream->closed() || stream->headSeen()) return nullptr;
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  ScratchDir scratch_{"fake-core"};
  // Chosen once for each fixture object, and GoogleTest makes one per test. Several cores started
  // within a test therefore share the port and must run one after the other, unless the clash is
  // what the test wants.
  int port_ = unusedLoopbackPort();
  int written_ = 0;
};

TEST_F(FakeCoreTest, AnswersVersionOnlyWithTheSecret) {
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  struct Case {
    const char* name;
    const char* target;
    std::string headers;
    const char* statusLine;
    std::string_view body;
  };
  const std::string secret(kSecret);
  // The header name may be in any case, but "Bearer" must be spelt exactly so and followed by the
  // secret. The last case carries the right secret, which shows that its 404 comes from the path.
  const Case cases[] = {
      {"right secret", "/version", "authorization: Bearer " + secret + "\r\n", "HTTP/1.1 200 OK",
       kVersionBody},
      {"header name in any case", "/version", "AUTHORIZATION: Bearer " + secret + "\r\n",
       "HTTP/1.1 200 OK", kVersionBody},
      {"wrong secret", "/version", "authorization: Bearer not-" + secret + "\r\n",
       "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"no header", "/version", "", "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"scheme in lower case", "/version", "authorization: bearer " + secret + "\r\n",
       "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"secret without scheme", "/version", "authorization: " + secret + "\r\n",
       "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"other path", "/configs", "authorization: Bearer " + secret + "\r\n",
       "HTTP/1.1 404 Not Found", "404 page not found\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto reply = rawRequest(port_, "GET", item.target, item.headers);
    // ASSERT, because the lines below dereference the reply.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, item.statusLine);
    EXPECT_EQ(reply->body, item.body);
    // Bodies that are JSON must be labelled as such. The plain text of the 404 does not start with
    // a brace and is left out of this check.
    if (item.body.starts_with("{")) {
      EXPECT_NE(reply->headers.find("Content-Type: application/json\r\n"), std::string::npos);
    }
  }
}

TEST_F(FakeCoreTest, StopsCleanlyOnRequest) {
  if (runningUnderWine()) GTEST_SKIP() << kNoStopUnderWine;
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  ASSERT_TRUE(core->requestStop());
  // A killed core ends with 1, so 0 shows that the core went through its own shutdown.
  EXPECT_EQ(core->waitForExit(kCoreLimit), 0u) << core->output();
  EXPECT_FALSE(getFromLoopback(port_, "/version", kSecret));
}

TEST_F(FakeCoreTest, IgnoresStopRequestsWhenAskedUntilKilled) {
  if (runningUnderWine()) GTEST_SKIP() << kNoStopUnderWine;
  // Has to exist before start, as a process takes over the environment when it is created.
  const ScopedEnvironmentVariable ignoreStop("KUVO_FAKE_CORE_IGNORE_STOP", "1");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  ASSERT_TRUE(core->requestStop());
  // Waits until the core has noted the request. A look at the process straight after requestStop
  // could find it running just because the request had not reached it yet.
  ASSERT_TRUE(core->waitForOutput("stop request ignored", kCoreLimit)) << core->output();
  EXPECT_FALSE(core->waitForExit(0ms));
  EXPECT_TRUE(answersVersion());
  core->kill();
  EXPECT_EQ(core->waitForExit(kCoreLimit), 1u);
}

TEST_F(FakeCoreTest, ReportsTheVersionItIsGiven) {
  const ScopedEnvironmentVariable version("KUVO_FAKE_CORE_VERSION", "sing-box 1.13.0");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  const auto reply = waitForLoopbackReply(port_, "/version", kSecret, kCoreLimit);
  ASSERT_TRUE(reply) << core->output();
  EXPECT_EQ(reply->body, "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.13.0\"}\n");
}

// One refusal by the decoder. change is applied to a fresh valid configuration, so the altered
// member is its one fault.
struct DecodeCase {
  const char* name;
  std::function<void(Json&)> change;
  const char* error;  // what follows "decode config at <file>: "
};

// GoogleTest finds this by its name and prints a failing parameter with it; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const DecodeCase& item, std::ostream* out) {
  *out << item.name;
}

// Joins the fixture's helpers with the parameter, so the TEST_P below can use validConfig and
// runToEnd as well as GetParam.
class FakeCoreDecodeTest : public FakeCoreTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(FakeCoreDecodeTest, RefusesWithTheCoresDecodeError) {
  Json config = validConfig();
  GetParam().change(config);
  const auto path = write(config);

  const Ended ended = runToEnd(path);
  EXPECT_EQ(ended.exitCode, 1u);
  // The whole output is compared, so the core may print nothing before or after its one error
  // line.
  EXPECT_EQ(ended.output,
            "FATAL[0000] decode config at " + path.string() + ": " + GetParam().error + "\n");
}

// Returns a reference into the configuration, so an assignment through it changes the caller's
// document. index counts from 0, like the positions in the core's messages.
Json& rule(Json& config, int index) {
  return config["route"]["rules"][index];
}

// A message starts with the path to the fault: rule(c, 4)["Domain"] is reported at
// route.rules[4].Domain. An unknown type or action is reported at the object that holds it,
// without a member name. Braces around a single value make a JSON list, so {1} as address fails at
// address[0]. 70000 is above 65535, the largest uint16, and is named in its message because the
// kind is right and the value is not.
const DecodeCase kDecodeCases[] = {
    {"top-level member", [](Json& c) { c["foo"] = 1; }, R"(foo: json: unknown field "foo")"},
    {"nested member", [](Json& c) { c["dns"]["servers"][1]["tls"]["bogus"] = true; },
     R"(dns.servers[1].tls.bogus: json: unknown field "bogus")"},
    {"listen field on tun", [](Json& c) { c["inbounds"][0]["listen"] = "127.0.0.1"; },
     R"(inbounds[0].listen: json: unknown field "listen")"},
    {"tun member only later releases have", [](Json& c) { c["inbounds"][0]["udp_nat_max"] = 100; },
     R"(inbounds[0].udp_nat_max: json: unknown field "udp_nat_max")"},
    {"member of the direct outbound", [](Json& c) { c["outbounds"][1]["server"] = "x"; },
     R"(outbounds[1].server: json: unknown field "server")"},
    {"match item spelt in another case", [](Json& c) { rule(c, 4)["Domain"] = {"x.test"}; },
     R"(route.rules[4].Domain: json: unknown field "Domain")"},
    {"DNS-only match item in a route rule", [](Json& c) { rule(c, 4)["query_type"] = {"A"}; },
     R"(route.rules[4].query_type: json: unknown field "query_type")"},
    {"member beside hijack-dns", [](Json& c) { rule(c, 0)["outbound"] = "kuvo-direct"; },
     R"(route.rules[0].outbound: json: unknown field "outbound")"},
    {"route-only match item in a DNS rule",
     [](Json& c) { c["dns"]["rules"][0]["client"] = {"chromium"}; },
     R"(dns.rules[0].client: json: unknown field "client")"},
    {"awkward member name", [](Json& c) { rule(c, 0)["a.b"] = 1; },
     R"(route.rules[0].["a.b"]: json: unknown field "a.b")"},
    {"text for a number", [](Json& c) { c["inbounds"][0]["mtu"] = "1500"; },
     "inbounds[0].mtu: json: cannot unmarshal string into Go value of type uint32"},
    {"port out of range", [](Json& c) { c["outbounds"][0]["server_port"] = 70000; },
     "outbounds[0].server_port: json: cannot unmarshal number 70000 into Go value of type "
     "uint16"},
    {"list of the wrong kind", [](Json& c) { c["inbounds"][0]["address"] = {1}; },
     "inbounds[0].address[0]: json: cannot unmarshal number into Go value of type string"},
    {"duration text where nanoseconds go", [](Json& c) { rule(c, 1)["fallback_delay"] = "300ms"; },
     "route.rules[1].fallback_delay: json: cannot unmarshal string into Go value of type "
     "time.Duration"},
    {"malformed duration", [](Json& c) { c["dns"]["timeout"] = "5 minutes"; },
     R"(dns.timeout: time: unknown unit " minutes" in duration "5 minutes")"},
    {"unknown inbound type", [](Json& c) { c["inbounds"][0]["type"] = "tunnel"; },
     "inbounds[0]: unknown inbound type: tunnel"},
    {"unknown outbound type", [](Json& c) { c["outbounds"][1]["type"] = "freedom"; },
     "outbounds[1]: unknown outbound type: freedom"},
    {"unknown DNS server type", [](Json& c) { c["dns"]["servers"][1]["type"] = "doh"; },
     "dns.servers[1]: unknown DNS server type: doh"},
    {"legacy DNS server", [](Json& c) { c["dns"]["servers"][0].erase("type"); },
     "dns.servers[0]: legacy DNS server formats are deprecated in sing-box 1.12.0 and removed "
     "in sing-box 1.14.0, checkout migration: https://sing-box.sagernet.org/migration/"},
    {"discriminator spelt in another case",
     [](Json& c) {
       // The member "type" is looked up in its exact spelling, so "Type" leaves the inbound
       // without one. That is why the expected message ends with an empty type name.
       c["inbounds"][0].erase("type");
       c["inbounds"][0]["Type"] = "tun";
     },
     "inbounds[0]: unknown inbound type: "},
    {"unknown rule-set type", [](Json& c) { c["route"]["rule_set"][0]["type"] = "file"; },
     "route.rule_set[0]: unknown rule-set type: file"},
    {"unknown route rule action", [](Json& c) { rule(c, 0)["action"] = "hijack"; },
     "route.rules[0]: unknown rule action: hijack"},
    {"unknown DNS rule action", [](Json& c) { c["dns"]["rules"][0]["action"] = "sniff"; },
     "dns.rules[0]: unknown rule action: sniff"},
    {"unknown reject method", [](Json& c) { rule(c, 2)["method"] = "refuse"; },
     "route.rules[2]: unknown reject method: refuse"},
    {"removed DNS fakeip options",
     [](Json& c) {
       // The double braces make an object with one member. The options are refused for being there
       // at all, even when they are switched off.
       c["dns"]["fakeip"] = {{"enabled", false}};
     },
     "dns: legacy DNS fakeip options are deprecated in sing-box 1.12.0 and removed in sing-box "
     "1.14.0, checkout migration: https://sing-box.sagernet.org/migration/"},
};

INSTANTIATE_TEST_SUITE_P(Members, FakeCoreDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& test) {
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so "text for a number" becomes text_for_a_number. Names must
                           // still differ from each other after this step.
                           std::string name = test.param.name;
                           for (char& c : name) {
                             // isalnum is undefined for negative values, which a signed char can
                             // hold; the cast rules them out.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// What the core tolerates must not be refused either, or the double would fail good builds.
TEST_F(FakeCoreTest, AcceptsWhatTheCoreTolerates) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The counterpart of the refusals above. Names of plain objects may be in any case and null is
  // taken for a known member, while the decode cases show that match items and "type" need their
  // exact spelling. "1d1.5h" is one day and one and a half hours, 25.5 hours in all.
  const Case cases[] = {
      {"member names of plain objects in any case",
       [](Json& c) {
         // The copy has to come before the erase, which would otherwise leave nothing to copy. The
         // same holds for the two interface name lines below.
         c["LOG"] = c["log"];
         c.erase("log");
         c["inbounds"][0]["Interface_Name"] = c["inbounds"][0]["interface_name"];
         c["inbounds"][0].erase("interface_name");
       }},
      {"null for a known member", [](Json& c) { c["dns"]["final"] = nullptr; }},
      {"extra member beside reject", [](Json& c) { rule(c, 2)["extra"] = 1; }},
      {"resolver object with an extra member",
       [](Json& c) {
         c["route"]["default_domain_resolver"] = {{"server", "kuvo-local-dns"}, {"extra", 1}};
       }},
      {"protocol members of a proxy outbound",
       [](Json& c) {
         c["outbounds"][0]["packet_encoding"] = "xudp";
         c["outbounds"][0]["transport"] = {{"type", "grpc"}, {"service_name", "x"}};
       }},
      {"durations with days and fractions", [](Json& c) { c["dns"]["timeout"] = "1d1.5h"; }},
      {"mark as hexadecimal text", [](Json& c) { c["route"]["default_mark"] = "0x2023"; }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json config = validConfig();
    item.change(config);
    const auto core = start(config);
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(answersVersion()) << core->output();
    // The core would run on by itself. The next case starts on the same port, so this one must be
    // killed and its end awaited first.
    core->kill();
    EXPECT_EQ(core->waitForExit(kCoreLimit), 1u);
  }
}

TEST_F(FakeCoreTest, RefusesAMissingRuleSet) {
  Json config = validConfig();
  // Written with forward slashes because the same text goes into the configuration and into the
  // expected message; two spellings of the path would not match.
  const std::string missing = (scratch_.path() / "missing" / "geoip-cn.srs").generic_string();
  config["route"]["rule_set"][1]["path"] = missing;

  const Ended ended = runToEnd(write(config));
  EXPECT_EQ(ended.exitCode, 1u);
  EXPECT_EQ(ended.output,
            "FATAL[0000] create service: initialize router: parse rule-set[1]: open " + missing +
                ": no such file or directory\n");
}

// Members that decode but that creating the services refuses; the builder's likelier slips.
TEST_F(FakeCoreTest, RefusesWhatCreatingTheServicesRefuses) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    // Just the beginning is compared. Entries that end in a line feed fix their whole first line;
    // the others leave the rest of the message open.
    const char* start;  // how the output begins
  };
  // These configurations decode without complaint and fail one step later, which shows in the
  // messages: they begin with "create service" and name a position such as rule[4], not the path
  // of a member.
  const Case cases[] = {
      {"route rule without outbound", [](Json& c) { rule(c, 4).erase("outbound"); },
       "FATAL[0000] create service: initialize router: parse rule[4]: missing outbound\n"},
      {"DNS rule without server", [](Json& c) { c["dns"]["rules"][2].erase("server"); },
       "FATAL[0000] create service: initialize DNS router: parse rule[2]: missing server\n"},
      {"removed rule item", [](Json& c) { rule(c, 7)["geosite"] = {"cn"}; },
       "FATAL[0000] create service: initialize router: parse rule[7]: geosite rule item is "
       "removed"},
      {"removed tun member", [](Json& c) { c["inbounds"][0]["gso"] = true; },
       "FATAL[0000] create service: initialize inbound[0]: GSO option"},
      {"domain server without any resolver",
       [](Json& c) { c["route"].erase("default_domain_resolver"); },
       "FATAL[0000] create service: initialize outbound[0]: missing domain resolver"},
      {"legacy domain strategy",
       [](Json& c) { c["outbounds"][0]["domain_strategy"] = "ipv4_only"; },
       "FATAL[0000] create service: initialize outbound[0]: legacy domain strategy options"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Json config = validConfig();
    item.change(config);
    const Ended ended = runToEnd(write(config));
    EXPECT_EQ(ended.exitCode, 1u);
    EXPECT_TRUE(ended.output.starts_with(item.start)) << ended.output;
  }
}

TEST_F(FakeCoreTest, StartsDespiteADeprecationItsVariableWaives) {
  // The same change is refused with "legacy domain strategy options" in the test above. Here the
  // variable is the one difference, so the start succeeds because of it.
  const ScopedEnvironmentVariable waiver("ENABLE_DEPRECATED_LEGACY_DOMAIN_STRATEGY_OPTIONS",
                                         "true");
  Json config = validConfig();
  config["outbounds"][0]["domain_strategy"] = "ipv4_only";
  const auto core = start(config);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(answersVersion()) << core->output();
}

TEST_F(FakeCoreTest, RefusesAPortInUse) {
  const auto holder = start(validConfig());
  ASSERT_NE(holder, nullptr);
  // Makes sure the holder has the port. Without this wait the second core could open it first, and
  // the roles would be swapped.
  ASSERT_TRUE(answersVersion()) << holder->output();

  // validConfig uses the fixture's port again, so the second core meets the one the holder has
  // taken; write gives it a file of its own.
  const Ended ended = runToEnd(write(validConfig()));
  EXPECT_EQ(ended.exitCode, 1u);
  EXPECT_EQ(ended.output,
            "FATAL[0000] start service: finish-start clash server: external controller listen "
            "error: listen tcp 127.0.0.1:" +
                std::to_string(port_) + ": bind: address already in use\n");
}

TEST_F(FakeCoreTest, ReportsAMissingConfiguration) {
  // Built from the scratch folder but not written, so the read fails. The path appears twice in
  // the expected line, once from the core and once from the system error it reports.
  const auto path = scratch_.path() / "absent.json";
  const Ended ended = runToEnd(path);
  EXPECT_EQ(ended.exitCode, 1u);
  EXPECT_EQ(ended.output, "FATAL[0000] read config at " + path.string() + ": open " +
                              path.string() + ": no such file or directory\n");
}

TEST_F(FakeCoreTest, RefusesOtherCommandLines) {
  // A real, valid configuration, so a refusal can only be due to the command line around it.
  const std::string config = write(validConfig()).string();
  const std::vector<std::vector<std::string>> commandLines = {{},
                                                              {"run"},
                                                              {"check", "-c", config},
                                                              {"run", "-C", config},
                                                              {"run", "-c", config, "-D", "."}};
  for (const auto& arguments : commandLines) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProgramRun run = runProgram(fakeCoreProgram().string(), arguments, kCoreLimit);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Usage:"), std::string::npos) << run.output;
  }
}

TEST_F(FakeCoreTest, ExitsByItselfWithTheGivenCode) {
  struct Case {
    const char* exitCode;  // unset: the default
    std::uint32_t expected;
  };
  // 7 and 0 show that the code is passed on, 0 included; the null pointer leaves the variable
  // unset and expects the default, 1.
  for (const Case& item : {Case{"7", 7}, Case{"0", 0}, Case{nullptr, 1}}) {
    SCOPED_TRACE(item.exitCode ? item.exitCode : "default");
    const ScopedEnvironmentVariable after("KUVO_FAKE_CORE_EXIT_AFTER_MS", "50");
    // Optional, so the variable can stay unset. An empty value would be a value given, not the
    // default.
    std::optional<ScopedEnvironmentVariable> code;
    if (item.exitCode) code.emplace("KUVO_FAKE_CORE_EXIT_CODE", item.exitCode);
    // Does not wait for /version: after 50 ms the core may be gone before a request is answered,
    // and the exit code is all that counts here.
    const Ended ended = runToEnd(write(validConfig()));
    EXPECT_EQ(ended.exitCode, item.expected) << ended.output;
  }
}

TEST_F(FakeCoreTest, FailsWithTheGivenFatalLineInsteadOfStarting) {
  const ScopedEnvironmentVariable fatal("KUVO_FAKE_CORE_FATAL", "start service: simulated");
  // The configuration is valid, so the fatal line can come only from the variable.
  const Ended ended = runToEnd(write(validConfig()));
  EXPECT_EQ(ended.exitCode, 1u);
  EXPECT_EQ(ended.output, "FATAL[0000] start service: simulated\n");
}

TEST_F(FakeCoreTest, PrintsTheGivenTextOnceStarted) {
  constexpr std::string_view kRefusal =
      "ERROR[0000] start inbound/tun[kuvo-tun]: configure tun interface: operation not permitted";
  const ScopedEnvironmentVariable print("KUVO_FAKE_CORE_PRINT", std::string(kRefusal));
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();
  // Waits for the text instead of looking once, so the test does not depend on whether it reaches
  // the pipe before the controller's first answer. The added line feed shows that it is a full
  // line.
  EXPECT_TRUE(core->waitForOutput(std::string(kRefusal) + "\n", kCoreLimit)) << core->output();
}

TEST_F(FakeCoreTest, FloodsAtLeastTheGivenBytesAndStillStarts) {
  // More than four times the 65,536 bytes the pipe holds, so the core cannot get rid of it unless
  // somebody reads.
  constexpr std::size_t kBytes = 300'000;
  const ScopedEnvironmentVariable flood("KUVO_FAKE_CORE_FLOOD_BYTES", std::to_string(kBytes));
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  // Read as the host does: a core whose pipe is full waits before it can start.
  EXPECT_TRUE(core->waitForOutputBytes(kBytes, kCoreLimit)) << core->output().size();
  EXPECT_TRUE(answersVersion());
}

TEST_F(FakeCoreTest, FloodsAtLeastTheGivenBytesWhenStoppedAndExitsCleanly) {
  if (runningUnderWine()) GTEST_SKIP() << kNoStopUnderWine;
  constexpr std::size_t kBytes = 300'000;
  const ScopedEnvironmentVariable flood("KUVO_FAKE_CORE_STOP_FLOOD_BYTES", std::to_string(kBytes));
  Json config = validConfig();
  // Sets the log level itself because the test looks for the core's closing message, which is part
  // of its log.
  config["log"]["level"] = "info";
  const auto core = start(config);
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();
  // Saved as a number, since output() returns the string that goes on growing. The flood is
  // measured from here, so log lines from the start do not count towards it.
  const std::size_t before = core->output().size();

  ASSERT_TRUE(core->requestStop());
  EXPECT_EQ(core->waitForExit(kCoreLimit), 0u);
  const std::string& output = core->output();
  EXPECT_GE(output.size() - before, kBytes);
  // The search starts behind the flood, so the closing message must come after at least kBytes of
  // it. With less output the position lies past the end and find returns npos, which fails the
  // check.
  EXPECT_NE(output.find("sing-box closed (", before + kBytes), std::string::npos);
}

TEST_F(FakeCoreTest, RefusesAStopFloodThatIsNotAWholeNumberInRange) {
  // Trailing text, a leading space, a sign, and one more than the limit of 4294967296.
  for (const char* value : {"12x", " 12", "-1", "4294967297"}) {
    SCOPED_TRACE(value);
    const ScopedEnvironmentVariable flood("KUVO_FAKE_CORE_STOP_FLOOD_BYTES", value);
    const Ended ended = runToEnd(write(validConfig()));
    // A wrong knob ends with 2 and a refused configuration with 1, so a mistake in a test's set-up
    // cannot pass for the refusal it expects.
    EXPECT_EQ(ended.exitCode, 2u);
    EXPECT_EQ(ended.output,
              "fake core: KUVO_FAKE_CORE_STOP_FLOOD_BYTES must be a whole number from 0 to "
              "4294967296\n");
  }
}

TEST_F(FakeCoreTest, OpensTheControllerOnlyAfterTheDelay) {
  Json config = validConfig();
  config["log"]["level"] = "info";
  {
    // 600,000 ms are ten minutes against waits of ten seconds, so the controller cannot open while
    // the first core is examined.
    const ScopedEnvironmentVariable delay("KUVO_FAKE_CORE_READY_DELAY_MS", "600000");
    const auto core = start(config);
    ASSERT_NE(core, nullptr);
    // Logged before the delay starts, so the controller is known to be waiting from here on.
    ASSERT_TRUE(core->waitForOutput("inbound/tun[kuvo-tun]: started at kuvo-zeph", kCoreLimit))
        << core->output();
    // A single attempt, not the waiting form: the port is expected to stay shut, and a wait would
    // merely spend its whole limit.
    EXPECT_FALSE(getFromLoopback(port_, "/version", kSecret));
    EXPECT_FALSE(core->waitForExit(0ms));
  }
  // Set after the block above has ended, so the long delay and its core are gone before the same
  // variable gets a short value.
  const ScopedEnvironmentVariable delay("KUVO_FAKE_CORE_READY_DELAY_MS", "100");
  const auto core = start(config);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(answersVersion()) << core->output();
}

// The controller's traffic figures, as the client reads them while connected.
TEST_F(FakeCoreTest, StreamsTrafficAsChunkedLinesWhileAnsweringOtherRequests) {
  const ScopedEnvironmentVariable rates("KUVO_FAKE_CORE_TRAFFIC", "1234,56789");
  const ScopedEnvironmentVariable interval("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "20");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  TrafficStream stream(port_, authorization());
  // Two chunks, not one, so the stream has gone on after its first line before the head is
  // examined.
  ASSERT_TRUE(stream.waitForChunks(2, kCoreLimit)) << "broken framing: " << stream.broken();
  EXPECT_EQ(stream.statusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(hasHeader(stream.headers(), "Content-Type: application/json")) << stream.headers();
  EXPECT_TRUE(hasHeader(stream.headers(), "Transfer-Encoding: chunked")) << stream.headers();
  // A stream without a known end cannot state its length; the chunk sizes take the place of
  // Content-Length.
  EXPECT_EQ(stream.headers().find("Content-Length"), std::string_view::npos) << stream.headers();

  // A controller that served one connection at a time would leave these unanswered.
  const auto version = rawRequest(port_, "GET", "/version", authorization());
  ASSERT_TRUE(version);
  EXPECT_EQ(version->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(version->body, kVersionBody);
  const auto connections = rawRequest(port_, "GET", "/connections", authorization());
  ASSERT_TRUE(connections);
  EXPECT_EQ(connections->statusLine, "HTTP/1.1 200 OK");

  // Waits count from the opening of the stream, so two further chunks are asked for as the present
  // number plus two.
  const std::size_t before = stream.chunks().size();
  ASSERT_TRUE(stream.waitForChunks(before + 2, kCoreLimit)) << "the stream stopped";
  EXPECT_FALSE(stream.ended());
  for (const std::string& chunk : stream.chunks())
    EXPECT_EQ(chunk, "{\"up\":1234,\"down\":56789}\n");
}

TEST_F(FakeCoreTest, ReportsTotalsThatGrowByTheRatesFromTheStartValues) {
  const ScopedEnvironmentVariable rates("KUVO_FAKE_CORE_TRAFFIC", "100,1000");
  const ScopedEnvironmentVariable totals("KUVO_FAKE_CORE_TOTALS", "5,7");
  const ScopedEnvironmentVariable interval("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "20");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  // The intervals passed, as both totals tell them: 7 + n * 1000 down and 5 + n * 100 up.
  const auto intervalsPassed = [&]() -> std::optional<std::uint64_t> {
    const auto reply = rawRequest(port_, "GET", "/connections", authorization());
    if (!reply) {
      ADD_FAILURE() << "no reply";
      return std::nullopt;
    }
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(hasHeader(reply->headers, "Content-Type: application/json")) << reply->headers;
    EXPECT_TRUE(reply->body.ends_with("}\n")) << reply->body;
    // With exceptions switched off, text that is not JSON gives a discarded value. is_object is
    // false for it, so the test reports the body instead of being ended by a throw.
    const Json body = Json::parse(reply->body, nullptr, false);
    if (!body.is_object()) {
      ADD_FAILURE() << reply->body;
      return std::nullopt;
    }
    std::vector<std::string> members;
    for (const auto& member : body.items())
      members.push_back(member.key());
    // The JSON type keeps members in the order they were received, so this compares their order as
    // well as their names.
    EXPECT_EQ(members,
              (std::vector<std::string>{"downloadTotal", "uploadTotal", "connections", "memory"}));
    EXPECT_EQ(body.value("connections", Json()), Json::array());
    EXPECT_TRUE(body.value("memory", Json()).is_number_unsigned()) << reply->body;
    // A missing member becomes null, which fails the number check below without a throw.
    const Json download = body.value("downloadTotal", Json());
    const Json upload = body.value("uploadTotal", Json());
    // The comparison with 7 comes before the subtraction, because unsigned numbers would wrap
    // around. A remainder means that the total did not grow in whole intervals.
    if (!download.is_number_unsigned() || !upload.is_number_unsigned() ||
        download.get<std::uint64_t>() < 7 || (download.get<std::uint64_t>() - 7) % 1000 != 0) {
      ADD_FAILURE() << reply->body;
      return std::nullopt;
    }
    const std::uint64_t passed = (download.get<std::uint64_t>() - 7) / 1000;
    // After three intervals the reply shows 3007 down and 305 up: (3007 - 7) / 1000 = 3 and 5 + 3
    // * 100 = 305. Both totals must give the same count, so they have to belong to the same
    // moment.
    EXPECT_EQ(upload.get<std::uint64_t>(), 5 + passed * 100) << reply->body;
    return passed;
  };

  const std::optional<std::uint64_t> first = intervalsPassed();
  ASSERT_TRUE(first);
  const auto deadline = std::chrono::steady_clock::now() + kCoreLimit;
  std::optional<std::uint64_t> later = first;
  // Polls until the count changes. It stops early when a reply was unusable, which clears later
  // and has already been recorded as a failure.
  while (later && *later == *first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    later = intervalsPassed();
  }
  ASSERT_TRUE(later);
  EXPECT_GT(*later, *first) << "the totals did not grow";
}

// As a busy machine's core lists them: 2500 connections pass 1 MiB, the totals still first.
TEST_F(FakeCoreTest, ListsTheOpenConnectionsItIsToldOf) {
  const ScopedEnvironmentVariable open("KUVO_FAKE_CORE_CONNECTIONS", "2500");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  const auto reply = rawRequest(port_, "GET", "/connections", authorization());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
  // Compares the header with the bytes received, so a long reply that was cut short does not pass.
  EXPECT_TRUE(hasHeader(reply->headers, "Content-Length: " + std::to_string(reply->body.size())))
      << reply->headers;
  // 1 MiB is 1,048,576 bytes, which 2500 entries reach at about 420 bytes each. The number of
  // connections alone would not show that the reply is this large.
  EXPECT_GT(reply->body.size(), std::size_t{1} << 20);
  const Json body = Json::parse(reply->body, nullptr, false);
  ASSERT_TRUE(body.is_object());
  std::vector<std::string> members;
  for (const auto& member : body.items())
    members.push_back(member.key());
  EXPECT_EQ(members,
            (std::vector<std::string>{"downloadTotal", "uploadTotal", "connections", "memory"}));
  EXPECT_TRUE(body.value("uploadTotal", Json()).is_number_unsigned());
  EXPECT_TRUE(body.value("downloadTotal", Json()).is_number_unsigned());
  const Json& connections = body["connections"];
  ASSERT_TRUE(connections.is_array());
  ASSERT_EQ(connections.size(), 2500U);
  const std::vector<std::string> entryMembers = {"id",    "metadata", "upload", "download",
                                                 "start", "chains",   "rule",   "rulePayload"};
  // A set keeps one copy of each id, so a repeated id makes it smaller than the number of entries.
  std::set<std::string> ids;
  for (const Json& entry : connections) {
    std::vector<std::string> names;
    for (const auto& member : entry.items())
      names.push_back(member.key());
    // ASSERT stops at the first entry that is wrong; with EXPECT one mistake could be printed 2500
    // times.
    ASSERT_EQ(names, entryMembers) << entry.dump();
    ASSERT_TRUE(entry["metadata"].is_object()) << entry.dump();
    ASSERT_TRUE(entry["upload"].is_number_unsigned()) << entry.dump();
    ids.insert(entry.value("id", std::string()));
  }
  EXPECT_EQ(ids.size(), 2500U) << "connection ids repeat";
}

TEST_F(FakeCoreTest, GuardsTrafficAndConnectionsAsItGuardsVersion) {
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();

  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string headers;
    const char* statusLine;
    std::string_view body;
  };
  // Without the right secret the answer is 401, as for /version. The last two cases carry the
  // right secret, so their 405 with an empty body is due to the method alone.
  const Case cases[] = {
      {"traffic without the header", "GET", "/traffic", "", "HTTP/1.1 401 Unauthorized",
       kUnauthorizedBody},
      {"traffic with a wrong secret", "GET", "/traffic", authorization("not-the-secret"),
       "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"connections without the header", "GET", "/connections", "", "HTTP/1.1 401 Unauthorized",
       kUnauthorizedBody},
      {"connections with a wrong secret", "GET", "/connections", authorization("not-the-secret"),
       "HTTP/1.1 401 Unauthorized", kUnauthorizedBody},
      {"traffic by POST", "POST", "/traffic", authorization(), "HTTP/1.1 405 Method Not Allowed",
       ""},
      {"connections by PUT", "PUT", "/connections", authorization(),
       "HTTP/1.1 405 Method Not Allowed", ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto reply = rawRequest(port_, item.method, item.target, item.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, item.statusLine);
    EXPECT_EQ(reply->body, item.body);
  }
}

TEST_F(FakeCoreTest, BreaksTheTrafficStreamAsTheFaultKnobSays) {
  const std::string good = "{\"up\":2048,\"down\":65536}\n";  // the default figures
  // 65,536 bytes, the bound the overlong line has to exceed; an ordinary line of these figures has
  // fewer than thirty.
  constexpr std::size_t kLongestSaneLine = 64 * 1024;
  struct Case {
    const char* name;
    const char* fault;
    const char* lines;    // unset: the default
    std::size_t awaited;  // chunks to wait for; 0: wait for the core to close
    // Runs after the wait for awaited chunks has succeeded, so the checks may index chunks up to
    // that number. Cases that wait for the close compare the whole list instead.
    std::function<void(const TrafficStream&)> check;
  };
  // The malformed case waits for three chunks, as the third shows that the stream recovers. The
  // oversized case waits for two and expects no line feed in the second, so a reader would find no
  // end of line. The close cases count the lines sent before the end: three by default, or the
  // number given, 0 included.
  const Case cases[] = {
      {"malformed second line", "malformed", nullptr, 3,
       [&](const TrafficStream& stream) {
         const auto& chunks = stream.chunks();
         EXPECT_EQ(chunks[0], good);
         EXPECT_TRUE(chunks[1].ends_with("\n")) << chunks[1];
         EXPECT_FALSE(Json::accept(chunks[1])) << chunks[1];
         EXPECT_EQ(chunks[2], good) << "the stream carries on";
       }},
      {"oversized second line", "oversized", nullptr, 2,
       [&](const TrafficStream& stream) {
         const auto& chunks = stream.chunks();
         EXPECT_EQ(chunks[0], good);
         EXPECT_GT(chunks[1].size(), kLongestSaneLine);
         EXPECT_EQ(chunks[1].find('\n'), std::string::npos);
       }},
      {"clean end after the default lines", "close", nullptr, 0,
       [&](const TrafficStream& stream) {
         EXPECT_TRUE(stream.ended());
         EXPECT_EQ(stream.chunks(), (std::vector<std::string>{good, good, good}));
       }},
      {"clean end after one line", "close", "1", 0,
       [&](const TrafficStream& stream) {
         EXPECT_TRUE(stream.ended());
         EXPECT_EQ(stream.chunks(), std::vector<std::string>{good});
       }},
      {"clean end before any line", "close", "0", 0,
       [&](const TrafficStream& stream) {
         EXPECT_EQ(stream.statusLine(), "HTTP/1.1 200 OK");
         EXPECT_TRUE(stream.ended());
         EXPECT_TRUE(stream.chunks().empty());
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const ScopedEnvironmentVariable interval("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "20");
    const ScopedEnvironmentVariable fault("KUVO_FAKE_CORE_TRAFFIC_FAULT", item.fault);
    // Declared in the loop so that a line count set for one case is gone before the next, and left
    // empty where the default is wanted.
    std::optional<ScopedEnvironmentVariable> lines;
    if (item.lines) lines.emplace("KUVO_FAKE_CORE_TRAFFIC_LINES", item.lines);
    const auto core = start(validConfig());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(answersVersion()) << core->output();

    TrafficStream stream(port_, authorization());
    if (item.awaited > 0) {
      ASSERT_TRUE(stream.waitForChunks(item.awaited, kCoreLimit))
          << stream.chunks().size() << " chunks, broken framing: " << stream.broken();
    } else {
      // Waits for the connection to close, while the check asks for ended(): the last chunk must
      // have come before the close, which tells this from a stream that is cut off.
      ASSERT_TRUE(stream.waitForClose(kCoreLimit)) << stream.chunks().size() << " chunks";
    }
    // The faults lie in the lines or in where they stop. The chunked framing around them must stay
    // correct, or the reader could not tell the two apart.
    EXPECT_FALSE(stream.broken());
    item.check(stream);
  }
}

TEST_F(FakeCoreTest, RefusesMalformedTrafficKnobs) {
  constexpr std::string_view kRates =
      "KUVO_FAKE_CORE_TRAFFIC must be two whole numbers from 0 to 1099511627776, as UP,DOWN";
  constexpr std::string_view kTotals =
      "KUVO_FAKE_CORE_TOTALS must be two whole numbers from 0 to 1125899906842624, as "
      "UPLOAD,DOWNLOAD";
  constexpr std::string_view kInterval =
      "KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS must be a whole number from 1 to 86400000";
  constexpr std::string_view kFault =
      "KUVO_FAKE_CORE_TRAFFIC_FAULT must be malformed, oversized or close";
  constexpr std::string_view kLines =
      "KUVO_FAKE_CORE_TRAFFIC_LINES must be a whole number from 0 to 1000000";
  constexpr std::string_view kConnections =
      "KUVO_FAKE_CORE_CONNECTIONS must be a whole number from 0 to 100000";
  struct Case {
    const char* variable;
    const char* value;
    std::string_view error;
  };
  // The values cover a missing second number, an empty one, a sign, a third number, a leading
  // space and text behind a number. 1099511627777 and 100001 are one above their limits, and
  // "Close" shows that the fault names must be in lower case.
  const Case cases[] = {
      {"KUVO_FAKE_CORE_TRAFFIC", "2048", kRates},
      {"KUVO_FAKE_CORE_TRAFFIC", "2048,", kRates},
      {"KUVO_FAKE_CORE_TRAFFIC", "1,-2", kRates},
      {"KUVO_FAKE_CORE_TRAFFIC", "1,2,3", kRates},
      {"KUVO_FAKE_CORE_TRAFFIC", "1099511627777,0", kRates},
      {"KUVO_FAKE_CORE_TOTALS", "a,b", kTotals},
      {"KUVO_FAKE_CORE_TOTALS", " 1,2", kTotals},
      {"KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "0", kInterval},
      {"KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "1s", kInterval},
      {"KUVO_FAKE_CORE_TRAFFIC_FAULT", "slow", kFault},
      {"KUVO_FAKE_CORE_TRAFFIC_FAULT", "Close", kFault},
      {"KUVO_FAKE_CORE_TRAFFIC_LINES", "many", kLines},
      {"KUVO_FAKE_CORE_CONNECTIONS", "100001", kConnections},
      {"KUVO_FAKE_CORE_CONNECTIONS", "-1", kConnections},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.variable) + "=" + item.value);
    const ScopedEnvironmentVariable knob(item.variable, item.value);
    // Again a valid configuration, so exit code 2 and the one line of output come from the
    // variable.
    const Ended ended = runToEnd(write(validConfig()));
    EXPECT_EQ(ended.exitCode, 2u);
    EXPECT_EQ(ended.output, "fake core: " + std::string(item.error) + "\n");
  }
}

// A connection beyond the cap is closed without a reply, and a stream gives its place back once
// its client closes it; after an overlong line the core sends nothing more, so there only its
// watching for the close can end the stream.
TEST_F(FakeCoreTest, GivesAStreamsPlaceBackWhenItsClientCloses) {
  constexpr int kMaxConnections = 16;  // as the README says
  struct Case {
    const char* name;
    const char* fault;  // unset: none
    std::size_t chunks;
  };
  // The second case waits for two chunks because the second one is the overlong line. From then on
  // the core is silent, and a failing write cannot tell it that the client has left.
  const Case cases[] = {{"streaming", nullptr, 1},
                        {"silent after an overlong line", "oversized", 2}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const ScopedEnvironmentVariable interval("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "20");
    std::optional<ScopedEnvironmentVariable> fault;
    if (item.fault) fault.emplace("KUVO_FAKE_CORE_TRAFFIC_FAULT", item.fault);
    const auto core = start(validConfig());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(answersVersion()) << core->output();

    // The second round can be served only if the first gave its places back. The streams are
    // destroyed at the end of the first round, which closes their connections, while the core runs
    // on.
    for (const char* round : {"first", "after the clients closed"}) {
      SCOPED_TRACE(round);
      std::vector<std::unique_ptr<TrafficStream>> streams;
      for (int i = 0; i < kMaxConnections; ++i) {
        // openServedStream tries again when it is turned away, since the core may need a moment to
        // notice that earlier connections, such as the one of answersVersion, are closed.
        streams.push_back(openServedStream(item.chunks));
        ASSERT_NE(streams.back(), nullptr) << "stream " << i << " was not served";
      }
      // All sixteen streams are still held here, so this is the seventeenth connection. It is
      // closed without a head, which rawRequest reports as no reply.
      EXPECT_FALSE(rawRequest(port_, "GET", "/version", authorization()))
          << "a connection beyond the cap was answered";
    }
  }
}

TEST_F(FakeCoreTest, CutsTheTrafficStreamOffWhenStopped) {
  if (runningUnderWine()) GTEST_SKIP() << kNoStopUnderWine;
  const ScopedEnvironmentVariable interval("KUVO_FAKE_CORE_TRAFFIC_INTERVAL_MS", "20");
  const auto core = start(validConfig());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(answersVersion()) << core->output();
  TrafficStream stream(port_, authorization());
  // Makes sure the stream is being served before the stop; otherwise the connection might be
  // closed without having become a stream.
  ASSERT_TRUE(stream.waitForChunks(1, kCoreLimit));

  ASSERT_TRUE(core->requestStop());
  // An open stream must not hold up the shutdown or turn it into a kill: the core still ends by
  // itself with 0.
  EXPECT_EQ(core->waitForExit(kCoreLimit), 0u) << core->output();
  EXPECT_TRUE(stream.waitForClose(kCoreLimit));
  // The connection closes without the final chunk of size 0, so a reader can tell a stopped core
  // from a stream that ended regularly.
  EXPECT_FALSE(stream.ended()) << "the core cuts streams off when it stops";
}

}  // namespace
}  // namespace kuvo::test
