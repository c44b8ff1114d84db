/*
 * Carries out the account and subscription calls of the desktop client as coroutines. Each goes
 * through request, which sets the headers, bounds the reply and turns transport, size and status
 * problems into one described ApiFailure. API calls reach it through jsonRequest, which encodes
 * the body and decodes the reply, before a reader builds the typed result. The service refresh and
 * the timed authorization are handed to synchronize as actions; the other calls go out directly.
 * Downloading nodes needs a grant, so an authorization has to be read first.
 */
#include "desktop_api.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <QElapsedTimer>

#include "account_replies.h"
#include "http_exchange.h"
#include "kuvo/settings.h"
#include "reply_readers.h"
#include "request_failures.h"
#include "subscription.h"
#include "unicode_trim.h"

namespace kuvo {
namespace {

namespace failures = request_failures;

constexpr std::string_view kCoreVersion = "1.14.3";

// Both kinds of timeout give the same failure; the stage passed separately still tells how far the
// exchange got.
ApiFailure transportFailure(HttpFault fault) {
  switch (fault) {
    case HttpFault::openTimedOut:
    case HttpFault::timedOut:
      return failures::requestTimeout();
    case HttpFault::tls:
      return failures::tlsFailed();
    case HttpFault::network:
      return failures::networkUnavailable();
    case HttpFault::protocol:
      return failures::httpFailed();
  }
  // Reached only by a value that is none of the enumerators.
  return failures::httpFailed();
}

std::string_view stageName(HttpStage stage) {
  switch (stage) {
    case HttpStage::connecting:
      return failures::kConnecting;
    case HttpStage::waiting:
      return failures::kWaiting;
    case HttpStage::receiving:
      return failures::kReceiving;
  }
  return failures::kReceiving;
}

}  // namespace

DesktopApiEndpoints DesktopApiEndpoints::fromSettings() {
  DesktopApiEndpoints endpoints;
  // The final slash matters when paths are resolved: "me" becomes /v1/desktop/me, whereas without
  // the slash it would replace the last segment and give /v1/me.
  endpoints.base = QUrl(QString::fromStdString("https://" + settings::apiHost() + "/v1/desktop/"));
  endpoints.subscriptionAuthority = settings::subscriptionHost();
  if constexpr (settings::kDevOverrides) {
    const std::string caFile = settings::testCaFile();
    if (!caFile.empty()) {
      endpoints.extraCaCertificates = QSslCertificate::fromPath(QString::fromStdString(caFile));
    }
  }
  return endpoints;
}

DesktopApi::DesktopApi(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}

// Gives a task that is already finished, so awaiting it waits for no request.
SharedTask<void> DesktopApi::settledTail() {
  return SharedTask<void>([]() -> QCoro::Task<void> { co_return; }());
}

QCoro::Task<QByteArray> DesktopApi::request(QByteArray method, QUrl uri, qint64 limit,
                                            std::string operation, RequestOptions options) {
  QElapsedTimer stopwatch;
  stopwatch.start();

  HttpRequest request;
  request.method = method.toStdString();
  request.url = uri.toString(QUrl::FullyEncoded).toStdString();
  request.userAgent = "kuvo-zeph/" + version_ + " sing-box/" + std::string(kCoreVersion);
  request.headers = {"accept: application/json", "cache-control: no-store", "connection: close",
                     // Bodies arrive as sent, so the size limit applies to what arrives.
                     "accept-encoding: identity"};
  // The token is sent only if the caller supplied one. downloadNodes supplies none, so the account
  // token does not go to the subscription address.
  if (options.token) request.headers.push_back("authorization: Bearer " + *options.token);
  if (options.data) {
    request.headers.emplace_back("content-type: application/json; charset=utf-8");
    request.body = std::move(options.data);
  }
  request.extraCaCertificates = endpoints_.extraCaCertificates;
  request.connectTimeout = endpoints_.connectTimeout;
  request.openTimeout = endpoints_.openTimeout;
  request.exchangeTimeout = endpoints_.exchangeTimeout;

  const auto limitBytes = static_cast<std::uint64_t>(limit);
  HttpHead head;
  QByteArray body;
  HttpReceiver receiver{
      .head =
          [&](const HttpHead& arrived) {
            if (arrived.status >= 300 && arrived.status <= 399) throw failures::redirectRefused();
            // Refuses an oversized reply by its declared length before any of the body is stored.
            // A missing length counts as 0 and leaves the decision to the running count below.
            if (arrived.contentLength().value_or(0) > limitBytes) {
              throw failures::responseTooLarge();
            }
            head = arrived;
          },
      .body =
          [&](std::string_view chunk) {
            // Tested before appending, so body never exceeds the limit, whatever length the head
            // declared. A reply of exactly the limit is accepted.
            if (static_cast<std::uint64_t>(body.size()) + chunk.size() > limitBytes) {
              throw failures::responseTooLarge();
            }
            body.append(chunk.data(), static_cast<qsizetype>(chunk.size()));
          },
  };

  std::optional<ApiFailure> failure;
  // Stands for failures that do not come from the transport, such as a refused head or an error
  // status; a transport error brings its own stage.
  std::string_view stage = failures::kReceiving;
  try {
    co_await exchange(std::move(request), std::move(receiver));
  } catch (const HttpTransportError& error) {
    failure = transportFailure(error.fault());
    stage = stageName(error.stage());
  } catch (const ApiFailure& refused) {
    failure = refused;
  }
  // Success needs both a completed exchange and a 2xx status.
  if (!failure && head.status >= 200 && head.status <= 299) co_return body;
  if (!failure) {
    // The body of an error reply, held to the same size limit, goes along with the Retry-After and
    // Date headers for choosing the failure.
    failure = failures::serverFailure(
        head.status, std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
        head.header("retry-after"), head.header("date"), options.subscription);
  }
  throw failures::described(*failure, operation, stage, stopwatch.elapsed());
}

QCoro::Task<Json> DesktopApi::jsonRequest(QByteArray method, std::string path,
                                          std::optional<Json> body,
                                          std::optional<std::string> token) {
  std::optional<std::string> data;
  if (body) {
    try {
      data = body->dump();
    } catch (const Json::type_error&) {
      throw failures::requestTooLong();  // text that is not UTF-8 cannot be sent either
    }
    // Counts the encoded UTF-8 bytes, so text outside ASCII uses up the limit faster than its
    // number of characters suggests.
    if (data->size() > kMaxRequestBodyBytes) throw failures::requestTooLong();
  }
  const QUrl uri = endpoints_.base.resolved(QUrl(QString::fromStdString(path)));
  // Named first: g++ 12 destroys braced temporaries inside a co_await expression twice.
  RequestOptions options{.data = std::move(data), .subscription = false, .token = token};
  std::string operation = failures::operationName(path);
  const QByteArray reply =
      co_await request(method, uri, kMaxApiReplyBytes, std::move(operation), std::move(options));
  // The view points into reply, which has to stay alive until decoding is done.
  co_return reply::decode(
      std::string_view(reply.constData(), static_cast<std::size_t>(reply.size())));
}

QCoro::Task<AccountSession> DesktopApi::login(std::string email, std::string password) {
  Json body = Json::object();
  // Only the address is trimmed; spaces at the ends of a password belong to it and are sent as
  // typed.
  body["email"] = std::string(trimUnicodeWhitespace(email));
  body["password"] = std::move(password);
  const Json reply = co_await jsonRequest("POST", "auth/login", std::move(body));
  co_return reply::readSession(reply);
}

QCoro::Task<void> DesktopApi::logout(std::string token) {
  const Json reply = co_await jsonRequest("POST", "auth/logout", Json::object(), std::move(token));
  const Json* loggedOut = reply::member(reply, "logged_out");
  // A 2xx status alone does not prove the logout: the reply must hold logged_out as the boolean
  // true, so a missing field, false or the text "true" fails.
  if (loggedOut == nullptr || !loggedOut->is_boolean() || !loggedOut->get<bool>()) {
    throw reply::responseInvalid();
  }
}

QCoro::Task<AccountProfile> DesktopApi::me(std::string token) {
  const Json reply = co_await jsonRequest("GET", "me", std::nullopt, std::move(token));
  co_return reply::readProfile(reply);
}

QCoro::Task<AccountProfile> DesktopApi::refreshService(std::string token) {
  // A lambda coroutine reads its captures from the closure, not from its own frame, so this
  // function object must stay alive until the task it returned has finished.
  std::function<QCoro::Task<AccountProfile>()> action =
      [this, token = std::move(token)]() -> QCoro::Task<AccountProfile> {
    const Json reply = co_await jsonRequest("POST", "me/service/refresh", Json::object(), token);
    co_return reply::readProfile(reply);
  };
  co_return co_await synchronize(std::move(action));
}

QCoro::Task<AuthorizationGrant> DesktopApi::readAuthorization(std::string token) {
  const Json reply = co_await jsonRequest("GET", "me/subscription", std::nullopt, std::move(token));
  co_return reply::readGrant(reply, endpoints_.subscriptionAuthority);
}

QCoro::Task<TimedAuthorization> DesktopApi::authorizationTimed(std::string token,
                                                               MonotonicClock clock) {
  std::function<QCoro::Task<TimedAuthorization>()> action =
      [this, token = std::move(token),
       clock = std::move(clock)]() -> QCoro::Task<TimedAuthorization> {
    // The clock is read directly around the request, so the server's observation time can be tied
    // to an interval on the local clock. Both readings are inside the action, which keeps a wait
    // before it starts out of that interval.
    const std::int64_t before = co_await clock();
    AuthorizationGrant grant = co_await readAuthorization(token);
    const std::int64_t after = co_await clock();
    // Must precede the next line, which moves the grant away.
    const TrustedTime trusted = TrustedTime::fromResponse(before, after, grant.observedAt());
    co_return TimedAuthorization(std::move(grant), trusted);
  };
  co_return co_await synchronize(std::move(action));
}

QCoro::Task<AuthorizedNodes> DesktopApi::downloadNodes(AuthorizationGrant grant) {
  // Marked as a subscription request so that serverFailure can tell an error status here from one
  // of the API's.
  RequestOptions options{.data = std::nullopt, .subscription = true, .token = std::nullopt};
  const QUrl uri(QString::fromStdString(grant.subscriptionUri()));
  const QByteArray body =
      co_await request("GET", uri, kMaxSubscriptionBytes, "下载账户线路", std::move(options));
  // The grant is held by value because it is needed again after the download, to read the nodes
  // against it.
  co_return readSubscriptionNodes(
      reply::decode(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))),
      grant);
}

}  // namespace kuvo
