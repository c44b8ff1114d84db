// The readers of the desktop API's account replies (login, me, me/subscription) on decoded
// replies, and the subscription address check on raw text.
//
// Properties: each reader fails only with its own codes; what it reads is exactly the reply's
// members (dates through the ISO-8601 reader, byte counts only when non-negative); a login
// survives being saved and read back; a grant's address has the one rewritten form, which the
// check accepts unchanged.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controller/saved_session.h"
#include "data/account_replies.h"
#include "data/api_failure.h"
#include "data/json.h"
#include "data/models.h"
#include "data/reply_readers.h"
#include "data/subscription.h"
#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::ApiFailure;
using kuvo::Json;
using kuvo::UtcTime;
using kuvo::fuzz::require;

// Three shapes of authority: a host name, an IPv4 address with a port, and a bracketed IPv6
// address. Addresses and grants are checked against each in turn.
constexpr std::string_view kAuthorities[] = {"sub.kuvo.run", "127.0.0.1:8443", "[::1]"};

// Gives a pointer into map, so map must outlive it. A non-object answers like a missing key, while
// a member holding JSON null gives a non-null pointer; callers that treat null as absent test
// is_null() themselves.
const Json* find(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &*found;
}

// For members a reader has already accepted: the key must be present, since the pointer is
// dereferenced untested, and get_ref throws on a value that is not text.
const std::string& textAt(const Json& map, std::string_view key) {
  return find(map, key)->get_ref<const std::string&>();
}

