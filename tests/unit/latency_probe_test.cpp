/*
 * Tests two things against real loopback sockets and the Qt event loop: how a TCP connect time is
 * measured for a list of proxy lines, and the schedule that says when a new round is due. Small
 * helpers stage the possible ends of a handshake (one port accepts, one stays silent, one
 * refuses), and a fake resolver stages name lookups. A probe test builds its helpers, checks that
 * they came up, runs a measurement to its end and then compares the collected results by tag or by
 * count. Listener counts change only while events are processed, so a test that reads them has to
 * turn the loop first.
 */
#include "data/latency_probe.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_task.h"

namespace kuvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

// Readable failure texts.
void PrintTo(LatencyOutcome outcome, std::ostream* out) {
  // GoogleTest finds PrintTo by argument-dependent lookup, so both overloads sit in kuvo itself
  // and not in the unnamed namespace. There is no default label, which lets a compiler that checks
  // enum switches point at an outcome without a text.
  switch (outcome) {
    case LatencyOutcome::measured:
      *out << "measured";
      return;
    case LatencyOutcome::timedOut:
      *out << "timedOut";
      return;
    case LatencyOutcome::failed:
      *out << "failed";
      return;
  }
}

// Also serves std::optional<LatencyTarget> in the table test, because GoogleTest prints the value
// inside an optional through its own printer. A row reads like {line, a.example, 443}.
void PrintTo(const LatencyTarget& target, std::ostream* out) {
  *out << "{" << target.tag << ", " << target.host << ", " << target.port << "}";
}

namespace {

// Runs the event loop until the condition holds. The guard only keeps a broken build from
// hanging the suite; nothing here depends on how fast anything happens.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition) {
  // The deadline covers the whole wait, not a single turn of the loop.
  const QDeadlineTimer guard(std::chrono::seconds(30));
  // The condition is tested before the deadline, so a condition that came true during the last
  // turn still counts even if the guard has run out meanwhile.
  while (!condition()) {
    if (guard.hasExpired()) return false;
    // The handlers that change what the condition reads run inside this call, on this thread, so
    // plain ints captured by reference need no lock.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Accepts every connection, counts those the peer has closed and what peers sent.
class AcceptingListener {
 public:
  explicit AcceptingListener(const QHostAddress& address = QHostAddress::LocalHost) {
    // Port 0 lets the system choose a free port, which port() then reports. A failed listen is
    // only recorded here: the tests ask listening() and either stop or skip.
    listening_ = server_.listen(address, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // Empties the queue on each signal; nextPendingConnection gives null once nothing is
      // waiting, which ends the loop. The sockets stay children of the server and so live until
      // the listener goes.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++accepted_;
        // The socket is also the context object, so the handler is dropped together with it. Sizes
        // are added up, which makes the total independent of how the bytes were split over
        // signals.
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { received_ += socket->readAll().size(); });
        // Counted when this side notices the close, which takes a turn of the event loop after the
        // peer closed. A test must wait for the count and not read it straight after a
        // measurement.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closed_; });
      }
    });
  }

  [[nodiscard]] bool listening() const { return listening_; }
  [[nodiscard]] std::uint16_t port() const { return server_.serverPort(); }
  [[nodiscard]] int accepted() const { return accepted_; }
  [[nodiscard]] int closed() const { return closed_; }
  [[nodiscard]] qint64 received() const { return received_; }

 private:
  QTcpServer server_;
  bool listening_ = false;
  int accepted_ = 0;
  int closed_ = 0;
  qint64 received_ = 0;
};

// A loopback port whose handshakes never complete. Linux drops a SYN while the listener's
// accept queue is full; with a backlog of 0 one connection that nobody accepts fills it, so
// every later SYN, retransmissions included, goes unanswered.
class Blackhole {
 public:
  // A failed step returns early and leaves ready_ false, which the tests assert on. Whatever was
  // opened by then is still closed by the destructor.
  Blackhole() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so bind picks a free one and getsockname writes it back
    // into the same structure. The filler's connect below relies on that updated address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    // The kernel stores the port in network byte order; the targets take it in host order.
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This blocking connect succeeds although nobody calls accept, since the kernel completes the
    // handshake on its own as long as the queue has room.
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      return;
    }
    // Readable once the filler sits in the accept queue: from then on the queue is full.
    pollfd queued{listener_, POLLIN, 0};
    // poll gives 1 when the listener is readable, 0 after five seconds without a connection and -1
    // on an error, so only the first makes the port ready.
    ready_ = ::poll(&queued, 1, 5'000) == 1;
  }
  // The object owns two descriptors; a copy would close both a second time.
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  // Both descriptors have to stay open for as long as a test uses the port. Without the listener
  // the kernel would refuse connections at once, and a line expected to time out would fail
  // instead.
  ~Blackhole() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

