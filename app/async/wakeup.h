#pragma once

#include <coroutine>
#include <memory>

#include <QObject>

namespace kuvo {

// Lets one coroutine sleep until any of several signal handlers has something for it. The
// handlers record what happened and call wake(); the coroutine resumes on a later turn of the
// event loop, never inside the handler, so it can abort or delete the signal's sender freely.
class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void wake();

  // Completes at once when woken since the last wait.
  auto operator co_await() noexcept { return Awaiter{this}; }

 private:
  struct Awaiter {
    Wakeup* owner;
    [[nodiscard]] bool await_ready() const noexcept { return owner->consume(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { owner->waiter_ = waiter; }
    void await_resume() const noexcept {}
  };

  bool consume() noexcept;
  void schedule();

  bool woken_ = false;
  bool scheduled_ = false;
  std::coroutine_handle<> waiter_;
  // Queued resumptions die with it, so a destroyed Wakeup never resumes anything.
  std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

}  // namespace kuvo
