/*
 * Tests DesktopApi over real local connections, mostly to a ScriptedServer whose handler decides
 * which bytes come back and when the socket closes. A test builds a client with apiFor, runs one
 * request and compares the result, or the code, stage and operation of the ApiFailure that
 * failureOf catches. The server's recorded requests and connections show what was really sent. The
 * rules for error bodies and Retry-After need no socket and are tested directly on
 * request_failures.
 */
#include "data/desktop_api.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <QElapsedTimer>
#include <QTcpServer>

#include "data/request_failures.h"
#include "support/run_task.h"
#include "support/scripted_server.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using Request = ScriptedServer::Request;

// A request whose server falls silent after the connection is up lasts this long. Tests of early
// failures require less time than this, and the timeout test requires at least this much.
constexpr auto kExchangeLimit = 800ms;

// Builds a handler that sends one whole reply and then closes. It copies its arguments because the
// server calls it long after this function has returned, and disconnectFromHost still writes out
// pending data before it closes.
ScriptedServer::Handler answer(int status, QByteArray body, std::vector<QByteArray> headers = {}) {
  return [=](const Request&, QTcpSocket& socket) {
    socket.write(ScriptedServer::response(status, body, headers));
    socket.disconnectFromHost();
  };
}

// Runs the task and returns the ApiFailure it throws. Other exception types pass through, and a
// task that succeeds ends in the logic_error, so a success can never be mistaken for the expected
// failure.
template <typename T>
ApiFailure failureOf(QCoro::Task<T> task) {
  try {
    test::runTask(std::move(task));
  } catch (const ApiFailure& failure) {
    return failure;
  }
  throw std::logic_error("the request did not fail");
}

class DesktopApiTest : public testing::Test {
 protected:
  // The client under test, pointed at `server` and trusting the test CA.
  DesktopApi apiFor(const ScriptedServer& server) const {
    DesktopApi::Endpoints endpoints;
    endpoints.base = server.url("/v1/desktop/");
    // Subscription addresses must be on this host and port; one elsewhere is refused, as a test
    // below shows.
    endpoints.subscriptionAuthority = server.authority().toStdString();
    endpoints.extraCaCertificates = ScriptedServer::testCa();
    // Connecting has its own shorter limits, separate from the limit for the whole exchange.
    endpoints.connectTimeout = 400ms;
    endpoints.openTimeout = 400ms;
    endpoints.exchangeTimeout = kExchangeLimit;
    return DesktopApi(endpoints);
  }

  static QByteArray sessionReply() {
    return R"({"user":{"id":"u-1","email":"user@kuvo.run"},"session_token":"t-secret",
               "session_expires_at":"2027-01-01T00:00:00Z"})";
  }
};

TEST_F(DesktopApiTest, LoginFramesTheRequestAndReadsTheSession) {
  ScriptedServer server(answer(200, sessionReply()));
  DesktopApi api = apiFor(server);
  api.setVersion("0.1.15+16");

  // The email loses its surrounding blanks, including the wide U+3000 and the newline. The
  // password is sent as typed, with only its quote escaped for JSON.
  const AccountSession session = test::runTask(api.login("\u3000 user@kuvo.run\n", "p\"w 密码"));
  EXPECT_EQ(session.token(), "t-secret");
  EXPECT_EQ(session.userId(), "u-1");
  EXPECT_EQ(session.email(), "user@kuvo.run");
  EXPECT_EQ(session.expiresAt(), UtcTime::parseIso8601("2027-01-01T00:00:00Z"));

  ASSERT_EQ(server.requests().size(), 1U);
  const Request& request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/desktop/auth/login");
  EXPECT_EQ(request.body.toStdString(), R"({"email":"user@kuvo.run","password":"p\"w 密码"})");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("cache-control"), "no-store");
  EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
  // The length is in bytes, not characters: the two Chinese characters of the password take three
  // bytes each in UTF-8.
  EXPECT_EQ(request.header("content-length"), QByteArray::number(request.body.size()));
  // Contains the text given to setVersion above.
  EXPECT_EQ(request.header("user-agent"), "kuvo-zeph/0.1.15+16 sing-box/1.14.3");
  EXPECT_EQ(request.header("connection").toLower(), "close");
  // Asks for an uncompressed reply, so the bytes counted against the size limits are the content
  // itself.
  EXPECT_EQ(request.header("accept-encoding"), "identity");
  // There is no token before the login, so the header must be absent.
  EXPECT_EQ(request.header("authorization"), "");
}

// Every reply comes with status 200, so the refusal must come from reading the body. The rows
// remove or empty one required member at a time, give the expiry no zone, or send something that
// is no JSON object. All of them end in the same code and text.
TEST_F(DesktopApiTest, LoginRefusesIncompleteSessions) {
  const char* const replies[] = {
      R"({"session_token":"t","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":"u-1","session_token":"t","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"id":"u-1","email":"e"},"session_token":"","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"email":"e"},"session_token":"t","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"id":"u-1"},"session_token":"t","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"id":"u-1","email":"e"},"session_token":"t"})",
      R"({"user":{"id":"u-1","email":"e"},"session_token":"t","session_expires_at":"2027-01-01T00:00:00"})",
      // A token would go into a header line, which these would break.
      R"({"user":{"id":"u-1","email":"e"},"session_token":"t\r\nx-forged: 1","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"id":"u-1","email":"e"},"session_token":"t\u0000","session_expires_at":"2027-01-01T00:00:00Z"})",
      R"({"user":{"id":"u-1","email":"e"},"session_token":"t\u007f","session_expires_at":"2027-01-01T00:00:00Z"})",
      "",
      "[]",
  };
  for (const char* body : replies) {
    SCOPED_TRACE(body);
    ScriptedServer server(answer(200, body));
    DesktopApi api = apiFor(server);
    const ApiFailure failure = failureOf(api.login("user@kuvo.run", "pw"));
    EXPECT_EQ(failure.code(), "response_invalid");
    EXPECT_EQ(failure.message(), "服务返回的数据不符合接口约定，请保留此提示。");
  }
}