// A loopback port that is bound but not listening: the kernel refuses every connection.
class RefusingPort {
 public:
  // On failure port_ keeps its 0, which a test can check for. The descriptor is held open so that
  // the port stays reserved: no other program can start listening on it during the test.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Answers by a rule, on a later turn like the system resolver; a rule that gives nothing
// never answers. Counts the lookups asked for and those still held.
class FakeResolver final : public HostResolver {
 public:
  // An empty address list is an answer, namely that the name has no address; a rule returning
  // std::nullopt gives no answer at all. The implicit constructor lets a rule return a bare list,
  // which then has no added delay.
  struct Answer {
    // NOLINTNEXTLINE(google-explicit-constructor): rules return plain address lists
    Answer(QList<QHostAddress> found, milliseconds delay = milliseconds(0))
        : addresses(std::move(found)), after(delay) {}
    QList<QHostAddress> addresses;
    milliseconds after;
  };
  using Rule = std::function<std::optional<Answer>(const QString&)>;

  explicit FakeResolver(Rule rule) : rule_(std::move(rule)) {}

  // Optional hook, called inside lookup after the request has been counted and before the rule is
  // asked. Within it requested() already includes the current name.
  std::function<void(const QString&)> onLookup;

  [[nodiscard]] std::unique_ptr<Lookup> lookup(
      const QString& name, std::function<void(QList<QHostAddress>)> answer) override {
    ++requested_;
    if (onLookup) onLookup(name);
    // The handle belongs to the caller and stands for the open lookup: destroying it gives the
    // lookup up and lowers held().
    auto pending = std::make_unique<Pending>(held_);
    if (std::optional<Answer> found = rule_(name)) {
      // The handle's QObject is the timer's context, so a lookup given up before the timer fires
      // never calls back. Even a delay of 0 ms goes through the event loop, so the caller has its
      // handle before the answer arrives.
      QTimer::singleShot(found->after, &pending->context,
                         [answer = std::move(answer), addresses = std::move(found->addresses)] {
                           answer(addresses);
                         });
    }
    return pending;
  }

  [[nodiscard]] int requested() const { return requested_; }
  [[nodiscard]] int held() const { return held_; }

 private:
  // Counts itself in on construction and out on destruction through a reference to the resolver's
  // held_. The resolver must therefore outlive the handles it gave out.
  class Pending final : public Lookup {
   public:
    explicit Pending(int& held) : count_(held) { ++count_; }
    ~Pending() override { --count_; }
    QObject context;

   private:
    int& count_;
  };

