#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include "async/shared_task.h"
#include "json.h"
#include "models.h"
#include "trusted_time.h"

namespace kuvo {

struct DesktopApiEndpoints {
  QUrl base;                          // https://<api host>/v1/desktop/
  std::string subscriptionAuthority;  // the only host a subscription address may name
  QList<QSslCertificate> extraCaCertificates;
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(12);
  std::chrono::milliseconds openTimeout = std::chrono::seconds(12);
  std::chrono::milliseconds exchangeTimeout = std::chrono::seconds(30);

  // The deployment's hosts; development builds may point them at a local service.
  [[nodiscard]] static DesktopApiEndpoints fromSettings();
};

struct RequestOptions {
  std::optional<std::string> data;  // sent as it is, JSON in UTF-8
  bool subscription = false;
  std::optional<std::string> token;
};

// The client of the service's HTTPS desktop API. Every request gets a client of its own, goes
// direct (never through a proxy), follows no redirect, is bounded in time and size, and fails
// only with an ApiFailure that names the request, its stage and the time it took.
class DesktopApi {
 public:
  using Endpoints = DesktopApiEndpoints;

  // Yields a reading of the host's monotonic clock in milliseconds.
  using MonotonicClock = std::function<QCoro::Task<std::int64_t>()>;

  static constexpr qint64 kMaxApiReplyBytes = 262'144;
  static constexpr qint64 kMaxSubscriptionBytes = 4'194'304;
  static constexpr std::size_t kMaxRequestBodyBytes = 8'192;

  explicit DesktopApi(Endpoints endpoints = Endpoints::fromSettings());

  [[nodiscard]] const std::string& version() const { return version_; }
  void setVersion(std::string version) { version_ = std::move(version); }
  [[nodiscard]] const Endpoints& endpoints() const { return endpoints_; }

  // The body of a 2xx reply.
  [[nodiscard]] QCoro::Task<QByteArray> request(QByteArray method, QUrl uri, qint64 limit,
                                                std::string operation, RequestOptions options = {});
  // A JSON request to an endpoint path under the base; the reply must be a JSON object.
  [[nodiscard]] QCoro::Task<Json> jsonRequest(QByteArray method, std::string path,
                                              std::optional<Json> body = std::nullopt,
                                              std::optional<std::string> token = std::nullopt);

  [[nodiscard]] QCoro::Task<AccountSession> login(std::string email, std::string password);
  [[nodiscard]] QCoro::Task<void> logout(std::string token);
  [[nodiscard]] QCoro::Task<AccountProfile> me(std::string token);
  [[nodiscard]] QCoro::Task<AccountProfile> refreshService(std::string token);
  [[nodiscard]] QCoro::Task<TimedAuthorization> authorizationTimed(std::string token,
                                                                   MonotonicClock clock);
  [[nodiscard]] QCoro::Task<AuthorizedNodes> downloadNodes(AuthorizationGrant grant);

  // Runs the action after every earlier synchronised action has settled, failed or not.
  template <typename T>
  [[nodiscard]] QCoro::Task<T> synchronize(std::function<QCoro::Task<T>()> action);

 private:
  [[nodiscard]] QCoro::Task<AuthorizationGrant> readAuthorization(std::string token);

  static SharedTask<void> settledTail();

  Endpoints endpoints_;
  std::string version_ = "unknown";
  SharedTask<void> queueTail_ = settledTail();
};

template <typename T>
QCoro::Task<T> DesktopApi::synchronize(std::function<QCoro::Task<T>()> action) {
  const auto runAfter = [](SharedTask<void> previous,
                           std::function<QCoro::Task<T>()> run) -> QCoro::Task<T> {
    co_await previous;  // never fails: the tail swallows failures
    co_return co_await run();
  };
  SharedTask<T> mine(runAfter(queueTail_, std::move(action)));
  queueTail_ = SharedTask<void>([](SharedTask<T> task) -> QCoro::Task<void> {
    try {
      co_await task;
    } catch (...) {
      // Only the caller hears of the failure; the queue moves on.
    }
  }(mine));
  co_return co_await mine;
}

}  // namespace kuvo
