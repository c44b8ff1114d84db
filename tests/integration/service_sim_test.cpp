#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include "service_sim.h"
#include "support/scripted_server.h"

namespace kuvo::sim {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRequestGuard = 10s;  // only a hung test ever waits this
// The sim's one valid account. Tests that log in for another purpose use this body, while the
// login test varies it.
constexpr const char* kLoginBody = R"({"email":"demo@kuvo.run","password":"kuvo-demo"})";

// The outcome of one exchange, copied so that it outlives the manager and the reply it came from.
struct Reply {
  // Stays 0 when no HTTP answer arrived at all, as after a close or a timeout; error then says
  // why.
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  // The name has to be given in lower case, since call() stores the names that way. An absent
  // header and an empty one look alike here.
  [[nodiscard]] QByteArray header(const QByteArray& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? QByteArray() : found->second;
  }
  // The last argument turns exceptions off: a malformed body gives a discarded value, for which
  // is_object() is false, so callers check that before reading members.
  [[nodiscard]] Json json() const { return Json::parse(body.begin(), body.end(), nullptr, false); }
  // Gives readable placeholders instead of throwing, so a comparison that fails shows what was
  // lacking. Tests also expect "<no error body>" outright for answers that carry no error.
  [[nodiscard]] std::string errorCode() const {
    const Json value = json();
    if (!value.is_object() || !value.contains("error")) return "<no error body>";
    return value["error"].value("code", "<no code>");
  }
};

// One request for call(). It is an aggregate with defaults so that tests name just the members
// that matter to them.
struct Call {
  QByteArray method = "GET";
  QString path;
  QByteArray body;  // sent with a JSON content type unless contentType says otherwise
  QByteArray token;
  std::map<QByteArray, QByteArray> headers;  // added to or replacing the defaults
  std::chrono::milliseconds timeout = kRequestGuard;
};

// Runs the event loop until the condition holds; false when kRequestGuard passes first.
bool waitUntil(const std::function<bool()>& condition) {
  // Started before the first check, so the whole wait is bounded, however often the condition is
  // tried.
  const QDeadlineTimer deadline(kRequestGuard);
  QEventLoop loop;
  QTimer tick;
  // The condition is polled from the event loop, because the sockets it asks about make progress
  // only while that loop runs.
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (condition() || deadline.hasExpired()) loop.quit();
  });
  tick.start(5ms);
  // A condition that already holds costs no wait. It is evaluated once more on return, so the
  // answer is the state at the end and not merely whether the deadline passed.
  if (!condition()) loop.exec();
  return condition();
}

// Carries one connection between a client and the sim over a plain descriptor, to learn how
// the sim ended it: through Qt a reset and an orderly close read alike.
class WireTap : public QObject {
 public:
  // How the sim's side of the connection ended. It stays open when the client leaves first, since
  // the tap then closes the descriptor itself without having read an ending.
  enum class Ending {
    open,    // the sim has not ended it
    closed,  // FIN
    reset,   // RST
    failed,  // another error
  };

