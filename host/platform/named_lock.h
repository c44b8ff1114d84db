#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/error_code.h"

namespace kuvo::platform {

// A lock known by name that the system releases when its holder ends in any way, so a crash
// never leaves it behind.
// - Windows: the mutex "<name>" in kuvo's private namespace, which only an elevated
//   administrator can create or open (platform/windows/private_namespace.h).
// - Linux: per user. The holder has flock() on "<name>.lock" and listens, for restore requests,
//   on the Unix socket "<name>.sock" beside it, in a folder that only this user can use:
//   $XDG_RUNTIME_DIR when it is absolute, a directory of the effective uid and closed to group
//   and others; otherwise /tmp/kuvo-<uid>, made so when missing and refused when it exists but
//   is not this user's alone. No other account can take the lock or stand in for its holder.
class NamedLock {
 public:
  enum class Outcome {
    kAcquired,
    kHeldElsewhere,
    kFailed,  // error() says why
  };
  enum class Presence {
    kAbsent,
    kPresent,
    kUnknown,  // it could not be examined
  };
  struct Probe {
    Presence presence = Presence::kUnknown;
    ErrorCode error = 0;  // set with kUnknown
  };

  NamedLock() = default;
  // Linux: the lock lives in `folder` (which must be this user's alone) instead of the user's
  // own folder; tests use it. Windows has one namespace and ignores it.
  explicit NamedLock(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~NamedLock() { release(); }
  NamedLock(NamedLock&& other) noexcept
      : folder_(std::move(other.folder_)),
        files_(std::move(other.files_)),
        handle_(std::exchange(other.handle_, kNoHandle)),
        lockFile_(std::exchange(other.lockFile_, kNoHandle)),
        error_(other.error_) {}
  NamedLock& operator=(NamedLock&& other) noexcept {
    if (this != &other) {
      release();
      folder_ = std::move(other.folder_);
      files_ = std::move(other.files_);
      handle_ = std::exchange(other.handle_, kNoHandle);
      lockFile_ = std::exchange(other.lockFile_, kNoHandle);
      error_ = other.error_;
    }
    return *this;
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock; this object holds it until release() or its end. A lock already held by
  // this object is released first.
  [[nodiscard]] Outcome acquire(std::string_view name);
  // Whether someone holds the lock, without taking it even for a moment (a concurrent look or
  // acquire must never see this one as a holder). Linux looks in `folder` as the constructor
  // does (empty: the user's own folder) and asks the holder's socket: a lock whose holder is
  // still between taking it and listening reads absent.
  [[nodiscard]] static Probe probe(std::string_view name, const std::filesystem::path& folder = {});

  void release();
  [[nodiscard]] bool held() const { return handle_ != kNoHandle; }
  // The mutex handle, or the listening socket.
  [[nodiscard]] std::intptr_t nativeHandle() const { return handle_; }
  // Why the last acquire() failed.
  [[nodiscard]] ErrorCode error() const { return error_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  std::filesystem::path folder_;
  // Linux: "<folder>/<name>" of the held lock, whose files go when it is released.
  std::filesystem::path files_;
  std::intptr_t handle_ = kNoHandle;
  // Linux: the locked file's descriptor. Windows holds everything in handle_.
  std::intptr_t lockFile_ = kNoHandle;
  ErrorCode error_ = 0;
};

}  // namespace kuvo::platform