  Rule rule_;
  int requested_ = 0;
  int held_ = 0;
};

// Writes type and tag over whatever the JSON text holds, so a table row gives only the fields it
// is about. The tag is the same "line" that the expected targets carry.
ProxyNode node(const char* type, const char* outbound) {
  Json json = Json::parse(outbound);
  json["type"] = type;
  json["tag"] = "line";
  return ProxyNode("line", type, std::move(json));
}

TEST(LatencyTargetTest, TakesServerAndPortOfTcpLines) {
  // The numbers probe both ends of the port range: 1 and 65535 are taken, 0 and 65536 are not.
  // Some would turn into plausible ports if merely cut to 16 bits: -443 would become 65093 and
  // 18446744073709551615 would become 65535. The string "443" and the float 443.0 show that only a
  // JSON integer counts.
  const struct {
    const char* type;
    const char* outbound;
    // std::nullopt means that the line has no TCP endpoint to measure.
    std::optional<LatencyTarget> expected;
  } cases[] = {
      {"vmess", R"({"server":"203.0.113.7","server_port":443})",
       LatencyTarget{"line", "203.0.113.7", 443}},
      {"trojan", R"({"server":"edge.example.com","server_port":8443})",
       LatencyTarget{"line", "edge.example.com", 8443}},
      {"vless", R"({"server":"2001:db8::1","server_port":1})",
       LatencyTarget{"line", "2001:db8::1", 1}},
      {"shadowsocks", R"({"server":"198.51.100.2","server_port":65535})",
       LatencyTarget{"line", "198.51.100.2", 65535}},
      {"socks", R"({"server":"a.example","server_port":1080})",
       LatencyTarget{"line", "a.example", 1080}},
      {"http", R"({"server":"a.example","server_port":3128})",
       LatencyTarget{"line", "a.example", 3128}},
      {"anytls", R"({"server":"a.example","server_port":443})",
       LatencyTarget{"line", "a.example", 443}},
      {"naive", R"({"server":"a.example","server_port":443})",
       LatencyTarget{"line", "a.example", 443}},
      {"naive", R"({"server":"a.example","server_port":443,"quic":false})",
       LatencyTarget{"line", "a.example", 443}},
      // The core dials 22 for an ssh line without a port; every other type needs one.
      {"ssh", R"({"server":"a.example"})", LatencyTarget{"line", "a.example", 22}},
      {"ssh", R"({"server":"a.example","server_port":2222})",
       LatencyTarget{"line", "a.example", 2222}},
      {"vmess", R"({"server":"a.example"})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":null})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":0})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":65536})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":-443})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":"443"})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":443.0})", std::nullopt},
      {"vmess", R"({"server":"a.example","server_port":18446744073709551615})", std::nullopt},
      {"ssh", R"({"server":"a.example","server_port":0})", std::nullopt},
      {"vmess", R"({"server_port":443})", std::nullopt},
      {"vmess", R"({"server":"","server_port":443})", std::nullopt},
      {"vmess", R"({"server":7,"server_port":443})", std::nullopt},
      {"vmess", R"({"server":null,"server_port":443})", std::nullopt},
      // Their server ports take UDP: a TCP handshake there says nothing about the line.
      {"hysteria", R"({"server":"a.example","server_port":443})", std::nullopt},
      {"hysteria2", R"({"server":"a.example","server_port":443})", std::nullopt},
      {"hysteria2", R"({"server":"a.example","server_ports":["2080:3000"]})", std::nullopt},
      {"tuic", R"({"server":"a.example","server_port":443})", std::nullopt},
      {"naive", R"({"server":"a.example","server_port":443,"quic":true})", std::nullopt},
  };
  for (const auto& c : cases) {
    // All rows share one assertion, so the trace is what names the failing row.
    SCOPED_TRACE(std::string(c.type) + " " + c.outbound);
    EXPECT_EQ(latencyTarget(node(c.type, c.outbound)), c.expected);
  }
}

// Results come in the order in which lines finish, not in list order, so the tests look them up by
// tag. A repeated tag keeps the first result and records a failure without stopping, which is why
// tags must be unique within a test.
std::map<std::string, LatencyResult> byTag(const std::vector<LatencyResult>& results) {
  std::map<std::string, LatencyResult> mapped;
  for (const LatencyResult& result : results) {
    EXPECT_TRUE(mapped.emplace(result.tag, result).second) << "reported twice: " << result.tag;
  }
  return mapped;
}

