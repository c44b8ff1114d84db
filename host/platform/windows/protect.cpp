#include "platform/protect.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <span>

#include <windows.h>
// dpapi.h needs the types of windows.h.
#include <dpapi.h>

namespace kuvo::platform {
namespace {

constexpr wchar_t kDescription[] = L"kuvo desktop session";

[[nodiscard]] ProtectResult failure(ErrorCode error) {
  return {.ok = false, .error = error};
}

// Copies a buffer DPAPI made into a wiped one, then wipes and frees DPAPI's.
[[nodiscard]] ProtectResult takeOutput(DATA_BLOB& output) {
  ProtectResult result{.ok = true, .bytes = SecretBytes(output.cbData)};
  if (output.cbData != 0) std::memcpy(result.bytes.data(), output.pbData, output.cbData);
  ::SecureZeroMemory(output.pbData, output.cbData);
  ::LocalFree(output.pbData);
  return result;
}

[[nodiscard]] bool fitsDataBlob(std::span<const std::byte> bytes) {
  return !bytes.empty() && bytes.size() <= std::numeric_limits<DWORD>::max();
}

[[nodiscard]] DATA_BLOB inputBlob(std::span<const std::byte> bytes) {
  // DPAPI only reads its input; the structure just lacks const.
  return {.cbData = static_cast<DWORD>(bytes.size()),
          .pbData = reinterpret_cast<BYTE*>(const_cast<std::byte*>(bytes.data()))};
}

}  // namespace

void wipeMemory(void* data, std::size_t size) {
  if (size != 0) ::SecureZeroMemory(data, size);
}

ProtectResult protect(std::span<const std::byte> plain) {
  if (!fitsDataBlob(plain)) return failure(ERROR_INVALID_PARAMETER);
  DATA_BLOB input = inputBlob(plain);
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, kDescription, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return failure(::GetLastError());
  }
  return takeOutput(output);
}

ProtectResult unprotect(std::span<const std::byte> blob) {
  if (!fitsDataBlob(blob)) return failure(ERROR_INVALID_PARAMETER);
  DATA_BLOB input = inputBlob(blob);
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
    return failure(::GetLastError());
  }
  return takeOutput(output);
}

// DPAPI needs no key store the user could lack.
ErrorCode checkProtection() {
  return 0;
}

}  // namespace kuvo::platform
