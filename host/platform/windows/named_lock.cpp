/*
 * Uses the mere existence of a named mutex as the lock: acquire holds it by keeping the handle it
 * created, release closes that handle, and probe only looks. The mutex is never waited on. An
 * empty object name means the namespace failed to open, and its error is reported instead.
 */
#include "platform/named_lock.h"

#include <windows.h>

#include <string>

#include "platform/windows/private_namespace.h"

namespace kuvo::platform {

NamedLock::Outcome NamedLock::acquire(std::string_view name) {
  // Our own handle goes first, or acquiring the same name again would find it and report
  // kHeldElsewhere.
  release();
  error_ = 0;
  // A new mutex need not clear the last error, and "already existed" is read from it.
  const std::wstring mutexName = kuvoObjectName(name);
  if (mutexName.empty()) {
    error_ = kuvoObjectNamespace().error;
    return Outcome::kFailed;
  }
  SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    error_ = error;
    return Outcome::kFailed;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // Kept open, this handle would keep the name alive after the real holder lets go.
    CloseHandle(mutex);
    return Outcome::kHeldElsewhere;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return Outcome::kAcquired;
}

NamedLock::Probe NamedLock::probe(std::string_view name, const std::filesystem::path& /*folder*/) {
  const std::wstring mutexName = kuvoObjectName(name);
  if (mutexName.empty())
    return {.presence = Presence::kUnknown, .error = kuvoObjectNamespace().error};
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str());
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return {.presence = Presence::kPresent};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return {.presence = Presence::kAbsent};
  // Being refused access, for one, does not prove absence.
  return {.presence = Presence::kUnknown, .error = error};
}

void NamedLock::release() {
  if (handle_ == kNoHandle) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

}  // namespace kuvo::platform
