#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <QString>

#include "data/utc_time.h"

// The display texts every page shows for byte counts, instants and plan states.
namespace kuvo {

// "暂未取得" when unknown or negative; else the value in B, KiB, MiB, GiB or TiB.
[[nodiscard]] QString formatBytes(std::optional<std::int64_t> bytes);
// "暂未取得" when unknown; else YYYY-MM-DD HH:MM in the machine's local time zone.
[[nodiscard]] QString formatDate(std::optional<UtcTime> instant);
// The display word of a plan status code; unknown codes are shown as they are.
[[nodiscard]] QString serviceStatus(std::string_view code);

}  // namespace kuvo