  // Listens on a free loopback port, which port() reports. A tap that cannot listen makes its test
  // meaningless, so that stops the program.
  explicit WireTap(quint16 target) : target_(target) {
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &WireTap::accept);
    if (!server_.listen(QHostAddress::LocalHost)) qFatal("the tap cannot listen");
  }
  ~WireTap() override { closeUpstream(); }

  [[nodiscard]] quint16 port() const { return server_.serverPort(); }
  [[nodiscard]] Ending ending() const { return ending_; }

 private:
  // The tap stops reading from the sim once this much waits for the client. Without a limit it
  // would swallow a 400 MiB body into memory and hide from the sim that the client is slow.
  static constexpr qint64 kWindow = 256 * 1024;

  // Opens the sim's side when the client arrives, then wires the two directions together. If the
  // sim cannot be reached, the ending is failed and the client is dropped.
  void accept() {
    QTcpSocket* socket = server_.nextPendingConnection();
    if (client_ != nullptr) {
      socket->abort();  // one connection per tap
      return;
    }
    client_ = socket;
    upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connect on its own, so blocking here is safe.
    if (upstream_ < 0 ||
        ::connect(upstream_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ending_ = Ending::failed;
      closeUpstream();
      client_->abort();
      return;
    }
    ::fcntl(upstream_, F_SETFL, ::fcntl(upstream_, F_GETFL) | O_NONBLOCK);
    // The descriptor is non-blocking from here on. pull() reads until nothing is left, and a
    // blocking recv would then halt the event loop that the client runs on.
    notifier_ = std::make_unique<QSocketNotifier>(upstream_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &WireTap::pull);
    connect(client_, &QTcpSocket::readyRead, this, &WireTap::push);
    // Resumes reading from the sim after pull() paused it, as soon as the backlog has fallen below
    // the window.
    connect(client_, &QTcpSocket::bytesWritten, this, [this] {
      if (notifier_ && client_->bytesToWrite() < kWindow) notifier_->setEnabled(true);
    });
    // Passes the client's departure on to the sim, which is how a test sees a held answer being
    // given up.
    connect(client_, &QTcpSocket::disconnected, this, &WireTap::closeUpstream);
    // Bytes may have arrived before readyRead was connected and would raise no new signal, so what
    // is already there is forwarded now.
    push();
  }

  void push() {
    const QByteArray bytes = client_->readAll();
    // send may take less than it was offered, so the loop advances by what was taken. It also
    // stops when the sim's side has been closed.
    for (qsizetype done = 0; upstream_ >= 0 && done < bytes.size();) {
      // MSG_NOSIGNAL turns a write to a connection the sim has ended into an error return.
      // Otherwise SIGPIPE would end the test program.
      const ssize_t sent = ::send(upstream_, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the sim went away: pull() reads how
      done += sent;
    }
  }

  // Moves the sim's bytes to the client until none are left, the sim ends the connection or the
  // client falls behind by kWindow. The first waits for the notifier, the second is recorded and
  // passed on, the third switches the notifier off.
  void pull() {
    char buffer[64 * 1024];
    while (upstream_ >= 0 && client_->bytesToWrite() < kWindow) {
      const ssize_t got = ::recv(upstream_, buffer, sizeof buffer, 0);
      if (got > 0) {
        client_->write(buffer, got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Nothing more to read for now; the notifier calls again when there is.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // recv returns 0 after a FIN and fails with ECONNRESET after an RST. errno is read here,
      // before closeUpstream(), whose close call could change it.
      ending_ = got == 0 ? Ending::closed : errno == ECONNRESET ? Ending::reset : Ending::failed;
      // The ending is recorded before the client is told of it, so a test that sees its client
      // ended can rely on ending().
      closeUpstream();
      passEndingOn();
      return;
    }
    // The client is behind: wait until it has taken some, as the sim has to.
    if (notifier_) notifier_->setEnabled(false);
  }

  // The client sees the ending the sim chose, after every byte that came before it.
  void passEndingOn() {
    // disconnectFromHost writes what is still buffered before it closes, so no body bytes are
    // lost. A failed ending is passed on as a close as well.
    if (ending_ != Ending::reset) {
      client_->disconnectFromHost();
      return;
    }
    // Waits for an empty buffer because abort discards unsent bytes. Lingering switched on with a
    // time of zero then makes the close send an RST instead of a FIN.
    const auto reset = [this] {
      if (client_->bytesToWrite() > 0) return;
      const linger option{1, 0};
      ::setsockopt(static_cast<int>(client_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option,
                   sizeof option);
      client_->abort();
    };
    // Tried again after each write, since a large backlog drains in several steps.
    connect(client_, &QTcpSocket::bytesWritten, this, [this, reset] {
      QTimer::singleShot(0, this, reset);  // not inside the socket's own signal
    });
    // Covers the case where nothing is buffered, as with a reset before the answer: no
    // bytesWritten would come to trigger it.
    reset();
  }

  // Can be called repeatedly: pull(), the client's disconnect and the destructor may all get here.
  // The notifier goes first so that it does not watch a closed descriptor, and -1 ends the loops
  // in push() and pull().
  void closeUpstream() {
    notifier_.reset();
    if (upstream_ >= 0) ::close(upstream_);
    upstream_ = -1;
  }

  quint16 target_;
  QTcpServer server_;
  // Null until the first connection, which is how accept() recognises a second one. The server is
  // the socket's parent and deletes it.
  QTcpSocket* client_ = nullptr;
  int upstream_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  Ending ending_ = Ending::open;
};

// Names for failure texts. There is no default case, so a compiler can warn when an enumerator is
// added without a name.
const char* toString(WireTap::Ending ending) {
  switch (ending) {
    case WireTap::Ending::open:
      return "open";
    case WireTap::Ending::closed:
      return "closed";
    case WireTap::Ending::reset:
      return "reset";
    case WireTap::Ending::failed:
      return "failed";
  }
  return "?";
}

// A TLS client that writes the request bytes itself and takes the answer apart as it comes:
// the head, the body (counted; its start kept) and how the connection ended as Qt tells it.
class RawClient {
 public:
  // Limits what is held in memory, while bodyBytes_ goes on counting. It has to exceed the 3 MiB
  // undeclared body that one test parses whole.
  static constexpr qint64 kKept = 4 * 1024 * 1024;

  explicit RawClient(quint16 port) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(test::ScriptedServer::testCa());
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QSslSocket::encrypted, [this] { encrypted_ = true; });
    QObject::connect(&socket_, &QSslSocket::readyRead, [this] { read(); });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred,
                     [this](QAbstractSocket::SocketError error) {
                       // Keeps the first error, the one that ended the connection, from being
                       // overwritten by a later one.
                       if (error_) return;
                       error_ = error;
                       errorText_ = socket_.errorString().toStdString();
                     });
    socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
  }

  // Queued until the handshake is over.
  void get(const QByteArray& path) {
    // Asks for the connection to be closed after the answer, because tests wait for ended() to
    // know the answer is complete. No Authorization is sent, so an account path would give 401
    // without a fault.
    socket_.write("GET " + path +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n"
                  "Connection: close\r\n\r\n");
  }
  // Drops the connection at once, without an orderly TLS close. A tap in between then closes its
  // side towards the sim.
  void leave() { socket_.abort(); }

  [[nodiscard]] bool ended() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  [[nodiscard]] bool encrypted() const { return encrypted_; }
  [[nodiscard]] std::optional<QAbstractSocket::SocketError> error() const { return error_; }
  [[nodiscard]] const std::string& errorText() const { return errorText_; }
  [[nodiscard]] bool headRead() const { return headRead_; }
  // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 401 Unauthorized" the three from index 9 are
  // 401. Without a head the result is 0, the value the sim logs for a request it did not answer.
  [[nodiscard]] int status() const {
    return head_.startsWith("HTTP/1.1 ") ? head_.mid(9, 3).toInt() : 0;
  }
  // Empty when absent.
  [[nodiscard]] QByteArray header(const QByteArray& name) const {
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // from the value. The first match wins, and lines without a colon are passed over.
    for (const QByteArray& line : head_.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
        return line.mid(colon + 1).trimmed();
      }
    }
    return {};
  }
  [[nodiscard]] qint64 bodyBytes() const { return bodyBytes_; }
  [[nodiscard]] const QByteArray& bodyStart() const { return body_; }

 private:
  // Collects bytes until the blank line that ends the head, which may take several reads. Whatever
  // follows it in the same read already belongs to the body.
  void read() {
    QByteArray bytes = socket_.readAll();
    if (!headRead_) {
      head_ += bytes;
      const qsizetype end = head_.indexOf("\r\n\r\n");
      if (end < 0) return;
      // The remainder has to be taken before the head is cut. The 4 is the length of the blank
      // line's "\r\n\r\n", which stays in the head.
      bytes = head_.mid(end + 4);
      head_.truncate(end + 4);
      headRead_ = true;
    }
    // The whole amount is counted but only the part that fits under kKept is stored: after 8 MiB,
    // bodyBytes_ says 8 MiB and body_ holds 4 MiB.
    bodyBytes_ += bytes.size();
    if (body_.size() < kKept) body_ += bytes.left(kKept - body_.size());
  }

  QSslSocket socket_;
  bool encrypted_ = false;
  std::optional<QAbstractSocket::SocketError> error_;
  std::string errorText_;
  QByteArray head_;
  bool headRead_ = false;
  qint64 bodyBytes_ = 0;
  QByteArray body_;
};

// Unpacks a complete gzip body in one step, into at most 64 KiB. Damaged, incomplete or larger
// content gives an empty result, which then fails to parse as JSON in the caller.
QByteArray gunzip(const QByteArray& bytes) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a bare zlib
  // stream is refused.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  QByteArray out(1 << 16, Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : QByteArray();
}

