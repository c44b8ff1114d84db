// The saved login's reader and writer (the text the host keeps between runs).
//
// Properties: a text is read only when it is JSON text of an object whose token, userId, email and
// expiresAt are text, with a sendable token, a user id and an ISO-8601 expiry, and then gives
// exactly those members; what was read is written in the one saved form and read back to the same
// login, and writing that again gives the same text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/saved_session.h"
#include "data/json.h"
#include "data/models.h"
#include "data/utc_time.h"
#include "fuzz/fuzz_support.h"

namespace {

using kuvo::AccountSession;
using kuvo::Json;
using kuvo::fuzz::require;

bool sameLogin(const AccountSession& left, const AccountSession& right) {
  return left.token() == right.token() && left.userId() == right.userId() &&
         left.email() == right.email() && left.expiresAt() == right.expiresAt();
}

const Json* textMember(const Json& map, const char* key) {
  const auto found = map.find(key);
  return found == map.end() || !found->is_string() ? nullptr : &*found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kuvo::fuzz::textOf(data, size);
  const std::optional<AccountSession> read = kuvo::readSavedSession(text);
  if (!read) return 0;
  require(kuvo::fuzz::isJsonText(text), "a saved login is read only from JSON text");

  const Json saved = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  require(saved.is_object(), "a saved login is an object");
  const Json* token = textMember(saved, "token");
  const Json* userId = textMember(saved, "userId");
  const Json* email = textMember(saved, "email");
  const Json* expiresAt = textMember(saved, "expiresAt");
  require(token && userId && email && expiresAt, "a saved login has its four text members");
  require(
      read->token() == token->get<std::string>() && AccountSession::isSendableToken(read->token()),
      "the token is the saved one and can be sent");
  require(read->userId() == userId->get<std::string>() && !read->userId().empty(),
          "the user id is the saved one");
  require(read->email() == email->get<std::string>(), "the e-mail is the saved one");
  require(kuvo::UtcTime::parseIso8601(expiresAt->get<std::string>()) == read->expiresAt(),
          "the expiry is the saved one");

  const std::string written = kuvo::savedSessionText(*read);
  const Json writtenValue = Json::parse(written, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : writtenValue.items())
    keys.push_back(key);
  require(keys == std::vector<std::string>{"token", "userId", "email", "expiresAt"},
          "a login is written with its four members in order");
  const std::optional<AccountSession> again = kuvo::readSavedSession(written);
  require(again && sameLogin(*again, *read), "a written login reads back the same");
  require(kuvo::savedSessionText(*again) == written, "a login is written the same way twice");
  return 0;
}