// The size of the body is checked before a connection is opened. The 8,200 characters of the
// password alone push it over the limit.
TEST_F(DesktopApiTest, OversizedRequestBodiesAreNeverSent) {
  ScriptedServer server(answer(200, sessionReply()));
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.login("user@kuvo.run", std::string(8'200, 'x')));
  EXPECT_EQ(failure.code(), "invalid_request");
  EXPECT_EQ(failure.message(), "输入内容过长，请检查邮箱和密码。");
  // No request was made, so the failure names none.
  EXPECT_FALSE(failure.operation());
  // Gives a connection that was wrongly started time to reach the server; without the pause a
  // count of 0 would prove little.
  test::runTask(QCoro::sleepFor(20ms));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(DesktopApiTest, ServerFailuresCarryTheServiceCodeStatusAndRequestName) {
  // Three sources meet in one failure: the code comes from the body, 503 from the status line and
  // 120 from the header. The service's own message, here x, is not shown; the client has its own
  // text for the code.
  ScriptedServer server(
      answer(503, R"({"error":{"code":"sync_busy","message":"x"}})", {"Retry-After: 120"}));
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.refreshService("t-secret"));
  EXPECT_EQ(failure.code(), "sync_busy");
  EXPECT_EQ(failure.message(), "套餐正在同步，请稍后重试。");
  EXPECT_EQ(failure.statusCode(), 503);
  EXPECT_EQ(failure.retryAfterSeconds(), 120);
  EXPECT_EQ(failure.operation(), "同步套餐用量");
  EXPECT_EQ(failure.stage(), "接收响应内容");
  ASSERT_TRUE(failure.elapsedMilliseconds());
  EXPECT_GE(*failure.elapsedMilliseconds(), 0);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t-secret");
}

// For account requests a well-formed code in the body is taken over; Auth_Busy and a-b are not
// well formed, and neither is a number. A 401 is special: with auth_busy or without a body it
// means the login is gone, while invalid_credentials is kept. Without a usable code the result is
// http_ plus the status.
TEST(ServerFailureTest, ReadsTheErrorBodyByTheServiceRules) {
  struct Case {
    int status;
    const char* body;
    // True for a subscription download: the body's code is then ignored, so sync_busy still gives
    // http_503, and a 401 does not mean that the login has expired.
    bool subscription;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {401, R"({"error":{"code":"invalid_credentials"}})", false, "invalid_credentials",
       "邮箱或密码错误。"},
      {401, R"({"error":{"code":"auth_busy"}})", false, "login_required",
       "登录已失效，请重新登录。"},
      {401, "", false, "login_required", "登录已失效，请重新登录。"},
      {401, "", true, "http_401", "订阅下载失败（HTTP 401），请刷新线路。"},
      {503, R"({"error":{"code":"Auth_Busy"}})", false, "http_503",
       "账户请求失败（HTTP 503），请稍后重试。"},
      {503, R"({"error":{"code":"sync_busy"}})", true, "http_503",
       "订阅下载失败（HTTP 503），请刷新线路。"},
      {429, R"({"error":{"code":"auth_rate_limited"}})", false, "auth_rate_limited",
       "请求过于频繁，请稍后再试。"},
      // An unknown code is kept, with the default text of its kind.
      {409, R"({"error":{"code":"marzban_target_changed"}})", false, "marzban_target_changed",
       "账户请求失败（HTTP 409），请稍后重试。"},
      {500, R"({"error":"database_unavailable"})", false, "http_500",
       "账户请求失败（HTTP 500），请稍后重试。"},
      {500, R"({"error":{"code":1}})", false, "http_500", "账户请求失败（HTTP 500），请稍后重试。"},
      {502, R"({"error":{"code":"a-b"}})", false, "http_502",
       "账户请求失败（HTTP 502），请稍后重试。"},
      {500, "<html>oops</html>", false, "http_500", "账户请求失败（HTTP 500），请稍后重试。"},
      {503, R"({"error":{"code":"database_unavailable"}})", false, "database_unavailable",
       "账户服务暂时不可用，请稍后重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const ApiFailure failure = request_failures::serverFailure(c.status, c.body, std::nullopt,
                                                               std::nullopt, c.subscription);
    EXPECT_EQ(failure.code(), c.code);
    EXPECT_EQ(failure.message(), c.message);
    EXPECT_EQ(failure.statusCode(), c.status);
  }
}

// Eighty characters are still accepted. The second body has one more letter and falls back to the
// status.
TEST(ServerFailureTest, CodesLongerThanEightyCharactersAreIgnored) {
  const std::string eighty(80, 'a');
  const std::string body80 = R"({"error":{"code":")" + eighty + R"("}})";
  const std::string body81 = R"({"error":{"code":")" + eighty + R"(a"}})";
  EXPECT_EQ(request_failures::serverFailure(400, body80, {}, {}, false).code(), eighty);
  EXPECT_EQ(request_failures::serverFailure(400, body81, {}, {}, false).code(), "http_400");
}

// A number is taken as seconds. A date is measured against the reply's own Date header, not the
// local clock: 08:49:39 against 08:49:37 gives 2. A date that is already past gives 0. If Date is
// missing or unreadable, a date yields no hint at all.
TEST(RetryAfterTest, ReadsSecondsOrAnHttpDate) {
  struct Case {
    std::optional<std::string_view> header;
    // The server's clock at the time of the reply; used only when the first column is a date.
    std::optional<std::string_view> date;
    // No value means no usable hint, which differs from 0, where a retry is allowed at once.
    std::optional<std::int64_t> seconds;
  };
  const std::optional<std::string_view> none;
  // The last three readable dates use the three forms HTTP knows: the usual one, the one with a
  // full weekday and a two-digit year, and the C asctime form. The latter two give 60 and 10
  // seconds.
  const Case cases[] = {
      {"120", none, 120},
      {"0", none, 0},
      {"-5", none, std::nullopt},
      {" 7 ", none, 7},
      {none, "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", none, std::nullopt},
      {"soon", "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:39 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 2},
      {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:30 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:39 GMT", none, std::nullopt},
      {"Sunday, 06-Nov-94 08:50:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT", 60},
      {"Sun Nov  6 08:49:47 1994", "Sun, 06 Nov 1994 08:49:37 GMT", 10},
      {"Sun, 06 Nov 1994 08:49:39 GMT", "yesterday", std::nullopt},
      // Too long for 64 bits is still "very long", not "no hint".
      {"99999999999999999999", none, INT64_MAX},
      {"-99999999999999999999", none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("<none>")) + " / " +
                 std::string(c.date.value_or("<none>")));
    EXPECT_EQ(request_failures::retryAfterSeconds(c.header, c.date), c.seconds);
  }
}

TEST_F(DesktopApiTest, RedirectsAreRefusedUnread) {
  // The target is a port where a client that followed the redirect would most likely fail with
  // another code, so redirect_refused shows that it was not followed.
  ScriptedServer server(answer(302, "moved", {"Location: https://127.0.0.1:1/elsewhere"}));
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.me("t"));
  EXPECT_EQ(failure.code(), "redirect_refused");
  EXPECT_EQ(failure.message(), "服务返回了意外跳转，请保留此提示。");
  EXPECT_EQ(failure.operation(), "读取套餐信息");
  EXPECT_EQ(failure.stage(), "接收响应内容");
  EXPECT_EQ(server.requests().size(), 1U);
}

// The limit itself is allowed and one byte more is not, whether the server announces the length or
// just sends the bytes.
TEST_F(DesktopApiTest, AppliesTheSizeLimitToDeclaredAndReceivedBodies) {
  const qint64 limit = DesktopApi::kMaxApiReplyBytes;
  struct Case {
    const char* name;
    qint64 bodyBytes;
    bool declareLength;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the limit, undeclared", limit, false, true},
      {"exactly the limit, declared", limit, true, true},
      {"one byte over, undeclared", limit + 1, false, false},
      {"one byte over, declared", limit + 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const Request&, QTcpSocket& socket) {
      QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      // Without this header the body ends where the connection closes, so the client learns the
      // size only by counting.
      if (c.declareLength) head += "Content-Length: " + QByteArray::number(c.bodyBytes) + "\r\n";
      socket.write(head + "\r\n" + QByteArray(c.bodyBytes, 'x'));
      socket.disconnectFromHost();
    });
    DesktopApi api = apiFor(server);
    // Calls request directly, because a body of nothing but x would fail later as invalid JSON and
    // hide the accepted cases.
    auto task = api.request("GET", server.url("/v1/desktop/me"), limit, "读取套餐信息");
    if (c.accepted) {
      EXPECT_EQ(test::runTask(std::move(task)).size(), c.bodyBytes);
      continue;
    }
    const ApiFailure failure = failureOf(std::move(task));
    EXPECT_EQ(failure.code(), "response_too_large");
    EXPECT_EQ(failure.message(), "服务返回的内容过大，请保留此提示。");
  }
}

TEST_F(DesktopApiTest, DeclaredOversizeFailsBeforeAnyBodyArrives) {
  // The body never comes: only the declared length can have failed the request.
  ScriptedServer server([](const Request&, QTcpSocket& socket) {
    // 262145 is 256 * 1024 + 1, which is over the limit for API replies. The socket stays open
    // afterwards.
    socket.write("HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n");
  });
  DesktopApi api = apiFor(server);
  QElapsedTimer clock;
  clock.start();
  const ApiFailure failure = failureOf(api.me("t"));
  EXPECT_EQ(failure.code(), "response_too_large");
  // Waiting for the missing body would have lasted the full exchange limit and ended as a timeout.
  EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(kExchangeLimit).count());
}

