#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/models.h"

// The login kept between runs. The host stores the text as it is and never reads it.
namespace kuvo {

// {"token":…,"userId":…,"email":…,"expiresAt":…} in this order, without white space; the
// expiry in UTC with milliseconds, and microseconds when there are any.
[[nodiscard]] std::string savedSessionText(const AccountSession& session);

// None unless the text is exactly such an object with text members, an ISO-8601 expiry and a
// non-empty token and user id.
[[nodiscard]] std::optional<AccountSession> readSavedSession(std::string_view text);

}  // namespace kuvo
