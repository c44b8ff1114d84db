#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>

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
constexpr const char* kLoginBody = R"({"email":"demo@kuvo.run","password":"kuvo-demo"})";

struct Reply {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  [[nodiscard]] QByteArray header(const QByteArray& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? QByteArray() : found->second;
  }
  [[nodiscard]] Json json() const { return Json::parse(body.begin(), body.end(), nullptr, false); }
  [[nodiscard]] std::string errorCode() const {
    const Json value = json();
    if (!value.is_object() || !value.contains("error")) return "<no error body>";
    return value["error"].value("code", "<no code>");
  }
};

struct Call {
  QByteArray method = "GET";
  QString path;
  QByteArray body;  // sent with a JSON content type unless contentType says otherwise
  QByteArray token;
  std::map<QByteArray, QByteArray> headers;  // added to or replacing the defaults
  std::chrono::milliseconds timeout = kRequestGuard;
};

QByteArray gunzip(const QByteArray& bytes) {
  z_stream stream{};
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

class ServiceSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString(); }

  // One exchange the way the client makes it: fresh manager, test CA trusted, no redirects,
  // HTTP/1.1, no transparent decompression.
  Reply call(const Call& call) {
    QNetworkAccessManager manager;
    QNetworkRequest request(call.path.startsWith("https:") ? QUrl(call.path) : sim_.url(call.path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(test::ScriptedServer::testCa());
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(static_cast<int>(call.timeout.count()));
    std::map<QByteArray, QByteArray> headers = {
        {"Accept", "application/json"}, {"Accept-Encoding", "identity"}, {"Connection", "close"}};
    if (!call.token.isEmpty()) headers["Authorization"] = "Bearer " + call.token;
    if (!call.body.isEmpty()) headers["Content-Type"] = "application/json; charset=utf-8";
    for (const auto& [name, value] : call.headers) {
      headers[name] = value;
    }
    for (const auto& [name, value] : headers) {
      request.setRawHeader(name, value);
    }

    QNetworkReply* reply = manager.sendCustomRequest(request, call.method, call.body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
      out.headers[name.toLower()] = value;
    }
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

  QByteArray login() {
    const Reply reply = post("/v1/desktop/auth/login", kLoginBody);
    EXPECT_EQ(reply.status, 200);
    const Json json = reply.json();
    if (!json.is_object() || !json.contains("session_token")) return {};
    return QByteArray::fromStdString(json["session_token"].get<std::string>());
  }

  ServiceSim sim_;
};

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
  const QByteArray token = login();
  const std::map<const char*, QByteArray> authorizations = {
      {"no header", {}},
      {"unknown token", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"another scheme", "Basic " + token},
      {"token without scheme", token}};
  for (const Endpoint& endpoint : endpoints) {
    for (const auto& [name, authorization] : authorizations) {
      SCOPED_TRACE(std::string(endpoint.path) + ", " + name);
      Call request{.method = endpoint.method, .path = endpoint.path};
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
  for (const Json& outbound : outbounds) {
    const std::string type = outbound["type"];
    if (!outbound.contains("server")) {
      others.insert(type);
      continue;
    }
    proxies.insert(type);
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
    EXPECT_EQ(manifest["downloadUrl"], "https://" + sim_.authority().toStdString() + "/downloads/" +
                                           c.platform + "/zeph/" + version + "/" +
                                           sha256.substr(0, 12) + "/kuvo-" + version + c.file);
    EXPECT_TRUE(instant(manifest["releasedAt"]).isValid());
    EXPECT_TRUE(manifest["releasedAt"].get<std::string>().ends_with('Z'));
  }
}

TEST_F(ServiceSimTest, LogoutEndsOnlyThatSession) {
  const QByteArray leaving = login();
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

    const Reply next = get(path);
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.json().is_object());
  }

  // A body cut short of its declared length: the client sees the connection end mid-reply.
  sim_.addFault({.path = path.toUtf8(), .truncate = true});
  const Reply cut = get(path);
  EXPECT_NE(cut.error, QNetworkReply::NoError);
  EXPECT_LT(cut.body.size(), cut.header("content-length").toLongLong());

  // Qt resends a request whose connection closed before any answer, so this one lasts.
  sim_.addFault({.path = path.toUtf8(), .times = 0, .close = true});
  const Reply closed = get(path);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.error, QNetworkReply::RemoteHostClosedError);
  sim_.clearFaults();

  // times 0 lasts until reset; a path ending in * covers every subscription address.
  sim_.addFault({.path = "/sub/*", .times = 0, .status = 503});
  const QString download = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  EXPECT_EQ(get(download).status, 503);
  EXPECT_EQ(get(download).status, 503);
  sim_.reset();
  EXPECT_EQ(get(download).status, 200);
}