// The stage tells how far the request got: connecting, waiting for the head, or receiving the
// body. The code tells what went wrong: a refused certificate is tls_failed, silence is
// request_timeout, and a connection closed too early is http_failed.
TEST_F(DesktopApiTest, TransportFailuresMapToTheirCodesAndStages) {
  struct Case {
    const char* name;
    ScriptedServer::Security security;
    ScriptedServer::Handler handler;
    const char* code;
    const char* stage;
  };
  // Neither answers nor closes, so only the client's own time limit can end the request.
  const auto stall = [](const Request&, QTcpSocket&) {};
  const Case cases[] = {
      {"untrusted certificate", ScriptedServer::Security::untrusted, answer(200, "{}"),
       "tls_failed", "连接服务"},
      {"no answer at all", ScriptedServer::Security::trusted, stall, "request_timeout",
       "等待服务响应"},
      {"closed before the head", ScriptedServer::Security::trusted,
       [](const Request&, QTcpSocket& socket) { socket.disconnectFromHost(); }, "http_failed",
       "等待服务响应"},
      {"closed inside the body", ScriptedServer::Security::trusted,
       [](const Request&, QTcpSocket& socket) {
         // Announces 100 bytes but sends 8, so the close comes in the middle of the body.
         socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"user\":");
         socket.disconnectFromHost();
       },
       "http_failed", "接收响应内容"},
      {"stalled inside the body", ScriptedServer::Security::trusted,
       [](const Request&, QTcpSocket& socket) {
         // The same 8 of 100 bytes, but the connection stays open: the missing rest now ends in a
         // timeout and not in http_failed.
         socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"user\":");
       },
       "request_timeout", "接收响应内容"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.handler, c.security);
    DesktopApi api = apiFor(server);
    const ApiFailure failure = failureOf(api.me("t"));
    EXPECT_EQ(failure.code(), c.code);
    EXPECT_EQ(failure.stage(), c.stage);
    EXPECT_EQ(failure.operation(), "读取套餐信息");
  }
}

