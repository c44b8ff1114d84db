#include "desktop_api.h"

#include <memory>

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "async/wakeup.h"
#include "kuvo/settings.h"
#include "reply_readers.h"
#include "request_failures.h"
#include "subscription.h"
#include "unicode_trim.h"

namespace kuvo {
namespace {

namespace failures = request_failures;

constexpr qint64 kReadChunkBytes = 65'536;
constexpr std::string_view kCoreVersion = "1.14.3";

// Qt turns 4xx and 5xx statuses into these errors while still delivering the reply; they are
// the server's answer, not a transport failure.
bool isStatusError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::UnknownServerError:
      return true;
    default:
      return false;
  }
}

ApiFailure transportFailure(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
      return failures::tlsFailed();
    // A connection that ends inside the reply, however it ended, is an interrupted exchange.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::OperationCanceledError:
      return failures::httpFailed();
    default:
      return failures::networkUnavailable();
  }
}

std::optional<std::string_view> header(const QNetworkReply& reply, const QByteArray& name,
                                       QByteArray& storage) {
  if (!reply.hasRawHeader(name)) return std::nullopt;
  storage = reply.rawHeader(name);
  return std::string_view(storage.constData(), static_cast<std::size_t>(storage.size()));
}

// One HTTP exchange: the client, the reply and the time limits, released together.
class Exchange {
 public:
  Exchange(const DesktopApi::Endpoints& endpoints, const QNetworkRequest& request,
           const QByteArray& method, const std::optional<QByteArray>& data)
      : manager_(new QNetworkAccessManager()) {
    manager_->setProxy(QNetworkProxy::NoProxy);
    if (data) {
      // Owned by the manager, so the upload outlives the reply however Qt winds it down.
      auto* upload = new QBuffer(manager_);
      upload->setData(*data);
      upload->open(QIODevice::ReadOnly);
      reply_ = manager_->sendCustomRequest(request, method, upload);
    } else {
      reply_ = manager_->sendCustomRequest(request, method);
    }
    reply_->setReadBufferSize(kReadChunkBytes);

    const auto arm = [this](QTimer& timer, std::chrono::milliseconds limit, bool& flag) {
      timer.setSingleShot(true);
      timer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&timer, &QTimer::timeout, &guard_, [this, &flag] {
        flag = true;
        wakeup.wake();
      });
      timer.start(limit);
    };
    arm(exchangeTimer_, endpoints.exchangeTimeout, timedOut_);
    arm(openTimer_, endpoints.openTimeout, openTimedOut_);
    connectTimer_.setSingleShot(true);
    connectTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&connectTimer_, &QTimer::timeout, &guard_, [this] {
      openTimedOut_ = true;
      wakeup.wake();
    });

    // Qt has no connect time-out of its own: it starts when the socket starts connecting.
    QObject::connect(reply_, &QNetworkReply::socketStartedConnecting, &guard_,
                     [this, limit = endpoints.connectTimeout] { connectTimer_.start(limit); });
    QObject::connect(reply_, &QNetworkReply::encrypted, &guard_, [this] { connectTimer_.stop(); });
    QObject::connect(reply_, &QNetworkReply::requestSent, &guard_, [this] {
      connectTimer_.stop();
      openTimer_.stop();
      if (stage_ == failures::kConnecting) stage_ = failures::kWaiting;
    });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &guard_, [this] {
      connectTimer_.stop();
      openTimer_.stop();
      stage_ = failures::kReceiving;
      wakeup.wake();
    });
    QObject::connect(reply_, &QNetworkReply::readyRead, &guard_, [this] { wakeup.wake(); });
    QObject::connect(reply_, &QNetworkReply::finished, &guard_, [this] { wakeup.wake(); });
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  ~Exchange() {
    QObject::disconnect(reply_, nullptr, &guard_, nullptr);
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
    manager_->deleteLater();
  }

  [[nodiscard]] std::string_view stage() const { return stage_; }

  // Looks at what happened since the last wake-up: the body once the reply is complete,
  // nothing while it is still coming, or the failure.
  std::optional<QByteArray> advance(qint64 limit, bool subscription) {
    if (timedOut_ || openTimedOut_) throw failures::requestTimeout();

    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      if (reply_->isFinished()) throw transportFailure(reply_->error());
      return std::nullopt;
    }
    if (!headChecked_) {
      stage_ = failures::kReceiving;
      const int code = status.toInt();
      if (code >= 300 && code <= 399) throw failures::redirectRefused();
      const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
      if (declared.isValid() && declared.toLongLong() > limit) {
        throw failures::responseTooLarge();
      }
      headChecked_ = true;
    }

    while (reply_->bytesAvailable() > 0) {
      const QByteArray chunk = reply_->read(kReadChunkBytes);
      if (body_.size() + chunk.size() > limit) throw failures::responseTooLarge();
      body_ += chunk;
    }
    if (!reply_->isFinished()) return std::nullopt;

    const auto error = reply_->error();
    if (error != QNetworkReply::NoError && !isStatusError(error)) throw transportFailure(error);

    const int code = status.toInt();
    if (code >= 200 && code <= 299) return body_;
    QByteArray retryAfter;
    QByteArray date;
    throw failures::serverFailure(
        code, std::string_view(body_.constData(), static_cast<std::size_t>(body_.size())),
        header(*reply_, "retry-after", retryAfter), header(*reply_, "date", date), subscription);
  }

  Wakeup wakeup;

 private:
  QNetworkAccessManager* manager_;
  QNetworkReply* reply_ = nullptr;
  QTimer exchangeTimer_;
  QTimer openTimer_;
  QTimer connectTimer_;
  bool timedOut_ = false;
  bool openTimedOut_ = false;
  bool headChecked_ = false;
  std::string_view stage_ = failures::kConnecting;
  QByteArray body_;
  // Owns every connection above, so none outlives the exchange.
  QObject guard_;
};

