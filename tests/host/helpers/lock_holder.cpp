// Holds named locks for the start-up tests, as an installer or a running instance would:
//   kuvo_lock_holder INSTANCE-NAME|- [MAINTENANCE-NAME|-]
// (The maintenance lock is the installer's mutex on Windows; Linux start-up looks for the
// package's marker file instead, see support/installer_at_work.h.)
// It prints "ready" once it holds them ("ready listening" when it also hears restore requests
// for the instance lock), then "restore" for each request and "exit request" for each exit
// request, which it ignores like a client that will not exit, until it is killed. It ends by
// itself after a minute so that a test that died cannot leave it behind. With
// KUVO_LOCK_HOLDER_EXITING_MS set it plays an instance on its way out: requests stay unanswered and
// it ends after that many milliseconds. KUVO_LOCK_HOLDER_FOLDER names the folder of the locks
// on Linux instead of the user's own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/named_lock.h"
#include "support/restore_receiver.h"

namespace {

constexpr auto kLifetime = std::chrono::minutes(1);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kExitCannotHold = 3;

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool hold(kuvo::platform::NamedLock& lock, std::string_view name) {
  if (name == "-") return true;
  switch (lock.acquire(name)) {
    case kuvo::platform::NamedLock::Outcome::kAcquired:
      return true;
    case kuvo::platform::NamedLock::Outcome::kHeldElsewhere:
      say("held elsewhere");
      return false;
    case kuvo::platform::NamedLock::Outcome::kFailed:
      std::printf("failed %u\n", lock.error());
      std::fflush(stdout);
      return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    say("usage: kuvo_lock_holder INSTANCE-NAME|- [MAINTENANCE-NAME|-]");
    return 2;
  }
  const std::string_view instanceName = argv[1];
  // Linux: the tests' own lock folder, when they name one.
  const char* folder = std::getenv("KUVO_LOCK_HOLDER_FOLDER");
  kuvo::platform::NamedLock instance(folder != nullptr ? folder : "");
  kuvo::platform::NamedLock maintenance(folder != nullptr ? folder : "");
  if (!hold(instance, instanceName)) return kExitCannotHold;
  if (argc == 3 && !hold(maintenance, argv[2])) return kExitCannotHold;

  const char* exiting = std::getenv("KUVO_LOCK_HOLDER_EXITING_MS");
  const auto lifetime =
      exiting != nullptr ? std::chrono::milliseconds(std::stoll(exiting)) : kLifetime;
  const auto receiver =
      instance.held() ? kuvo::test::openRestoreReceiver(instance, instanceName, exiting == nullptr)
                      : nullptr;
  say(receiver ? "ready listening" : "ready");
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int requests = receiver ? receiver->takeRequests() : 0; requests > 0; --requests) {
      say("restore");
    }
    for (int requests = receiver ? receiver->takeExitRequests() : 0; requests > 0; --requests) {
      say("exit request");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return 0;
}