// Gives each test a sim of its own on a fresh port, with helpers for ordinary exchanges. Faults
// and sessions therefore do not carry over from one test to another.
class ServiceSimTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a sim that cannot listen shows
  // up once and with its reason.
  void SetUp() override { ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString(); }

  // One exchange the way the client makes it: fresh manager, test CA trusted, no redirects,
  // HTTP/1.1, no transparent decompression.
  Reply call(const Call& call) {
    // A manager per call means no connection is reused, so a fault or handshake reset armed for
    // the next connection meets the next call.
    QNetworkAccessManager manager;
    // Paths are resolved against the sim, while a full https address, such as an issued
    // subscription address, is used as it is.
    QNetworkRequest request(call.path.startsWith("https:") ? QUrl(call.path) : sim_.url(call.path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(test::ScriptedServer::testCa());
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // When the limit passes, Qt cancels the request and still emits finished, so the loop below
    // ends even if the sim stays silent.
    request.setTransferTimeout(static_cast<int>(call.timeout.count()));
    std::map<QByteArray, QByteArray> headers = {
        {"Accept", "application/json"}, {"Accept-Encoding", "identity"}, {"Connection", "close"}};
    if (!call.token.isEmpty()) headers["Authorization"] = "Bearer " + call.token;
    if (!call.body.isEmpty()) headers["Content-Type"] = "application/json; charset=utf-8";
    // Applied last so that a test can replace a default, for example Content-Type or
    // Authorization. The map compares names by case, so they have to be spelled as above to
    // replace rather than add.
    for (const auto& [name, value] : call.headers) {
      headers[name] = value;
    }
    for (const auto& [name, value] : headers) {
      request.setRawHeader(name, value);
    }

    QNetworkReply* reply = manager.sendCustomRequest(request, call.method, call.body);
    QEventLoop loop;
    // The reply reports through the event loop, so finished cannot come before this connection is
    // made and exec() starts.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      // If a name occurs twice, the later value stays.
      out.headers[name.toLower()] = value;
    }
    // A reply that failed may already be closed, and reading it would give nothing but a warning;
    // the body then stays empty.
    if (reply->isOpen()) out.body = reply->readAll();
    reply->deleteLater();
    return out;
  }

  Reply get(const QString& path, const QByteArray& token = {}) {
    return call({.path = path, .token = token});
  }
  Reply post(const QString& path, const QByteArray& body, const QByteArray& token = {}) {
    return call({.method = "POST", .path = path, .body = body, .token = token});
  }

  // Opens a new session with each call and returns its token. A failure is recorded with EXPECT,
  // since ASSERT cannot be used in a function that returns a value, and the token is then empty.
  QByteArray login() {
    const Reply reply = post("/v1/desktop/auth/login", kLoginBody);
    EXPECT_EQ(reply.status, 200);
    const Json json = reply.json();
    if (!json.is_object() || !json.contains("session_token")) return {};
    return QByteArray::fromStdString(json["session_token"].get<std::string>());
  }

  ServiceSim sim_;
};

// Gives an invalid QDateTime for a value that is not text or not an ISO date, so callers check
// isValid() where a comparison would not reveal it.
QDateTime instant(const Json& value) {
  if (!value.is_string()) return {};
  return QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
}

TEST_F(ServiceSimTest, LoginAcceptsOnlyTheDemoAccount) {
  struct Case {
    const char* name;
    QByteArray body;
    int status;
    const char* code;
  };
  // Letter case is ignored in the e-mail, but spaces count in both fields. Well-formed but wrong
  // credentials give 401, while a body of the wrong shape gives 400.
  const Case cases[] = {
      {"demo account", kLoginBody, 200, ""},
      {"e-mail in other letter case", R"({"email":"Demo@KUVO.run","password":"kuvo-demo"})", 200,
       ""},
      {"wrong password", R"({"email":"demo@kuvo.run","password":"kuvo-demo "})", 401,
       "invalid_credentials"},
      {"unknown e-mail", R"({"email":"other@kuvo.run","password":"kuvo-demo"})", 401,
       "invalid_credentials"},
      {"e-mail not trimmed by the service", R"({"email":" demo@kuvo.run","password":"kuvo-demo"})",
       401, "invalid_credentials"},
      {"password not text", R"({"email":"demo@kuvo.run","password":1234})", 400, "invalid_request"},
      {"password missing", R"({"email":"demo@kuvo.run"})", 400, "invalid_request"},
      {"body a list", R"(["demo@kuvo.run","kuvo-demo"])", 400, "invalid_request"},
      {"body not JSON", R"({"email":)", 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = post("/v1/desktop/auth/login", c.body);
    ASSERT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    if (c.status != 200) {
      EXPECT_EQ(reply.errorCode(), c.code);
      continue;
    }
    const Json json = reply.json();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["user"]["email"], "demo@kuvo.run");  // as stored, not as typed
    EXPECT_FALSE(json["user"]["id"].get<std::string>().empty());
    EXPECT_GE(json["session_token"].get<std::string>().size(), 32U);
    const QDateTime expiresAt = instant(json["session_expires_at"]);
    ASSERT_TRUE(expiresAt.isValid());
    EXPECT_GT(expiresAt, QDateTime::currentDateTimeUtc().addDays(29));
  }
  // Two rows succeed, so exactly two sessions exist: a refused login opens none.
  EXPECT_EQ(sim_.sessionCount(), 2U);
}

TEST_F(ServiceSimTest, AccountEndpointsNeedAValidBearerToken) {
  struct Endpoint {
    QByteArray method;
    const char* path;
  };
  const Endpoint endpoints[] = {{"GET", "/v1/desktop/me"},
                                {"POST", "/v1/desktop/me/service/refresh"},
                                {"GET", "/v1/desktop/me/subscription"},
                                {"POST", "/v1/desktop/auth/logout"}};
  // A real token, so that the rows using it below are refused for their form and not for an
  // unknown session.
  const QByteArray token = login();
  // The keys are compared as pointers, not as text, so the order of the rows is not fixed and no
  // row may rely on another.
  const std::map<const char*, QByteArray> authorizations = {
      {"no header", {}},
      {"unknown token", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"another scheme", "Basic " + token},
      {"token without scheme", token}};
  for (const Endpoint& endpoint : endpoints) {
    for (const auto& [name, authorization] : authorizations) {
      SCOPED_TRACE(std::string(endpoint.path) + ", " + name);
      Call request{.method = endpoint.method, .path = endpoint.path};
      // An empty body would be refused with 400 for a signed-in caller. A valid one leaves the
      // authorization as the only thing wrong.
      if (endpoint.method == "POST") request.body = "{}";
      if (!authorization.isEmpty()) request.headers["Authorization"] = authorization;
      const Reply reply = call(request);
      EXPECT_EQ(reply.status, 401);
      EXPECT_EQ(reply.errorCode(), "login_required");
    }
  }
}

TEST_F(ServiceSimTest, RefreshMeasuresNewUsageThatMeThenReports) {
  const QByteArray token = login();
  const Json before = get("/v1/desktop/me", token).json();
  ASSERT_TRUE(before.is_object());
  // A reference into before, which therefore has to stay alive and unchanged until the end of the
  // test.
  const Json& current = before["service"]["current"];
  ASSERT_TRUE(current.is_object());
  EXPECT_EQ(current["status"], "active");
  EXPECT_FALSE(current["plan_name"].get<std::string>().empty());
  EXPECT_FALSE(current["entitlement_id"].get<std::string>().empty());
  EXPECT_GT(instant(current["expires_at"]), QDateTime::currentDateTimeUtc());
  EXPECT_GT(current["quota_bytes"].get<std::int64_t>(),
            current["usage"]["used_bytes"].get<std::int64_t>());
  EXPECT_TRUE(instant(current["usage"]["observed_at"]).isValid());
  EXPECT_TRUE(instant(before["session_expires_at"]).isValid());

  std::int64_t used = current["usage"]["used_bytes"].get<std::int64_t>();
  QDateTime observedAt = instant(current["usage"]["observed_at"]);
  // Two rounds show that usage grows with each refresh and not just with the first. The
  // observation time may repeat, so it is compared with >= where usage needs >.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Reply refreshed = post("/v1/desktop/me/service/refresh", "{}", token);
    ASSERT_EQ(refreshed.status, 200);
    const Json usage = refreshed.json()["service"]["current"]["usage"];
    EXPECT_GT(usage["used_bytes"].get<std::int64_t>(), used);
    EXPECT_GE(instant(usage["observed_at"]), observedAt);
    used = usage["used_bytes"].get<std::int64_t>();
    observedAt = instant(usage["observed_at"]);
  }
  // Reading the account measures nothing new: it repeats the last refreshed usage, and it leaves
  // the session's expiry where it was.
  const Json after = get("/v1/desktop/me", token).json();
  EXPECT_EQ(after["service"]["current"]["usage"]["used_bytes"], used);
  EXPECT_EQ(after["session_expires_at"], before["session_expires_at"]);
}

