// One exchange against servers that misbehave in ways a real server would not, and against a
// name lookup that hangs, as behind dead DNS servers.
#include "data/http_exchange.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "support/scripted_server.h"

// The system's resolver as libcurl's resolver thread calls it, replaced for this test program:
// one name hangs as a lookup behind unreachable DNS servers does, and the test service's name
// offers the IPv6 loopback first, where nothing listens, then 127.0.0.1. Every other name goes
// to the system. (curl answers "localhost" itself.)
namespace {

constexpr const char* kHangingHost = "hang.kuvo.invalid";
// In the test server's certificate.
constexpr const char* kTwoAddressHost = "service.kuvo.test";
constexpr std::chrono::seconds kHang{4};
std::atomic<int> hangingLookups{0};

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo systemLookup() {
  static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return real;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (node != nullptr && std::strcmp(node, kHangingHost) == 0) {
    ++hangingLookups;
    std::this_thread::sleep_for(kHang);
    --hangingLookups;
    return EAI_AGAIN;
  }
  if (node != nullptr && std::strcmp(node, kTwoAddressHost) == 0) {
    addrinfo numeric{};
    if (hints != nullptr) numeric = *hints;
    numeric.ai_family = AF_UNSPEC;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* v6 = nullptr;
    addrinfo* v4 = nullptr;
    if (systemLookup()("::1", service, &numeric, &v6) != 0) v6 = nullptr;
    if (const int error = systemLookup()("127.0.0.1", service, &numeric, &v4); error != 0) {
      if (v6 != nullptr) freeaddrinfo(v6);
      return error;
    }
    if (v6 == nullptr) {
      *result = v4;
      return 0;
    }
    // glibc frees such a list node by node, so two lists join into one.
    addrinfo* last = v6;
    while (last->ai_next != nullptr)
      last = last->ai_next;
    last->ai_next = v4;
    *result = v6;
    return 0;
  }
  return systemLookup()(node, service, hints, result);
}

// libcurl's handle maker, replaced so that a test can make the next one fail.
std::atomic<bool> failNextEasyHandle{false};

extern "C" CURL* curl_easy_init() {
  static const auto real = reinterpret_cast<CURL* (*)()>(dlsym(RTLD_NEXT, "curl_easy_init"));
  if (failNextEasyHandle.exchange(false)) return nullptr;
  return real();
}

namespace kuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;

// The longest the event loop went without turning, read from a timer that should fire every
// 10 ms.
class LoopWatch {
 public:
  LoopWatch() {
    QObject::connect(&timer_, &QTimer::timeout,
                     [this] { longest_ = std::max(longest_, since_.restart()); });
    since_.start();
    timer_.start(10);
  }
  [[nodiscard]] std::chrono::milliseconds longestStall() const {
    return std::chrono::milliseconds(std::max(longest_, since_.elapsed()));
  }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 longest_ = 0;
};

void waitForHangingLookups() {
  QDeadlineTimer deadline(kHang + 2s);
  while (hangingLookups > 0 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct Received {
  int heads = 0;
  HttpHead head;
  std::string body;
};

HttpReceiver into(Received& received) {
  return {.head =
              [&received](const HttpHead& head) {
                ++received.heads;
                received.head = head;
              },
          .body = [&received](std::string_view bytes) { received.body += bytes; }};
}

HttpRequest to(const QUrl& url) {
  HttpRequest request;
  request.url = url.toString().toStdString();
  request.extraCaCertificates = ScriptedServer::testCa();
  request.connectTimeout = 5s;
  request.openTimeout = 5s;
  request.exchangeTimeout = 10s;
  return request;
}

std::optional<HttpFault> faultOf(HttpRequest request, Received& received) {
  try {
    test::runTask(exchange(std::move(request), into(received)));
  } catch (const HttpTransportError& error) {
    return error.fault();
  }
  return std::nullopt;
}

TEST(HttpExchangeTest, AHangingNameLookupNeverHoldsUpTheEventLoop) {
  struct Case {
    const char* name;
    bool cancelled;  // otherwise the connect limit ends it
  };
  for (const Case c : {Case{"cancelled", true}, Case{"timed out", false}}) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.url = std::string("https://") + kHangingHost + "/";
    request.connectTimeout = c.cancelled ? 30s : 300ms;
    request.openTimeout = 30s;
    request.cancel = std::make_shared<HttpCancel>();
    if (c.cancelled) QTimer::singleShot(300ms, [cancel = request.cancel] { cancel->cancel(); });

    const LoopWatch watch;
    QElapsedTimer took;
    took.start();
    EXPECT_ANY_THROW(test::runTask(exchange(std::move(request), {})));
    // The lookup takes four seconds; neither the exchange nor a turn of the loop waits for it.
    EXPECT_LT(took.elapsed(), 2'000);
    EXPECT_LT(watch.longestStall(), 1'500ms);
    waitForHangingLookups();
  }
}

TEST(HttpExchangeTest, OnlyAnEmptyLineEndsTheHead) {
  ScriptedServer server([](const ScriptedServer::Request&, QTcpSocket& socket) {
    socket.write(
        "HTTP/1.1 200 OK\r\nX-Before: 1\r\n \r\nX-After: 2\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    socket.disconnectFromHost();
  });
  Received received;
  EXPECT_EQ(faultOf(to(server.url()), received), std::nullopt);
  EXPECT_EQ(received.heads, 1);
  EXPECT_EQ(received.head.header("x-before"), "1");
  EXPECT_EQ(received.head.header("x-after"), "2");
  EXPECT_EQ(received.body, "ok");
}

TEST(HttpExchangeTest, TrailersAreNotKeptAndAFloodOfThemEndsTheExchange) {
  struct Case {
    const char* name;
    std::size_t trailerLines;
    std::optional<HttpFault> fault;
  };
  const Case cases[] = {
      {"a few trailers", 3, std::nullopt},
      // 64 bytes a line: 20 MB if it were let go on.
      {"trailers without end", 320'000, HttpFault::protocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const ScriptedServer::Request&, QTcpSocket& socket) {
      socket.write(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "5\r\nhello\r\n0\r\n");
      const QByteArray line = "X-Trailer: " + QByteArray(51, 't') + "\r\n";
      for (std::size_t i = 0; i < c.trailerLines && socket.state() == QTcpSocket::ConnectedState;
           ++i) {
        socket.write(line);
        if (i % 4096 == 0) QCoreApplication::processEvents();
      }
      socket.write("\r\n");
      socket.disconnectFromHost();
    });
    Received received;
    EXPECT_EQ(faultOf(to(server.url()), received), c.fault);
    EXPECT_EQ(received.heads, 1);
    EXPECT_EQ(received.head.header("x-trailer"), std::nullopt);
    EXPECT_EQ(received.body, "hello");
  }
}

TEST(HttpExchangeTest, AFailureIsNamedAfterTheConnectionThatCarriedTheRequest) {
  // The name is ::1 first, where nothing listens: that refusal must not name what later happens
  // on the IPv4 connection.
  struct Case {
    const char* name;
    bool reset;
    HttpFault fault;
  };
  for (const Case c : {Case{"broken TLS inside the body", false, HttpFault::protocol},
                       Case{"reset inside the body", true, HttpFault::network}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](const ScriptedServer::Request&, QTcpSocket& socket) {
      socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial");
      socket.flush();
      socket.waitForBytesWritten(1'000);
      if (c.reset) {
        ScriptedServer::reset(socket);
        return;
      }
      // Bytes that are no TLS record: the client's TLS layer fails, and the system has no
      // error to report.
      const char garbage[] = "\x17\x03\x03\x00\x10not a record!!!!";
      (void)::write(static_cast<int>(socket.socketDescriptor()), garbage, sizeof(garbage) - 1);
      socket.abort();
    });
    QUrl url = server.url();
    url.setHost(QString::fromLatin1(kTwoAddressHost));
    Received received;
    EXPECT_EQ(faultOf(to(url), received), c.fault);
  }
}

TEST(HttpExchangeTest, AnExchangeThatCannotBeSetUpFailsBeforeAnythingIsSent) {
  ScriptedServer server([](const ScriptedServer::Request&, QTcpSocket& socket) {
    socket.write(ScriptedServer::response(200, "ok"));
  });
  failNextEasyHandle = true;
  // The handles made before the failure go with it (the sanitizer build's leak check).
  EXPECT_THROW(test::runTask(exchange(to(server.url()), {})), std::bad_alloc);
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace kuvo