TEST(LatencyProbeTest, ReportsEachLineOnce) {
  AcceptingListener accepting;
  ASSERT_TRUE(accepting.listening());
  Blackhole blackhole;
  ASSERT_TRUE(blackhole.ready());
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);

  // The rule covers names only. A literal address passed to the resolver by mistake would fall
  // through to the last return, get no answer and time out instead of being measured.
  auto resolver = std::make_shared<FakeResolver>(
      [](const QString& name) -> std::optional<FakeResolver::Answer> {
        if (name == "open.test") return QList<QHostAddress>{QHostAddress::LocalHost};
        if (name == "nowhere.test") return QList<QHostAddress>{};
        // Nothing listens on 127.0.0.2 at the listener's port; the second address answers.
        if (name == "second.test") {
          return QList<QHostAddress>{QHostAddress("127.0.0.2"), QHostAddress::LocalHost};
        }
        // Answers after the connect limit has passed: the lookup is not part of the time.
        if (name == "slow.test") {
          // 1200 ms lies between the two limits below: less than the 1500 ms allowed for a lookup,
          // more than the 1000 ms allowed for a connect. The line can only be measured if each
          // stage has a limit of its own.
          return FakeResolver::Answer({QHostAddress::LocalHost}, milliseconds(1'200));
        }
        return std::nullopt;
      });
  const LatencyLimits limits{milliseconds(1'500), milliseconds(1'000)};
  // Six rows share the accepting port, but the last two never get an address to connect to, so
  // only four of them reach the listener.
  const struct {
    const char* tag;
    const char* host;
    std::uint16_t port;
    LatencyOutcome expected;
  } cases[] = {
      {"literal", "127.0.0.1", accepting.port(), LatencyOutcome::measured},
      {"name", "open.test", accepting.port(), LatencyOutcome::measured},
      {"second address", "second.test", accepting.port(), LatencyOutcome::measured},
      {"slow lookup", "slow.test", accepting.port(), LatencyOutcome::measured},
      {"no handshake", "127.0.0.1", blackhole.port(), LatencyOutcome::timedOut},
      {"refused", "127.0.0.1", refusing.port(), LatencyOutcome::failed},
      {"no address", "nowhere.test", accepting.port(), LatencyOutcome::failed},
      {"lookup without answer", "silent.test", accepting.port(), LatencyOutcome::timedOut},
  };
  std::vector<LatencyTarget> targets;
  for (const auto& c : cases)
    targets.push_back({c.tag, c.host, c.port});

  LatencyProbe probe(limits, resolver);
  std::vector<LatencyResult> results;
  test::runTask(probe.measure(targets, [&](const LatencyResult& r) { results.push_back(r); }));

  const auto reported = byTag(results);
  // Stops here if a line was not reported, because at() below would throw for its tag.
  ASSERT_EQ(reported.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const LatencyResult& result = reported.at(c.tag);
    EXPECT_EQ(result.outcome, c.expected);
    if (c.expected == LatencyOutcome::measured) {
      // Zero is what a line without a figure reports, so a measured line must show at least 1 ms,
      // although a loopback handshake usually takes far less.
      EXPECT_GE(result.connectTime, milliseconds(1));
      // For the slow lookup this also proves that its 1200 ms were left out: counted in, they
      // would exceed the 1000 ms limit.
      EXPECT_LT(result.connectTime, limits.connect);
    } else {
      EXPECT_EQ(result.connectTime, milliseconds(0));
    }
  }
  // The lookup that never answered was given up, not left running.
  EXPECT_EQ(resolver->held(), 0);
  // One handshake per measured line, closed by the probe without a byte sent.
  ASSERT_TRUE(waitUntil([&] { return accepting.closed() == 4; }));
  // The four are the literal, the name, the second address and the slow lookup. A higher count
  // would mean that a line was dialled more than once.
  EXPECT_EQ(accepting.accepted(), 4);
  EXPECT_EQ(accepting.received(), 0);
}

TEST(LatencyProbeTest, MeasuresIpv6Literals) {
  // Bound to ::1 alone, so an attempt over IPv4 could not reach it. The host is given without
  // brackets, as a bare address.
  AcceptingListener accepting(QHostAddress::LocalHostIPv6);
  if (!accepting.listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  LatencyProbe probe(LatencyLimits{milliseconds(300), milliseconds(1'000)});
  std::vector<LatencyResult> results;
  test::runTask(probe.measure({{"v6", "::1", accepting.port()}},
                              [&](const LatencyResult& r) { results.push_back(r); }));
  // Has to be fatal, since the next line indexes the first element.
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].outcome, LatencyOutcome::measured);
}

// The figure is the line's own: a proxy set for the whole application is not used, even one
// that refuses every connection. Qt never proxies loopback destinations, so the line's server
// is this machine under one of its other addresses.
TEST(LatencyProbeTest, NeverGoesThroughAProxy) {
  std::optional<QHostAddress> own;
  // Takes the first IPv4 address that is not loopback; any of them will do, as both ends are on
  // this machine.
  for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
      own = address;
      break;
    }
  }
  if (!own) GTEST_SKIP() << "no address besides loopback on this machine";
  // Must listen before the proxy is set: a QTcpServer follows the application proxy too and would
  // try to listen through it.
  AcceptingListener accepting(*own);
  ASSERT_TRUE(accepting.listening());
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  // The application proxy is global to the process, so the old one is kept and put back; otherwise
  // later tests in the same run would inherit the refusing one.
  const QNetworkProxy before = QNetworkProxy::applicationProxy();
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), refusing.port()));
  LatencyProbe probe(LatencyLimits{milliseconds(300), milliseconds(1'000)});
  std::vector<LatencyResult> results;
  test::runTask(probe.measure({{"direct", own->toString().toStdString(), accepting.port()}},
                              [&](const LatencyResult& r) { results.push_back(r); }));
  // Restored before the assertions below, because a failing ASSERT leaves the function at once.
  QNetworkProxy::setApplicationProxy(before);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].outcome, LatencyOutcome::measured);
}

