// The three text menus (font, size, style) filled for a font or a text
// selection, and a chosen item turned into a sample font and the
// TModifyFont flags with which a caller applies it.
#include "textmenus.h"

#include <cstring>
#include <vector>

#include "listmenu.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "winput.h"

namespace {

// The order is fixed: EngineText reads entry index - 5, so 5 and 6 give the two step items of the
// size menu and 7 to 12 the six style items.
const char *const kEngineTexts[] = {"Smaller", "Larger", "Plain", "Bold", "Italic", "Underline", "Outline",
                                    "Strikeout"};
// Indexed by style item number minus 1. Plain and Bold hold 0 because they are decided by weight,
// not by a style bit.
const int32 kStyleBits[] = {0, 0, 0x02, 0x04, 0x08, 0x01};  // Plain, Bold, Italic, Underline, Outline, Strikeout
const char *const kStandardSizes[] = {"9", "12", "14", "18", "24", "36"};

// Engine strings 5 to 12, through the application when it is there.
void EngineText(int32 index, PStr out) {
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  if (hooks.engineString && hooks.engineString(index, out)) return;
  const char *text = kEngineTexts[index - 5];
  out[0] = static_cast<uInt8>(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

// What the fonts of a source have in common. The name, size and weight are the first font's and
// describe the rest only while their Common flag holds; style keeps the bits shared by all fonts,
// while anyStyle records a bit set in at least one.
struct Props {
  uInt8 name[256] = {0};
  bool nameCommon = true, sizeCommon = true, weightCommon = true;
  int32 size = 0, weight = 0, style = 0x1F;
  bool mixed = false;
  bool anyStyle = false;
};

// Folds one font into p. The first call must pass first = true to load the values that later fonts
// are compared with; once a Common flag drops it stays false.
void Take(Props &p, FontID font, bool first) {
  uInt8 name[256];
  int16 size = 0, style = 0, weight = 0;
  TGetFontInfo(font, name, &size, &style, &weight);
  if (first) {
    PStrCpy(p.name, name);
    p.size = size;
    p.weight = weight;
    p.style = style & 0x1F;
  } else {
    p.nameCommon = p.nameCommon && PStrCaseCmp(p.name, name) == 0;
    p.sizeCommon = p.sizeCommon && p.size == size;
    p.weightCommon = p.weightCommon && p.weight == weight;
    p.style &= style & 0x1F;
  }
  p.anyStyle = p.anyStyle || (style & 0x1F) != 0;
}

// source is a FontID, or a TRec when sourceIsText is nonzero.
Props PropsOf(intptr_t source, int32 sourceIsText) {
  Props p;
  if (!sourceIsText) {
    Take(p, static_cast<FontID>(source), true);
    return p;
  }
  TRec te = reinterpret_cast<TRec>(source);
  int32 start = 0, end = 0;
  TGetSelection(te, &start, &end);
  const int32 runs = TGetRunCount(te);
  std::vector<FontID> fonts;
  if (runs > 0 && start != end) {
    for (int32 i = 0; i < runs; ++i) {
      FontID f = 0;
      TEColor c = 0;
      int32 rs = 0, re = 0;
      TGetRunInfo(te, i, &f, &c, &rs, &re);
      // Keeps runs that overlap the selection; touching its edge is not enough. For a selection 5
      // to 10, runs 0 to 5 and 10 to 20 are left out.
      if (rs < end && re > start) fonts.push_back(f);
    }
  }
  // With no selected text, the record's current font stands in, so Take always gets a first font.
  if (fonts.empty()) fonts.push_back((*te)->current.font);
  for (size_t i = 0; i < fonts.size(); ++i) {
    Take(p, fonts[i], i == 0);
    // Compares font IDs, not properties, so mixed can be set while every Common flag still holds.
    if (fonts[i] != fonts[0]) p.mixed = true;
  }
  return p;
}

// The strings of a counted list.
std::vector<std::vector<uInt8>> Strings(CPStrHandle h) {
  std::vector<std::vector<uInt8>> out;
  if (!h) return out;
  const int32 n = (**h).cnt;
  for (int32 i = 0; i < n; ++i) {
    const uInt8 *s = CPStrIndex(h, i);
    // Copies the length byte as well, so each entry is still a Pascal string and its data can go
    // straight to MInsertItem.
    out.emplace_back(s, s + s[0] + 1);
  }
  return out;
}

void SetChoice(TextMenuChoice *c, bool common, int32 item, int32 value) {
  if (!c) return;
  c->common = common ? 1 : 0;
  c->item = item;
  c->value = value;
}

}  // namespace

// The choices are written first with item 0, meaning no matching item, and get an item number only
// if a match is found while filling. The font menu keeps its existing items and gains names behind
// item after; the other two are emptied and rebuilt. An error returns at once, leaving menus
// partly filled.
MgErr TSetupMenus(Menu fontMenu, int32 after, Menu sizeMenu, Menu styleMenu, intptr_t source, int32 sourceIsText,
                  int32 *mixed, TextMenuChoice *name, TextMenuChoice *size, TextMenuChoice *weight,
                  TextMenuChoice *style) {
  const Props p = PropsOf(source, sourceIsText);
  if (mixed) *mixed = p.mixed ? 1 : 0;
  SetChoice(name, p.nameCommon, 0, 0);
  SetChoice(size, p.sizeCommon, 0, p.size);
  SetChoice(weight, p.weightCommon, 0, p.weight);
  SetChoice(style, true, 0, p.style);
  if (fontMenu) {
    AZHandleOwnerOf<CPStrHandle> list(reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32))));
    if (!list) return mFullErr;
    TGetFontList(list.get());
    int32 at = after;
    for (const auto &n : Strings(list.get())) {
      uInt8 text[260];
      // Two characters precede the name, so the length is capped at 255: a 5-byte name gives 7, a
      // 254-byte name gives 255 and loses its last byte.
      text[0] = static_cast<uInt8>(std::min(255, n[0] + 2));
      text[1] = '_';
      text[2] = '_';
      std::memcpy(text + 3, n.data() + 1, text[0] - 2);
      if (MgErr err = MInsertItem(fontMenu, text, nullptr, 0, nullptr, 0, at, 0)) return err;
      // The new item sits one past the insertion point, so at is now its number and also the place
      // for the next name.
      ++at;
      if (p.nameCommon && PStrCaseCmp(n.data(), p.name) == 0) {
        MCheckItem(fontMenu, at, 1);
        SetChoice(name, true, at, 0);
      }
    }
  }
  if (sizeMenu) {
    MDeleteAllItems(sizeMenu);
    std::vector<std::vector<uInt8>> sizes;
    if (p.nameCommon) {
      AZHandleOwnerOf<CPStrHandle> list(reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32))));
      if (!list) return mFullErr;
      // A text source gets a temporary font from the common name, disposed once the sizes are
      // read; a FontID source remains the caller's.
      const FontID font = sourceIsText ? TNewFont(p.name, p.size, 0, p.weight) : static_cast<FontID>(source);
      TGetFontSizeList(font, list.get());
      if (sourceIsText) TDisposeFont(font);
      sizes = Strings(list.get());
    } else {
      // Sized once and copied into (growing the vector by insert draws an
      // out-of-bounds warning from the optimising compiler).
      for (const char *s : kStandardSizes) {
        const size_t n = std::strlen(s);
        // Every byte starts as n, which leaves the length in byte 0 once the digits are copied
        // behind it: "12" becomes 2, '1', '2'.
        std::vector<uInt8> v(n + 1, static_cast<uInt8>(n));
        std::memcpy(v.data() + 1, s, n);
        sizes.push_back(v);
      }
    }
    for (const auto &s : sizes) {
      if (MgErr err = MInsertItem(sizeMenu, s.data(), nullptr, 0, nullptr, 0, -1, 0)) return err;
      const std::string text(reinterpret_cast<const char *>(s.data()) + 1, s[0]);
      // A common size that is not in the list checks nothing; the choice then keeps item 0 with
      // the size as its value.
      if (p.sizeCommon && std::atoi(text.c_str()) == p.size) {
        MCheckItem(sizeMenu, MCountItems(sizeMenu), 1);
        SetChoice(size, true, MCountItems(sizeMenu), p.size);
      }
    }
    if (!sizes.empty()) MInsertSeparator(sizeMenu, nullptr, -1, 0);
    // These two must stay the last items, since TProcessMenus recognises them by their distance
    // from the item count.
    for (int32 k = 0; k < 2; ++k) {
      uInt8 text[256];
      EngineText(5 + k, text);
      if (MgErr err = MInsertItem(sizeMenu, text, nullptr, 0, nullptr, 0, -1, 0)) return err;
      MSetItemKey(sizeMenu, MCountItems(sizeMenu), k == 0 ? '-' : '=', vkAscii, kMenuKeyMenu);
    }
  }
  if (styleMenu) {
    MDeleteAllItems(styleMenu);
    for (int32 k = 0; k < 6; ++k) {
      uInt8 text[256];
      EngineText(7 + k, text);
      if (MgErr err = MInsertItem(styleMenu, text, nullptr, 0, nullptr, 0, -1, 0)) return err;
      bool check = false;
      // Plain needs every font to be without style bits and of weight 0. For one bold and one
      // plain font the weight is not common, so neither Plain nor Bold is checked.
      if (k == 0) check = !p.anyStyle && p.weightCommon && p.weight == 0;
      else if (k == 1) check = p.weightCommon && p.weight > 0;
      else check = (p.style & kStyleBits[k]) != 0;
      if (check) MCheckItem(styleMenu, k + 1, 1);
    }
  }
  return mgNoErr;
}

