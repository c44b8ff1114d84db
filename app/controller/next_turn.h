#pragma once

#include <coroutine>

#include <QMetaObject>
#include <QObject>

namespace kuvo {

// Resumes the awaiting coroutine on a later turn of the event loop, unless the context object
// is destroyed first.
class NextTurn {
 public:
  explicit NextTurn(QObject* context) : context_(context) {}

  [[nodiscard]] bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const {
    QMetaObject::invokeMethod(
        context_, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}

 private:
  QObject* context_;
};

}  // namespace kuvo
