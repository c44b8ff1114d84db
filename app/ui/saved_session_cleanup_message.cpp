/*
 * Builds the warning bar for a failed session cleanup from the snapshot, with a button that is
 * disabled during start-up, a running cleanup or other account work.
 */
#include "saved_session_cleanup_message.h"

namespace kuvo {

std::optional<PageMessage> savedSessionCleanupMessage(const ControllerSnapshot& snapshot) {
  // This check must come before the dereference below.
  if (!hasText(snapshot.sessionCleanupMessage)) return std::nullopt;
  return PageMessage{
      .text = QString::fromStdString(*snapshot.sessionCleanupMessage),
      .tone = MessageTone::warning,
      .action = PageMessage::Action::retrySessionCleanup,
      .actionText =
          snapshot.sessionCleanupRunning ? QStringLiteral("正在清理…") : QStringLiteral("重试清理"),
      .actionEnabled =
          snapshot.initialized && !snapshot.sessionCleanupRunning && !snapshot.accountBusy,
  };
}

}  // namespace kuvo