// However the connection ends before the reply is whole, the request reached the server once:
// nothing is sent again on its behalf.
TEST_F(DesktopApiTest, EachRequestReachesTheServerOnceWhateverHappensToItsConnection) {
  // An orderly close and a reset are told apart: the first is http_failed, the second
  // network_unavailable. The stage again depends on whether a reply head had arrived.
  const struct {
    const char* name;
    ScriptedServer::Handler handler;
    const char* code;
    const char* stage;
  } endings[] = {
      {"closed before the head",
       [](const Request&, QTcpSocket& socket) { socket.disconnectFromHost(); }, "http_failed",
       "等待服务响应"},
      {"reset before the head",
       [](const Request&, QTcpSocket& socket) { ScriptedServer::reset(socket); },
       "network_unavailable", "等待服务响应"},
      {"reset inside the body",
       [](const Request&, QTcpSocket& socket) {
         socket.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"user\":");
         // Pushes the bytes out before the reset. Left in the buffer they would be lost, and this
         // row would look like a reset before the head.
         socket.flush();
         ScriptedServer::reset(socket);
       },
       "network_unavailable", "接收响应内容"},
      {"not HTTP at all",
       [](const Request&, QTcpSocket& socket) {
         // Bytes do arrive, but they form no HTTP head, so the stage is still waiting for the
         // answer.
         socket.write("SSH-2.0-OpenSSH\r\n\r\n");
         socket.disconnectFromHost();
       },
       "http_failed", "等待服务响应"},
  };
  using Call = std::function<QCoro::Task<void>(DesktopApi&, const ScriptedServer&)>;
  // Each call is wrapped to return nothing, so requests with different result types fit in one
  // table. Requests that change something on the server, such as login, and plain reads are held
  // to the same rule.
  const struct {
    const char* name;
    Call call;
  } calls[] = {
      {"login",
       [](DesktopApi& api, const ScriptedServer&) -> QCoro::Task<void> {
         (void)co_await api.login("user@kuvo.run", "pw");
       }},
      {"logout",
       [](DesktopApi& api, const ScriptedServer&) -> QCoro::Task<void> {
         co_await api.logout("t");
       }},
      {"usage sync",
       [](DesktopApi& api, const ScriptedServer&) -> QCoro::Task<void> {
         (void)co_await api.refreshService("t");
       }},
      {"plan",
       [](DesktopApi& api, const ScriptedServer&) -> QCoro::Task<void> {
         (void)co_await api.me("t");
       }},
      {"subscription",
       [](DesktopApi& api, const ScriptedServer& server) -> QCoro::Task<void> {
         // The download takes its full address from the grant, so this call alone needs to know
         // the server. The times only fill the grant.
         const UtcTime at = *UtcTime::parseIso8601("2027-01-01T00:00:00Z");
         (void)co_await api.downloadNodes(AuthorizationGrant(
             "u-1", "e-1", at, at, server.url("/sub/tok/sing-box").toString().toStdString()));
       }},
  };
  // Every ending is combined with every call, each pair on its own server, so the counts below
  // start at zero.
  for (const auto& ending : endings) {
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(ending.name) + " / " + call.name);
      ScriptedServer server(ending.handler);
      DesktopApi api = apiFor(server);
      const ApiFailure failure = failureOf(call.call(api, server));
      EXPECT_EQ(failure.code(), ending.code);
      EXPECT_EQ(failure.stage(), ending.stage);
      // Both counts are needed: a second connection that never carried a request would show up
      // only in this one.
      EXPECT_EQ(server.connections(), 1);
      EXPECT_EQ(server.requests().size(), 1U);
    }
  }
}