TEST_F(ServiceSimTest, SubscriptionAddressHasTheIssuedFormAndServesSingBox) {
  const QByteArray token = login();
  const Json plan = get("/v1/desktop/me", token).json()["service"]["current"];
  const Reply reply = get("/v1/desktop/me/subscription", token);
  ASSERT_EQ(reply.status, 200);
  const Json grant = reply.json();
  // ordered_json keeps members in the order they were sent, so comparing the list checks both the
  // names and their order, and an extra member fails too.
  std::vector<std::string> members;
  for (const auto& item : grant.items()) {
    members.push_back(item.key());
  }
  EXPECT_EQ(members, (std::vector<std::string>{"expires_at", "user_id", "entitlement_id",
                                               "observed_at", "subscription_url"}));
  EXPECT_EQ(grant["entitlement_id"], plan["entitlement_id"]);
  EXPECT_EQ(instant(grant["expires_at"]), instant(plan["expires_at"]));
  EXPECT_LT(std::abs(instant(grant["observed_at"]).secsTo(QDateTime::currentDateTimeUtc())), 60);

  const QString address = QString::fromStdString(grant["subscription_url"].get<std::string>());
  // The authority is escaped because its dots would otherwise match any character. The group
  // captures the token, which may consist of URL-safe characters only.
  const QRegularExpression form("^https://" + QRegularExpression::escape(sim_.authority()) +
                                "/sub/([A-Za-z0-9_-]+)/clash$");
  const QRegularExpressionMatch match = form.match(address);
  ASSERT_TRUE(match.hasMatch());  // the address itself stays out of the failure text
  EXPECT_EQ(match.captured(1).toUtf8(), sim_.subscriptionToken());

  // The client rewrites the format to sing-box and sends no credential but the path.
  const QString singBox = address.chopped(QStringLiteral("clash").size()) + "sing-box";
  const Reply download = get(singBox);
  ASSERT_EQ(download.status, 200);
  const Json outbounds = download.json()["outbounds"];
  ASSERT_TRUE(outbounds.is_array());
  std::set<std::string> proxies;
  std::set<std::string> others;
  std::set<std::string> tags;
  // Entries with a server are the proxies; the rest are sorted by type into others. Both groups
  // are compared as sets, so several nodes of one type are allowed.
  for (const Json& outbound : outbounds) {
    const std::string type = outbound["type"];
    if (!outbound.contains("server")) {
      others.insert(type);
      continue;
    }
    proxies.insert(type);
    // insert reports false for a tag already seen, so this requires the proxies' tags to be
    // unique.
    EXPECT_TRUE(tags.insert(outbound["tag"].get<std::string>()).second) << type;
    EXPECT_FALSE(outbound.contains("detour")) << type;
    EXPECT_GT(outbound["server_port"].get<int>(), 0) << type;
  }
  EXPECT_EQ(proxies, (std::set<std::string>{"hysteria2", "shadowsocks", "trojan", "tuic", "vless",
                                            "vmess"}));
  EXPECT_EQ(others, (std::set<std::string>{"block", "direct", "selector"}));
  for (const Json& outbound : outbounds) {
    const std::string type = outbound["type"];
    if (type == "vless") {
      EXPECT_TRUE(outbound["tls"]["reality"]["enabled"].get<bool>());
      EXPECT_TRUE(outbound["tls"]["utls"]["enabled"].get<bool>());
    }
    if (type == "trojan") {
      EXPECT_EQ(outbound["transport"]["type"], "ws");
    }
    if (type == "vmess") {
      EXPECT_EQ(outbound["transport"]["type"], "grpc");
    }
  }

  struct Other {
    const char* name;
    QString path;
    int status;
  };
  const QString base = "/sub/" + QString::fromUtf8(sim_.subscriptionToken());
  // The issued /clash form answers 200 but in another format, so none of these answers may look
  // like a sing-box configuration.
  const Other otherForms[] = {
      {"unknown token", "/sub/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/sing-box", 404},
      {"unknown format", base + "/surge", 404},
      {"the form as issued", base + "/clash", 200},
  };
  for (const Other& other : otherForms) {
    SCOPED_TRACE(other.name);
    const Reply answer = get(other.path);
    EXPECT_EQ(answer.status, other.status);
    const Json json = answer.json();
    EXPECT_FALSE(json.is_object() && json.contains("outbounds"));
  }
}

TEST_F(ServiceSimTest, ManifestIsServedPlainOrGzipped) {
  struct Case {
    const char* platform;
    const char* file;
    QByteArray acceptEncoding;
    bool gzip;
  };
  // The last two rows test the weights: gzip;q=0.5 still allows compression, while gzip;q=0
  // forbids it although the word gzip appears in the header.
  const Case cases[] = {
      {"windows", "-windows-x64-setup.exe", "identity", false},
      {"windows", "-windows-x64-setup.exe", "gzip", true},
      {"linux", "-linux-x64.tar.gz", "br, gzip;q=0.5", true},
      {"linux", "-linux-x64.tar.gz", "gzip;q=0, identity", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.acceptEncoding.toStdString());
    const Reply reply = call({.path = QStringLiteral("/updates/%1/stable.json").arg(c.platform),
                              .headers = {{"Accept-Encoding", c.acceptEncoding}}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-encoding"), c.gzip ? "gzip" : "");
    const QByteArray body = c.gzip ? gunzip(reply.body) : reply.body;
    const Json manifest = Json::parse(body.begin(), body.end(), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["schemaVersion"], 1);
    EXPECT_EQ(manifest["product"], "kuvo-zeph");
    EXPECT_EQ(manifest["platform"], std::string(c.platform) + "-x64");
    EXPECT_EQ(manifest["channel"], "stable");
    EXPECT_EQ(manifest["enabled"], true);
    const std::string version = manifest["version"];
    EXPECT_EQ(version, "0.1.16+17");
    const std::string sha256 = manifest["sha256"];
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{64}$").match(QString::fromStdString(sha256)).hasMatch());
    EXPECT_GT(manifest["size"].get<std::int64_t>(), 0);
    EXPECT_FALSE(manifest["notes"].get<std::string>().empty());
    // For Linux this is /downloads/linux/zeph/0.1.16+17/, then the first 12 digits of the SHA-256,
    // then /kuvo-0.1.16+17-linux-x64.tar.gz. The address thus changes with the content as well as
    // with the version.
    EXPECT_EQ(manifest["downloadUrl"], "https://" + sim_.authority().toStdString() + "/downloads/" +
                                           c.platform + "/zeph/" + version + "/" +
                                           sha256.substr(0, 12) + "/kuvo-" + version + c.file);
    EXPECT_TRUE(instant(manifest["releasedAt"]).isValid());
    EXPECT_TRUE(manifest["releasedAt"].get<std::string>().ends_with('Z'));
  }
}

TEST_F(ServiceSimTest, LogoutEndsOnlyThatSession) {
  const QByteArray leaving = login();
  // A second session of the same account, to show that logout goes by token and not by user.
  const QByteArray staying = login();
  const Reply reply = post("/v1/desktop/auth/logout", "{}", leaving);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), Json::parse(R"({"logged_out":true})"));

  const Reply after = get("/v1/desktop/me", leaving);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.errorCode(), "login_required");
  EXPECT_EQ(get("/v1/desktop/me", staying).status, 200);
  EXPECT_EQ(sim_.sessionCount(), 1U);
}

