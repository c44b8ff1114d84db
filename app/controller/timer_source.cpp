#include "timer_source.h"

#include <utility>

#include <QTimer>

namespace kuvo {
namespace {

class QtTimer final : public TimerSource::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool singleShot, std::function<void()> fire) {
    timer_.setSingleShot(singleShot);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
    timer_.start(interval);
  }

 private:
  QTimer timer_;
};

}  // namespace

std::unique_ptr<TimerSource::Timer> QtTimerSource::startOneShot(std::chrono::milliseconds delay,
                                                                std::function<void()> fire) {
  return std::make_unique<QtTimer>(delay, true, std::move(fire));
}

std::unique_ptr<TimerSource::Timer> QtTimerSource::startPeriodic(std::chrono::milliseconds period,
                                                                 std::function<void()> fire) {
  return std::make_unique<QtTimer>(period, false, std::move(fire));
}

}  // namespace kuvo
