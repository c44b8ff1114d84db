#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/named_lock.h"

namespace kuvo::platform {

// How long a second start waits for the running instance to say that its window is back.
inline constexpr std::chrono::milliseconds kRestoreAnswerLimit{1'000};

// What a window that comes back answers to the restore message (Windows); any other value,
// 0 included, means it did not.
inline constexpr std::intptr_t kRestoreAnswered = 0x6b75;

// Asks the instance holding the single-instance lock `instanceName` to show its main window and
// waits at most `answerLimit` for it to say it did. Windows sends the registered message
// "<instanceName>.RestoreMainWindow" to the top-level window of class "<instanceName>.MainWindow";
// Linux connects to the lock's socket (in `lockFolder`, or the user's own folder when empty, as
// NamedLock has it) and reads the byte the instance answers with. False when nobody could be
// asked or nobody said yes: an instance that is exiting takes requests without answering, and an
// instance of another user is not asked.
[[nodiscard]] bool requestRestore(std::string_view instanceName,
                                  std::chrono::milliseconds answerLimit = kRestoreAnswerLimit,
                                  const std::filesystem::path& lockFolder = {});

enum class RestoreRequest {
  kNone,     // nothing is waiting
  kRestore,  // a process of this user asked
  kRefused,  // a process of another user asked; ignore it
};

// Takes one waiting restore request from the held single-instance lock and, when `answer` (the
// window will come back) and the request is of this user, tells the requester so. On Linux the
// lock's socket is non-blocking, so call this when it becomes readable, until kNone. Windows
// delivers the request to the main window as its registered message instead, so there it is
// always kNone.
[[nodiscard]] RestoreRequest acceptRestoreRequest(const NamedLock& instanceLock,
                                                  bool answer = true);

}  // namespace kuvo::platform