TEST_F(ServiceSimTest, DelayedAnswerOutlastsAShortClientLimit) {
  const QByteArray token = login();
  sim_.addFault({.path = "/v1/desktop/me", .delay = 5s});
  const Reply late = call({.path = "/v1/desktop/me", .token = token, .timeout = 50ms});
  EXPECT_EQ(late.error, QNetworkReply::OperationCanceledError);
  // The fault was used up by the abandoned request; the next one is answered at once.
  EXPECT_EQ(get("/v1/desktop/me", token).status, 200);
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

  const QByteArray token = login();
  ASSERT_EQ(get("/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box").status, 200);
  const Reply log = get("/_sim/requests");
  ASSERT_EQ(log.status, 200);
  EXPECT_FALSE(log.body.contains(sim_.subscriptionToken()));
  EXPECT_FALSE(log.body.contains(token));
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
  const QString download = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    sim_.reset();
    const QByteArray token = login();
    ASSERT_EQ(post("/_sim/entitlement", R"({"state":")" + QByteArray(c.state) + R"("})").status,
              200);

    const Json current = get("/v1/desktop/me", token).json()["service"]["current"];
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
    EXPECT_EQ(get(download).status == 200, c.authorization == 200);
  }
}

TEST_F(ServiceSimTest, AccountControlsChangeWhatTheServiceAnswers) {
  const QByteArray token = login();

  ASSERT_EQ(post("/_sim/entitlement", R"({"id":"ent_next_period"})").status, 200);
  EXPECT_EQ(get("/v1/desktop/me/subscription", token).json()["entitlement_id"], "ent_next_period");

  ASSERT_EQ(post("/_sim/usage", R"({"usedBytes":1000,"quotaBytes":5000})").status, 200);
  const Json usage = get("/v1/desktop/me", token).json()["service"]["current"];
  EXPECT_EQ(usage["usage"]["used_bytes"], 1000);
  EXPECT_EQ(usage["quota_bytes"], 5000);

  ASSERT_EQ(post("/_sim/clock", R"({"offsetSeconds":7200})").status, 200);
  const QDateTime observedAt =
      instant(get("/v1/desktop/me/subscription", token).json()["observed_at"]);
  EXPECT_GT(observedAt, QDateTime::currentDateTimeUtc().addSecs(7100));

  const QString oldAddress = "/sub/" + QString::fromUtf8(sim_.subscriptionToken()) + "/sing-box";
  ASSERT_EQ(post("/_sim/subscription/rotate", "").status, 200);
  EXPECT_EQ(get(oldAddress).status, 404);

  ASSERT_EQ(post("/_sim/manifest", R"({"enabled":false})").status, 200);
  const Json manifest = get("/updates/windows/stable.json").json();
  EXPECT_EQ(manifest["enabled"], false);
  EXPECT_FALSE(manifest.contains("version"));

  ASSERT_EQ(post("/_sim/sessions/expire", "").status, 200);
  EXPECT_EQ(get("/v1/desktop/me", token).errorCode(), "login_required");

  ASSERT_EQ(post("/_sim/reset", "").status, 200);
  EXPECT_EQ(get(oldAddress).status, 200);
  EXPECT_EQ(get("/updates/windows/stable.json").json()["enabled"], true);
  const QByteArray fresh = login();
  EXPECT_NE(get("/v1/desktop/me/subscription", fresh).json()["entitlement_id"], "ent_next_period");
}

}  // namespace
}  // namespace kuvo::sim
