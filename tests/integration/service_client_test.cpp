/*
 * Drives DesktopApi and ClientUpdateController against a local ServiceSim over TLS. The fixture
 * starts one sim per test, builds clients whose endpoints point at it, and runs their coroutines
 * to the end on the test's own thread of control. Tests change the sim's plan, sessions, faults or
 * manifest between calls and check the typed result or the code, stage and operation of the
 * ApiFailure. Faults are added before the call they should hit.
 */
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>
#include <QSslCertificate>

#include "data/api_failure.h"
#include "data/client_update.h"
#include "data/desktop_api.h"
#include "kuvo/settings.h"
#include "service_sim.h"
#include "support/run_task.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;

// Runs a call that has to fail and returns its ApiFailure for comparison. Another exception type
// passes through, and a call that succeeds reaches the logic_error below, so neither can be
// mistaken for the expected failure.
template <typename T>
ApiFailure failureOf(QCoro::Task<T> task) {
  try {
    test::runTask(std::move(task));
  } catch (const ApiFailure& failure) {
    return failure;
  }
  throw std::logic_error("the call did not fail");
}

// The service client against the local service, the way the controller will drive it.
class ServiceClientTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.listen()) << sim_.errorString().toStdString(); }

  DesktopApi makeApi() const {
    DesktopApi::Endpoints endpoints;
    endpoints.base = sim_.url("/v1/desktop/");
    // The sim's subscription addresses carry this same authority, so the client has to be told it
    // along with the base address.
    endpoints.subscriptionAuthority = sim_.authority().toStdString();
    endpoints.extraCaCertificates = QSslCertificate::fromPath(sim_.caFile());
    // Must stay below the 3 s delay of the slow fault further down, or that call would succeed
    // instead of timing out.
    endpoints.exchangeTimeout = 2s;
    DesktopApi api(endpoints);
    api.setVersion("0.1.15+16");
    return api;
  }

  // The spaces around the e-mail are deliberate: the service refuses an untrimmed address with
  // 401, so this succeeds only because the client trims before sending.
  AccountSession signIn(DesktopApi& api) const {
    return test::runTask(
        api.login(" " + sim_.email().toStdString() + " ", sim_.password().toStdString()));
  }

  // A steady clock does not move when the system time is set. It is wrapped in a coroutine because
  // that is the form authorizationTimed takes its clock in.
  static DesktopApi::MonotonicClock steadyClock() {
    return []() -> QCoro::Task<std::int64_t> {
      co_return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }

  sim::ServiceSim sim_;
};

TEST_F(ServiceClientTest, SignsInReadsThePlanAuthorizesAndDownloadsTheLines) {
  DesktopApi api = makeApi();
  const AccountSession session = signIn(api);
  EXPECT_EQ(session.email(), sim_.email().toStdString());

  const AccountProfile profile = test::runTask(api.me(session.token()));
  EXPECT_EQ(profile.userId(), session.userId());
  ASSERT_TRUE(profile.service());
  EXPECT_EQ(profile.service()->status(), "active");

  // -1 stands for a missing reading. If the refresh brought no reading either, -1 > -1 is false
  // and the check below still fails.
  const std::int64_t usedBefore = profile.service()->usedBytes().value_or(-1);
  const AccountProfile refreshed = test::runTask(api.refreshService(session.token()));
  EXPECT_GT(refreshed.service()->usedBytes().value_or(-1), usedBefore);

  const TimedAuthorization timed =
      test::runTask(api.authorizationTimed(session.token(), steadyClock()));
  EXPECT_EQ(timed.grant().userId(), session.userId());
  EXPECT_TRUE(timed.grant().subscriptionUri().ends_with("/sing-box"));
  // A fresh lease is tested at the very instant its trusted time is anchored to, so the outcome
  // does not depend on how long the test has been running.
  const AuthorizationLease lease =
      AuthorizationLease::fromGrant(timed.grant(), session, std::nullopt, timed.trustedTime());
  EXPECT_FALSE(lease.isExpired(timed.trustedTime().anchorMillis()));

  const AuthorizedNodes nodes = test::runTask(api.downloadNodes(timed.grant()));
  EXPECT_EQ(nodes.entitlementId(), timed.grant().entitlementId());
  // Fatal on purpose: with an empty list the loop below would check nothing and pass. The sim also
  // serves direct and selector entries, which have to be filtered out by now.
  ASSERT_GE(nodes.nodes().size(), 3U);
  for (const ProxyNode& node : nodes.nodes()) {
    SCOPED_TRACE(node.tag());
    EXPECT_NE(node.type(), "direct");
    EXPECT_NE(node.type(), "selector");
  }

  test::runTask(api.logout(session.token()));
  EXPECT_EQ(failureOf(api.me(session.token())).code(), "login_required");
}

