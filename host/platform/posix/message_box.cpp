/*
 * Shows the message as a line on stderr instead of a dialog; no user input is awaited, so the
 * closing delay is ignored.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <string>

namespace kuvo::platform {

MessageBoxResult showMessageBox(std::string_view text,
                                std::optional<std::chrono::milliseconds> /*closeAfter*/) {
  std::string line = "kuvo: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return MessageBoxResult::kShown;
}

}  // namespace kuvo::platform
