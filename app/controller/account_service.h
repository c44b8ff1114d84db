/*
 * Puts the account calls behind an abstract interface, so that the controller can be given another
 * implementation in place of the real client. DesktopApiService passes each call to the one
 * DesktopApi it owns and adds no state or error handling, so results and failures reach the
 * awaiting caller as DesktopApi produces them.
 */
#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "data/desktop_api.h"
#include "data/models.h"
#include "data/trusted_time.h"

namespace kuvo {

// The service calls the controller makes; production forwards them to DesktopApi.
class AccountService {
 public:
  // The controller owns the service through a pointer to this base, so deleting it must reach the
  // derived destructor.
  virtual ~AccountService() = default;

  virtual void setVersion(std::string version) = 0;
  // Strings are taken by value because a task can outlive the caller's expression; a reference
  // could dangle after the first suspension.
  [[nodiscard]] virtual QCoro::Task<AccountSession> login(std::string email,
                                                          std::string password) = 0;
  [[nodiscard]] virtual QCoro::Task<void> logout(std::string token) = 0;
  [[nodiscard]] virtual QCoro::Task<AccountProfile> me(std::string token) = 0;
  [[nodiscard]] virtual QCoro::Task<AccountProfile> refreshService(std::string token) = 0;
  [[nodiscard]] virtual QCoro::Task<TimedAuthorization> authorizationTimed(
      std::string token, DesktopApi::MonotonicClock clock) = 0;
  [[nodiscard]] virtual QCoro::Task<AuthorizedNodes> downloadNodes(AuthorizationGrant grant) = 0;
};

class DesktopApiService final : public AccountService {
 public:
  explicit DesktopApiService(DesktopApiEndpoints endpoints = DesktopApiEndpoints::fromSettings())
      : api_(std::move(endpoints)) {}

  // The reference points into this object and must not outlive it.
  [[nodiscard]] DesktopApi& api() { return api_; }

  void setVersion(std::string version) override { api_.setVersion(std::move(version)); }
  [[nodiscard]] QCoro::Task<AccountSession> login(std::string email,
                                                  std::string password) override {
    // This is no coroutine itself: the client's task is handed back as it is, without a second
    // frame.
    return api_.login(std::move(email), std::move(password));
  }
  [[nodiscard]] QCoro::Task<void> logout(std::string token) override {
    return api_.logout(std::move(token));
  }
  [[nodiscard]] QCoro::Task<AccountProfile> me(std::string token) override {
    return api_.me(std::move(token));
  }
  [[nodiscard]] QCoro::Task<AccountProfile> refreshService(std::string token) override {
    return api_.refreshService(std::move(token));
  }
  [[nodiscard]] QCoro::Task<TimedAuthorization> authorizationTimed(
      std::string token, DesktopApi::MonotonicClock clock) override {
    return api_.authorizationTimed(std::move(token), std::move(clock));
  }
  [[nodiscard]] QCoro::Task<AuthorizedNodes> downloadNodes(AuthorizationGrant grant) override {
    return api_.downloadNodes(std::move(grant));
  }

 private:
  DesktopApi api_;
};

}  // namespace kuvo
