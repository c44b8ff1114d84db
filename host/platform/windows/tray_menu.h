#pragma once

#include <windows.h>
// After windows.h.
#include <oleacc.h>

#include <array>

namespace kuvo::platform {

// The tray icon's popup menu, built anew each time it opens: "打开主窗口" (the default item, in
// bold) and "退出客户端并断开连接", owner-drawn in the menu font of the monitor's DPI, or plain
// text items when that font cannot be made.
class TrayMenu {
 public:
  static constexpr UINT kOpenCommand = 1;
  static constexpr UINT kExitCommand = 2;
  static constexpr std::size_t kMaxTextChars = 32;

  // Screen readers read an owner-drawn item's text from this header at the start of its data.
  struct Item {
    MSAAMENUINFO header;
    std::array<wchar_t, kMaxTextChars + 1> text;
    UINT id;
  };

  struct Colours {
    COLORREF background;
    COLORREF text;
  };

  // A dpi of 0 counts as 96.
  explicit TrayMenu(UINT dpi);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // False when the menu or one of its items could not be made.
  [[nodiscard]] bool build();

  // Both answer only for this menu's own two items while they are owner-drawn; true when the
  // item was measured or drawn.
  [[nodiscard]] bool measure(MEASUREITEMSTRUCT& item) const;
  [[nodiscard]] bool draw(const DRAWITEMSTRUCT& item) const;

  // The colours of an item in the given ODS_* state.
  [[nodiscard]] static Colours itemColours(UINT itemState, bool highContrast);
  // The menu colour behind a selected item: each channel 16 darker, stopping at 0.
  [[nodiscard]] static COLORREF darkenedForSelection(COLORREF colour);

  [[nodiscard]] HMENU handle() const { return menu_; }
  [[nodiscard]] bool ownerDrawn() const { return ownerDrawn_; }
  [[nodiscard]] UINT dpi() const { return dpi_; }
  [[nodiscard]] int itemWidth() const { return itemWidth_; }
  [[nodiscard]] int itemHeight() const { return itemHeight_; }
  [[nodiscard]] const Item& item(std::size_t index) const { return items_[index]; }

 private:
  [[nodiscard]] bool makeFontsAndSizes();
  [[nodiscard]] const Item* ownItem(UINT id, ULONG_PTR data) const;
  [[nodiscard]] int scaled(int pixelsAt96) const;

  UINT dpi_;
  std::array<Item, 2> items_{};
  HMENU menu_ = nullptr;
  HFONT normalFont_ = nullptr;
  HFONT boldFont_ = nullptr;
  bool ownerDrawn_ = false;
  int itemWidth_ = 0;
  int itemHeight_ = 0;
};

}  // namespace kuvo::platform
