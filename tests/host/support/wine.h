#pragma once

namespace kuvo::test {

// Whether this Windows build runs under Wine, which lacks some Win32 behaviour (CTRL_BREAK
// delivery among it); always false on Linux.
[[nodiscard]] bool runningUnderWine();

}  // namespace kuvo::test
