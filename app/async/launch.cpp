#include "launch.h"

#include <QtGlobal>

namespace kuvo {
namespace {

QCoro::Task<void> own(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onEscape) {
  try {
    co_await std::move(task);
  } catch (...) {
    onEscape(std::current_exception());
  }
}

}  // namespace

void assertNoEscape(std::exception_ptr escaped) {
  Q_UNUSED(escaped);
  Q_ASSERT_X(false, "launch", "an exception escaped a launched task");
}

void launch(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onEscape) {
  // The returned task is dropped on purpose: its frame lives until the coroutine ends.
  (void)own(std::move(task), std::move(onEscape));
}

}  // namespace kuvo
