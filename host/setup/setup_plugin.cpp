// kuvo_setup.dll: the installer script's plug-in. NSIS calls each export with its stack of
// strings; every function pops its arguments and pushes its answer.
//   ProtectFolder PATH              -> 0 | error
//   FolderTrusted PATH              -> 1 | 0 (another account could change it) | -1 (unreadable)
//                                      | wine (Wine keeps no file security to check)
//   Commit INSTALL STAGE BACKUP     -> 0 | error (then below it the path that failed)
//   RemoveTree PATH                 -> 0 | error
//   TakeLock NAME                   -> handle (0 on failure), then below it the error (183 when
//                                      it already existed)
//   ProbeLock NAME                  -> absent | present | unknown
// The names are kuvo's private namespace's, as the client's (platform/windows/private_namespace.h).
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/named_lock.h"
#include "platform/windows/private_namespace.h"
#include "platform/windows/utf16.h"
#include "setup/install_folder.h"

namespace {

// NSIS's stack entry; its layout is NSIS's plug-in interface.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

class Stack {
 public:
  Stack(int stringSize, StackEntry** top) : size_(stringSize), top_(top) {}

  std::wstring pop() {
    if (top_ == nullptr || *top_ == nullptr) return {};
    StackEntry* entry = *top_;
    std::wstring text(entry->text);
    *top_ = entry->next;
    GlobalFree(entry);
    return text;
  }
  void push(const std::wstring& text) {
    if (top_ == nullptr || size_ <= 0) return;
    auto* entry = static_cast<StackEntry*>(
        GlobalAlloc(GPTR, sizeof(StackEntry) + static_cast<SIZE_T>(size_) * sizeof(wchar_t)));
    if (entry == nullptr) return;
    lstrcpynW(entry->text, text.c_str(), size_);
    entry->next = *top_;
    *top_ = entry;
  }
  void push(DWORD number) { push(std::to_wstring(number)); }

 private:
  int size_;
  StackEntry** top_;
};

}  // namespace

#define KUVO_SETUP_EXPORT(name)                                                      \
  extern "C" __declspec(dllexport) void __cdecl name(HWND, int stringSize, wchar_t*, \
                                                     StackEntry** top, void*)

KUVO_SETUP_EXPORT(ProtectFolder) {
  Stack stack(stringSize, top);
  stack.push(kuvo::setup::protectFolder(stack.pop()));
}

KUVO_SETUP_EXPORT(FolderTrusted) {
  Stack stack(stringSize, top);
  const std::filesystem::path folder(stack.pop());
  // SetNamedSecurityInfoW succeeds there, but what GetNamedSecurityInfoW returns is made up from
  // the Unix mode and always owned by the user.
  if (kuvo::platform::runningOnWine()) {
    stack.push(L"wine");
    return;
  }
  switch (kuvo::setup::folderTrust(folder)) {
    case kuvo::setup::FolderTrust::kTrusted:
      stack.push(L"1");
      return;
    case kuvo::setup::FolderTrust::kWritableByOthers:
      stack.push(L"0");
      return;
    case kuvo::setup::FolderTrust::kUnreadable:
      stack.push(L"-1");
      return;
  }
}

KUVO_SETUP_EXPORT(Commit) {
  Stack stack(stringSize, top);
  const std::wstring install = stack.pop();
  const std::wstring stage = stack.pop();
  const std::wstring backup = stack.pop();
  const kuvo::setup::CommitFailure failure = kuvo::setup::commitStaged(install, stage, backup);
  if (failure.error != 0) stack.push(failure.path.native());
  stack.push(failure.error);
}

KUVO_SETUP_EXPORT(RemoveTree) {
  Stack stack(stringSize, top);
  stack.push(kuvo::setup::removeTree(stack.pop()));
}

KUVO_SETUP_EXPORT(TakeLock) {
  Stack stack(stringSize, top);
  const std::wstring name = stack.pop();
  const std::wstring mutexName =
      kuvo::platform::kuvoObjectName(kuvo::platform::utf16ToUtf8(name).value_or(""));
  if (mutexName.empty()) {
    stack.push(kuvo::platform::kuvoObjectNamespace().error);
    stack.push(L"0");
    return;
  }
  SetLastError(ERROR_SUCCESS);
  // Held until the installer ends; the script never closes it while it works.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  stack.push(GetLastError());
  stack.push(std::to_wstring(reinterpret_cast<std::uintptr_t>(mutex)));
}

KUVO_SETUP_EXPORT(ProbeLock) {
  Stack stack(stringSize, top);
  const std::wstring name = stack.pop();
  const std::string utf8 = kuvo::platform::utf16ToUtf8(name).value_or("");
  switch (kuvo::platform::NamedLock::probe(utf8).presence) {
    case kuvo::platform::NamedLock::Presence::kAbsent:
      stack.push(L"absent");
      return;
    case kuvo::platform::NamedLock::Presence::kPresent:
      stack.push(L"present");
      return;
    case kuvo::platform::NamedLock::Presence::kUnknown:
      stack.push(L"unknown");
      return;
  }
}
