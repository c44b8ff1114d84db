#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "ui/message_tone.h"

namespace kuvo {

// One message bar of a page, with the button at its right end when it has one.
struct PageMessage {
  enum class Action {
    none,
    retrySessionCleanup,
    openDownloadPage,
  };

  QString text;
  MessageTone tone = MessageTone::info;
  Action action = Action::none;
  QString actionText;
  bool actionEnabled = false;
  // The website page the button opens, for actions that open one.
  QString actionPath;

  friend bool operator==(const PageMessage&, const PageMessage&) = default;
};

// Pages show a controller message only when it holds text; an empty one counts as none.
[[nodiscard]] inline bool hasText(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

inline void appendIfText(std::vector<PageMessage>& messages, const std::optional<std::string>& text,
                         MessageTone tone) {
  if (!hasText(text)) return;
  messages.push_back(PageMessage{.text = QString::fromStdString(*text), .tone = tone});
}

}  // namespace kuvo
