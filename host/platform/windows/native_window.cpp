/*
 * Runs a hidden window that turns tray callbacks, taskbar restarts, restore and exit requests into
 * ShellEvents calls. create registers the class and makes the window; procedure ties the object to
 * its handle on WM_NCCREATE and passes later messages to handleMessage. The tray methods share
 * trayData_ and iconAdded_, which says whether there is an icon to delete or focus. window_ turns
 * null on WM_DESTROY, which may come long before the object goes, hence the null checks.
 */
#include "platform/windows/native_window.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <string_view>

#include "platform/restore_request.h"
#include "platform/windows/title_bar_theme.h"
#include "platform/windows/utf16.h"

namespace kuvo::platform {

namespace {

constexpr wchar_t kTitle[] = L"kuvo";
constexpr wchar_t kTaskbarCreated[] = L"TaskbarCreated";
constexpr std::wstring_view kTrayTip = L"kuvo · 点击打开主窗口";
constexpr UINT kDefaultDpi = 96;
// Logical units, scaled by the DPI of the monitor nearest to the origin.
constexpr POINT kOrigin{10, 10};
constexpr SIZE kSize{1100, 760};

#ifdef _WIN64
// The shell takes the whole current layout, which the tray data must be.
static_assert(sizeof(NOTIFYICONDATAW) == 976);
#endif

// Falls back to 96, a scale of 1, when there is no monitor or its DPI cannot be read.
UINT monitorDpi(HMONITOR monitor) {
  UINT x = 0;
  UINT y = 0;
  if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) ||
      x == 0) {
    return kDefaultDpi;
  }
  return x;
}

}  // namespace

std::unique_ptr<NativeWindow> NativeWindow::create(ShellEvents& events,
                                                   const NativeShellOptions& options) {
  std::unique_ptr<NativeWindow> window(new NativeWindow(events, options));
  // On failure the destructor cleans up whatever was made, so it must cope with null members.
  if (!window->createWindow()) return nullptr;
  return window;
}

NativeWindow::NativeWindow(ShellEvents& events, const NativeShellOptions& options)
    : events_(events),
      className_(utf8ToUtf16(options.instanceName) + L".MainWindow"),
      restoreName_(utf8ToUtf16(options.instanceName) + L".RestoreMainWindow"),
      iconModulePath_(options.iconModule.wstring()),
      quitOnDestroy_(options.quitOnDestroy) {}

// The icon goes first, while the window that identifies it still exists. DestroyWindow then calls
// procedure before it returns, so the object must still be whole, and the class can only be
// unregistered once its window is gone.
NativeWindow::~NativeWindow() {
  removeTrayIcon();
  if (window_ != nullptr) DestroyWindow(window_);
  if (trayIcon_ != nullptr) DestroyIcon(trayIcon_);
  if (iconModule_ != nullptr) FreeLibrary(iconModule_);
  // Fails while another window of the class is left, which then keeps it registered.
  UnregisterClassW(className_.c_str(), GetModuleHandleW(nullptr));
}

bool NativeWindow::createWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // A class still registered under this name is reused, since registering it twice would fail.
  if (!GetClassInfoExW(instance, className_.c_str(), &windowClass)) {
    windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className_.c_str();
    if (RegisterClassExW(&windowClass) == 0) return false;
  }

  const UINT dpi = monitorDpi(MonitorFromPoint(kOrigin, MONITOR_DEFAULTTONEAREST));
  // At 144 DPI the scale is 1.5, so 1100 x 760 becomes 1650 x 1140 and the origin 10, 10 becomes
  // 15, 15.
  const double scale = static_cast<double>(dpi) / kDefaultDpi;
  const auto scaled = [scale](LONG value) { return static_cast<int>(value * scale); };
  // Created hidden; it stays so, since the user sees the toolkit's window.
  if (CreateWindowExW(0, className_.c_str(), kTitle, WS_OVERLAPPEDWINDOW, scaled(kOrigin.x),
                      scaled(kOrigin.y), scaled(kSize.cx), scaled(kSize.cy), nullptr, nullptr,
                      instance, this) == nullptr) {
    return false;
  }
  // window_ is already set: procedure stored it while CreateWindowExW was running.
  applyTitleBarTheme(window_);

  // Registering the same text yields the same message number in each process of the session, which
  // is how the shell and a second start reach this window.
  taskbarCreatedMessage_ = RegisterWindowMessageW(kTaskbarCreated);
  restoreMessage_ = RegisterWindowMessageW(restoreName_.c_str());
  // An elevated window hears these from the unelevated shell only when it lets them in.
  trayAllowed_ = taskbarCreatedMessage_ != 0 && allowMessage(kTrayCallbackMessage) &&
                 allowMessage(taskbarCreatedMessage_);
  if (restoreMessage_ != 0) (void)allowMessage(restoreMessage_);
  return true;
}