TEST_F(DesktopApiTest, AResetInsideTheHandshakeIsATlsFailureWhileConnecting) {
  // Takes the client's hello and answers it with a reset, as a filtering middlebox does.
  QTcpServer filter;
  ASSERT_TRUE(filter.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&filter, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = filter.nextPendingConnection();
    ++connections;
    // Waits for the first bytes from the client. Resetting on accept could hit the client before
    // its handshake has begun, which is a different case.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      (void)socket->readAll();
      ScriptedServer::reset(*socket);
    });
  });
  DesktopApi::Endpoints endpoints;
  endpoints.base =
      QUrl(QStringLiteral("https://127.0.0.1:%1/v1/desktop/").arg(filter.serverPort()));
  endpoints.extraCaCertificates = ScriptedServer::testCa();
  DesktopApi api(endpoints);
  const ApiFailure failure = failureOf(api.login("user@kuvo.run", "pw"));
  // Once the handshake is complete a reset is network_unavailable, as in the test above; during
  // the handshake it is put down to TLS.
  EXPECT_EQ(failure.code(), "tls_failed");
  EXPECT_EQ(failure.stage(), "连接服务");
  EXPECT_EQ(connections, 1);
}

// Whatever the status, a body is held to the limit: declared, it fails before anything of it
// is read (a stalled body cannot make it wait); undeclared, it fails at the first byte over.
TEST_F(DesktopApiTest, EveryStatusMeetsTheSameSizeLimit) {
  constexpr qint64 limit = DesktopApi::kMaxApiReplyBytes;
  // The size check comes before the meaning of the status. A 401, for instance, would otherwise be
  // reported as an expired login.
  for (const int status : {200, 401, 403, 407, 500}) {
    SCOPED_TRACE(status);
    const QByteArray statusLine =
        "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nConnection: close\r\n";
    {
      // Sends only the head and leaves the connection open, so a client that waited for the body
      // would end in a timeout.
      ScriptedServer declared([&](const Request&, QTcpSocket& socket) {
        socket.write(statusLine + "Content-Length: " + QByteArray::number(limit + 1) + "\r\n\r\n");
      });
      DesktopApi api = apiFor(declared);
      const ApiFailure failure = failureOf(api.me("t"));
      EXPECT_EQ(failure.code(), "response_too_large");
      EXPECT_EQ(failure.stage(), "接收响应内容");
    }
    {
      ScriptedServer undeclared([&](const Request&, QTcpSocket& socket) {
        // One byte too many and no declared length, so the excess shows only while the body is
        // being read.
        socket.write(statusLine + "\r\n" + QByteArray(limit + 1, ' '));
        socket.disconnectFromHost();
      });
      DesktopApi api = apiFor(undeclared);
      EXPECT_EQ(failureOf(api.me("t")).code(), "response_too_large");
    }
  }
}

// The body of an error reply is read in full up to the usual limit. If it were cut off before the
// 102,400 bytes of padding ended, the code would be lost and this 401 would turn into
// login_required.
TEST_F(DesktopApiTest, AnErrorCodeAfterAHundredKilobytesStillCounts) {
  const QByteArray body = R"({"padding":")" + QByteArray(100 * 1024, 'x') +
                          R"(","error":{"code":"invalid_credentials","message":"m"}})";
  ScriptedServer server(answer(401, body));
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.login("user@kuvo.run", "pw"));
  EXPECT_EQ(failure.code(), "invalid_credentials");
  EXPECT_EQ(failure.message(), "邮箱或密码错误。");
}

// The server takes the request and stays silent. No other limit applies once the connection is up,
// so the exchange limit has to end it.
TEST_F(DesktopApiTest, TheWholeExchangeIsBounded) {
  ScriptedServer server([](const Request&, QTcpSocket&) {});
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.me("t"));
  EXPECT_EQ(failure.code(), "request_timeout");
  EXPECT_EQ(failure.message(), "请求超时，请稍后重试。");
  ASSERT_TRUE(failure.elapsedMilliseconds());
  // A lower bound only: the limit must not strike early. How late it may strike is not checked,
  // since that depends on the load of the machine.
  EXPECT_GE(*failure.elapsedMilliseconds(), std::chrono::milliseconds(kExchangeLimit).count());
}

TEST_F(DesktopApiTest, AHandshakeThatNeverEndsTimesOutWhileConnecting) {
  // A plain TCP listener never answers the TLS hello.
  QTcpServer silent;
  // The system completes the TCP connection for a listening socket by itself, so the client gets
  // past that step and stalls in the handshake.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  DesktopApi::Endpoints endpoints;
  endpoints.base =
      QUrl(QStringLiteral("https://127.0.0.1:%1/v1/desktop/").arg(silent.serverPort()));
  endpoints.connectTimeout = 300ms;
  endpoints.openTimeout = 300ms;
  // Far longer than the 300 ms above, so a duration below 5,000 ms shows that a connection limit
  // ended the attempt and not this one.
  endpoints.exchangeTimeout = 5s;
  DesktopApi api(endpoints);
  const ApiFailure failure = failureOf(api.me("t"));
  EXPECT_EQ(failure.code(), "request_timeout");
  EXPECT_EQ(failure.stage(), "连接服务");
  EXPECT_LT(*failure.elapsedMilliseconds(), 5000);
}

