// The palette menus of a library: 'PLM2' -1 (VIs) and -2 (controls), each
// an int16 column count, an int16 item count and the items, with the item
// titles in 'CPST' of the same id (an int32 count and length-prefixed
// titles in item order). Libraries of older engines hold 'PALM' 0 and 1,
// whose items lack the int32 after their first four bytes; they are
// converted the first time the menu is needed.
#include <cstring>

#include "bigendian.h"
#include "mainchain.h"
#include "kxarchive.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"

namespace {

// Edits a library's palette menus by decoding them whole and writing them back whole. Load fetches
// a menu's item and title resources and parses them into an ArchivePalette; the add, remove and
// flag routines change that copy, and Store encodes both lists into the same two handles. An item
// and its title are tied together only by their index, so an edit must keep the two lists in step.
// When the item resource is missing, Load can first have ArchiveCreatePaletteMenu build the pair,
// from the older form if the library holds it and empty otherwise.
constexpr int32 kPLM2 = kx::FourCC("PLM2"), kCPST = kx::FourCC("CPST"), kPALM = kx::FourCC("PALM"), kSTRs = kx::FourCC("STR#"),
                kSTR = kx::FourCC("STR "), kICNs = kx::FourCC("ICN#");
const uInt8 kVIMenuName[] = "\x0bpaletteMenu";
// The literal is split because a hex escape takes every hex digit that follows: joined, the c of
// ctlMenu would become part of the length byte. The D of DDOUse needs the same split.
const uInt8 kCtlMenuName[] = "\x07" "ctlMenu";
const uInt8 kVIProc[] = "\x08InstrUse";
const uInt8 kCtlProc[] = "\x06" "DDOUse";

// The padded size of a length-prefixed name: an even number of bytes.
inline int32 PaddedName(int32 n) { return (1 + n + 1) & ~1; }

// MenuName and the other choices by id take anything but kPaletteVIs to be the controls menu, so
// this check has to come before them.
bool ValidMenu(int32 menuId) { return menuId == kPaletteVIs || menuId == kPaletteControls; }
ConstPStr MenuName(int32 menuId) { return menuId == kPaletteVIs ? kVIMenuName : kCtlMenuName; }

// Sets a resource's bytes and marks it changed.
MgErr StoreBytes(UHandle h, const std::vector<uInt8> &bytes) {
  // The handle is resized in place, so the resource keeps its handle; the data pointer is read
  // from it only afterwards, since resizing may move the block.
  if (AZSetHandleSize(h, static_cast<int32>(bytes.size()))) return mFullErr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return RChanged(h);
}

// The new handle is disposed of here only when RAdd refuses it; after a successful add it is left
// to the resource file.
MgErr AddBytes(ResFileRefNum lib, int32 type, int32 id, ConstPStr name, const std::vector<uInt8> &bytes) {
  UHandle h = AZNewHandle(static_cast<int32>(bytes.size()));
  if (!h) return mFullErr;
  if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  MgErr err = RAdd(h, lib, type, id, name);
  if (err) AZDisposeHandle(h);
  return err;
}

// Stored titles carry no length byte, so a length-prefixed copy is built for PStrCaseCmp. The
// length test comes first and also bounds the copy: a title as long as name[0] has at most 255
// bytes and fits t.
bool TitleIs(const std::vector<uInt8> &title, ConstPStr name) {
  if (title.size() != name[0]) return false;
  uInt8 t[256];
  t[0] = static_cast<uInt8>(title.size());
  if (!title.empty()) std::memcpy(t + 1, title.data(), title.size());
  return PStrCaseCmp(t, name) == 0;
}

// The palette of a kind with its two resources; the menu is made first
// when the library has none.
struct Loaded {
  ArchivePalette pal;
  // Set only when Load succeeds, and kept so that Store can write back into the resources that
  // were read.
  UHandle items = nullptr, titles = nullptr;
};

MgErr Load(ResFileRefNum lib, int32 menuId, bool create, Loaded *out) {
  UHandle items = nullptr;
  MgErr err = RGet(lib, kPLM2, menuId, &items);
  // Only a missing item list leads to creation; other errors are returned, so a menu that cannot
  // be read is not replaced by an empty one.
  if (err == rNotFound && create) {
    if ((err = ArchiveCreatePaletteMenu(lib, menuId))) return err;
    err = RGet(lib, kPLM2, menuId, &items);
  }
  if (err) return err;
  UHandle titles = nullptr;
  if ((err = RGet(lib, kCPST, menuId, &titles))) {
    DBPrintf("Failed to get the string list");
    return err;
  }
  if ((err = ArchiveParsePaletteItems(*items, AZGetHandleSize(items), false, &out->pal))) return err;
  if ((err = ArchiveParsePaletteTitles(*titles, AZGetHandleSize(titles), &out->pal))) return err;
  out->items = items;
  out->titles = titles;
  return mgNoErr;
}

MgErr Store(const Loaded &l) {
  // Both lists are encoded before either resource is touched.
  std::vector<uInt8> a, b;
  ArchiveWritePaletteItems(l.pal, &a);
  ArchiveWritePaletteTitles(l.pal, &b);
  if (MgErr err = StoreBytes(l.items, a)) return err;
  return StoreBytes(l.titles, b);
}

// The title list may be shorter than the item list, as the two are parsed independently; an item
// without a title reads as an empty one.
const std::vector<uInt8> &TitleAt(const ArchivePalette &p, size_t i) {
  static const std::vector<uInt8> kEmpty;
  return i < p.titles.size() ? p.titles[i] : kEmpty;
}

}  // namespace

