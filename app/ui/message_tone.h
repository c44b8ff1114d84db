#pragma once

#include <QString>

namespace kuvo {

// The tone of a message bar; it chooses the bar's stripe and icon.
enum class MessageTone {
  info,
  warning,
  error,
};

// The stripe and icon colour of a tone, as "#RRGGBB".
[[nodiscard]] QString toneColor(MessageTone tone);

}  // namespace kuvo
