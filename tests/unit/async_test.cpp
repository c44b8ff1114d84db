/*
 * Checks the two coroutine helpers: SharedTask, which lets several awaiters share one run and its
 * outcome, and launch, which runs a task nobody awaits and passes on an escaping exception. Short
 * sleeps make the tasks suspend, so the tests can look at the state before and after the event
 * loop has run.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "async/launch.h"
#include "async/shared_task.h"

namespace kuvo {
namespace {

using namespace std::chrono_literals;

// Counts before the first suspension, so runs tells how often the body was started.
QCoro::Task<int> answerLater(int& runs, int value) {
  ++runs;
  co_await QCoro::sleepFor(5ms);
  co_return value;
}

QCoro::Task<int> failLater() {
  co_await QCoro::sleepFor(5ms);
  throw std::runtime_error("lost");
}

// The shared task is taken by value, so the coroutine keeps its own copy while suspended; seen is
// a reference and must outlive it.
QCoro::Task<void> collect(SharedTask<int> shared, std::vector<std::string>& seen) {
  try {
    seen.push_back(std::to_string(co_await shared));
  } catch (const std::runtime_error& error) {
    seen.push_back(error.what());
  }
}

TEST(SharedTaskTest, EveryAwaiterGetsTheOneResult) {
  int runs = 0;
  const SharedTask<int> shared(answerLater(runs, 42));
  std::vector<std::string> seen;
  auto first = collect(shared, seen);
  auto second = collect(shared, seen);
  // Both awaiters are suspended now; waitFor below runs the loop that resumes them.
  EXPECT_TRUE(seen.empty());
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  EXPECT_EQ(seen, (std::vector<std::string>{"42", "42"}));
  EXPECT_EQ(runs, 1);

  // Awaiting a finished task answers at once, without running it again.
  EXPECT_TRUE(shared.isDone());
  QCoro::waitFor(collect(shared, seen));
  EXPECT_EQ(seen.back(), "42");
  EXPECT_EQ(runs, 1);
}

TEST(SharedTaskTest, EveryAwaiterGetsTheOneException) {
  const SharedTask<int> shared(failLater());
  std::vector<std::string> seen;
  auto first = collect(shared, seen);
  auto second = collect(shared, seen);
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  EXPECT_EQ(seen, (std::vector<std::string>{"lost", "lost"}));
}

TEST(SharedTaskTest, VoidTasksShareCompletion) {
  int runs = 0;
  const auto work = [](int& count) -> QCoro::Task<void> {
    ++count;
    co_await QCoro::sleepFor(5ms);
  };
  const SharedTask<> shared(work(runs));
  bool resumed = false;
  const auto wait = [](SharedTask<> task, bool& flag) -> QCoro::Task<void> {
    co_await task;
    flag = true;
  };
  QCoro::waitFor(wait(shared, resumed));
  EXPECT_TRUE(resumed);
  EXPECT_EQ(runs, 1);
}

TEST(LaunchTest, RunsToTheEndAndHandsOverWhatEscapes) {
  std::vector<std::string> escaped;
  bool finished = false;
  const auto onEscape = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      escaped.emplace_back(e.what());
    }
  };
  // The lambda is a temporary that is gone before its coroutine resumes, so it captures nothing.
  // The flag comes in as a parameter, which the coroutine frame keeps.
  launch(
      [](bool& done) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(5ms);
        done = true;
      }(finished),
      onEscape);
  launch(
      []() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(5ms);
        throw std::runtime_error("escaped");
      }(),
      onEscape);
  EXPECT_FALSE(finished);
  // Far longer than the two 5 ms sleeps, so both tasks end while the locals they refer to still
  // exist.
  QCoro::waitFor(QCoro::sleepFor(50ms));
  EXPECT_TRUE(finished);
  EXPECT_EQ(escaped, (std::vector<std::string>{"escaped"}));
}

}  // namespace
}  // namespace kuvo
