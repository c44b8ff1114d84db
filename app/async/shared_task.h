#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

namespace kuvo {

// One running operation that any number of callers await: each gets the one result, or the
// one exception rethrown. Copies share the operation. An operation that never finishes never
// resumes its awaiters, so an unfinished stop can never pass for a confirmed one.
template <typename T = void>
class SharedTask {
 public:
  explicit SharedTask(QCoro::Task<T> task) : state_(std::make_shared<State>()) {
    (void)drive(state_, std::move(task));
  }

  [[nodiscard]] bool isDone() const { return state_->done; }

  auto operator co_await() const noexcept { return Awaiter{state_}; }

 private:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

  struct Awaiter {
    std::shared_ptr<State> state;

    [[nodiscard]] bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return *state->value;
    }
  };

  static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value.emplace();
      } else {
        state->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    // A resumed waiter may await this task again or drop it; work on a private list.
    const auto waiters = std::exchange(state->waiters, {});
    for (const auto waiter : waiters)
      waiter.resume();
  }

  std::shared_ptr<State> state_;
};

}  // namespace kuvo
