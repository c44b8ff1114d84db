#pragma once

#include <cstddef>
#include <span>

#include "platform/protect.h"

namespace kuvo::bridge {

// Encrypts the saved session for the current user; the vault's seam for tests.
class SessionProtector {
 public:
  virtual ~SessionProtector() = default;
  [[nodiscard]] virtual platform::ProtectResult protect(std::span<const std::byte> plain) = 0;
  [[nodiscard]] virtual platform::ProtectResult unprotect(std::span<const std::byte> blob) = 0;
};

class PlatformSessionProtector final : public SessionProtector {
 public:
  [[nodiscard]] platform::ProtectResult protect(std::span<const std::byte> plain) override {
    return platform::protect(plain);
  }
  [[nodiscard]] platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    return platform::unprotect(blob);
  }
};

}  // namespace kuvo::bridge
