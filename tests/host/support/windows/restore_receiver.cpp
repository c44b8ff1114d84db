#include "support/restore_receiver.h"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.h"

namespace kuvo::test {

namespace {

class WindowReceiver final : public RestoreReceiver {
 public:
  WindowReceiver(HWND window, UINT message) : window_(window), message_(message) {}
  ~WindowReceiver() override { DestroyWindow(window_); }

  int takeRequests() override {
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
      if (message.message == message_) ++count;
      DispatchMessageW(&message);
    }
    return count;
  }

 private:
  HWND window_;
  UINT message_;
};

}  // namespace

std::unique_ptr<RestoreReceiver> openRestoreReceiver(const platform::NamedLock& /*instanceLock*/,
                                                     std::string_view instanceName) {
  const std::wstring name = platform::utf8ToUtf16(instanceName);
  const std::wstring className = name + L".MainWindow";
  const UINT message = RegisterWindowMessageW((name + L".RestoreMainWindow").c_str());
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className.c_str();
  if (message == 0 || RegisterClassW(&windowClass) == 0) return nullptr;
  // Hidden, and top-level: FindWindowW does not see message-only windows.
  const HWND window = CreateWindowExW(0, className.c_str(), L"kuvo", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                      100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return nullptr;
  return std::make_unique<WindowReceiver>(window, message);
}

}  // namespace kuvo::test
