#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "platform/error_code.h"

namespace kuvo::platform {

// Overwrites memory with zeros in a way the compiler may not drop.
void wipeMemory(void* data, std::size_t size);

// A byte buffer that is wiped before its memory is returned. It never grows, so no unwiped
// copy is left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    wipe();
    bytes_ = std::exchange(other.bytes_, {});
    return *this;
  }
  ~SecretBytes() { wipe(); }

  [[nodiscard]] std::byte* data() { return bytes_.data(); }
  [[nodiscard]] const std::byte* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::span<const std::byte> view() const { return bytes_; }

 private:
  void wipe() { wipeMemory(bytes_.data(), bytes_.size()); }

  std::vector<std::byte> bytes_;
};

struct ProtectResult {
  bool ok = false;
  ErrorCode error = 0;
  SecretBytes bytes;
};

// Encrypts bytes so that only the current user on this machine can decrypt them, without ever
// asking the user anything. Windows: DPAPI in user scope. Linux: a secret box whose key lives
// in the user's Secret Service; with no unlocked Secret Service it fails (the codes are listed
// in posix/protect.cpp) and nothing is ever stored unencrypted. Empty input is refused with
// EINVAL / ERROR_INVALID_PARAMETER.
[[nodiscard]] ProtectResult protect(std::span<const std::byte> plain);

// Decrypts what protect made for this user; anything else fails.
[[nodiscard]] ProtectResult unprotect(std::span<const std::byte> blob);

// 0 when protect can work right now; otherwise the error it would fail with. Creates and
// changes nothing (no key is made).
[[nodiscard]] ErrorCode checkProtection();

}  // namespace kuvo::platform