QSslConfiguration tlsConfiguration(const QList<QSslCertificate>& extraCa) {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  if (!extraCa.isEmpty()) config.addCaCertificates(extraCa);
  return config;
}

QByteArray utf8(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

AccountSession readSession(const Json& reply) {
  const Json* user = reply::member(reply, "user");
  if (user == nullptr) throw reply::responseInvalid();
  (void)reply::object(*user);
  std::string token = reply::text(reply, "session_token");
  std::string userId = reply::text(*user, "id");
  std::string email = reply::text(*user, "email");
  const UtcTime expiresAt = reply::date(reply, "session_expires_at");
  return AccountSession(std::move(token), std::move(userId), std::move(email), expiresAt);
}

std::optional<std::int64_t> nonNegativeInteger(const Json& map, std::string_view key) {
  const Json* value = reply::member(map, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto unsignedValue = value->get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  const auto signedValue = value->get<std::int64_t>();
  if (signedValue < 0) return std::nullopt;
  return signedValue;
}

std::optional<ServiceInfo> readCurrentService(const Json& service) {
  const Json* current = reply::member(service, "current");
  if (current == nullptr || current->is_null()) return std::nullopt;
  (void)reply::object(*current);
  const Json* usage = reply::member(*current, "usage");
  if (usage == nullptr) throw reply::responseInvalid();
  (void)reply::object(*usage);
  if (const Json* entitlement = reply::member(*current, "entitlement_id");
      entitlement != nullptr && !entitlement->is_string() && !entitlement->is_null()) {
    // Not a reply-shape failure: a service that sends this is broken in a way no text covers.
    throw std::invalid_argument("entitlement_id is neither text nor null");
  }
  std::string planName = reply::text(*current, "plan_name");
  std::string status = reply::text(*current, "status");
  const auto expiresAt = reply::nullableDate(*current, "expires_at");
  const auto quotaBytes = nonNegativeInteger(*current, "quota_bytes");
  const auto usedBytes = nonNegativeInteger(*usage, "used_bytes");
  const auto observedAt = reply::nullableDate(*usage, "observed_at");
  return ServiceInfo(std::move(planName), std::move(status), expiresAt, usedBytes, quotaBytes,
                     observedAt);
}

AccountProfile readProfile(const Json& reply) {
  const Json* user = reply::member(reply, "user");
  if (user == nullptr) throw reply::responseInvalid();
  (void)reply::object(*user);
  const Json* service = reply::member(reply, "service");
  if (service == nullptr) throw reply::responseInvalid();
  (void)reply::object(*service);
  auto current = readCurrentService(*service);
  std::string userId = reply::text(*user, "id");
  (void)reply::text(*user, "email");
  (void)reply::date(reply, "session_expires_at");
  return AccountProfile(std::move(userId), std::move(current));
}

}  // namespace

DesktopApiEndpoints DesktopApiEndpoints::fromSettings() {
  DesktopApiEndpoints endpoints;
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

SharedTask<void> DesktopApi::settledTail() {
  return SharedTask<void>([]() -> QCoro::Task<void> { co_return; }());
}

QCoro::Task<QByteArray> DesktopApi::request(QByteArray method, QUrl uri, qint64 limit,
                                            std::string operation, RequestOptions options) {
  QElapsedTimer stopwatch;
  stopwatch.start();

  QNetworkRequest request(uri);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setSslConfiguration(tlsConfiguration(endpoints_.extraCaCertificates));
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    utf8("kuvo-zeph/" + version_ + " sing-box/" + std::string(kCoreVersion)));
  request.setRawHeader("accept", "application/json");
  request.setRawHeader("cache-control", "no-store");
  request.setRawHeader("connection", "close");
  // Qt would ask for compressed replies and inflate them past the size limit unseen.
  request.setRawHeader("accept-encoding", "identity");
  if (options.token) request.setRawHeader("authorization", utf8("Bearer " + *options.token));
  if (options.data) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    request.setHeader(QNetworkRequest::ContentLengthHeader, options.data->size());
  }

  Exchange exchange(endpoints_, request, method, options.data);
  try {
    while (true) {
      co_await exchange.wakeup;
      if (auto body = exchange.advance(limit, options.subscription)) co_return std::move(*body);
    }
  } catch (const ApiFailure& failure) {
    throw failures::described(failure, operation, exchange.stage(), stopwatch.elapsed());
  }
}

