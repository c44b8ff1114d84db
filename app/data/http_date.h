#pragma once

#include <optional>
#include <string_view>

#include "utc_time.h"

namespace kuvo {

// An HTTP-date in any of the three forms HTTP/1.1 recipients accept: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT")
// and asctime ("Sun Nov  6 08:49:37 1994").
[[nodiscard]] std::optional<UtcTime> parseHttpDate(std::string_view text);

}  // namespace kuvo