TEST_F(DesktopApiTest, ARefusedConnectionIsANetworkFailure) {
  quint16 closedPort = 0;
  {
    // Lets the system choose a free port and gives it up again at the end of the block, so that
    // connecting to it is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    closedPort = probe.serverPort();
  }
  DesktopApi::Endpoints endpoints;
  endpoints.base = QUrl(QStringLiteral("https://127.0.0.1:%1/v1/desktop/").arg(closedPort));
  DesktopApi api(endpoints);
  const ApiFailure failure = failureOf(api.login("user@kuvo.run", "pw"));
  // The connection fails before TLS begins, so this is a network failure although the stage is the
  // same as for tls_failed.
  EXPECT_EQ(failure.code(), "network_unavailable");
  EXPECT_EQ(failure.message(), "暂时无法访问服务，请检查网络后重试。");
  EXPECT_EQ(failure.operation(), "登录账户");
  EXPECT_EQ(failure.stage(), "连接服务");
}

// Status 200 alone is no success: an empty body cannot be read as the expected object.
TEST_F(DesktopApiTest, EmptyBodiesAreNotJson) {
  ScriptedServer server(answer(200, ""));
  DesktopApi api = apiFor(server);
  const ApiFailure failure = failureOf(api.me("t"));
  EXPECT_EQ(failure.code(), "response_invalid");
  // The exchange itself went well and only its content was unusable, so no request name is
  // attached, unlike for the transport failures.
  EXPECT_FALSE(failure.operation());
}

// Only the JSON value true confirms a logout. The text "true", false and a missing member are all
// refused, so a reply in doubt never passes for a finished logout.
TEST_F(DesktopApiTest, LogoutNeedsLoggedOutToBeTrue) {
  struct Case {
    const char* body;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"logged_out":true})", true},
      {R"({"logged_out":"true"})", false},
      {R"({"logged_out":false})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ScriptedServer server(answer(200, c.body));
    DesktopApi api = apiFor(server);
    if (c.accepted) {
      EXPECT_NO_THROW(test::runTask(api.logout("t-secret")));
      const Request& request = server.requests().at(0);
      EXPECT_EQ(request.target, "/v1/desktop/auth/logout");
      // Logout has nothing to say in its body but still sends an empty JSON object.
      EXPECT_EQ(request.body, "{}");
      EXPECT_EQ(request.header("authorization"), "Bearer t-secret");
      continue;
    }
    EXPECT_EQ(failureOf(api.logout("t")).code(), "response_invalid");
  }
}

TEST_F(DesktopApiTest, ReadsTheProfile) {
  ScriptedServer server(answer(200, R"({
    "user": {"id": "u-1", "email": "user@kuvo.run"},
    "service": {"current": {
      "entitlement_id": "e-1", "plan_name": "标准套餐", "status": "active",
      "expires_at": "2027-01-01T00:00:00Z", "quota_bytes": 107374182400,
      "usage": {"used_bytes": 1024, "observed_at": "2026-12-15T08:00:00+08:00"}}},
    "session_expires_at": "2027-01-01T00:00:00Z"})"));
  DesktopApi api = apiFor(server);
  const AccountProfile profile = test::runTask(api.me("t"));
  EXPECT_EQ(profile.userId(), "u-1");
  ASSERT_TRUE(profile.service());
  const ServiceInfo& service = *profile.service();
  EXPECT_EQ(service.planName(), "标准套餐");
  EXPECT_EQ(service.status(), "active");
  EXPECT_EQ(service.expiresAt(), UtcTime::parseIso8601("2027-01-01T00:00:00Z"));
  // 100 * 1024^3 bytes, which does not fit in 32 bits.
  EXPECT_EQ(service.quotaBytes(), 107374182400);
  EXPECT_EQ(service.usedBytes(), 1024);
  // The reply states 08:00 in a zone eight hours ahead, which is midnight UTC.
  EXPECT_EQ(service.observedAt(), UtcTime::parseIso8601("2026-12-15T00:00:00Z"));
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].body, "");
}

