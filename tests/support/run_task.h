#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QEventLoop>

namespace kuvo::test {

// Runs the event loop until the task ends, then returns its result or rethrows its failure.
// Unlike QCoro::waitFor it needs no default-constructible result.
template <typename T>
T runTask(QCoro::Task<T> task) {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  bool done = false;
  const auto drive = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto driver = drive();
  while (!done)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the task to its end; false when it failed.
inline bool runToEnd(QCoro::Task<void> task) {
  try {
    runTask(std::move(task));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kuvo::test
