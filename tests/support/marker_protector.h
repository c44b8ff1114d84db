#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "bridge/session_protector.h"

namespace kuvo::test {

// Stores the plain text behind a marker byte, so a saved login needs no keyring in tests.
class MarkerProtector final : public bridge::SessionProtector {
 public:
  platform::ProtectResult protect(std::span<const std::byte> plain) override {
    platform::ProtectResult result;
    result.ok = true;
    result.bytes = platform::SecretBytes(plain.size() + 1);
    result.bytes.data()[0] = kMarker;
    std::copy(plain.begin(), plain.end(), result.bytes.data() + 1);
    return result;
  }
  platform::ProtectResult unprotect(std::span<const std::byte> blob) override {
    platform::ProtectResult result;
    if (blob.empty() || blob.front() != kMarker) return result;
    result.ok = true;
    result.bytes = platform::SecretBytes(blob.size() - 1);
    std::copy(blob.begin() + 1, blob.end(), result.bytes.data());
    return result;
  }

 private:
  static constexpr std::byte kMarker{0x5A};
};

}  // namespace kuvo::test