MgErr ArchiveParsePaletteItems(const uInt8 *bytes, int32 size, bool old, ArchivePalette *out) {
  out->columns = 0;
  out->items.clear();
  if (!bytes || size < 4) return rFNotFound;
  out->columns = kx::LoadBE<int16>(bytes);
  const int32 count = kx::LoadBE<int16>(bytes + 2);
  const int32 head = old ? 4 : 8;
  // The smallest item is its head plus two bytes for an empty padded name. In the newer form that
  // is 10 bytes, so a 24-byte resource can claim at most (24 - 4) / 10 = 2 items.
  if (count < 0 || count > (size - 4) / (head + 2)) return rFNotFound;
  int32 at = 4;
  for (int32 i = 0; i < count; ++i) {
    // The length byte must lie inside the resource before it is read; the whole step is checked
    // once the length is known.
    if (size - at < head + 1) return rFNotFound;
    const uInt8 *p = bytes + at;
    const int32 n = p[head];
    // For InstrUse, n is 8 and the padded name takes 10 bytes, so the step is 18 in the newer form
    // and 14 in the older.
    const int32 step = head + PaddedName(n);
    if (step > size - at) return rFNotFound;
    ArchivePaletteItem it;
    it.id = kx::LoadBE<int16>(p);
    it.bits = p[2];
    it.kind = p[3];
    // Older items get the -1 that ArchiveRemovePaletteEntry looks for, so converted entries can be
    // removed like added ones.
    it.ref = old ? -1 : kx::LoadBE<int32>(p + 4);
    std::memcpy(it.proc, p + head, static_cast<size_t>(1 + n));
    out->items.push_back(it);
    at += step;
  }
  return mgNoErr;
}

MgErr ArchiveParsePaletteTitles(const uInt8 *bytes, int32 size, ArchivePalette *out) {
  out->titles.clear();
  if (!bytes || size < 4) return rFNotFound;
  const int32 count = kx::LoadBE<int32>(bytes);
  // Each title takes at least its length byte, so the count cannot exceed the bytes after the
  // header.
  if (count < 0 || count > size - 4) return rFNotFound;
  int32 at = 4;
  for (int32 i = 0; i < count; ++i) {
    // With size 8 and at 4, a length of 3 just fits (8 - 4 - 1 = 3) and a length of 4 is refused.
    // Titles follow one another without padding, unlike the names in the item list.
    if (at >= size || bytes[at] > size - at - 1) return rFNotFound;
    out->titles.emplace_back(bytes + at + 1, bytes + at + 1 + bytes[at]);
    at += 1 + bytes[at];
  }
  return mgNoErr;
}

void ArchiveWritePaletteItems(const ArchivePalette &p, std::vector<uInt8> *out) {
  out->assign(4, 0);
  kx::StoreBE<int16>(out->data(), p.columns);
  kx::StoreBE<int16>(out->data() + 2, static_cast<int16>(p.items.size()));
  for (const ArchivePaletteItem &it : p.items) {
    const size_t at = out->size();
    // Growing with zeros also fills the pad byte after a name of even length.
    out->resize(at + 8 + static_cast<size_t>(PaddedName(it.proc[0])), 0);
    uInt8 *q = out->data() + at;
    kx::StoreBE<int16>(q, it.id);
    q[2] = it.bits;
    q[3] = it.kind;
    kx::StoreBE<int32>(q + 4, it.ref);
    std::memcpy(q + 8, it.proc, static_cast<size_t>(1 + it.proc[0]));
  }
}