// Finds the menu by its ID and builds the sample from gAppFont. The flags passed to TModifyFont
// here only build the sample; those returned in *flags are for the caller's own call and can
// differ.
void TProcessMenus(Menu fontMenu, Menu sizeMenu, Menu styleMenu, int32 menuID, int32 item, FontID *font,
                   int32 *flags) {
  FontID sample = 0;
  int32 f = 0;
  uInt8 text[256];
  if (fontMenu && menuID == MGetMenuID(fontMenu)) {
    MGetItemText(fontMenu, item, text);
    sample = TModifyFont(gAppFont, text, 0, 0, 0, 0x01);
    f = 0x01;
  } else if (sizeMenu && menuID == MGetMenuID(sizeMenu)) {
    const int32 count = MCountItems(sizeMenu);
    // With 9 items, item 8 is Smaller and 9 is Larger; lower numbers are read as a size from their
    // text.
    if (item >= count - 1) {
      // Smaller or Larger: the sample's size is the step to add.
      sample = TModifyFont(gAppFont, nullptr, item == count - 1 ? -1 : 1, 0, 0, 0x04);
      f = 0x10;
    } else {
      MGetItemText(sizeMenu, item, text);
      const std::string s(reinterpret_cast<const char *>(text) + 1, text[0]);
      sample = TModifyFont(gAppFont, nullptr, std::atoi(s.c_str()), 0, 0, 0x04);
      f = 0x04;
    }
  } else if (styleMenu && menuID == MGetMenuID(styleMenu) && item >= 1 && item <= 6) {
    if (item == 1) {
      // Clears both style and weight, combining the 0x80 and 0x08 used separately below.
      sample = TModifyFont(gAppFont, nullptr, 0, 0, 0, 0x88);
      f = 0x88;
    } else if (item == 2) {
      MenuItemInfo info;
      MGetItemInfo(styleMenu, 2, &info);
      // Bold toggles on the item's check mark, so the menu must still show the state TSetupMenus
      // gave it: checked yields weight 0, unchecked 1000.
      sample = TModifyFont(gAppFont, nullptr, 0, 0, info.checked ? 0 : 1000, 0x08);
      f = 0x08;
    } else {
      // The sample carries just the chosen item's bit; unlike Bold, the check mark is not
      // consulted.
      sample = TModifyFont(gAppFont, nullptr, 0, kStyleBits[item - 1], 0, 0x80);
      f = 0x22;
    }
  } else {
    DBPrintf("Bogus call to TProcessMenus!!\n");
    // An unknown menu or a style item outside 1 to 6 still yields a sample, with flags 0, so the
    // ending below is the same for all cases.
    sample = TModifyFont(gAppFont, nullptr, 0, 0, 0, 0);
    f = 0;
  }
  // The caller takes over the sample when it passes font; otherwise it is disposed here.
  if (font) *font = sample;
  else TDisposeFont(sample);
  if (flags) *flags = f;
}