TEST_F(ServiceClientTest, ServiceDecisionsArriveAsTheirCodes) {
  DesktopApi api = makeApi();
  EXPECT_EQ(failureOf(api.login(sim_.email().toStdString(), "wrong")).code(),
            "invalid_credentials");

  const AccountSession session = signIn(api);
  // The session stays valid here, so the refusal can come from the plan alone; the expired session
  // is tried separately afterwards.
  sim_.setPlanState(sim::PlanState::revoked);
  const ApiFailure revoked = failureOf(api.authorizationTimed(session.token(), steadyClock()));
  EXPECT_TRUE(revoked.definitiveDenial()) << revoked.code();
  EXPECT_EQ(revoked.operation(), "核对线路授权");

  sim_.expireSessions();
  const ApiFailure expired = failureOf(api.me(session.token()));
  EXPECT_EQ(expired.code(), "login_required");
  EXPECT_TRUE(expired.invalidSession());
}

TEST_F(ServiceClientTest, InjectedFaultsMapToTransportAndServerFailures) {
  DesktopApi api = makeApi();
  const AccountSession session = signIn(api);

  // This fault and the ones after it are used up by the one call that follows. Were one left over,
  // the next call on the same path would meet it instead of its own.
  sim::Fault busy;
  busy.path = "/v1/desktop/me/service/refresh";
  busy.status = 503;
  busy.code = "sync_busy";
  busy.retryAfter = QByteArray("30");
  sim_.addFault(busy);
  const ApiFailure syncBusy = failureOf(api.refreshService(session.token()));
  EXPECT_EQ(syncBusy.code(), "sync_busy");
  EXPECT_EQ(syncBusy.retryAfterSeconds(), 30);

  sim::Fault truncated;
  truncated.path = "/v1/desktop/me";
  truncated.truncate = true;
  sim_.addFault(truncated);
  const ApiFailure cut = failureOf(api.me(session.token()));
  EXPECT_EQ(cut.code(), "http_failed");
  EXPECT_EQ(cut.stage(), "接收响应内容");

  sim::Fault malformed;
  malformed.path = "/v1/desktop/me";
  malformed.body = QByteArray("{\"user\":");
  sim_.addFault(malformed);
  EXPECT_EQ(failureOf(api.me(session.token())).code(), "response_invalid");

  sim::Fault slow;
  slow.path = "/v1/desktop/me";
  slow.delay = 3s;
  sim_.addFault(slow);
  const ApiFailure late = failureOf(api.me(session.token()));
  EXPECT_EQ(late.code(), "request_timeout");
  EXPECT_EQ(late.stage(), "等待服务响应");

  // The service recovers; so does the client.
  EXPECT_EQ(test::runTask(api.me(session.token())).userId(), session.userId());
}

