// Menu item strings as menus read them from string lists of resource files:
// each line is an item line ("name:tag:shortcut") whose name carries a
// mnemonic marker. Every line is parsed, becomes an item of a list menu with
// its shortcut, and must read back as parsed: the shown text, the tag, and a
// shortcut lookup that finds an item with the same key.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "failurelog.h"
#include "font.h"
#include "listmenu.h"
#include "menu.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgthread.h"
#include "winput.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    kx::SetContinueAfterFailure(true);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    if (InitMemoryZones() != 0 || InitThreads() != 0) return false;
    TXInitFonts();
    return true;
  }();
  Check(started);
  Menu m = nullptr;
  Check(MNewListMenu(&m, reinterpret_cast<ConstPStr>("\x04" "Fuzz"), 7) == 0);
  size_t start = 0;
  int32 items = 0;
  while (start <= size && items < 64) {
    size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    uInt8 itemText[256];
    itemText[0] = static_cast<uInt8>(end - start > 255 ? 255 : end - start);
    memcpy(itemText + 1, data + start, itemText[0]);
    uInt8 name[256], tag[256], shown[256], shownAgain[256];
    int32 ch = 0, code = 0, mods = 0;
    MParseItemSpec(itemText, name, tag, &ch, &code, &mods);
    Check(code >= 0 && code <= vkAscii);
    const int32 mnemonic = MParseItemText(name, shown);
    Check(mnemonic >= 0 && mnemonic <= shown[0]);
    uInt8 text[256];
    MShortcutText(ch, code, mods, text);
    Check(MInsertItem(m, name, tag, 0, itemText, itemText[0] > 200 ? 200 : itemText[0], -1, items + 1) == 0);
    ++items;
    if (code) MSetItemKey(m, items, ch, code, mods);
    MGetItemText(m, items, shownAgain);
    Check(PStrCmp(shown, shownAgain) == 0);
    uInt8 tagAgain[256];
    MGetItemTag(m, items, tagAgain);
    Check(PStrCmp(tag, tagAgain) == 0);
    if (code) {
      int32 id = 0, item = 0, command = 0;
      Check(MFindShortcut(m, MShortcutModifiers(mods), ch, code, 1, &id, &item, &command) == 1);
      Check(id == 7 && item >= 1 && item <= items);
      MenuItemInfo info;
      MGetItemInfo(m, item, &info);
      const int32 foundCode = info.keyCode, foundMods = info.modifiers;
      Check(foundCode == code && foundMods == MShortcutModifiers(mods));
    }
    start = end + 1;
  }
  Check(MCountItems(m) == items);
  MCalcMenuSize(m);
  MDisposeMenu(m);
  kx::ClearRaisedFailures();
  return 0;
}