bool NativeWindow::allowMessage(UINT message) const {
  return ChangeWindowMessageFilterEx(window_, message, MSGFLT_ALLOW, nullptr) != FALSE;
}

// Loads the icon once and keeps it; a failure is tried again on the next call. If a configured
// icon module does not load, the call fails rather than fall back to the executable's icon.
bool NativeWindow::loadTrayIcon() {
  if (trayIcon_ != nullptr) return true;
  HMODULE module = GetModuleHandleW(nullptr);
  if (!iconModulePath_.empty()) {
    if (iconModule_ == nullptr) {
      iconModule_ = LoadLibraryExW(iconModulePath_.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    }
    module = iconModule_;
  }
  if (module == nullptr) return false;
  trayIcon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), 0));
  return trayIcon_ != nullptr;
}

void NativeWindow::fillTrayData() {
  trayData_ = {};
  trayData_.cbSize = sizeof(trayData_);
  trayData_.hWnd = window_;
  trayData_.uID = kTrayIconId;
  // From version 4 on the shell hides the standard tip unless NIF_SHOWTIP is set.
  trayData_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  trayData_.uCallbackMessage = kTrayCallbackMessage;
  trayData_.hIcon = trayIcon_;
  // Clips the tip to leave room for the terminator: szTip has 128 units, so at most 127 are
  // copied.
  const std::size_t length = std::min(kTrayTip.size(), std::size(trayData_.szTip) - 1);
  std::copy_n(kTrayTip.begin(), length, trayData_.szTip);
  trayData_.szTip[length] = L'\0';
}

bool NativeWindow::addTrayIcon() {
  if (window_ == nullptr || !trayAllowed_ || !loadTrayIcon()) return false;
  fillTrayData();
  iconAdded_ = false;
  if (!Shell_NotifyIconW(NIM_ADD, &trayData_)) return false;
  trayData_.uVersion = NOTIFYICON_VERSION_4;
  // handleTrayCallback reads the version 4 message layout, so an icon that cannot be switched to
  // it is taken away again.
  if (!Shell_NotifyIconW(NIM_SETVERSION, &trayData_)) {
    Shell_NotifyIconW(NIM_DELETE, &trayData_);
    return false;
  }
  iconAdded_ = true;
  return true;
}

// Works on an icon the shell already has; iconAdded_ is neither checked nor changed.
bool NativeWindow::modifyTrayIcon() {
  if (window_ == nullptr || !loadTrayIcon()) return false;
  fillTrayData();
  return Shell_NotifyIconW(NIM_MODIFY, &trayData_) != FALSE;
}

void NativeWindow::removeTrayIcon() {
  if (!iconAdded_) return;
  Shell_NotifyIconW(NIM_DELETE, &trayData_);
  iconAdded_ = false;
}

void NativeWindow::focusTrayIcon() {
  if (iconAdded_) Shell_NotifyIconW(NIM_SETFOCUS, &trayData_);
}

// Blocks until the menu closes, but messages are still dispatched to this window meanwhile, so its
// handlers can run inside this call.
TrayMenuChoice NativeWindow::showTrayMenu() {
  if (window_ == nullptr) return TrayMenuChoice::kUnavailable;
  POINT anchor{};
  GetCursorPos(&anchor);
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window_;
  icon.uID = kTrayIconId;
  RECT iconRect{};
  // The cursor position stands in as the anchor when the shell cannot say where the icon is.
  const bool iconKnown = SUCCEEDED(Shell_NotifyIconGetRect(&icon, &iconRect));
  HMONITOR monitor = nullptr;
  if (iconKnown) {
    anchor = {iconRect.right, iconRect.top};
    monitor = MonitorFromRect(&iconRect, MONITOR_DEFAULTTONEAREST);
  } else {
    monitor = MonitorFromPoint(anchor, MONITOR_DEFAULTTONEAREST);
  }

  UINT command = 0;
  {
    TrayMenu menu(monitorDpi(monitor));
    if (!menu.build()) return TrayMenuChoice::kUnavailable;
    activeTrayMenu_ = &menu;
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window_);
    TPMPARAMS exclude{};
    exclude.cbSize = sizeof(exclude);
    // Keeps the menu from covering the icon; used only when the rectangle is known.
    exclude.rcExclude = iconRect;
    command = static_cast<UINT>(
        TrackPopupMenuEx(menu.handle(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, anchor.x,
                         anchor.y, window_, iconKnown ? &exclude : nullptr));
    // Cleared before the menu leaves scope, so no later draw message reaches a dead menu.
    activeTrayMenu_ = nullptr;
  }
  // A message after tracking makes the menu close properly. The window may have been destroyed
  // while the menu was open, hence the check.
  if (window_ != nullptr) PostMessageW(window_, WM_NULL, 0, 0);
  switch (command) {
    case TrayMenu::kOpenCommand:
      return TrayMenuChoice::kOpenMainWindow;
    case TrayMenu::kExitCommand:
      return TrayMenuChoice::kExit;
    default:
      return TrayMenuChoice::kDismissed;
  }
}

