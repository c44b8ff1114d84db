/*
 * Folds wake() calls into one queued resumption at a time, and drops those made before that
 * resumption runs.
 */
#include "wakeup.h"

#include <QMetaObject>

namespace kuvo {

void Wakeup::wake() {
  woken_ = true;
  if (waiter_ && !scheduled_) schedule();
}

bool Wakeup::consume() noexcept {
  const bool woken = woken_;
  woken_ = false;
  return woken;
}

void Wakeup::schedule() {
  scheduled_ = true;
  QMetaObject::invokeMethod(
      context_.get(),
      [this] {
        scheduled_ = false;
        woken_ = false;
        // Emptied first, since the resumed coroutine may wait again and store a new handle.
        const auto waiter = std::exchange(waiter_, {});
        if (waiter) waiter.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace kuvo
