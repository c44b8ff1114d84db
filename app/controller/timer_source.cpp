#include "timer_source.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QTimer>

namespace kuvo {
namespace {

// QTimer keeps its interval in an int of milliseconds and narrows whatever it is given: a
// longer delay would wrap into a short or negative one (the latter never fires).
std::chrono::milliseconds representable(std::chrono::milliseconds interval) {
  return std::clamp(interval, std::chrono::milliseconds(0),
                    std::chrono::milliseconds(std::numeric_limits<int>::max()));
}

class QtTimer final : public TimerSource::Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool singleShot, std::function<void()> fire) {
    timer_.setSingleShot(singleShot);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
    timer_.start(representable(interval));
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
