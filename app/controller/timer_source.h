#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kuvo {

// Where the controller's poll and authorization timers come from, so tests can fire them by
// hand instead of waiting minutes.
class TimerSource {
 public:
  // Destroying the handle stops the timer.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~TimerSource() = default;

  [[nodiscard]] virtual std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                            std::function<void()> fire) = 0;
  [[nodiscard]] virtual std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds period,
                                                             std::function<void()> fire) = 0;
};

// Qt timers on the calling thread's event loop.
class QtTimerSource final : public TimerSource {
 public:
  [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                    std::function<void()> fire) override;
  [[nodiscard]] std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds period,
                                                     std::function<void()> fire) override;
};

}  // namespace kuvo