// Optional numbers are forgiving: a negative, fractional, textual or oversized one is read as
// absent, and the rest of the profile stands. Required members are strict: if one is missing or
// malformed, the whole reply is refused.
TEST_F(DesktopApiTest, ProfileRulesForOptionalAndBrokenMembers) {
  const std::string user =
      R"("user":{"id":"u-1","email":"e"},"session_expires_at":"2027-01-01T00:00:00Z")";
  // Puts the given text in place of the current plan, with valid user and session members around
  // it, so a row differs only in the plan.
  const auto withCurrent = [&](const std::string& current) {
    return QByteArray::fromStdString("{" + user + R"(,"service":{"current":)" + current + "}}");
  };
  const std::string plan = R"("plan_name":"p","status":"active")";

  struct Case {
    const char* name;
    QByteArray body;
    // False when the current plan is null or missing; both mean an account without a plan, not a
    // broken reply.
    bool hasService;
    std::optional<std::int64_t> usedBytes;
    std::optional<std::int64_t> quotaBytes;
  };
  const Case accepted[] = {
      {"no current plan", withCurrent("null"), false, {}, {}},
      {"current missing",
       QByteArray::fromStdString("{" + user + R"(,"service":{}})"),
       false,
       {},
       {}},
      {"negative used bytes",
       withCurrent("{" + plan + R"(,"usage":{"used_bytes":-1},"quota_bytes":5})"), true,
       std::nullopt, 5},
      {"fractional quota",
       withCurrent("{" + plan + R"(,"usage":{"used_bytes":3},"quota_bytes":1.5})"), true, 3,
       std::nullopt},
      {"text used bytes",
       withCurrent("{" + plan + R"(,"usage":{"used_bytes":"3"},"entitlement_id":null})"), true,
       std::nullopt, std::nullopt},
      // Numbers no double holds are absent too, wherever they stand in the reply.
      {"used bytes beyond a double",
       withCurrent("{" + plan + R"(,"usage":{"used_bytes":1e400},"quota_bytes":-1E+999})"), true,
       std::nullopt, std::nullopt},
      {"an ignored member beyond a double",
       withCurrent("{" + plan + R"(,"usage":{"used_bytes":3,"x":[1e400]},"quota_bytes":5})"), true,
       3, 5},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(answer(200, c.body));
    DesktopApi api = apiFor(server);
    const AccountProfile profile = test::runTask(api.me("t"));
    ASSERT_EQ(profile.service().has_value(), c.hasService);
    // Without a plan there are no numbers to compare, and service() would have nothing to
    // dereference.
    if (!c.hasService) continue;
    EXPECT_EQ(profile.service()->usedBytes(), c.usedBytes);
    EXPECT_EQ(profile.service()->quotaBytes(), c.quotaBytes);
  }

  // The usage object must be there even though its numbers may be absent. The status may not be
  // empty, and an expiry needs a zone. An expiry may be left out, as the accepted rows do, but a
  // wrong one is not taken for a missing one.
  const std::pair<const char*, QByteArray> refused[] = {
      {"no usage", withCurrent("{" + plan + "}")},
      {"empty status", withCurrent(R"({"plan_name":"p","status":"","usage":{}})")},
      {"expiry without zone",
       withCurrent("{" + plan + R"(,"usage":{},"expires_at":"2027-01-01T00:00:00"})")},
      {"service missing", QByteArray::fromStdString("{" + user + "}")},
      {"user email missing",
       R"({"user":{"id":"u-1"},"service":{},"session_expires_at":"2027-01-01T00:00:00Z"})"},
      {"session expiry missing", R"({"user":{"id":"u-1","email":"e"},"service":{}})"},
      {"a required member beyond a double",
       withCurrent("{" + plan + R"(,"usage":{},"expires_at":1e400})")},
  };
  for (const auto& [name, body] : refused) {
    SCOPED_TRACE(name);
    ScriptedServer server(answer(200, body));
    DesktopApi api = apiFor(server);
    EXPECT_EQ(failureOf(api.me("t")).code(), "response_invalid");
  }

  ScriptedServer server(
      answer(200, withCurrent("{" + plan + R"(,"usage":{},"entitlement_id":7})")));
  DesktopApi api = apiFor(server);
  // A numeric entitlement_id ends in std::invalid_argument, not in an ApiFailure, so failureOf
  // cannot be used here. The accepted rows show that null or no value is fine.
  EXPECT_THROW(test::runTask(api.me("t")), std::invalid_argument);
}

// Calls to refreshService on one client take turns, and a failed call must still let the next one
// go.
TEST_F(DesktopApiTest, SynchronizedCallsRunOneAfterAnotherEvenAfterAFailure) {
  std::vector<std::string> events;
  int served = 0;
  ScriptedServer server([&](const Request&, QTcpSocket& socket) {
    // Copied into the delayed answer, because served may have moved on by the time the timer
    // fires.
    const int number = ++served;
    events.push_back("request " + std::to_string(number));
    // The first answer comes late, so an overlapping second request would show up before it.
    QTimer::singleShot(number == 1 ? 100 : 0, &socket, [&events, &socket, number] {
      events.push_back("answer " + std::to_string(number));
      socket.write(number == 1 ? ScriptedServer::response(503, R"({"error":{"code":"sync_busy"}})")
                               : ScriptedServer::response(200, R"({
          "user":{"id":"u-1","email":"e"},"service":{"current":null},
          "session_expires_at":"2027-01-01T00:00:00Z"})"));
      socket.disconnectFromHost();
    });
  });
  DesktopApi api = apiFor(server);
  // QCoro tasks start when they are created, so both calls are under way before either is awaited.
  // Without the queue both requests would go out at once.
  auto first = api.refreshService("t");
  auto second = api.refreshService("t");
  EXPECT_EQ(failureOf(std::move(first)).code(), "sync_busy");
  EXPECT_EQ(test::runTask(std::move(second)).userId(), "u-1");
  // An overlap would put request 2 before answer 1, which comes 100 ms late.
  EXPECT_EQ(events, (std::vector<std::string>{"request 1", "answer 1", "request 2", "answer 2"}));
}