void NativeWindow::showWarning(std::string_view text) {
  const HWND owner = visibleWindow_ != nullptr ? visibleWindow_ : window_;
  MessageBoxW(owner, utf8ToUtf16(text).c_str(), kTitle, MB_OK | MB_ICONWARNING);
}

// Posted, not sent: the caller returns at once and exitRequestArrived runs later from the message
// loop.
bool NativeWindow::postExitRequest() {
  return window_ != nullptr && PostMessageW(window_, kExitRequestMessage, 0, 0) != FALSE;
}

void NativeWindow::setVisibleWindow(std::uintptr_t nativeHandle) {
  visibleWindow_ = reinterpret_cast<HWND>(nativeHandle);
  applyTitleBarTheme(visibleWindow_);
}

// Does most of the destructor's work early. Clearing trayIcon_, and window_ through WM_DESTROY,
// keeps the destructor from destroying either twice.
void NativeWindow::close() {
  removeTrayIcon();
  if (window_ != nullptr) DestroyWindow(window_);
  if (trayIcon_ != nullptr) DestroyIcon(trayIcon_);
  trayIcon_ = nullptr;
}

bool NativeWindow::handleTrayCallback(LPARAM lParam) {
  // In the version 4 layout the high word is the icon's id and the low word the event: 0x0001007B
  // is icon 1 with WM_CONTEXTMENU.
  if (HIWORD(lParam) != kTrayIconId) return false;
  switch (LOWORD(lParam)) {
    case WM_CONTEXTMENU:
      events_.trayMenuRequested();
      return true;
    // One click can arrive as more than one of these, so trayIconActivated must bear being called
    // repeatedly.
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case NIN_SELECT:
    case NIN_KEYSELECT:
      events_.trayIconActivated();
      return true;
    default:
      return false;
  }
}

LRESULT NativeWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND window = window_;
  // Registered numbers are known only at run time, so they cannot be case labels. Zero means
  // registration failed and must not match WM_NULL, which is 0 too and is posted by showTrayMenu.
  if (restoreMessage_ != 0 && message == restoreMessage_) {
    return events_.restoreRequested() ? kRestoreAnswered : 0;
  }
  if (taskbarCreatedMessage_ != 0 && message == taskbarCreatedMessage_) {
    // The new taskbar has no icon of ours, so there is nothing left to delete until addTrayIcon
    // succeeds again.
    iconAdded_ = false;
    events_.taskbarRestarted();
    return 0;
  }
  switch (message) {
    case WM_CLOSE:
      // Closing only ever hides the main window; the hidden one stays.
      events_.closeRequested();
      // DefWindowProcW would destroy the window on WM_CLOSE, so the message must end here.
      return 0;
    case WM_ENDSESSION:
      // A zero wParam means the session is not ending after all.
      if (wParam != 0) events_.sessionEnding();
      return 0;
    case kExitRequestMessage:
      events_.exitRequestArrived();
      return 0;
    case WM_MEASUREITEM:
      if (activeTrayMenu_ != nullptr &&
          activeTrayMenu_->measure(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) {
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (activeTrayMenu_ != nullptr &&
          activeTrayMenu_->draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
        return TRUE;
      }
      break;
    case kTrayCallbackMessage:
      (void)handleTrayCallback(lParam);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      if (quitOnDestroy_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // The visible window belongs to the toolkit, so its title bar is refreshed from here as well.
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTitleBarTheme(window);
      applyTitleBarTheme(visibleWindow_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK NativeWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<NativeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Windows 10 1607 and later; the program needs 1809 (Qt 6 does), like its other DPI calls.
    EnableNonClientDpiScaling(window);
    // Set before CreateWindowExW returns, because further creation messages arrive first and need
    // it.
    self->window_ = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is stored
  // yet.
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // WM_DESTROY clears window_, and DefWindowProcW still needs the handle after it.
  if (self->window_ == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(message, wParam, lParam);
}

}  // namespace kuvo::platform
