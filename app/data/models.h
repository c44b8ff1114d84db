#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"
#include "utc_time.h"

// The records the service client returns and the controller keeps. Each is set once by its
// constructor; renewal makes a new record.
namespace kuvo {

class AccountSession {
 public:
  AccountSession(std::string token, std::string userId, std::string email, UtcTime expiresAt)
      : token_(std::move(token)),
        userId_(std::move(userId)),
        email_(std::move(email)),
        expiresAt_(expiresAt) {}

  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::string& userId() const { return userId_; }
  [[nodiscard]] const std::string& email() const { return email_; }
  [[nodiscard]] UtcTime expiresAt() const { return expiresAt_; }

  // Whether the text can travel as a token: it goes into a header line, which a control
  // character would end and follow with a line of the sender's choosing.
  [[nodiscard]] static bool isSendableToken(std::string_view token) {
    return !token.empty() &&
           std::ranges::none_of(token, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  }

  // Two sessions are the same session when token and user both match.
  [[nodiscard]] bool sameSessionAs(const AccountSession& other) const {
    return token_ == other.token_ && userId_ == other.userId_;
  }

 private:
  std::string token_;
  std::string userId_;
  std::string email_;
  UtcTime expiresAt_;
};

class ServiceInfo {
 public:
  ServiceInfo(std::string planName, std::string status, std::optional<UtcTime> expiresAt,
              std::optional<std::int64_t> usedBytes, std::optional<std::int64_t> quotaBytes,
              std::optional<UtcTime> observedAt)
      : planName_(std::move(planName)),
        status_(std::move(status)),
        expiresAt_(expiresAt),
        usedBytes_(usedBytes),
        quotaBytes_(quotaBytes),
        observedAt_(observedAt) {}

  [[nodiscard]] const std::string& planName() const { return planName_; }
  [[nodiscard]] const std::string& status() const { return status_; }
  [[nodiscard]] const std::optional<UtcTime>& expiresAt() const { return expiresAt_; }
  [[nodiscard]] const std::optional<std::int64_t>& usedBytes() const { return usedBytes_; }
  [[nodiscard]] const std::optional<std::int64_t>& quotaBytes() const { return quotaBytes_; }
  [[nodiscard]] const std::optional<UtcTime>& observedAt() const { return observedAt_; }

 private:
  std::string planName_;
  std::string status_;
  std::optional<UtcTime> expiresAt_;
  std::optional<std::int64_t> usedBytes_;
  std::optional<std::int64_t> quotaBytes_;
  std::optional<UtcTime> observedAt_;
};

class AccountProfile {
 public:
  AccountProfile(std::string userId, std::optional<ServiceInfo> service)
      : userId_(std::move(userId)), service_(std::move(service)) {}

  [[nodiscard]] const std::string& userId() const { return userId_; }
  [[nodiscard]] const std::optional<ServiceInfo>& service() const { return service_; }

 private:
  std::string userId_;
  std::optional<ServiceInfo> service_;
};

// One selectable line: the subscription's outbound object exactly as delivered.
class ProxyNode {
 public:
  ProxyNode(std::string tag, std::string type, std::shared_ptr<const Json> outbound)
      : tag_(std::move(tag)), type_(std::move(type)), outbound_(std::move(outbound)) {}
  ProxyNode(std::string tag, std::string type, Json outbound)
      : ProxyNode(std::move(tag), std::move(type),
                  std::make_shared<const Json>(std::move(outbound))) {}

  [[nodiscard]] const std::string& tag() const { return tag_; }
  [[nodiscard]] const std::string& type() const { return type_; }
  [[nodiscard]] const Json& outbound() const { return *outbound_; }

 private:
  std::string tag_;
  std::string type_;
  std::shared_ptr<const Json> outbound_;
};

class AuthorizationGrant {
 public:
  AuthorizationGrant(std::string userId, std::string entitlementId, UtcTime expiresAt,
                     UtcTime observedAt, std::string subscriptionUri)
      : userId_(std::move(userId)),
        entitlementId_(std::move(entitlementId)),
        expiresAt_(expiresAt),
        observedAt_(observedAt),
        subscriptionUri_(std::move(subscriptionUri)) {}

  [[nodiscard]] const std::string& userId() const { return userId_; }
  [[nodiscard]] const std::string& entitlementId() const { return entitlementId_; }
  [[nodiscard]] UtcTime expiresAt() const { return expiresAt_; }
  [[nodiscard]] UtcTime observedAt() const { return observedAt_; }
  // Already rewritten to the sing-box form.
  [[nodiscard]] const std::string& subscriptionUri() const { return subscriptionUri_; }

 private:
  std::string userId_;
  std::string entitlementId_;
  UtcTime expiresAt_;
  UtcTime observedAt_;
  std::string subscriptionUri_;
};

// A downloaded node list with the identity and times of the grant it was downloaded under.
class AuthorizedNodes {
 public:
  AuthorizedNodes(std::string userId, std::string entitlementId, UtcTime expiresAt,
                  UtcTime observedAt, std::vector<ProxyNode> nodes)
      : userId_(std::move(userId)),
        entitlementId_(std::move(entitlementId)),
        expiresAt_(expiresAt),
        observedAt_(observedAt),
        nodes_(std::make_shared<const std::vector<ProxyNode>>(std::move(nodes))) {}

  [[nodiscard]] const std::string& userId() const { return userId_; }
  [[nodiscard]] const std::string& entitlementId() const { return entitlementId_; }
  [[nodiscard]] UtcTime expiresAt() const { return expiresAt_; }
  [[nodiscard]] UtcTime observedAt() const { return observedAt_; }
  [[nodiscard]] const std::vector<ProxyNode>& nodes() const { return *nodes_; }

 private:
  std::string userId_;
  std::string entitlementId_;
  UtcTime expiresAt_;
  UtcTime observedAt_;
  // Shared between copies of the record; nobody can change it.
  std::shared_ptr<const std::vector<ProxyNode>> nodes_;
};

}  // namespace kuvo
