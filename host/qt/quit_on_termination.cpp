/*
 * Turns a termination signal into an ordinary end of the Qt event loop. The handler writes a byte
 * to a pipe, a socket notifier wakes the loop, and the slot empties the pipe and calls quit(). The
 * pipe is global because a handler receives nothing but the signal number.
 */
#include "quit_on_termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#endif

namespace kuvo::window {

#ifndef _WIN32
namespace {

constexpr std::array kSignals{SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the event loop: the only thing a handler may safely do.
int wakeFds[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  // The interrupted code may be about to read errno, so the write must not change it.
  const int saved = errno;
  (void)!::write(wakeFds[1], &byte, 1);
  errno = saved;
}

void drain() {
  char buffer[16];
  // The pipe does not block, so the loop ends once it is empty; several signals cause one quit.
  while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

QuitOnTermination::QuitOnTermination() {
  // A second instance leaves the first one's pipe alone and stays inactive.
  if (wakeFds[0] >= 0) return;
  if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakeFds[0] = wakeFds[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(wakeFds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [] {
    drain();
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals)
    (void)::sigaction(signal, &action, nullptr);
}

QuitOnTermination::~QuitOnTermination() {
  if (!notifier_) return;
  // Default handling returns before the pipe closes, or a late signal would write to a closed
  // descriptor.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals)
    (void)::sigaction(signal, &action, nullptr);
  notifier_.reset();
  ::close(wakeFds[0]);
  ::close(wakeFds[1]);
  wakeFds[0] = wakeFds[1] = -1;
}
#else
QuitOnTermination::QuitOnTermination() = default;
QuitOnTermination::~QuitOnTermination() = default;
#endif

}  // namespace kuvo::window