TEST_F(ServiceSimTest, RefusesRequestsARealServiceWouldRefuse) {
  struct Case {
    const char* name;
    Call request;
    bool withToken;
    int status;
    const char* code;
  };
  // The rows are otherwise acceptable requests with one thing wrong, so the code names that one
  // refusal. The large body is 70 * 1024 = 71680 bytes against a limit of 65536.
  const Case cases[] = {
      {"method not offered",
       {.method = "DELETE", .path = "/v1/desktop/me"},
       true,
       405,
       "method_not_allowed"},
      {"login read with GET", {.path = "/v1/desktop/auth/login"}, false, 405, "method_not_allowed"},
      {"HTML asked of the API",
       {.path = "/v1/desktop/me", .headers = {{"Accept", "text/html"}}},
       true,
       406,
       "not_acceptable"},
      {"body over 64 KiB",
       {.method = "POST", .path = "/v1/desktop/auth/login", .body = QByteArray(70 * 1024, ' ')},
       false,
       413,
       "request_too_large"},
      {"body not declared as JSON",
       {.method = "POST",
        .path = "/v1/desktop/auth/login",
        .body = kLoginBody,
        .headers = {{"Content-Type", "text/plain"}}},
       false,
       415,
       "unsupported_media_type"},
      {"logout body a list",
       {.method = "POST", .path = "/v1/desktop/auth/logout", .body = "[]"},
       true,
       400,
       "invalid_request"},
      {"refresh without a body",
       {.method = "POST", .path = "/v1/desktop/me/service/refresh"},
       true,
       400,
       "invalid_request"},
      {"unknown endpoint", {.path = "/v1/desktop/me/devices"}, true, 404, "not_found"},
  };
  const QByteArray token = login();
  // Copied, not referenced, because the session token is filled in here and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withToken) c.request.token = token;
    const Reply reply = call(c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.errorCode(), c.code);
  }
}

TEST_F(ServiceSimTest, FaultsTakeTheNextAnswersOnly) {
  const QString path = QStringLiteral("/updates/windows/stable.json");
  struct Case {
    const char* name;
    Fault fault;
    int status;
    QNetworkReply::NetworkError error;
    const char* code;
    QByteArray retryAfter;
    std::optional<QByteArray> body;
  };
  // The code column holds what errorCode() returns, so an answer without an error object is
  // expected as its placeholder. An empty optional for body means the body is not compared.
  const Case cases[] = {
      {"error with code and retry-after",
       {.status = 503, .code = "sync_busy", .retryAfter = "120"},
       503,
       QNetworkReply::ServiceUnavailableError,
       "sync_busy",
       "120",
       std::nullopt},
      {"status without a body",
       {.status = 502},
       502,
       QNetworkReply::UnknownServerError,
       "<no error body>",
       "",
       QByteArray()},
      {"malformed body",
       {.body = "{\"schemaVersion\":"},
       200,
       QNetworkReply::NoError,
       "<no error body>",
       "",
       QByteArray("{\"schemaVersion\":")},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    c.fault.path = path.toUtf8();
    sim_.addFault(c.fault);
    const Reply faulty = get(path);
    EXPECT_EQ(faulty.status, c.status);
    EXPECT_EQ(faulty.error, c.error);
    EXPECT_EQ(faulty.errorCode(), c.code);
    EXPECT_EQ(faulty.header("retry-after"), c.retryAfter);
    if (c.body) {
      EXPECT_EQ(faulty.body, *c.body);
    }

    // The same request again shows that the fault was used up: one answer is what a fault takes
    // unless times says otherwise.
    const Reply next = get(path);
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.json().is_object());
  }

  // A body cut short of its declared length: the client sees the connection end mid-reply.
  sim_.addFault({.path = path.toUtf8(), .truncate = true});
  const Reply cut = get(path);
  EXPECT_NE(cut.error, QNetworkReply::NoError);
  // The declared length comes from the head, which arrived whole; fewer bytes than that show the
  // cut fell inside the body.
  EXPECT_LT(cut.body.size(), cut.header("content-length").toLongLong());

  // Qt resends a request whose connection closed before any answer, so this one lasts.
  sim_.addFault({.path = path.toUtf8(), .times = 0, .close = true});
  const Reply closed = get(path);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.error, QNetworkReply::RemoteHostClosedError);
  // A fault with times = 0 is not used up by answers, so it has to be removed explicitly.
  sim_.clearFaults();

  // times 0 lasts until reset; a path ending in * covers every subscription address.
  sim_.addFault({.path = "/sub/*", .times = 0, .status = 503});
  const QString download = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  EXPECT_EQ(get(download).status, 503);
  EXPECT_EQ(get(download).status, 503);
  // The download address built before the reset still works after it, so a reset keeps the
  // subscription token.
  sim_.reset();
  EXPECT_EQ(get(download).status, 200);
}

TEST_F(ServiceSimTest, DelayedAnswerOutlastsAShortClientLimit) {
  // The login is itself logged, as entry 0; that is why the delayed request is expected as entry 1
  // and the total as 2.
  const QByteArray token = login();
  sim_.addFault({.path = "/v1/desktop/me", .delay = 5s});
  // Long enough for the TLS handshake of a loaded machine, so the request reaches the sim before
  // the client gives up; far shorter than the delay.
  const Reply late = call({.path = "/v1/desktop/me", .token = token, .timeout = 1s});
  EXPECT_EQ(late.error, QNetworkReply::OperationCanceledError);
  // The abandoned request is logged as dropped once the sim sees the client gone.
  EXPECT_TRUE(waitUntil([&] { return sim_.served().size() == 2; }));
  ASSERT_EQ(sim_.served().size(), 2U);
  EXPECT_EQ(sim_.served()[1].path, "/v1/desktop/me");
  EXPECT_EQ(sim_.served()[1].status, 0);
  // The fault was used up by the abandoned request; the next one is answered at once.
  EXPECT_EQ(get("/v1/desktop/me", token).status, 200);
}