// A date member as the reply holds it: none when absent or null.
std::optional<UtcTime> dateAt(const Json& map, std::string_view key) {
  const Json* value = find(map, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return UtcTime::parseIso8601(value->get_ref<const std::string&>());
}

// A byte count as the reply holds it: none unless an integer from 0 to the largest int64.
std::optional<std::int64_t> countAt(const Json& map, std::string_view key) {
  const Json* value = find(map, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, and
  // is_number_integer() holds for both. So 9223372036854775807 is returned here,
  // 9223372036854775808 gives none, and only signed storage reaches the test below, where -1 gives
  // none.
  if (value->is_number_unsigned()) {
    const auto count = value->get<std::uint64_t>();
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(count);
  }
  const auto count = value->get<std::int64_t>();
  return count < 0 ? std::nullopt : std::optional<std::int64_t>(count);
}

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// https://<authority>/sub/<token>/sing-box, and the check takes it as it is.
void checkRewritten(std::string_view uri, std::string_view authority) {
  const std::string prefix = "https://" + std::string(authority) + "/sub/";
  constexpr std::string_view kSuffix = "/sing-box";
  // The size test demands a non-empty token and keeps the subtraction below from wrapping. The
  // slash ending the prefix can also begin the suffix: for sub.kuvo.run they take 25 and 9
  // characters, yet an address with the path /sub/sing-box has 33 and would pass both other tests.
  require(uri.starts_with(prefix) && uri.ends_with(kSuffix) &&
              uri.size() > prefix.size() + kSuffix.size(),
          "a rewritten address has the one form");
  const std::string_view token =
      uri.substr(prefix.size(), uri.size() - prefix.size() - kSuffix.size());
  // Prefix and suffix alone would let further path segments, a query or percent escapes stand
  // between them; testing each character rules these out.
  for (const char c : token)
    require(isTokenChar(c), "a rewritten address holds a plain token");
  // The rewriting must be idempotent. A refusal here throws ApiFailure outside the callers' try
  // blocks, so it is not mistaken for an ordinary refusal of the input.
  require(kuvo::singboxSubscription(uri, authority) == uri,
          "a rewritten address is accepted unchanged");
}

void checkSession(const Json& reply) {
  // Declared before the try so that the checks run after it, where nothing they throw can be taken
  // for the reader's own refusal.
  std::optional<kuvo::AccountSession> session;
  try {
    session = kuvo::reply::readSession(reply);
  } catch (const ApiFailure& failure) {
    require(failure.code() == "response_invalid", "the login reader fails as response_invalid");
    return;
  }
  const Json& user = *find(reply, "user");
  require(session->token() == textAt(reply, "session_token"), "the token is the reply's");
  require(kuvo::AccountSession::isSendableToken(session->token()), "the token can be sent");
  // Equality alone would hold for an id that is empty on both sides, so emptiness is tested
  // separately, as for the e-mail below.
  require(!session->userId().empty() && session->userId() == textAt(user, "id"),
          "the user id is the reply's");
  require(!session->email().empty() && session->email() == textAt(user, "email"),
          "the e-mail is the reply's");
  require(session->expiresAt() == dateAt(reply, "session_expires_at"), "the expiry is the reply's");

  const std::string saved = kuvo::savedSessionText(*session);
  // Whatever the login reader accepts, the saved-login reader must accept too, or a fresh login
  // would be lost on the next read.
  const auto restored = kuvo::readSavedSession(saved);
  require(restored && restored->token() == session->token() &&
              restored->userId() == session->userId() && restored->email() == session->email() &&
              restored->expiresAt() == session->expiresAt(),
          "a login is saved and read back unchanged");
}

// The reader may end in three ways: a profile, response_invalid, or an argument error that is
// tolerated for one cause only.
void checkProfile(const Json& reply) {
  std::optional<kuvo::AccountProfile> profile;
  try {
    profile = kuvo::reply::readProfile(reply);
  } catch (const ApiFailure& failure) {
    require(failure.code() == "response_invalid", "the profile reader fails as response_invalid");
    return;
  } catch (const std::invalid_argument&) {
    const Json* current = find(*find(reply, "service"), "current");
    const Json* entitlement = current == nullptr ? nullptr : find(*current, "entitlement_id");
    // An entitlement_id of 7 may raise the argument error; one that is text, null or absent may
    // not.
    require(entitlement != nullptr && !entitlement->is_string() && !entitlement->is_null(),
            "only an entitlement id of another kind is an argument error");
    return;
  }
  const Json& service = *find(reply, "service");
  require(profile->userId() == textAt(*find(reply, "user"), "id"), "the user id is the reply's");
  const Json* current = find(service, "current");
  // An absent current and a null one both mean no service. Because this holds in both directions,
  // current can be dereferenced once the return below is passed.
  require(profile->service().has_value() == (current != nullptr && !current->is_null()),
          "a service is read exactly when the reply has a current one");
  if (!profile->service()) return;
  const kuvo::ServiceInfo& info = *profile->service();
  const Json& usage = *find(*current, "usage");
  require(info.planName() == textAt(*current, "plan_name") && !info.planName().empty(),
          "the plan name is the reply's");
  require(info.status() == textAt(*current, "status") && !info.status().empty(),
          "the status is the reply's");
  require(info.expiresAt() == dateAt(*current, "expires_at"), "the plan expiry is the reply's");
  require(info.observedAt() == dateAt(usage, "observed_at"), "the usage time is the reply's");
  // A quota of -1, 1.5 or "10" makes countAt give none, so a profile that was read must report
  // none too, not zero or a converted number.
  require(info.quotaBytes() == countAt(*current, "quota_bytes"), "the quota is the reply's");
  require(info.usedBytes() == countAt(usage, "used_bytes"), "the usage is the reply's");
}

void checkGrant(const Json& reply, std::string_view authority) {
  std::optional<kuvo::AuthorizationGrant> grant;
  try {
    grant = kuvo::reply::readGrant(reply, authority);
  } catch (const ApiFailure& failure) {
    // subscription_url_invalid is allowed only when the reply holds a text address to judge; a
    // missing address or one of another type must fail as response_invalid.
    const bool addressRead =
        find(reply, "subscription_url") != nullptr && find(reply, "subscription_url")->is_string();
    require(failure.code() == "response_invalid" ||
                (failure.code() == "subscription_url_invalid" && addressRead),
            "the grant reader fails with its own codes");
    return;
  }
  require(grant->userId() == textAt(reply, "user_id") && !grant->userId().empty(),
          "the grant's user is the reply's");
  require(
      grant->entitlementId() == textAt(reply, "entitlement_id") && !grant->entitlementId().empty(),
      "the grant's entitlement is the reply's");
  require(grant->expiresAt() == dateAt(reply, "expires_at"), "the grant's expiry is the reply's");
  require(grant->observedAt() == dateAt(reply, "observed_at"), "the grant's time is the reply's");
  // The address is not compared with the reply's text, because the reader returns it rewritten;
  // only its form for this authority is checked.
  checkRewritten(grant->subscriptionUri(), authority);
}

void checkAddress(std::string_view address) {
  for (const std::string_view authority : kAuthorities) {
    std::string rewritten;
    try {
      rewritten = kuvo::singboxSubscription(address, authority);
    } catch (const ApiFailure& failure) {
      require(failure.code() == "subscription_url_invalid",
              "an address is refused as subscription_url_invalid");
      // Refusal under one authority says nothing about the others, so the loop goes on.
      continue;
    }
    // Tests the input, not the result: the scheme must be in lower case and the authority, port
    // included, spelled exactly as configured.
    require(address.starts_with("https://" + std::string(authority)),
            "an accepted address names the configured authority");
    checkRewritten(rewritten, authority);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kuvo::fuzz::textOf(data, size);
  // Runs on the raw bytes before decoding, since input that is not a JSON object returns early
  // below and would otherwise never reach the address check.
  checkAddress(bytes);

  Json reply;
  try {
    reply = kuvo::reply::decode(bytes);
  } catch (const ApiFailure&) {
    return 0;
  }
  // One reply goes to all the readers; each may refuse it without stopping the next, as refusals
  // are handled inside the checks.
  checkSession(reply);
  checkProfile(reply);
  for (const std::string_view authority : kAuthorities)
    checkGrant(reply, authority);
  return 0;
}