// The system resolver: "localhost" comes from the machine's own tables, possibly as ::1
// before 127.0.0.1 (where the listener is), and a reserved name never resolves, which the
// resolver may say at once or by staying silent past the limit, depending on the machine's DNS.
TEST(LatencyProbeTest, ResolvesNamesThroughTheSystemResolver) {
  AcceptingListener accepting;
  ASSERT_TRUE(accepting.listening());
  // Each host doubles as its line's tag. The outcomes are a set because the second name may end in
  // either of two ways; localhost has to be measured, even if ::1 is tried first and refuses.
  const struct {
    const char* host;
    std::vector<LatencyOutcome> allowed;
  } cases[] = {
      {"localhost", {LatencyOutcome::measured}},
      {"kuvo-latency-probe.invalid", {LatencyOutcome::failed, LatencyOutcome::timedOut}},
  };
  std::vector<LatencyTarget> targets;
  for (const auto& c : cases)
    targets.push_back({c.host, c.host, accepting.port()});
  // No resolver is passed here, so the probe uses its default one.
  LatencyProbe probe(LatencyLimits{milliseconds(1'000), milliseconds(1'000)});
  std::vector<LatencyResult> results;
  test::runTask(probe.measure(targets, [&](const LatencyResult& r) { results.push_back(r); }));
  const auto reported = byTag(results);
  ASSERT_EQ(reported.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_THAT(c.allowed, testing::Contains(reported.at(c.host).outcome));
  }
}

