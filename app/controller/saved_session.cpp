/*
 * Writes an account session as JSON text and reads it back. The reader checks in order the bytes,
 * the syntax, the members and their contents, and gives nullopt at the first failure, so a caller
 * gets a whole session or none.
 */
#include "saved_session.h"

#include "data/json.h"
#include "data/utc_time.h"

namespace kuvo {

std::string savedSessionText(const AccountSession& session) {
  Json saved = Json::object();
  saved["token"] = session.token();
  saved["userId"] = session.userId();
  saved["email"] = session.email();
  saved["expiresAt"] = session.expiresAt().toIso8601();
  return saved.dump();
}

std::optional<AccountSession> readSavedSession(std::string_view text) {
  // The parser takes a zero byte for the end of the text and ignores whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json saved;
  try {
    saved = Json::parse(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!saved.is_object()) return std::nullopt;
  // A member of another type reads as missing: a userId stored as the number 7 fails the whole
  // text.
  const auto textMember = [&saved](const char* key) -> std::optional<std::string> {
    const auto member = saved.find(key);
    if (member == saved.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  const auto token = textMember("token");
  const auto userId = textMember("userId");
  const auto email = textMember("email");
  const auto expiresText = textMember("expiresAt");
  if (!token || !userId || !email || !expiresText) return std::nullopt;
  const auto expiresAt = UtcTime::parseIso8601(*expiresText);
  // An empty email passes, and the expiry is not compared with the clock here.
  if (!expiresAt || !AccountSession::isSendableToken(*token) || userId->empty()) {
    return std::nullopt;
  }
  return AccountSession(*token, *userId, *email, *expiresAt);
}

}  // namespace kuvo