void ArchiveWritePaletteTitles(const ArchivePalette &p, std::vector<uInt8> *out) {
  out->assign(4, 0);
  kx::StoreBE<int32>(out->data(), static_cast<int32>(p.titles.size()));
  for (const std::vector<uInt8> &t : p.titles) {
    out->push_back(static_cast<uInt8>(t.size()));
    out->insert(out->end(), t.begin(), t.end());
  }
}

// Never creates a menu. On an error *out still receives whatever was parsed before the failure, so
// the result must be checked first.
MgErr ArchiveReadPalette(ResFileRefNum lib, int32 menuId, ArchivePalette *out) {
  Loaded l;
  MgErr err = Load(lib, menuId, false, &l);
  *out = l.pal;
  return err;
}

MgErr ArchiveCreatePaletteMenu(ResFileRefNum lib, int32 menuId) {
  if (!ValidMenu(menuId)) {
    DBAssert(__FILE__, __LINE__, "ArchiveCreatePaletteMenu: not a palette menu id");
    return mgArgErr;
  }
  DBPrintf("Creating new Palm");
  ArchivePalette pal;
  UHandle old = nullptr;
  const int32 oldId = menuId == kPaletteVIs ? 0 : 1;
  MgErr err = RGet(lib, kPALM, oldId, &old);
  // A missing older menu is no error: pal stays empty and the new resources are written with zero
  // columns and no items.
  if (err && err != rNotFound) return err;
  if (old) {
    if ((err = ArchiveParsePaletteItems(*old, AZGetHandleSize(old), true, &pal))) return err;
    uInt8 title[256];
    UHandle s = nullptr;
    if (RGet(lib, kSTR, menuId == kPaletteVIs ? 1 : 2, &s) == mgNoErr && AZGetHandleSize(s) > 0 &&
        (*s)[0] < AZGetHandleSize(s))
      std::memcpy(title, *s, static_cast<size_t>(1 + (*s)[0]));
    else
      PStrCpy(title, reinterpret_cast<ConstPStr>("\x07palette"));
    DBPrintf("Convert 3.1 PALM:%p", title);
    // Each item's title is the first string of the list its id names.
    for (const ArchivePaletteItem &it : pal.items) {
      std::vector<uInt8> t;
      UHandle list = nullptr;
      // A title is pushed for each item, even when the id is 0 or its list cannot be read, since
      // skipping one would shift the later titles onto the wrong items.
      if (it.id && RGet(lib, kSTRs, it.id, &list) == mgNoErr) {
        const int32 n = AZGetHandleSize(list);
        // The list starts with an int16 count, so the first string's length is at byte 2 and its
        // text at byte 3. A 10-byte list can hold a first string of at most 7.
        if (n >= 3 && kx::LoadBE<int16>(*list) >= 1 && (*list)[2] <= n - 3) t.assign(*list + 3, *list + 3 + (*list)[2]);
      }
      pal.titles.push_back(t);
    }
  }
  std::vector<uInt8> items, titles;
  ArchiveWritePaletteItems(pal, &items);
  ArchiveWritePaletteTitles(pal, &titles);
  if ((err = AddBytes(lib, kPLM2, menuId, MenuName(menuId), items))) return err;
  if ((err = AddBytes(lib, kCPST, menuId, MenuName(menuId), titles))) return err;
  if (old) {
    // The older menu is emptied only after both new resources are added, so a failed add leaves
    // its items in place. Four zero bytes parse as no columns and no items.
    if ((err = StoreBytes(old, std::vector<uInt8>(4, 0)))) return err;
    DBPrintf("Converted");
  }
  // The icon's result is ignored, so a menu without its icon still counts as created.
  ArchiveCopyPaletteImage(lib, menuId);
  return mgNoErr;
}

MgErr ArchiveCopyPaletteImage(ResFileRefNum lib, int32 menuId) {
  if (!ValidMenu(menuId)) return mgArgErr;
  const int32 imageId = menuId == kPaletteVIs ? 6001 : 6002;
  // An installed hook takes over completely, including the decision about an icon that is already
  // there.
  if (auto copy = ArchiveHookTable().copyPaletteImage) return copy(lib, imageId, menuId, MenuName(menuId));
  // The icon of the main resource file, when it is open and has one; a
  // library that has its palette's icon already keeps it.
  const ResFileRefNum main = MainResChain();
  Bool32 there = 0;
  if (!main || (RHasResource(lib, kICNs, menuId, &there) == mgNoErr && there)) return mgNoErr;
  UHandle icon = nullptr;
  if (RGet(main, kICNs, imageId, &icon) != mgNoErr || !icon) return mgNoErr;
  // The bytes are copied out before the icon is released, and the library then gets a handle of
  // its own.
  const std::vector<uInt8> bytes(*icon, *icon + AZGetHandleSize(icon));
  RRelease(icon);
  return AddBytes(lib, kICNs, menuId, MenuName(menuId), bytes);
}