// Lines are taken in list order, so every line after the first eight starts only when an
// earlier one has its result. The first eight never complete their handshake: nothing after
// them may start before one of them times out. The rest are names, so the resolver sees each
// start, including the ones whose handshake then blocks.
TEST(LatencyProbeTest, NeverMoreThanEightLinesAtOnce) {
  AcceptingListener accepting;
  ASSERT_TRUE(accepting.listening());
  Blackhole blackhole;
  ASSERT_TRUE(blackhole.ready());
  // The figures 8 below, in the targets and in the count, are written for this limit and have to
  // change with it.
  ASSERT_EQ(LatencyProbe::kMaxInFlight, 8U);

  auto resolver = std::make_shared<FakeResolver>(
      [](const QString& name) -> std::optional<FakeResolver::Answer> {
        // Names starting with "none" fail without a handshake. The others lead to loopback, where
        // the target's port decides between a measured line and a blocked one.
        if (name.startsWith("none")) return QList<QHostAddress>{};
        return QList<QHostAddress>{QHostAddress::LocalHost};
      });
  std::vector<LatencyTarget> targets;
  for (int i = 0; i < 8; ++i)
    targets.push_back({"hole " + std::to_string(i), "127.0.0.1", blackhole.port()});
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // The twelve names fall into four of each kind: 0, 3, 6 and 9 open, 1, 4, 7 and 10 block, 2,
    // 5, 8 and 11 have no address. Freed places are thus taken by quick and slow lines in turn.
    switch (i % 3) {
      case 0:
        targets.push_back({"open " + n, "open" + n + ".test", accepting.port()});
        break;
      case 1:
        targets.push_back({"hole name " + n, "hole" + n + ".test", blackhole.port()});
        break;
      default:
        targets.push_back({"none " + n, "none" + n + ".test", accepting.port()});
        break;
    }
  }

  int reported = 0;
  int mostAtOnce = 0;
  // At the first name one hole must have timed out: one request and one result give 8 + 1 - 1 = 8.
  // If that name started before any result, the sum would be 9 and the test would fail.
  resolver->onLookup = [&](const QString&) {
    // Started: the eight literals plus every name asked for so far; done: every result.
    mostAtOnce = std::max(mostAtOnce, 8 + resolver->requested() - reported);
  };
  LatencyProbe probe(LatencyLimits{milliseconds(1'000), milliseconds(200)}, resolver);
  std::vector<LatencyResult> results;
  test::runTask(probe.measure(targets, [&](const LatencyResult& r) {
    // Counted as soon as the result is delivered, because the hook compares against it when the
    // next name starts.
    ++reported;
    results.push_back(r);
  }));

  // Equality checks both sides: 9 or more means too many lines at once, less than 8 means that the
  // limit was never reached again after the first eight.
  EXPECT_EQ(mostAtOnce, 8);
  // One lookup for each name and none for the eight literal addresses.
  EXPECT_EQ(resolver->requested(), 12);
  ASSERT_EQ(byTag(results).size(), targets.size());
  EXPECT_EQ(results.front().outcome, LatencyOutcome::timedOut);
}

// Runs the same mixed list for each way of ending a measurement early. In each case the awaited
// task must still complete, no further result may arrive and the open lookup must be released.
TEST(LatencyProbeTest, NothingIsReportedAfterCancel) {
  enum class Stop { cancel, destroyProbe, measureAgain };
  enum class When { beforeFirstTurn, atFirstResult };
  const struct {
    const char* name;
    Stop stop;
    When when;
  } cases[] = {
      {"cancel at once", Stop::cancel, When::beforeFirstTurn},
      {"cancel at the first result", Stop::cancel, When::atFirstResult},
      {"probe destroyed at the first result", Stop::destroyProbe, When::atFirstResult},
      {"new measurement at the first result", Stop::measureAgain, When::atFirstResult},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcceptingListener accepting;
    ASSERT_TRUE(accepting.listening());
    Blackhole blackhole;
    ASSERT_TRUE(blackhole.ready());
    RefusingPort refusing;
    // Never answers, so the "silent" line holds its lookup until the stop releases it.
    auto resolver = std::make_shared<FakeResolver>(
        [](const QString&) -> std::optional<FakeResolver::Answer> { return std::nullopt; });

    // Limits far beyond the test's guard: only the cancel can end what is still open.
    const LatencyLimits endless{std::chrono::minutes(10), std::chrono::minutes(10)};
    auto probe = std::make_unique<LatencyProbe>(endless, resolver);
    std::vector<LatencyTarget> targets = {{"open", "127.0.0.1", accepting.port()},
                                          {"silent", "silent.test", 443},
                                          {"hole 1", "127.0.0.1", blackhole.port()},
                                          {"hole 2", "127.0.0.1", blackhole.port()}};
    // Brings the list to ten lines, two more than may run at once. Several refusals can be due
    // around the first result, which gives a late report every chance to show up.
    for (int i = 0; i < 6; ++i) {
      targets.push_back({"refused " + std::to_string(i), "127.0.0.1", refusing.port()});
    }

    std::vector<LatencyResult> results;
    // Holds the second measurement's task outside the callback that starts it, so that it can be
    // run to its end later.
    std::optional<QCoro::Task<void>> again;
    // In the rows that stop at the first result this runs inside the probe's own callback. The
    // probe has to cope with being cancelled, restarted or destroyed while that call is still on
    // the stack.
    const auto stop = [&] {
      switch (c.stop) {
        case Stop::cancel:
          probe->cancel();
          break;
        case Stop::destroyProbe:
          probe.reset();
          break;
        case Stop::measureAgain:
          // Nobody calls cancel here: starting a new measurement, even with an empty list, has to
          // end the one before it.
          again = probe->measure({}, [](const LatencyResult&) {});
          break;
      }
    };
    bool ended = false;
    // The coroutine reaches ended through the closure's captures, so the closure must outlive it;
    // a temporary lambda called on the spot would not. The task is taken by value and lives in the
    // coroutine's own frame.
    const auto drive = [&](QCoro::Task<void> task) -> QCoro::Task<void> {
      co_await std::move(task);
      ended = true;
    };
    auto driver = drive(probe->measure(targets, [&](const LatencyResult& r) {
      results.push_back(r);
      // Stops on the first result only, so that a wrongly delivered second one is recorded and not
      // met with another stop.
      if (c.when == When::atFirstResult && results.size() == 1) stop();
    }));
    // No event has been processed yet, so no line can have a result and the expected count is 0.
    if (c.when == When::beforeFirstTurn) stop();

    // Holds for the destroyed probe as well: a task left suspended would keep ended false until
    // the guard runs out.
    ASSERT_TRUE(waitUntil([&] { return ended; })) << "the measurement did not end";
    if (again) test::runTask(std::move(*again));
    EXPECT_EQ(results.size(), c.when == When::atFirstResult ? 1U : 0U);
    EXPECT_EQ(resolver->held(), 0);
  }
}

// Replays a short history on a fresh schedule and then asks whether to measure. Times are passed
// in, so nothing waits. The rows fix the interval at 30 s from the last finish, with the limit
// included: a finish at 1 s gives no at 30 s and yes at 31 s.
TEST(LatencyScheduleTest, MeasuresWhenIdleAndNotTooOften) {
  using Clock = LatencySchedule::Clock;
  enum class Event { start, finish, cancel };
  // Offsets count from a common base. Only a finish passes its time on; for a start or a cancel it
  // merely shows the order.
  struct Step {
    Event event;
    seconds at;
  };
  // A cancelled run leaves the last complete one in force. With a finish at 10 s and a cancel at
  // 16 s, the question at 20 s is still only 10 s after the finish, so the answer is no. With no
  // finish at all, a cancelled run may be repeated at once.
  const struct {
    const char* name;
    std::vector<Step> steps;
    seconds now;
    // Overrides everything else when true: even 600 s after the last finish the answer is no.
    bool coreMayRoute;
    bool expected;
  } cases[] = {
      {"never measured", {}, seconds(0), false, true},
      {"never measured, the core may route", {}, seconds(0), true, false},
      {"running", {{Event::start, seconds(0)}}, seconds(100), false, false},
      {"finished 29 s ago",
       {{Event::start, seconds(0)}, {Event::finish, seconds(1)}},
       seconds(30),
       false,
       false},
      {"finished 30 s ago",
       {{Event::start, seconds(0)}, {Event::finish, seconds(1)}},
       seconds(31),
       false,
       true},
      {"finished long ago, the core may route",
       {{Event::start, seconds(0)}, {Event::finish, seconds(1)}},
       seconds(600),
       true,
       false},
      {"cut short by a connect",
       {{Event::start, seconds(0)}, {Event::cancel, seconds(1)}},
       seconds(2),
       false,
       true},
      {"cut short after a complete one",
       {{Event::start, seconds(0)},
        {Event::finish, seconds(1)},
        {Event::start, seconds(40)},
        {Event::cancel, seconds(41)}},
       seconds(42),
       false,
       true},
      {"complete one within the interval, then one cut short",
       {{Event::start, seconds(0)},
        {Event::finish, seconds(10)},
        {Event::start, seconds(15)},
        {Event::cancel, seconds(16)}},
       seconds(20),
       false,
       false},
  };
  // An hour past the clock's zero point, so that an offset of 0 s is not the same as a default
  // time_point.
  const Clock::time_point base = Clock::time_point() + std::chrono::hours(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LatencySchedule schedule;
    for (const Step& step : c.steps) {
      switch (step.event) {
        case Event::start:
          schedule.started();
          break;
        case Event::finish:
          schedule.finished(base + step.at);
          break;
        case Event::cancel:
          schedule.cancelled();
          break;
      }
    }
    EXPECT_EQ(schedule.shouldMeasure(base + c.now, c.coreMayRoute), c.expected);
  }
}

}  // namespace
}  // namespace kuvo
