#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_failure.h"
#include "json.h"
#include "utc_time.h"

// Strict readers of the service's JSON replies. Each one throws responseInvalid() when its
// rule is broken, so a reply is either read whole or rejected.
namespace kuvo::reply {

[[nodiscard]] ApiFailure responseInvalid();

// Strict UTF-8, then JSON, then object(). A number too large for a double does not fail the
// reply: it reads as the out-of-range marker, which no reader takes for a value, so an
// optional or ignored member holding one counts as absent and a required one fails.
[[nodiscard]] Json decode(std::string_view bytes);
// The marker decode() puts in place of a number too large for a double.
[[nodiscard]] bool isOutOfRange(const Json& value);
// The marker anywhere inside the value; such a value cannot be passed on as it was sent.
[[nodiscard]] bool containsOutOfRange(const Json& value);
// The value itself, when it is a JSON object.
[[nodiscard]] const Json& object(const Json& value);
// The member, or nullptr when the map has none.
[[nodiscard]] const Json* member(const Json& map, std::string_view key);
// The member as non-empty text.
[[nodiscard]] std::string text(const Json& map, std::string_view key);
// A JSON integer from 0 to the int64 maximum; none when missing, negative, too large or not an
// integer (1.0 and 1e3 are floats).
[[nodiscard]] std::optional<std::int64_t> nonNegativeInteger(const Json& map, std::string_view key);
// Absent (missing or null) gives none; otherwise an ISO-8601 date-time with a zone.
[[nodiscard]] std::optional<UtcTime> nullableDate(const Json* value);
[[nodiscard]] std::optional<UtcTime> nullableDate(const Json& map, std::string_view key);
// As nullableDate, but absent fails too.
[[nodiscard]] UtcTime date(const Json& map, std::string_view key);

}  // namespace kuvo::reply