MgErr ArchiveAddPaletteEntry(ResFileRefNum lib, int32 menuId, int32 memberId, ConstPStr name) {
  if (!ValidMenu(menuId) || !name) return mgArgErr;
  Loaded l;
  if (MgErr err = Load(lib, menuId, true, &l)) return err;
  ArchivePalette &p = l.pal;
  size_t index = 0;
  while (index < p.items.size() && p.items[index].id != 0) ++index;
  if (index == p.items.size()) {
    // While the items still fit one row, the row widens up to five columns: 3 items in 3 columns
    // become 4 in 4, but a sixth item leaves 5 columns.
    if (p.columns < 5 && p.columns >= static_cast<int32>(p.items.size())) ++p.columns;
    p.items.emplace_back();
  }
  ArchivePaletteItem &it = p.items[index];
  // A reused slot is reset whole, so no flag bits or procedure name of the former entry remain.
  it = ArchivePaletteItem{};
  it.id = static_cast<int16>(memberId);
  it.kind = menuId == kPaletteVIs ? kPaletteKindVI : kPaletteKindControl;
  it.ref = -1;
  ConstPStr proc = menuId == kPaletteVIs ? kVIProc : kCtlProc;
  std::memcpy(it.proc, proc, static_cast<size_t>(1 + proc[0]));
  // The smallest square grid that holds every item.
  int32 c = 0;
  while (c * c < static_cast<int32>(p.items.size())) ++c;
  // The width is only ever raised here. With 26 items c stops at 6, since 25 is too few, and five
  // columns become six.
  if (p.columns < c) p.columns = static_cast<int16>(c);
  if (p.titles.size() <= index) p.titles.resize(index + 1);
  p.titles[index].assign(name + 1, name + 1 + name[0]);
  return Store(l);
}

MgErr ArchiveRemovePaletteEntry(ResFileRefNum lib, ConstPStr name) {
  if (!name) return mgArgErr;
  // Both menus are searched because only the name is given; a menu that is missing is created on
  // the way.
  for (int32 menuId : {kPaletteControls, kPaletteVIs}) {
    Loaded l;
    if (MgErr err = Load(lib, menuId, true, &l)) return err;
    ArchivePalette &p = l.pal;
    bool changed = false;
    for (size_t i = 0; i < p.items.size(); ++i) {
      ArchivePaletteItem &it = p.items[i];
      // Freed slots have ref 0 and are passed over, so an empty name does not match them.
      if (it.ref != -1 || !TitleIs(TitleAt(p, i), name)) continue;
      it.id = 0;
      it.bits = 0;
      it.kind = 0;
      it.ref = 0;
      if (i < p.titles.size()) p.titles[i].clear();
      changed = true;
    }
    // The menu ends after its last used item.
    size_t used = p.items.size();
    while (used > 0 && p.items[used - 1].id == 0) --used;
    // Free slots between used items stay, which keeps the others in position and lets
    // ArchiveAddPaletteEntry reuse them; only the tail is cut.
    if (used < p.items.size() || p.titles.size() > used) changed = true;
    p.items.resize(used);
    if (p.titles.size() > used) p.titles.resize(used);
    if (used == 0) p.columns = 0;
    if (changed)
      if (MgErr err = Store(l)) return err;
  }
  return mgNoErr;
}

MgErr ArchiveSetPaletteFlags(ResFileRefNum lib, int32 menuId, ConstPStr name, int32 setBits, int32 clearBits) {
  if (!ValidMenu(menuId) || !name) return mgArgErr;
  Loaded l;
  if (MgErr err = Load(lib, menuId, false, &l)) {
    DBPrintf("ArchiveSetPaletteFlags: resource error %ld", static_cast<long>(err));
    return err;
  }
  bool changed = false;
  for (size_t i = 0; i < l.pal.items.size(); ++i) {
    ArchivePaletteItem &it = l.pal.items[i];
    if (!it.id || !TitleIs(TitleAt(l.pal, i), name)) continue;
    // Clearing wins over setting: bits 1 with setBits 6 and clearBits 2 gives 7 and then 5. Only
    // the low eight bits are kept.
    const uInt8 bits = static_cast<uInt8>((it.bits | setBits) & ~clearBits);
    if (bits != it.bits) {
      it.bits = bits;
      changed = true;
    }
  }
  // Without a real change nothing is stored, so the resources are not marked changed.
  if (!changed) return mgNoErr;
  MgErr err = Store(l);
  if (err) DBPrintf("ArchiveSetPaletteFlags: resource error %ld", static_cast<long>(err));
  return err;
}