QCoro::Task<Json> DesktopApi::jsonRequest(QByteArray method, std::string path,
                                          std::optional<Json> body,
                                          std::optional<std::string> token) {
  std::optional<QByteArray> data;
  if (body) {
    std::string encoded;
    try {
      encoded = body->dump();
    } catch (const Json::type_error&) {
      throw failures::requestTooLong();  // text that is not UTF-8 cannot be sent either
    }
    if (encoded.size() > kMaxRequestBodyBytes) throw failures::requestTooLong();
    data = utf8(encoded);
  }
  const QUrl uri = endpoints_.base.resolved(QUrl(QString::fromStdString(path)));
  // Named first: g++ 12 destroys braced temporaries inside a co_await expression twice.
  RequestOptions options{.data = std::move(data), .subscription = false, .token = token};
  std::string operation = failures::operationName(path);
  const QByteArray reply =
      co_await request(method, uri, kMaxApiReplyBytes, std::move(operation), std::move(options));
  co_return reply::decode(
      std::string_view(reply.constData(), static_cast<std::size_t>(reply.size())));
}

QCoro::Task<AccountSession> DesktopApi::login(std::string email, std::string password) {
  Json body = Json::object();
  body["email"] = std::string(trimUnicodeWhitespace(email));
  body["password"] = std::move(password);
  const Json reply = co_await jsonRequest("POST", "auth/login", std::move(body));
  co_return readSession(reply);
}

QCoro::Task<void> DesktopApi::logout(std::string token) {
  const Json reply = co_await jsonRequest("POST", "auth/logout", Json::object(), std::move(token));
  const Json* loggedOut = reply::member(reply, "logged_out");
  if (loggedOut == nullptr || !loggedOut->is_boolean() || !loggedOut->get<bool>()) {
    throw reply::responseInvalid();
  }
}

QCoro::Task<AccountProfile> DesktopApi::me(std::string token) {
  const Json reply = co_await jsonRequest("GET", "me", std::nullopt, std::move(token));
  co_return readProfile(reply);
}

QCoro::Task<AccountProfile> DesktopApi::refreshService(std::string token) {
  std::function<QCoro::Task<AccountProfile>()> action =
      [this, token = std::move(token)]() -> QCoro::Task<AccountProfile> {
    const Json reply = co_await jsonRequest("POST", "me/service/refresh", Json::object(), token);
    co_return readProfile(reply);
  };
  co_return co_await synchronize(std::move(action));
}

QCoro::Task<AuthorizationGrant> DesktopApi::readAuthorization(std::string token) {
  const Json reply = co_await jsonRequest("GET", "me/subscription", std::nullopt, std::move(token));
  const UtcTime expiresAt = reply::date(reply, "expires_at");
  std::string userId = reply::text(reply, "user_id");
  std::string entitlementId = reply::text(reply, "entitlement_id");
  const UtcTime observedAt = reply::date(reply, "observed_at");
  const std::string address = reply::text(reply, "subscription_url");
  co_return AuthorizationGrant(std::move(userId), std::move(entitlementId), expiresAt, observedAt,
                               singboxSubscription(address, endpoints_.subscriptionAuthority));
}

QCoro::Task<TimedAuthorization> DesktopApi::authorizationTimed(std::string token,
                                                               MonotonicClock clock) {
  std::function<QCoro::Task<TimedAuthorization>()> action =
      [this, token = std::move(token),
       clock = std::move(clock)]() -> QCoro::Task<TimedAuthorization> {
    const std::int64_t before = co_await clock();
    AuthorizationGrant grant = co_await readAuthorization(token);
    const std::int64_t after = co_await clock();
    const TrustedTime trusted = TrustedTime::fromResponse(before, after, grant.observedAt());
    co_return TimedAuthorization(std::move(grant), trusted);
  };
  co_return co_await synchronize(std::move(action));
}

QCoro::Task<AuthorizedNodes> DesktopApi::downloadNodes(AuthorizationGrant grant) {
  RequestOptions options{.data = std::nullopt, .subscription = true, .token = std::nullopt};
  const QUrl uri(QString::fromStdString(grant.subscriptionUri()));
  const QByteArray body =
      co_await request("GET", uri, kMaxSubscriptionBytes, "下载账户线路", std::move(options));
  const Json subscription =
      reply::decode(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  co_return readSubscriptionNodes(subscription, grant);
}

}  // namespace kuvo
