#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error_code.h"

namespace kuvo::platform {

// A machine-wide lock known by name: the mutex "Global\<name>" on Windows, the abstract Unix
// socket "@<name>" on Linux (held while bound; it also listens, for restore requests). The
// system releases it when its holder ends in any way, so a crash never leaves it behind.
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
  ~NamedLock() { release(); }
  NamedLock(NamedLock&& other) noexcept : handle_(other.handle_), error_(other.error_) {
    other.handle_ = kNoHandle;
  }
  NamedLock& operator=(NamedLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      error_ = other.error_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock; this object holds it until release() or its end. A lock already held by
  // this object is released first.
  [[nodiscard]] Outcome acquire(std::string_view name);
  // Whether someone holds the lock, without taking it even for a moment (a concurrent look or
  // acquire must never see this one as a holder).
  [[nodiscard]] static Probe probe(std::string_view name);

  void release();
  [[nodiscard]] bool held() const { return handle_ != kNoHandle; }
  // The mutex handle, or the listening socket.
  [[nodiscard]] std::intptr_t nativeHandle() const { return handle_; }
  // Why the last acquire() failed.
  [[nodiscard]] ErrorCode error() const { return error_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;

  std::intptr_t handle_ = kNoHandle;
  ErrorCode error_ = 0;
};

}  // namespace kuvo::platform