// A JSON body of the given size whose error code comes last.
QByteArray paddedError(qsizetype size) {
  // The size has to be at least the 98 bytes of start and end together. For 20000 that leaves
  // 19902 characters of padding.
  const QByteArray start = R"({"padding":")";
  const QByteArray end =
      R"(","error":{"code":"invalid_credentials","message":"The e-mail or password is wrong."}})";
  return start + QByteArray(size - start.size() - end.size(), 'x') + end;
}

// What Qt says when the connection ends: the same error for a reset and a close, told apart
// only by whether TLS was closed first (a reset never closes it).
constexpr const char* kClosedProperly = "The TLS/SSL connection has been closed";
constexpr const char* kCutOff = "The remote host closed the connection";

TEST_F(ServiceSimTest, EachTransportFaultEndsTheConnectionItsWayAfterOneRequest) {
  const QByteArray path = "/v1/desktop/me";
  const QByteArray sample = paddedError(20000);
  const QByteArray padded = paddedError(100 * 1024 + 200);
  // Kept below RawClient's 4 MiB, so the stored start is the whole body and can be parsed.
  constexpr qint64 kUndeclared = 3 * 1024 * 1024;
  struct Case {
    const char* name;
    Fault fault;
    WireTap::Ending ending;
    int status;                      // of the answer's head and in the log; 0: no answer
    std::optional<qint64> declared;  // Content-Length; none: absent
    qint64 received;                 // body bytes
    bool errorBody;                  // the body read whole gives error.code
  };
  // Half of the 20000-byte sample is 10000 bytes received against 20000 declared. The same cut is
  // made with a close and with a reset, so those rows differ in the ending alone.
  const Case cases[] = {
      {"close before any answer byte", {.close = true}, WireTap::Ending::closed, 0, {}, 0, false},
      {"reset before any answer byte", {.reset = true}, WireTap::Ending::reset, 0, {}, 0, false},
      {"half the body, then a close",
       {.status = 200, .body = sample, .truncate = true},
       WireTap::Ending::closed,
       200,
       sample.size(),
       sample.size() / 2,
       false},
      {"half the body, then a reset",
       {.status = 200, .body = sample, .truncate = true, .reset = true},
       WireTap::Ending::reset,
       200,
       sample.size(),
       sample.size() / 2,
       false},
      {"401 whose code comes after 100 KiB of padding",
       {.status = 401, .body = padded},
       WireTap::Ending::closed,
       401,
       padded.size(),
       padded.size(),
       true},
      {"401 with an undeclared body, read to its end",
       {.status = 401, .code = "invalid_credentials", .undeclaredLength = kUndeclared},
       WireTap::Ending::closed,
       401,
       std::nullopt,
       kUndeclared,
       true},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log and any fault left from the previous row, since the row below expects exactly
    // one logged request.
    sim_.reset();
    c.fault.path = path;
    sim_.addFault(c.fault);
    // The tap is declared before the client, which needs its port; the client is also destroyed
    // first, while the tap still exists.
    WireTap tap(sim_.port());
    RawClient client(tap.port());
    client.get(path);
    ASSERT_TRUE(waitUntil([&] { return client.ended(); }));

    EXPECT_EQ(toString(tap.ending()), std::string(toString(c.ending)));
    EXPECT_TRUE(client.encrypted());
    // Qt gives the same error for both endings, so the text on the next line and the tap are what
    // tell them apart.
    EXPECT_EQ(client.error(), QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(client.errorText(), c.ending == WireTap::Ending::reset ? kCutOff : kClosedProperly);
    EXPECT_EQ(client.status(), c.status);
    EXPECT_EQ(client.header("content-length"),
              c.declared ? QByteArray::number(*c.declared) : QByteArray());
    if (c.status != 0) {
      EXPECT_EQ(client.header("connection"), "close");
    }
    EXPECT_EQ(client.bodyBytes(), c.received);
    if (c.errorBody) {
      const QByteArray& body = client.bodyStart();
      const Json json = Json::parse(body.begin(), body.end(), nullptr, false);
      ASSERT_TRUE(json.is_object());
      EXPECT_EQ(json["error"]["code"], "invalid_credentials");
    }
    // RawClient sends its bytes once and does not retry, so a second entry could only come from
    // the sim's own counting.
    ASSERT_EQ(sim_.served().size(), 1U);
    EXPECT_EQ(sim_.served()[0].method, "GET");
    EXPECT_EQ(sim_.served()[0].path, path);
    EXPECT_EQ(sim_.served()[0].status, c.status);
    EXPECT_EQ(sim_.handshakeResets(), 0);
  }
}

TEST_F(ServiceSimTest, HeldAnswersLastUntilTheClientLeaves) {
  const QByteArray path = "/v1/desktop/auth/login";
  constexpr qint64 kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    Fault fault;
    int status;
    QByteArray declared;  // Content-Length; empty: absent
    qint64 readBeforeLeaving;
  };
  // 50 MiB is 52428800 bytes, of which none are sent. The undeclared body is far larger than what
  // is read before leaving, so the sim is still sending at that moment.
  const Case cases[] = {
      {"401 declaring 50 MiB, then nothing",
       {.status = 401, .code = "invalid_credentials", .stallLength = 50 * kMiB},
       401,
       QByteArray::number(50 * kMiB),
       0},
      {"407 declaring 50 MiB, then nothing",
       {.status = 407, .code = "proxy_auth_required", .stallLength = 50 * kMiB},
       407,
       QByteArray::number(50 * kMiB),
       0},
      {"401 with 400 MiB undeclared, left after 8 MiB",
       {.status = 401, .code = "invalid_credentials", .undeclaredLength = 400 * kMiB},
       401,
       {},
       8 * kMiB},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    c.fault.path = path;
    sim_.addFault(c.fault);
    WireTap tap(sim_.port());
    RawClient client(tap.port());
    client.get(path);
    // Ending early also stops the wait, so a sim that gives up the held answer fails at the next
    // assertion at once instead of after the full guard time.
    ASSERT_TRUE(waitUntil([&] {
      return client.ended() || (client.headRead() && client.bodyBytes() >= c.readBeforeLeaving);
    }));
    ASSERT_FALSE(client.ended()) << client.errorText();
    EXPECT_EQ(client.status(), c.status);
    EXPECT_EQ(client.header("content-length"), c.declared);
    EXPECT_EQ(client.header("connection"), "close");

    // Another exchange gives the sim turns of its loop; the held one is unchanged by them.
    const qint64 before = client.bodyBytes();
    EXPECT_EQ(get("/updates/linux/stable.json").status, 200);
    EXPECT_FALSE(client.ended());
    EXPECT_EQ(toString(tap.ending()), std::string("open"));
    // A stalled answer must not gain a byte. The undeclared one may still be flowing, so its
    // content is checked instead.
    if (c.readBeforeLeaving == 0) {
      EXPECT_EQ(client.bodyBytes(), before);
    } else {
      // The error first, then spaces: one JSON value however much of it was read.
      const QByteArray& start = client.bodyStart();
      // At least 8 MiB were received but 4 MiB are kept; the cut falls among the trailing spaces,
      // which JSON allows.
      const Json json = Json::parse(start.begin(), start.end(), nullptr, false);
      ASSERT_TRUE(json.is_object());
      EXPECT_EQ(json["error"]["code"], "invalid_credentials");
    }
    // The helper exchange's connection may take a moment to go away; after that the held one is
    // the only one left.
    EXPECT_TRUE(waitUntil([&] { return sim_.openConnections() == 1; }));

    client.leave();
    EXPECT_TRUE(waitUntil([&] { return sim_.openConnections() == 0; }));
    // The held request and the manifest request, in the order they were made. The held one keeps
    // the status of the head it did send.
    ASSERT_EQ(sim_.served().size(), 2U);
    EXPECT_EQ(sim_.served()[0].method, "GET");
    EXPECT_EQ(sim_.served()[0].path, path);
    EXPECT_EQ(sim_.served()[0].status, c.status);
  }
}

