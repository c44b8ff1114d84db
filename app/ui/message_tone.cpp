/*
 * Maps a message tone to its palette colour, with info's slate also covering a value outside the
 * enum.
 */
#include "message_tone.h"

#include "ui/palette.h"

namespace kuvo {

QString toneColor(MessageTone tone) {
  switch (tone) {
    case MessageTone::info:
      return palette::kSlate;
    case MessageTone::warning:
      return palette::kAccent;
    case MessageTone::error:
      return palette::kDanger;
  }
  return palette::kSlate;
}

}  // namespace kuvo