// The clock is read before the request and again after the reply. The server's time is tied to the
// second reading, and the difference is the round trip: 10,000 and 10,400 give an anchor of 10,400
// and a trip of 400.
TEST_F(DesktopApiTest, AuthorizationIsTimedBetweenTwoClockReadings) {
  ScriptedServer server([](const Request& request, QTcpSocket& socket) {
    // The port is chosen when the server starts, so the handler takes the address from the Host
    // header.
    const QByteArray address = "https://" + request.header("host") + "/sub/Tok_en-1/clash";
    socket.write(ScriptedServer::response(
        200, R"({"expires_at":"2027-01-01T00:00:00Z","user_id":"u-1","entitlement_id":"e-1",
                 "observed_at":"2026-12-15T00:00:00Z","subscription_url":")" +
                 address + "\"}"));
    socket.disconnectFromHost();
  });
  DesktopApi api = apiFor(server);
  std::int64_t reading = 10'000;
  const DesktopApi::MonotonicClock clock = [&reading]() -> QCoro::Task<std::int64_t> {
    const std::int64_t now = reading;
    // Each reading moves the clock on by 400, so a third reading would shift the expected values.
    reading += 400;
    co_return now;
  };
  const TimedAuthorization timed = test::runTask(api.authorizationTimed("t-secret", clock));
  EXPECT_EQ(timed.grant().userId(), "u-1");
  EXPECT_EQ(timed.grant().entitlementId(), "e-1");
  // The address ends in clash as delivered; the last segment is replaced to get the sing-box
  // format, while the token part stays as it is.
  EXPECT_EQ(timed.grant().subscriptionUri(),
            "https://" + server.authority().toStdString() + "/sub/Tok_en-1/sing-box");
  EXPECT_EQ(timed.trustedTime().anchorMillis(), 10'400);
  EXPECT_EQ(timed.trustedTime().roundTripMillis(), 400);
  EXPECT_EQ(timed.trustedTime().serverTime(), UtcTime::parseIso8601("2026-12-15T00:00:00Z"));
  EXPECT_EQ(server.requests()[0].target, "/v1/desktop/me/subscription");
}

// The reply is valid apart from its address, which is not on the configured subscription
// authority. The client must refuse it before it downloads anything from there.
TEST_F(DesktopApiTest, AuthorizationWithAForeignSubscriptionHostIsRefused) {
  ScriptedServer server(answer(200, R"({"expires_at":"2027-01-01T00:00:00Z","user_id":"u-1",
      "entitlement_id":"e-1","observed_at":"2026-12-15T00:00:00Z",
      "subscription_url":"https://sub.example.net/sub/abc/clash"})"));
  DesktopApi api = apiFor(server);
  const DesktopApi::MonotonicClock clock = []() -> QCoro::Task<std::int64_t> { co_return 1; };
  const ApiFailure failure = failureOf(api.authorizationTimed("t", clock));
  EXPECT_EQ(failure.code(), "subscription_url_invalid");
  // The refused address must not leak into the error text.
  EXPECT_EQ(std::string(failure.what()).find("example"), std::string::npos);
}

TEST_F(DesktopApiTest, DownloadsNodesWithoutCredentialsUnderTheSubscriptionLimit) {
  // The base grant has no address. grantFor adds one for each server, since every server has a
  // port of its own.
  const AuthorizationGrant grant = [] {
    return AuthorizationGrant("u-1", "e-1", *UtcTime::parseIso8601("2027-01-01T00:00:00Z"),
                              *UtcTime::parseIso8601("2026-12-15T00:00:00Z"), "");
  }();
  const auto grantFor = [&](const ScriptedServer& server) {
    return AuthorizationGrant(grant.userId(), grant.entitlementId(), grant.expiresAt(),
                              grant.observedAt(),
                              server.url("/sub/tok/sing-box").toString().toStdString());
  };

  ScriptedServer server(answer(200, R"({"outbounds":[
      {"type":"direct","tag":"direct"},
      {"type":"trojan","tag":"东京 01","server":"203.0.113.7","server_port":443,"password":"x"}]})"));
  DesktopApi api = apiFor(server);
  const AuthorizedNodes nodes = test::runTask(api.downloadNodes(grantFor(server)));
  // The direct outbound is not a line to choose, so only the trojan entry counts.
  ASSERT_EQ(nodes.nodes().size(), 1U);
  EXPECT_EQ(nodes.nodes()[0].tag(), "东京 01");
  EXPECT_EQ(nodes.entitlementId(), "e-1");
  EXPECT_EQ(server.requests()[0].target, "/sub/tok/sing-box");
  // The session token stays out of the download; the address from the grant is all that is sent.
  EXPECT_EQ(server.requests()[0].header("authorization"), "");

  ScriptedServer tooLarge([](const Request&, QTcpSocket& socket) {
    // One byte over the separate limit for subscriptions, without a declared length, so the client
    // notices it while reading.
    socket.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                 QByteArray(DesktopApi::kMaxSubscriptionBytes + 1, ' '));
    socket.disconnectFromHost();
  });
  DesktopApi tooLargeApi = apiFor(tooLarge);
  const ApiFailure large = failureOf(tooLargeApi.downloadNodes(grantFor(tooLarge)));
  EXPECT_EQ(large.code(), "response_too_large");
  EXPECT_EQ(large.operation(), "下载账户线路");

  ScriptedServer busy(answer(503, R"({"error":{"code":"sync_busy"}})"));
  DesktopApi busyApi = apiFor(busy);
  const ApiFailure unavailable = failureOf(busyApi.downloadNodes(grantFor(busy)));
  // The code in the body does not count for downloads, so the same reply that gives sync_busy for
  // an account request gives http_503 here.
  EXPECT_EQ(unavailable.code(), "http_503");
  EXPECT_EQ(unavailable.message(), "订阅下载失败（HTTP 503），请刷新线路。");
}

}  // namespace
}  // namespace kuvo