// Whatever happens to the connection, the service sees a request once: a login is never
// repeated behind the user's back.
TEST_F(ServiceClientTest, EachFaultOfTheConnectionCostsOneRequest) {
  // The path is left out of the rows because the loop fills it in. Stage tells the cases apart
  // where the code does not: both resets give network_unavailable, one while waiting for the reply
  // and one while receiving the body.
  const struct {
    const char* name;
    sim::Fault fault;
    const char* code;
    const char* stage;
  } cases[] = {
      {"closed before the reply", {.close = true}, "http_failed", "等待服务响应"},
      {"reset before the reply", {.reset = true}, "network_unavailable", "等待服务响应"},
      {"reset inside the body",
       {.truncate = true, .reset = true},
       "network_unavailable",
       "接收响应内容"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Empties the request log too, so the count of one below belongs to this row alone.
    sim_.reset();
    sim::Fault fault = row.fault;
    fault.path = "/v1/desktop/auth/login";
    sim_.addFault(fault);
    DesktopApi api = makeApi();
    const ApiFailure failure =
        failureOf(api.login(sim_.email().toStdString(), sim_.password().toStdString()));
    EXPECT_EQ(failure.code(), row.code);
    EXPECT_EQ(failure.stage(), row.stage);
    EXPECT_EQ(failure.operation(), "登录账户");
    ASSERT_EQ(sim_.served().size(), 1U);
    EXPECT_EQ(sim_.served()[0].path, "/v1/desktop/auth/login");
  }

  sim_.reset();
  // One armed reset is enough to expose a retry: a second connection would get through its
  // handshake and leave a login in the served log, which has to stay empty.
  sim_.resetHandshakes(1);
  DesktopApi api = makeApi();
  const ApiFailure handshake =
      failureOf(api.login(sim_.email().toStdString(), sim_.password().toStdString()));
  EXPECT_EQ(handshake.code(), "tls_failed");
  EXPECT_EQ(handshake.stage(), "连接服务");
  EXPECT_EQ(sim_.handshakeResets(), 1);
  EXPECT_TRUE(sim_.served().empty());
}

// An error reply is held to the size limit like any other: a stalled body declared too long
// fails at once, an endless one at the first byte over the limit.
TEST_F(ServiceClientTest, ErrorRepliesMeetTheSizeLimit) {
  // One byte past the limit, the smallest length that has to be refused.
  constexpr std::int64_t kOver = DesktopApi::kMaxApiReplyBytes + 1;
  for (const int status : {401, 407, 500}) {
    for (const bool declared : {true, false}) {
      SCOPED_TRACE(testing::Message() << status << (declared ? " declared" : " undeclared"));
      sim_.reset();
      sim::Fault fault{.path = "/v1/desktop/me", .status = status};
      if (declared) {
        // Declares the length and then sends no body, so a client that waited for the bytes would
        // report a timeout instead of response_too_large.
        fault.stallLength = kOver;
      } else {
        // 400 << 20 is 419430400 bytes, 400 MiB, sent without a Content-Length, so the client can
        // notice the excess only by counting.
        fault.undeclaredLength = std::int64_t{400} << 20;
      }
      sim_.addFault(fault);
      DesktopApi api = makeApi();
      const ApiFailure failure = failureOf(api.me("token"));
      EXPECT_EQ(failure.code(), "response_too_large");
      EXPECT_EQ(failure.stage(), "接收响应内容");
      EXPECT_EQ(sim_.served().size(), 1U);
    }
  }
}

TEST_F(ServiceClientTest, ACodeAfterAHundredKilobytesOfAnErrorStillDecides) {
  // The code follows 102400 bytes of padding, so a client that looked at just the start of an
  // error body would miss it.
  sim_.addFault({.path = "/v1/desktop/auth/login",
                 .status = 401,
                 .body = R"({"padding":")" + QByteArray(100 * 1024, 'x') +
                         R"(","error":{"code":"invalid_credentials","message":"m"}})"});
  DesktopApi api = makeApi();
  const ApiFailure failure =
      failureOf(api.login(sim_.email().toStdString(), sim_.password().toStdString()));
  EXPECT_EQ(failure.code(), "invalid_credentials");
}

TEST_F(ServiceClientTest, TheReleaseCheckReadsTheServicesManifest) {
  ClientUpdateController::Config config;
  config.websiteUrl = "https://" + sim_.authority().toStdString();
  config.manifestUrl = sim_.url(QString::fromLatin1(settings::kUpdateManifestPath.data(),
                                                    settings::kUpdateManifestPath.size()));
  config.extraCaCertificates = QSslCertificate::fromPath(sim_.caFile());
  ClientUpdateController updates(config);
  updates.start("0.1.15+16");

  // The controller is passed as a parameter, not captured: a coroutine keeps its parameters in its
  // frame, while captures live in the closure and end with it.
  test::runTask([](ClientUpdateController& controller) -> QCoro::Task<void> {
    co_await controller.checkForUpdates(true);
  }(updates));
  ASSERT_TRUE(updates.available()) << updates.statusMessage().value_or("");
  EXPECT_EQ(updates.available()->version(), "0.1.16+17");

  // The second check has to withdraw the update found by the first, not merely leave the old one
  // in place.
  sim_.setManifestEnabled(false);
  test::runTask([](ClientUpdateController& controller) -> QCoro::Task<void> {
    co_await controller.checkForUpdates(true);
  }(updates));
  EXPECT_FALSE(updates.available());
  EXPECT_EQ(updates.statusMessage(), "暂无发布版本。");
}

}  // namespace
}  // namespace kuvo
