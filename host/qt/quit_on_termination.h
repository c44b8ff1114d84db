#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;

namespace kuvo::window {

// Ends the event loop when the process is asked to terminate (SIGTERM, SIGHUP, SIGINT on
// POSIX), so that a logout or a kill from the desktop leaves through the same tear-down as the
// tray's exit: the core is stopped before the process ends. One may exist at a time; on
// Windows the hidden window's end-of-session message does this instead.
class QuitOnTermination final : public QObject {
 public:
  QuitOnTermination();
  ~QuitOnTermination() override;
  QuitOnTermination(const QuitOnTermination&) = delete;
  QuitOnTermination& operator=(const QuitOnTermination&) = delete;

  // Whether the signals are caught; false where the pipe or the handlers could not be set up.
  [[nodiscard]] bool active() const { return notifier_ != nullptr; }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kuvo::window
