// The tray menu's two items, owner-drawn in the menu font of the monitor's DPI: built, measured
// and drawn only for its own items, in the colours that the system's settings ask for.
#include "platform/windows/tray_menu.h"

#include <gtest/gtest.h>

#include <string>

namespace kuvo::platform {
namespace {

// An id that belongs to neither item, used to check that measure and draw turn it away.
constexpr UINT kForeignCommand = 3;

// Looks the item up by command id. The 64 characters include the terminating null, and the
// <missing> answer makes a failed lookup show up in the comparison.
std::wstring itemText(HMENU menu, UINT command) {
  wchar_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = static_cast<UINT>(std::size(text));
  if (!GetMenuItemInfoW(menu, command, FALSE, &info)) return L"<missing>";
  return text;
}

// Looks the item up by position, since the separator is identified by its place between the two
// commands.
UINT itemType(HMENU menu, UINT position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE;
  if (!GetMenuItemInfoW(menu, position, TRUE, &info)) return 0xFFFF'FFFF;
  return info.fType;
}

// A 32-bit bitmap selected into a memory context, to draw an item into and read it back.
class Canvas {
 public:
  Canvas(int width, int height) : context_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, with row 0 at the top.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(context_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The context's original bitmap is remembered so that the destructor can put it back.
    if (bitmap_ != nullptr) previous_ = SelectObject(context_, bitmap_);
  }
  ~Canvas() {
    // The order matters: a bitmap cannot be deleted while it is selected into a context, so the
    // old one goes back first, and the context is deleted last.
    if (previous_ != nullptr) SelectObject(context_, previous_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (context_ != nullptr) DeleteDC(context_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  [[nodiscard]] bool valid() const { return bitmap_ != nullptr; }
  [[nodiscard]] HDC context() const { return context_; }
  [[nodiscard]] COLORREF pixel(int x, int y) const { return GetPixel(context_, x, y); }
  void clear(COLORREF colour) {
    // Larger than the canvases used here; drawing is clipped to the bitmap, so the actual size
    // need not be stored.
    const RECT all{0, 0, 4096, 4096};
    SetDCBrushColor(context_, colour);
    // DC_BRUSH is a stock object that takes its colour from the context, so there is no brush to
    // create or delete.
    FillRect(context_, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  }

 private:
  HDC context_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// A failed query counts as high contrast being off. The structure's size has to be filled in
// before the call.
bool highContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof(contrast);
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != FALSE &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// The parameter is the DPI handed to TrayMenu, where 0 asks for the fallback of 96.
class TrayMenuTest : public testing::TestWithParam<UINT> {};

TEST_P(TrayMenuTest, BuildsTwoOwnerDrawnItemsWithTheirAccessibleTexts) {
  TrayMenu menu(GetParam());
  ASSERT_TRUE(menu.build());
  ASSERT_TRUE(menu.ownerDrawn()) << "the menu font could not be made";
  EXPECT_EQ(menu.dpi(), GetParam() == 0 ? 96u : GetParam());

  const HMENU handle = menu.handle();
  // Open, separator, exit: the separator counts as an item, which puts the exit command at
  // position 2.
  ASSERT_EQ(GetMenuItemCount(handle), 3);
  EXPECT_EQ(GetMenuItemID(handle, 0), TrayMenu::kOpenCommand);
  EXPECT_NE(itemType(handle, 1) & MFT_SEPARATOR, 0u);
  EXPECT_EQ(GetMenuItemID(handle, 2), TrayMenu::kExitCommand);
  EXPECT_NE(itemType(handle, 0) & MFT_OWNERDRAW, 0u);
  EXPECT_NE(itemType(handle, 2) & MFT_OWNERDRAW, 0u);
  EXPECT_EQ(GetMenuDefaultItem(handle, FALSE, 0), TrayMenu::kOpenCommand);
  EXPECT_EQ(itemText(handle, TrayMenu::kOpenCommand), L"打开主窗口");
  EXPECT_EQ(itemText(handle, TrayMenu::kExitCommand), L"退出客户端并断开连接");

  for (std::size_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    const TrayMenu::Item& item = menu.item(index);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    ASSERT_TRUE(GetMenuItemInfoW(handle, item.id, FALSE, &info));
    // A screen reader finds the header at the start of the item data.
    const auto* header = reinterpret_cast<const MSAAMENUINFO*>(info.dwItemData);
    // Windows hands the item data back as a plain number. It must be the address of the Item
    // itself, with the accessibility header as its first part, because a reader of that header
    // knows nothing of the type around it.
    ASSERT_EQ(static_cast<const void*>(header), static_cast<const void*>(&item));
    EXPECT_EQ(header->dwMSAASignature, 0xAA0DF00Du);
    // The header gives the text with an explicit length, which must match the string stored in the
    // menu.
    EXPECT_EQ(std::wstring(header->pszWText, header->cchWText), itemText(handle, item.id));
  }
}

TEST_P(TrayMenuTest, MeasuresOnlyItsOwnItems) {
  TrayMenu menu(GetParam());
  ASSERT_TRUE(menu.build());
  ASSERT_TRUE(menu.ownerDrawn());
  const UINT dpi = menu.dpi();
  // The padding alone: 14 logical pixels on each side, 8 above and below.
  EXPECT_GT(menu.itemWidth(), 2 * MulDiv(14, static_cast<int>(dpi), 96));
  EXPECT_GE(menu.itemHeight(), 2 * MulDiv(8, static_cast<int>(dpi), 96));
  EXPECT_GE(menu.itemHeight(), GetSystemMetricsForDpi(SM_CYMENU, dpi));

  const auto data = [&](std::size_t index) {
    return reinterpret_cast<ULONG_PTR>(&menu.item(index));
  };
  // An item is handled only if control type, id and data all fit together. Each refused row spoils
  // one of the three, including a valid id paired with the other item's data.
  const struct {
    const char* name;
    UINT type;
    UINT id;
    ULONG_PTR data;
    bool handled;
  } cases[] = {
      {"open item", ODT_MENU, TrayMenu::kOpenCommand, data(0), true},
      {"exit item", ODT_MENU, TrayMenu::kExitCommand, data(1), true},
      {"another id", ODT_MENU, kForeignCommand, data(0), false},
      {"an id with the other item's data", ODT_MENU, TrayMenu::kOpenCommand, data(1), false},
      {"an item of another menu", ODT_MENU, TrayMenu::kOpenCommand, 0, false},
      {"a list box item", ODT_LISTBOX, TrayMenu::kOpenCommand, data(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MEASUREITEMSTRUCT item{};
    item.CtlType = c.type;
    item.itemID = c.id;
    item.itemData = c.data;
    EXPECT_EQ(menu.measure(item), c.handled);
    // The structure starts zeroed, so zeros after a refusal show that measure left the sizes
    // alone.
    EXPECT_EQ(item.itemWidth, c.handled ? static_cast<UINT>(menu.itemWidth()) : 0u);
    EXPECT_EQ(item.itemHeight, c.handled ? static_cast<UINT>(menu.itemHeight()) : 0u);
  }
}

// 0 covers the fallback; the others are scales of 100, 150 and 200 percent.
INSTANTIATE_TEST_SUITE_P(Dpi, TrayMenuTest, testing::Values(0u, 96u, 144u, 192u));

TEST(TrayMenuDrawTest, DrawsOnlyItsOwnItemsInTheStatesColours) {
  TrayMenu menu(96);
  ASSERT_TRUE(menu.build());
  ASSERT_TRUE(menu.ownerDrawn());
  Canvas canvas(menu.itemWidth() + 20, menu.itemHeight() + 20);
  ASSERT_TRUE(canvas.valid());
  // The canvas is 20 pixels larger each way and the item starts at 10,10, which leaves a 10-pixel
  // border to reveal any drawing outside the rectangle.
  const RECT itemRect{10, 10, 10 + menu.itemWidth(), 10 + menu.itemHeight()};
  const COLORREF untouched = RGB(1, 2, 3);
  // Read from the live system, so the expected background follows the machine's own setting.
  const bool contrast = highContrastOn();

  const struct {
    const char* name;
    HMENU menu;
    UINT id;
    std::size_t record;
    UINT state;
    bool drawn;
  } cases[] = {
      {"plain", menu.handle(), TrayMenu::kOpenCommand, 0, 0, true},
      {"selected", menu.handle(), TrayMenu::kExitCommand, 1, ODS_SELECTED, true},
      {"default and focused", menu.handle(), TrayMenu::kOpenCommand, 0, ODS_DEFAULT | ODS_FOCUS,
       true},
      {"another menu", nullptr, TrayMenu::kOpenCommand, 0, 0, false},
      {"another id", menu.handle(), kForeignCommand, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.clear(untouched);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_MENU;
    item.itemID = c.id;
    item.itemState = c.state;
    // For a menu item, Windows passes the menu handle in this window field, hence the cast. The
    // "another menu" row differs from the plain one here alone.
    item.hwndItem = reinterpret_cast<HWND>(c.menu);
    item.hDC = canvas.context();
    item.rcItem = itemRect;
    item.itemData = reinterpret_cast<ULONG_PTR>(&menu.item(c.record));
    EXPECT_EQ(menu.draw(item), c.drawn);
    // Inside the item, off the text and the focus rectangle: the background; outside: nothing.
    const COLORREF expected =
        c.drawn ? TrayMenu::itemColours(c.state, contrast).background : untouched;
    // One pixel in from the corner lies in the padding. The right edge is exclusive, so right + 2
    // on the next line falls in the border and must keep the fill colour whether or not the item
    // was drawn.
    EXPECT_EQ(canvas.pixel(itemRect.left + 1, itemRect.top + 1), expected);
    EXPECT_EQ(canvas.pixel(itemRect.right + 2, itemRect.top + 1), untouched);
  }
}

TEST(TrayMenuColoursTest, FollowTheItemsStateAndHighContrast) {
  const COLORREF menu = GetSysColor(COLOR_MENU);
  const COLORREF darkened = TrayMenu::darkenedForSelection(menu);
  const TrayMenu::Colours plain{menu, GetSysColor(COLOR_MENUTEXT)};
  const TrayMenu::Colours grayed{menu, GetSysColor(COLOR_GRAYTEXT)};
  const TrayMenu::Colours highlighted{GetSysColor(COLOR_HIGHLIGHT),
                                      GetSysColor(COLOR_HIGHLIGHTTEXT)};
  const TrayMenu::Colours selected{darkened, GetSysColor(COLOR_MENUTEXT)};
  // High contrast changes the result for a selected item, not for a plain one. A hot item looks
  // like a selected one, and graying wins over selection: the row with both flags expects the
  // grayed colours even in high contrast.
  const struct {
    const char* name;
    UINT state;
    bool highContrast;
    TrayMenu::Colours expected;
  } cases[] = {
      {"plain", 0, false, plain},
      {"plain, high contrast", 0, true, plain},
      {"default", ODS_DEFAULT, false, plain},
      {"selected", ODS_SELECTED, false, selected},
      {"hot", ODS_HOTLIGHT, false, selected},
      {"selected, high contrast", ODS_SELECTED, true, highlighted},
      {"disabled", ODS_DISABLED, false, grayed},
      {"grayed and selected", ODS_GRAYED | ODS_SELECTED, true, grayed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayMenu::Colours colours = TrayMenu::itemColours(c.state, c.highContrast);
    // The two colours are compared separately, so a failure shows which one is wrong.
    EXPECT_EQ(colours.background, c.expected.background);
    EXPECT_EQ(colours.text, c.expected.text);
  }
}

// Each channel is lowered on its own and stops at 0. For RGB(255, 17, 16) that gives 239, 1 and 0.
// Without the stop, a channel of 5 would wrap round to 245 and make the selection brighter.
TEST(TrayMenuColoursTest, SelectionDarkensEachChannelBy16DownToBlack) {
  const struct {
    COLORREF colour;
    COLORREF expected;
  } cases[] = {
      {RGB(240, 240, 240), RGB(224, 224, 224)},
      {RGB(255, 17, 16), RGB(239, 1, 0)},
      {RGB(0, 5, 200), RGB(0, 0, 184)},
      {RGB(16, 16, 16), RGB(0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    EXPECT_EQ(TrayMenu::darkenedForSelection(c.colour), c.expected);
  }
}

}  // namespace
}  // namespace kuvo::platform