TEST_F(ServiceSimTest, HandshakeResetsTakeTheNextConnectionsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void()> arm;
  };
  const Case cases[] = {
      {"in process", [&] { sim_.resetHandshakes(2); }},
      {"control API",
       [&] { EXPECT_EQ(post("/_sim/handshake-resets", R"({"count":2})").status, 200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.reset();
    c.arm();
    // Taken after arming, because one way of arming is itself a request. Comparing with this mark
    // works whether or not the log includes it.
    const std::size_t mark = sim_.served().size();
    // Two resets were armed, and each connection must use up exactly one of them.
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      WireTap tap(sim_.port());
      RawClient client(tap.port());
      client.get("/updates/linux/stable.json");
      ASSERT_TRUE(waitUntil([&] { return client.ended(); }));
      // The reset comes before TLS is up, so the client has no session, no head and the text for a
      // connection cut off.
      EXPECT_FALSE(client.encrypted());
      EXPECT_EQ(client.error(), QAbstractSocket::RemoteHostClosedError);
      EXPECT_EQ(client.errorText(), kCutOff);
      EXPECT_EQ(toString(tap.ending()), std::string("reset"));
      EXPECT_FALSE(client.headRead());
    }
    EXPECT_EQ(sim_.handshakeResets(), 2);
    EXPECT_EQ(sim_.served().size(), mark);

    // The third connection goes through untouched, which shows that the count was not exceeded.
    // The total of resets stays at 2 and one request is added to the log.
    WireTap tap(sim_.port());
    RawClient client(tap.port());
    client.get("/updates/linux/stable.json");
    ASSERT_TRUE(waitUntil([&] { return client.ended(); }));
    EXPECT_EQ(client.status(), 200);
    EXPECT_EQ(toString(tap.ending()), std::string("closed"));
    EXPECT_EQ(sim_.served().size(), mark + 1);
    EXPECT_EQ(sim_.handshakeResets(), 2);
    EXPECT_TRUE(get("/_sim/requests").body.contains(R"("handshakeResets":2)"));
  }
}

TEST_F(ServiceSimTest, TransportFaultsAreReadStrictlyFromJson) {
  struct Case {
    const char* json;
    std::optional<Fault> expected;  // none: refused
  };
  // Lengths may go up to 1099511627776, which is 1024^4, and one more is refused. A stall needs at
  // least 1, while an undeclared length may be 0. Endings that contradict each other, wrong types
  // and misspelled names are refused rather than ignored.
  const Case cases[] = {
      {R"({"path":"/p","reset":true})", Fault{.path = "/p", .reset = true}},
      {R"({"path":"/p","truncate":true,"reset":true})",
       Fault{.path = "/p", .truncate = true, .reset = true}},
      {R"({"path":"/p","reset":false})", Fault{.path = "/p"}},
      {R"({"path":"/p","status":407,"stallLength":52428800})",
       Fault{.path = "/p", .status = 407, .stallLength = 52428800}},
      {R"({"path":"/p","stallLength":1099511627776})",
       Fault{.path = "/p", .stallLength = 1099511627776}},
      {R"({"path":"/p","status":401,"undeclaredLength":419430400})",
       Fault{.path = "/p", .status = 401, .undeclaredLength = 419430400}},
      {R"({"path":"/p","undeclaredLength":0})", Fault{.path = "/p", .undeclaredLength = 0}},
      {R"({"path":"/p","reset":"true"})", std::nullopt},
      {R"({"path":"/p","reset":1})", std::nullopt},
      {R"({"path":"/p","close":true,"reset":true})", std::nullopt},
      {R"({"path":"/p","stallLength":0})", std::nullopt},
      {R"({"path":"/p","stallLength":-1})", std::nullopt},
      {R"({"path":"/p","stallLength":1099511627777})", std::nullopt},
      {R"({"path":"/p","stallLength":1.5})", std::nullopt},
      {R"({"path":"/p","stallLength":"1024"})", std::nullopt},
      {R"({"path":"/p","undeclaredLength":-1})", std::nullopt},
      {R"({"path":"/p","undeclaredLength":null})", std::nullopt},
      {R"({"path":"/p","stallLength":10,"undeclaredLength":10})", std::nullopt},
      {R"({"path":"/p","stallLength":10,"reset":true})", std::nullopt},
      {R"({"path":"/p","stallLength":10,"truncate":true})", std::nullopt},
      {R"({"path":"/p","undeclaredLength":10,"close":true})", std::nullopt},
      {R"({"path":"/p","undeclaredLength":10,"truncate":true,"reset":true})", std::nullopt},
      {R"({"path":"/p","stallLenght":10})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string problem;
    const std::optional<Fault> fault = Fault::fromJson(Json::parse(c.json), problem);
    // Has to be fatal: the lines below dereference both optionals once they agree. On a refusal
    // the problem text must say something.
    ASSERT_EQ(fault.has_value(), c.expected.has_value()) << problem;
    if (!fault) {
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(fault->path, c.expected->path);
    EXPECT_EQ(fault->status, c.expected->status);
    EXPECT_EQ(fault->truncate, c.expected->truncate);
    EXPECT_EQ(fault->close, c.expected->close);
    EXPECT_EQ(fault->reset, c.expected->reset);
    EXPECT_EQ(fault->stallLength, c.expected->stallLength);
    EXPECT_EQ(fault->undeclaredLength, c.expected->undeclaredLength);
  }

  // The control API takes the same form and refuses the same way.
  EXPECT_EQ(post("/_sim/faults", R"({"path":"/p","close":true,"reset":true})").errorCode(),
            "invalid_request");
  const QByteArray sample = paddedError(20000);
  // A list of name and value pairs becomes a JSON object. The body goes in as std::string, and
  // dump() escapes the quotes inside it.
  const Json added = {{"path", "/v1/desktop/me"},
                      {"status", 200},
                      {"body", sample.toStdString()},
                      {"truncate", true},
                      {"reset", true}};
  ASSERT_EQ(post("/_sim/faults", QByteArray::fromStdString(added.dump())).status, 200);
  WireTap tap(sim_.port());
  RawClient client(tap.port());
  client.get("/v1/desktop/me");
  ASSERT_TRUE(waitUntil([&] { return client.ended(); }));
  EXPECT_EQ(toString(tap.ending()), std::string("reset"));
  EXPECT_EQ(client.header("content-length"), QByteArray::number(sample.size()));
  // The fault sent as JSON behaves like the one added in process: 20000 bytes declared, 10000
  // received, then a reset.
  EXPECT_EQ(client.bodyBytes(), sample.size() / 2);

  struct Arming {
    const char* body;
    int status;
  };
  // Refusals first: once armed, the next connections, the control API's too, are reset.
  const Arming armings[] = {
      {R"({"count":-1})", 400},
      {R"({"count":"3"})", 400},
      {R"({"count":1000001})", 400},
      {R"({"counts":3})", 400},
      {R"({})", 400},
      {R"({"count":0})", 200},
      {R"({"count":3})", 200},
  };
  // The reply to count 3 still arrives because its own connection was accepted before the arming.
  // It has to be the last row, as another call would be reset.
  for (const Arming& arming : armings) {
    SCOPED_TRACE(arming.body);
    const Reply reply = post("/_sim/handshake-resets", arming.body);
    ASSERT_EQ(reply.status, arming.status);
    const Json json = reply.json();
    ASSERT_TRUE(json.is_object());
    if (arming.status == 200) {
      EXPECT_EQ(json["pending"], Json::parse(arming.body)["count"]);
    } else {
      EXPECT_EQ(reply.errorCode(), "invalid_request");
    }
  }
  // Counts resets carried out, not those pending, so it is still 0 with three armed.
  EXPECT_EQ(sim_.handshakeResets(), 0);
}

TEST_F(ServiceSimTest, ControlApiInjectsFaultsAndKeepsTokensOutOfItsLog) {
  const Reply added =
      post("/_sim/faults", R"({"path":"/v1/desktop/auth/login","method":"POST","status":429,)"
                           R"("code":"auth_rate_limited","retryAfter":"30"})");
  ASSERT_EQ(added.status, 200);
  const Reply limited = post("/v1/desktop/auth/login", kLoginBody);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.errorCode(), "auth_rate_limited");
  EXPECT_EQ(limited.header("retry-after"), "30");

  const Reply refused = post("/_sim/faults", R"({"path":"/v1/desktop/me","statuss":503})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.errorCode(), "invalid_request");

  // The injected 429 was used up by the first attempt, so this login succeeds and puts a real
  // token where the log could leak it.
  const QByteArray token = login();
  ASSERT_EQ(get("/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box").status, 200);
  const Reply log = get("/_sim/requests");
  ASSERT_EQ(log.status, 200);
  EXPECT_FALSE(log.body.contains(sim_.subscriptionToken()));
  EXPECT_FALSE(log.body.contains(token));
  // The path is logged with a placeholder in place of the subscription token, so requests stay
  // recognisable without giving the token away.
  EXPECT_TRUE(log.body.contains(R"("path":"/sub/<token>/sing-box","status":200)"));
}

TEST_F(ServiceSimTest, PlanStateDecidesTheLineAuthorization) {
  struct Case {
    const char* state;
    const char* status;  // of service.current; empty: no current plan
    int authorization;
    const char* code;
  };
  const Case cases[] = {
      {"active", "active", 200, ""},
      {"pending", "pending", 403, "service_not_ready"},
      {"expired", "expired", 403, "entitlement_expired"},
      {"revoked", "revoked", 403, "entitlement_revoked"},
      {"exhausted", "exhausted", 403, "quota_exhausted"},
      {"none", "", 403, "service_not_ready"},
  };
  // Built once for the whole table, which works because the subscription token outlasts the reset
  // in each round.
  const QString download = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    sim_.reset();
    const QByteArray token = login();
    ASSERT_EQ(post("/_sim/entitlement", R"({"state":")" + QByteArray(c.state) + R"("})").status,
              200);

    const Json current = get("/v1/desktop/me", token).json()["service"]["current"];
    // An empty status marks the row without a plan, where current has to be null rather than an
    // object with some status.
    if (*c.status == '\0') {
      EXPECT_TRUE(current.is_null());
    } else {
      EXPECT_EQ(current["status"], c.status);
    }
    const Reply authorization = get("/v1/desktop/me/subscription", token);
    EXPECT_EQ(authorization.status, c.authorization);
    if (c.authorization != 200) {
      EXPECT_EQ(authorization.errorCode(), c.code);
    }
    // Compares two truth values: the download has to work exactly when the authorization is
    // granted, so an address obtained earlier is no way around a revoked plan.
    EXPECT_EQ(get(download).status == 200, c.authorization == 200);
  }
}

TEST_F(ServiceSimTest, AccountControlsChangeWhatTheServiceAnswers) {
  // One session serves the steps below until the sessions are expired, which is why that step
  // comes late.
  const QByteArray token = login();

  ASSERT_EQ(post("/_sim/entitlement", R"({"id":"ent_next_period"})").status, 200);
  EXPECT_EQ(get("/v1/desktop/me/subscription", token).json()["entitlement_id"], "ent_next_period");

  ASSERT_EQ(post("/_sim/usage", R"({"usedBytes":1000,"quotaBytes":5000})").status, 200);
  const Json usage = get("/v1/desktop/me", token).json()["service"]["current"];
  EXPECT_EQ(usage["usage"]["used_bytes"], 1000);
  EXPECT_EQ(usage["quota_bytes"], 5000);

  // Moves the sim's clock two hours ahead. The check asks for 7100 of the 7200 seconds, which
  // leaves 100 for the time between the answer and the comparison.
  ASSERT_EQ(post("/_sim/clock", R"({"offsetSeconds":7200})").status, 200);
  const QDateTime observedAt =
      instant(get("/v1/desktop/me/subscription", token).json()["observed_at"]);
  EXPECT_GT(observedAt, QDateTime::currentDateTimeUtc().addSecs(7100));

  // Has to be taken before the rotation, as the sim reports the new token afterwards.
  const QString oldAddress = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  ASSERT_EQ(post("/_sim/subscription/rotate", "").status, 200);
  EXPECT_EQ(get(oldAddress).status, 404);

  ASSERT_EQ(post("/_sim/manifest", R"({"enabled":false})").status, 200);
  // A disabled manifest is still served, but it says so and names no version.
  const Json manifest = get("/updates/windows/stable.json").json();
  EXPECT_EQ(manifest["enabled"], false);
  EXPECT_FALSE(manifest.contains("version"));

  ASSERT_EQ(post("/_sim/sessions/expire", "").status, 200);
  EXPECT_EQ(get("/v1/desktop/me", token).errorCode(), "login_required");

  // The reset undoes the rotation, so the old address works again, and it restores the manifest
  // and the entitlement id as well.
  ASSERT_EQ(post("/_sim/reset", "").status, 200);
  EXPECT_EQ(get(oldAddress).status, 200);
  EXPECT_EQ(get("/updates/windows/stable.json").json()["enabled"], true);
  // A new login is needed because the first session was expired above.
  const QByteArray fresh = login();
  EXPECT_NE(get("/v1/desktop/me/subscription", fresh).json()["entitlement_id"], "ent_next_period");
}

}  // namespace
}  // namespace kuvo::sim
