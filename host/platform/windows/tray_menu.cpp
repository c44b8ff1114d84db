/*
 * Builds a two-item popup menu and paints the items itself when fonts and text sizes can be had
 * for the given DPI. The constructor fills the item texts, build() makes fonts and sizes before it
 * inserts anything, and measure() and draw() then work from those stored results. The menu keeps
 * the addresses of elements of items_ as item data, so the object has to outlive any use of the
 * menu. If fonts or measuring fail, the same items go in as plain strings and measure() and draw()
 * decline them.
 */
#include "platform/windows/tray_menu.h"

#include <algorithm>
#include <string_view>

namespace kuvo::platform {

namespace {

constexpr UINT kDefaultDpi = 96;
constexpr int kTextPaddingAt96 = 14;
constexpr int kVerticalPaddingAt96 = 8;
constexpr int kFocusInsetAt96 = 3;
constexpr int kSelectedDarkening = 16;
constexpr LONG kBoldWeight = FW_BOLD;

constexpr std::wstring_view kOpenText = L"打开主窗口";
constexpr std::wstring_view kExitText = L"退出客户端并断开连接";

// Longer text is cut to kMaxTextChars; the array has one place more, so the terminator fits even
// after 32 characters. pszWText points into the item itself, so a copy of a filled item would
// still refer to the first one's text.
void fill(TrayMenu::Item& item, UINT id, std::wstring_view text) {
  const std::size_t length = std::min(text.size(), TrayMenu::kMaxTextChars);
  std::copy_n(text.begin(), length, item.text.begin());
  item.text[length] = L'\0';
  item.id = id;
  item.header.dwMSAASignature = static_cast<DWORD>(MSAA_MENU_SIG);
  item.header.cchWText = static_cast<DWORD>(length);
  item.header.pszWText = item.text.data();
}

// Compares before subtracting, so a dark channel stops at 0 instead of wrapping to a bright one:
// 240 becomes 224, while 16 and 10 both become 0.
BYTE darkened(BYTE channel) {
  return channel <= kSelectedDarkening ? 0 : static_cast<BYTE>(channel - kSelectedDarkening);
}

// A failed query counts as high contrast being off.
bool highContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof(contrast);
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != FALSE &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// A screen device context for measuring, released on every way out.
class ScreenContext {
 public:
  ScreenContext() : context_(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (context_ != nullptr) ReleaseDC(nullptr, context_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  [[nodiscard]] HDC get() const { return context_; }

 private:
  HDC context_;
};

// The previous font goes back before returning, because a font must not be deleted while a device
// context still has it selected.
bool measureText(HDC context, HFONT font, const TrayMenu::Item& item, SIZE& size) {
  const HGDIOBJ previous = SelectObject(context, font);
  if (previous == nullptr || previous == HGDI_ERROR) return false;
  const bool measured = GetTextExtentPoint32W(context, item.text.data(),
                                              static_cast<int>(item.header.cchWText), &size) != 0;
  SelectObject(context, previous);
  return measured;
}

}  // namespace

TrayMenu::TrayMenu(UINT dpi) : dpi_(dpi == 0 ? kDefaultDpi : dpi) {
  fill(items_[0], kOpenCommand, kOpenText);
  fill(items_[1], kExitCommand, kExitText);
}

// Each handle may still be null here, when build() was not called or stopped part way.
TrayMenu::~TrayMenu() {
  if (menu_ != nullptr) DestroyMenu(menu_);
  if (normalFont_ != nullptr) DeleteObject(normalFont_);
  if (boldFont_ != nullptr) DeleteObject(boldFont_);
}

// MulDiv rounds to the nearest pixel: a padding of 14 is 21 at 144 DPI, and 17.5 at 120 DPI
// becomes 18.
int TrayMenu::scaled(int pixelsAt96) const {
  return MulDiv(pixelsAt96, static_cast<int>(dpi_), static_cast<int>(kDefaultDpi));
}

// On failure a font already made stays in its member for the destructor to delete.
bool TrayMenu::makeFontsAndSizes() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_)) {
    return false;
  }
  normalFont_ = CreateFontIndirectW(&metrics.lfMenuFont);
  LOGFONTW bold = metrics.lfMenuFont;
  bold.lfWeight = kBoldWeight;
  boldFont_ = CreateFontIndirectW(&bold);
  if (normalFont_ == nullptr || boldFont_ == nullptr) return false;

  const ScreenContext screen;
  if (screen.get() == nullptr) return false;
  LONG widest = 0;
  LONG tallest = 0;
  // Measured in both fonts, since draw() picks bold by the item's state and one common size has to
  // fit either item in either font.
  for (const HFONT font : {normalFont_, boldFont_}) {
    for (const Item& item : items_) {
      SIZE size{};
      if (!measureText(screen.get(), font, item, size)) return false;
      widest = std::max(widest, size.cx);
      tallest = std::max(tallest, size.cy);
    }
  }
  itemWidth_ = static_cast<int>(widest) + 2 * scaled(kTextPaddingAt96);
  // Never lower than the system's menu bar height at this DPI: at 96 DPI a text 16 high asks for
  // 16 + 2 * 8 = 32.
  itemHeight_ = std::max(static_cast<int>(tallest) + 2 * scaled(kVerticalPaddingAt96),
                         GetSystemMetricsForDpi(SM_CYMENU, dpi_));
  return true;
}

bool TrayMenu::build() {
  menu_ = CreatePopupMenu();
  if (menu_ == nullptr) return false;
  // Has to come before the inserts, which read ownerDrawn_ to choose the item type. A false result
  // does not fail build().
  ownerDrawn_ = makeFontsAndSizes();

  const auto insert = [this](UINT position, Item& item) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE;
    info.fType = MFT_STRING;
    info.wID = item.id;
    info.dwTypeData = item.text.data();
    info.cch = item.header.cchWText;
    if (ownerDrawn_) {
      info.fMask |= MIIM_DATA;
      info.fType |= MFT_OWNERDRAW;
      // The address serves twice: screen readers find the header there, and ownItem() recognises
      // the item by it.
      info.dwItemData = reinterpret_cast<ULONG_PTR>(&item);
    }
    return InsertMenuItemW(menu_, position, TRUE, &info) != FALSE;
  };
  MENUITEMINFOW separator{};
  separator.cbSize = sizeof(separator);
  separator.fMask = MIIM_FTYPE;
  separator.fType = MFT_SEPARATOR;
  if (!insert(0, items_[0]) || !InsertMenuItemW(menu_, 1, TRUE, &separator) ||
      !insert(2, items_[1])) {
    return false;
  }
  // FALSE means the second argument is a command id, not a position. The default state set here
  // comes back as ODS_DEFAULT in draw().
  SetMenuDefaultItem(menu_, kOpenCommand, FALSE);
  return true;
}

// Id and address must both match, so another menu's item that happens to use id 1 or 2 is
// declined. The data is only compared, never followed as a pointer.
const TrayMenu::Item* TrayMenu::ownItem(UINT id, ULONG_PTR data) const {
  if (!ownerDrawn_) return nullptr;
  for (const Item& item : items_) {
    if (item.id == id && data == reinterpret_cast<ULONG_PTR>(&item)) return &item;
  }
  return nullptr;
}

bool TrayMenu::measure(MEASUREITEMSTRUCT& item) const {
  if (item.CtlType != ODT_MENU || ownItem(item.itemID, item.itemData) == nullptr) return false;
  item.itemWidth = static_cast<UINT>(itemWidth_);
  item.itemHeight = static_cast<UINT>(itemHeight_);
  return true;
}

// Disabled is tested first, so a greyed item under the pointer keeps the plain background. In high
// contrast the system's highlight pair replaces the darkening, which keeps text and background a
// matching pair.
TrayMenu::Colours TrayMenu::itemColours(UINT itemState, bool highContrast) {
  Colours colours{GetSysColor(COLOR_MENU), GetSysColor(COLOR_MENUTEXT)};
  if ((itemState & (ODS_DISABLED | ODS_GRAYED)) != 0) {
    colours.text = GetSysColor(COLOR_GRAYTEXT);
    return colours;
  }
  if ((itemState & (ODS_SELECTED | ODS_HOTLIGHT)) == 0) return colours;
  if (highContrast) return {GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHTTEXT)};
  colours.background = darkenedForSelection(colours.background);
  return colours;
}

COLORREF TrayMenu::darkenedForSelection(COLORREF colour) {
  return RGB(darkened(GetRValue(colour)), darkened(GetGValue(colour)), darkened(GetBValue(colour)));
}

bool TrayMenu::draw(const DRAWITEMSTRUCT& item) const {
  // For menu items hwndItem carries the menu handle, a check measure() cannot make because its
  // structure has no such field.
  const Item* own = item.CtlType == ODT_MENU && reinterpret_cast<HMENU>(item.hwndItem) == menu_
                        ? ownItem(item.itemID, item.itemData)
                        : nullptr;
  if (own == nullptr) return false;

  const HDC context = item.hDC;
  // RestoreDC at the end undoes the clipping, colours and font in one go, so the caller gets its
  // context back unchanged and no font of this object stays selected in it.
  const int saved = SaveDC(context);
  IntersectClipRect(context, item.rcItem.left, item.rcItem.top, item.rcItem.right,
                    item.rcItem.bottom);
  const Colours colours = itemColours(item.itemState, highContrastOn());
  SetDCBrushColor(context, colours.background);
  // The stock DC_BRUSH paints in the colour set just above, so there is no brush to create or
  // delete.
  FillRect(context, &item.rcItem, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetBkMode(context, TRANSPARENT);
  SetTextColor(context, colours.text);
  SelectObject(context, (item.itemState & ODS_DEFAULT) != 0 ? boldFont_ : normalFont_);

  RECT text = item.rcItem;
  text.left += scaled(kTextPaddingAt96);
  text.right -= scaled(kTextPaddingAt96);
  UINT format = DT_SINGLELINE | DT_VCENTER;
  if ((item.itemState & ODS_NOACCEL) != 0) format |= DT_HIDEPREFIX;
  DrawTextW(context, own->text.data(), static_cast<int>(own->header.cchWText), &text, format);

  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -scaled(kFocusInsetAt96), -scaled(kFocusInsetAt96));
    SetBkColor(context, colours.background);
    DrawFocusRect(context, &focus);
  }
  RestoreDC(context, saved);
  return true;
}

}  // namespace kuvo::platform
