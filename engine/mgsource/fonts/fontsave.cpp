// Fonts in files: the flattened font description, the per-file font
// table 'FTAB' written after a save's fonts were collected, and the font
// map that translates a loaded file's saved font indices. Everything read
// from a file is bounded by the bytes there are: a malformed description
// or table entry is bad data (status 0x01, the application font, an error),
// never a reason to end the process.
#include <cstring>

#include "bigendian.h"
#include "fontimpl.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"

namespace kx {
namespace {

constexpr int32 kFtabType = FourCC("FTAB");
constexpr int32 kFrecType = FourCC("FREC");
constexpr int32 kFtabId = 128;
// The value contains the kFtabWithMetrics bit, so ReadHeader gives tables written here 16-byte
// entries. Its low byte is 2, so loading them sets no map flags.
constexpr uInt32 kFtabMagic = 0x00010002;
constexpr uInt32 kFtabWithMetrics = 0x10000;
// Both layouts hold the name offset at 0, size at 4, style at 6 and weight at 8. The longer one
// adds the cell height at 10 and the two sample widths at 12 and 14.
constexpr int32 kOldEntry = 12, kNewEntry = 16;
// Stored in place of a size, style or weight that equals the standard font's. It must be compared
// unsigned, because as an int16 it reads -32768.
constexpr uInt16 kSameAsStandard = 0x8000;

// The widths of these exact letters are stored in files. Changing either sample would make saved
// tables report status 0x20 for fonts that have not changed.
const char kNarrowSample[] = "abcdefghijklnopqrstuvxyzIJ0123456789,.;";
const char kWideSample[] = "mwABCDEFGHKLMNOPQRSTUVWXYZ+";

int32 SampleWidth(FontID f, const char *sample) {
  return TTextWidth(reinterpret_cast<const uInt8 *>(sample), static_cast<int32>(std::strlen(sample)), f);
}

int32 CellHeight(FontID f) {
  Point p{0, 0};
  TTextSize(nullptr, 0, f, &p);
  return p.v;
}

}  // namespace

void ReleaseResource(UHandle h) {
  int32 attrs = 0;
  // When the attributes can't be read, the resource counts as unchanged and is released.
  if (RGetAttrs(h, &attrs) == mgNoErr && (attrs & resChanged)) return;
  RRelease(h);
}

namespace {

// One more reference on the application font, for bad data.
FontID AppFontRef() {
  if (ValidFont(gAppFont)) ++Entries()[gAppFont].refCount;
  return gAppFont;
}

void StartCollection() {
  FontState &s = Fonts();
  s.collecting = true;
  // There is one zero count for each entry now in the table; TSaveFontReference extends the list
  // for fonts created later.
  s.uses.assign(static_cast<size_t>(s.count), 0);
  DropFontMap();
}

// The standard font passed in whose stored name equals `name`.
const FontEntry *StandardNamed(ConstPStr name, const FontID *standard, int32 n) {
  // The first match wins, ignoring case. The result points into the font table, so it must be used
  // before anything creates a font.
  for (int32 i = 0; standard && i < n; ++i)
    if (ValidFont(standard[i]) && PStrCaseCmp(*Entries()[standard[i]].name, name) == 0)
      return &Entries()[standard[i]];
  return nullptr;
}

struct TableHeader {
  uInt32 magic = 0;
  int32 nStandard = 0, total = 0, entrySize = 0;
};

bool ReadHeader(const uInt8 *data, int32 size, TableHeader *h) {
  BigEndianReader r(data, size > 0 ? static_cast<size_t>(size) : 0);
  uInt16 nStd = 0, total = 0;
  if (!r.Read(h->magic) || !r.Read(nStd) || !r.Read(total)) return false;
  // The counts are taken as signed, so a stored 0xFFFF becomes -1 and is refused below.
  h->nStandard = static_cast<int16>(nStd);
  h->total = static_cast<int16>(total);
  h->entrySize = (h->magic & kFtabWithMetrics) ? kNewEntry : kOldEntry;
  if (h->nStandard < 0 || h->total < h->nStandard) return false;
  // The whole entry array must lie in the data, which lets callers index entries without further
  // checks: three 16-byte entries need 56 bytes.
  return 8 + static_cast<int64>(h->total) * h->entrySize <= size;
}

// The name at a name offset, bounded by the table; false when it is not
// inside the table.
bool ReadName(const uInt8 *data, int32 size, int32 offset, uInt8 out[256]) {
  // Offsets below 8 would point into the header. In a table of 100 bytes, a name at 96 may have at
  // most 3 characters.
  if (offset < 8 || offset >= size) return false;
  const int32 len = data[offset];
  if (offset + 1 + len > size) return false;
  out[0] = static_cast<uInt8>(len);
  std::memcpy(out + 1, data + offset + 1, static_cast<size_t>(len));
  return true;
}

}  // namespace

void DropFontMap() {
  FontState &s = Fonts();
  for (FontID f : s.mapFonts)
    if (ValidFont(f)) {
      // Released directly: the map's references are not the caller's.
      const bool collecting = s.collecting;
      // The flag is off only around the release and then restored, so a save that is collecting
      // goes on with its counts.
      s.collecting = false;
      TDisposeFont(f);
      s.collecting = collecting;
    }
  s.mapFonts.clear();
  s.mapFlags.clear();
  s.mapValid = false;
  s.mapFile = 0;
}

}  // namespace kx

using namespace kx;

extern "C" {

// Writes the total length, the byte 2, three big-endian fields and then the length-byte name at
// offset 8. A five-letter name gives 14 bytes. The caller's buffer must hold up to 253.
void TFlattenFont(FontID font, uInt8 *out) {
  if (!out) return;
  gFontErr = 0;
  FontEntry *e = EntryOrApp(&font);
  // The lookup's status, such as 16 for a substituted font, is kept here and put back at the end.
  const int32 status = gFontErr;
  uInt8 name[256] = {0};
  int16 size = 0, style = 0, weight = 0;
  if (e) {
    PStrCpy(name, *e->name);
    size = e->size;
    style = static_cast<int16>(e->style & 0x1F);
    weight = e->weight;
  }
  // A longer name is replaced so that the total length still fits its byte; the longest kept name,
  // 244, gives 253. The literal is split because "\x010" would be read as a single hex escape.
  if (name[0] >= 245) std::memcpy(name, "\x01" "0", 2);
  out[0] = static_cast<uInt8>(9 + name[0]);
  out[1] = 2;
  StoreBE<int16>(out + 2, size);
  StoreBE<int16>(out + 4, style);
  StoreBE<int16>(out + 6, weight);
  std::memcpy(out + 8, name, 1u + name[0]);
  gFontErr = status;
}

MgErr TUnflattenFontChecked(const uInt8 *in, int32 available, FontID *font) {
  gFontErr = 0;
  if (font) *font = -1;
  // The length byte covers the fields and the whole name, and all of it
  // lies in the bytes given.
  if (!in || available < 9 || in[0] <= 9 || in[0] > available || in[0] < 9 + in[8]) {
    if (font) *font = AppFontRef();
    gFontErr = 0x01;
    return mCorruptErr;
  }
  const FontID f = TNewFont(in + 8, LoadBE<int16>(in + 2), LoadBE<int16>(in + 4), LoadBE<int16>(in + 6));
  if (font) *font = f;
  // The result judges only the bytes; what TNewFont reports stays in gFontErr.
  return mgNoErr;
}

FontID TUnflattenFont(const uInt8 *in) {
  FontID f = -1;
  // With no size given, the description's own length byte serves as the limit, so the caller must
  // make sure that many bytes are readable.
  TUnflattenFontChecked(in, in ? in[0] : 0, &f);
  return f;
}

FontID TLoadFont(ResFileRefNum rfn, int32 id) {
  UHandle h = nullptr;
  if (RGet(rfn, kFrecType, id, &h) != mgNoErr || !h) {
    gFontErr = 0x01;
    return 0;
  }
  FontID f = -1;
  TUnflattenFontChecked(*h, AZGetHandleSize(h), &f);
  // Saved across the release so that the caller sees the status of the unflattening.
  const int32 status = gFontErr;
  ReleaseResource(h);
  gFontErr = status;
  return f;
}

// Counts one use of a font in the running save, starting a collection on the first call. The
// returned id is the index to store in the file, and TSaveFontTable places the font's entry to
// match.
int32 TSaveFontReference(FontID font) {
  FontState &s = Fonts();
  if (!s.collecting) StartCollection();
  if (!ValidFont(font)) {
    DBAssert(__FILE__, __LINE__, "a valid font is saved");
    font = gAppFont;
    if (!ValidFont(font)) return font;
  }
  // A font created after the collection began can lie beyond the counts: id 12 with 10 counts
  // grows the list to 13.
  if (static_cast<size_t>(font) >= s.uses.size()) s.uses.resize(static_cast<size_t>(font) + 1, 0);
  ++s.uses[static_cast<size_t>(font)];
  return font;
}

MgErr TSaveFontTable(ResFileRefNum rfn, const FontID *standard, int32 nStandard) {
  FontState &s = Fonts();
  gFontErr = 0;
  // A table can be written only after TSaveFontReference has started a collection.
  if (!s.collecting) {
    gFontErr = 0x01;
    return rAddFailed;
  }
  if (!standard || nStandard < 0) nStandard = 0;
  int32 nUsed = 0;
  for (size_t i = 0; i < s.uses.size(); ++i)
    if (s.uses[i] > 0) nUsed = static_cast<int32>(i) + 1;
  const int32 total = nStandard + nUsed;
  // Names are appended behind the entries, so 3 standard and 6 used slots put the first name at 8
  // + 9 * 16 = 152.
  std::vector<uInt8> bytes(8 + static_cast<size_t>(total) * kNewEntry, 0);
  StoreBE<uInt32>(&bytes[0], kFtabMagic);
  StoreBE<uInt16>(&bytes[4], static_cast<uInt16>(nStandard));
  StoreBE<uInt16>(&bytes[6], static_cast<uInt16>(total));
  auto putEntry = [&](int32 index, FontID f, bool isStandard) {
    if (!ValidFont(f)) return;
    uInt8 name[256];
    const FontEntry e = Entries()[f];
    // Standard fonts are stored under their real names because TCheckFontTable compares real
    // names. The others keep the name the table knows them by.
    if (isStandard)
      GetRealName(f, name);
    else
      PStrCpy(name, *e.name);
    uInt16 size = static_cast<uInt16>(e.size), style = e.style, weight = static_cast<uInt16>(e.weight);
    if (!(e.widthFlags & kFontNotAnsi)) style |= kFontSingleByte;
    if (!isStandard)
      if (const FontEntry *std = StandardNamed(*e.name, standard, nStandard)) {
        // On loading, a marked field takes the value the standard font of that name has then. A
        // size 12 equal to the standard's is stored as the marker, a size 18 as 18.
        if (std->size == e.size) size = kSameAsStandard;
        if ((std->style & 0x101F) == (e.style & 0x101F)) style = kSameAsStandard;
        if (std->weight == e.weight) weight = kSameAsStandard;
      }
    uInt8 *p = &bytes[8 + static_cast<size_t>(index) * kNewEntry];
    StoreBE<int32>(p, static_cast<int32>(bytes.size()));
    StoreBE<uInt16>(p + 4, size);
    StoreBE<uInt16>(p + 6, style);
    StoreBE<uInt16>(p + 8, weight);
    StoreBE<int16>(p + 10, static_cast<int16>(CellHeight(f)));
    StoreBE<int16>(p + 12, static_cast<int16>(SampleWidth(f, kNarrowSample)));
    StoreBE<int16>(p + 14, static_cast<int16>(SampleWidth(f, kWideSample)));
    // The append must come last: it may reallocate the vector and leave p dangling, and the name
    // offset stored above is the size before it.
    bytes.insert(bytes.end(), name, name + 1 + name[0]);
  };
  for (int32 i = 0; i < nStandard; ++i) putEntry(i, standard[i], true);
  for (int32 i = 0; i < nUsed; ++i)
    if (s.uses[static_cast<size_t>(i)] > 0) putEntry(nStandard + i, i, false);

  const int32 n = static_cast<int32>(bytes.size());
  UHandle h = nullptr;
  MgErr err = RGet(rfn, kFtabType, kFtabId, &h);
  if (err == mgNoErr && h) {
    // An existing table is resized and overwritten in place, so the file keeps a single table.
    err = AZSetHandleSize(h, n);
    if (err == mgNoErr) {
      std::memcpy(*h, bytes.data(), static_cast<size_t>(n));
      err = RChanged(h);
    }
  } else {
    h = AZNewHandle(n);
    if (!h) {
      err = mFullErr;
    } else {
      std::memcpy(*h, bytes.data(), static_cast<size_t>(n));
      err = RAdd(h, rfn, kFtabType, kFtabId, reinterpret_cast<ConstPStr>(""));
      // When the add fails the handle still belongs to this function and must be freed here.
      if (err != mgNoErr) AZDisposeHandle(h);
      else err = RChanged(h);
    }
  }
  if (err != mgNoErr) gFontErr |= 0x01;
  // The collection ends even when writing failed, so another attempt has to collect its fonts
  // again.
  s.collecting = false;
  s.uses.clear();
  // The map was built from the table just replaced, so its indices no longer match the file.
  if (s.mapValid && s.mapFile == rfn) DropFontMap();
  return err;
}

MgErr TLoadFontTableBytes(ResFileRefNum rfn, const uInt8 *data, int32 size, const FontID *standard,
                          int32 nStandard) {
  FontState &s = Fonts();
  // The old map goes before the new data is checked, so a bad header leaves no map at all.
  DropFontMap();
  TableHeader h;
  if (!data || !ReadHeader(data, size, &h)) {
    gFontErr |= 0x01;
    return mCorruptErr;
  }
  if (h.entrySize == kOldEntry) DBPrintf("Mutating old font table");
  const bool roman = (h.magic & 0xFF) == 1;
  MgErr result = mgNoErr;
  int32 status = 0;
  const int32 nUsed = h.total - h.nStandard;
  // Slots start at -1, and those the save never used keep it; their name offset is zero.
  s.mapFonts.assign(static_cast<size_t>(nUsed), -1);
  s.mapFlags.assign(static_cast<size_t>(nUsed), 0);
  for (int32 i = 0; i < nUsed; ++i) {
    const uInt8 *p = data + 8 + static_cast<size_t>(h.nStandard + i) * h.entrySize;
    const int32 nameOffset = LoadBE<int32>(p);
    if (nameOffset == 0) continue;
    uInt8 name[256];
    if (!ReadName(data, size, nameOffset, name)) {
      // One bad name doesn't stop the load. The application font fills its slot and the remaining
      // indices stay usable, though the result is mCorruptErr.
      s.mapFonts[static_cast<size_t>(i)] = AppFontRef();
      status |= 0x01;
      result = mCorruptErr;
      continue;
    }
    int32 fsize = LoadBE<int16>(p + 4), style = LoadBE<uInt16>(p + 6), weight = LoadBE<int16>(p + 8);
    const uInt16 rawStyle = LoadBE<uInt16>(p + 6);
    if (LoadBE<uInt16>(p + 4) == kSameAsStandard || rawStyle == kSameAsStandard ||
        LoadBE<uInt16>(p + 8) == kSameAsStandard) {
      const FontEntry *std = StandardNamed(name, standard, nStandard);
      FontEntry fallback{};
      // Without a standard font of that name, marked fields take the application font's values, or
      // zeros when it is invalid, and status gets 0x04. Loads that pass no standard list take this
      // path for every marked entry.
      if (!std) {
        status |= 0x04;
        if (ValidFont(gAppFont)) fallback = Entries()[gAppFont];
        std = &fallback;
      }
      if (LoadBE<uInt16>(p + 4) == kSameAsStandard) fsize = std->size;
      if (rawStyle == kSameAsStandard) style = (std->style & 0x101F) | (rawStyle & kFontSingleByte);
      if (LoadBE<uInt16>(p + 8) == kSameAsStandard) weight = std->weight;
    }
    const int32 before = status;
    const FontID f = TNewFont(name, fsize, style, weight);
    // gFontErr reflects the latest creation, so each entry's status is merged into the total here.
    status = before | gFontErr;
    s.mapFonts[static_cast<size_t>(i)] = f;
    if (roman && (style & kFontSingleByte)) s.mapFlags[static_cast<size_t>(i)] = 0x01;
    if (!ValidFont(f)) continue;
    if (h.entrySize == kOldEntry) {
      // Old entries carry no metrics to compare, so they are reported as possibly different.
      status |= 0x20;
    } else if (LoadBE<int16>(p + 10) != CellHeight(f) || LoadBE<int16>(p + 12) != SampleWidth(f, kNarrowSample) ||
               LoadBE<int16>(p + 14) != SampleWidth(f, kWideSample)) {
      status |= 0x20;
    }
  }
  s.mapValid = true;
  s.mapFile = rfn;
  gFontErr = status;
  return result;
}

}  // extern "C"

namespace kx {
namespace {

// Loads the file's table into the map unless the map is already the file's.
MgErr LoadMap(ResFileRefNum rfn, const FontID *standard, int32 nStandard, std::vector<uInt8> *table) {
  FontState &s = Fonts();
  UHandle h = nullptr;
  MgErr err = RGet(rfn, kFtabType, kFtabId, &h);
  if (err != mgNoErr || !h) return err != mgNoErr ? err : rNotFound;
  const int32 size = AZGetHandleSize(h);
  // The bytes are handed out even when the map is already loaded, because TCheckFontTable reads
  // the standard entries from them.
  if (table) table->assign(*h, *h + size);
  // A map already loaded for this file stays as it is, even if it was built with a different
  // standard list.
  if (s.mapValid && s.mapFile == rfn) {
    ReleaseResource(h);
    return mgNoErr;
  }
  // The table is copied before the release, after which the resource's memory can't be relied on.
  std::vector<uInt8> copy(*h, *h + size);
  ReleaseResource(h);
  return TLoadFontTableBytes(rfn, copy.data(), size, standard, nStandard);
}

}  // namespace

MgErr LoadFontMapOf(ResFileRefNum rfn) { return LoadMap(rfn, nullptr, 0, nullptr); }

FontID MappedFontRef(int32 saved) {
  FontState &s = Fonts();
  if (!s.mapValid || saved < 0 || static_cast<size_t>(saved) >= s.mapFonts.size()) return -1;
  const FontID f = s.mapFonts[static_cast<size_t>(saved)];
  if (!ValidFont(f)) return -1;
  // This reference belongs to the caller and is separate from the one the map holds until
  // DropFontMap.
  ++Entries()[f].refCount;
  return f;
}

}  // namespace kx

extern "C" {

FontID TLoadFontReference(ResFileRefNum rfn, int32 saved) {
  FontState &s = Fonts();
  gFontErr = 0;
  const MgErr err = LoadMap(rfn, nullptr, 0, nullptr);
  (void)err;
  // The map decides, not the error: a table with some bad entries still gives a usable map, while
  // a missing table can leave another file's map in place.
  if (!s.mapValid || s.mapFile != rfn) return gAppFont;
  if (saved < 0 || static_cast<size_t>(saved) >= s.mapFonts.size() ||
      !ValidFont(s.mapFonts[static_cast<size_t>(saved)])) {
    DBPrintf("Error in TLoadFontReference !!!!! %ld", static_cast<long>(saved));
    return gAppFont;
  }
  const FontID f = s.mapFonts[static_cast<size_t>(saved)];
  ++Entries()[f].refCount;
  return f;
}

int32 TFontMapFlags(int32 saved) {
  const FontState &s = Fonts();
  if (!s.mapValid || saved < 0 || static_cast<size_t>(saved) >= s.mapFlags.size()) return -1;
  return s.mapFlags[static_cast<size_t>(saved)];
}

MgErr TCheckFontTable(ResFileRefNum rfn, const FontID *standard, int32 nStandard) {
  gFontErr = 0;
  std::vector<uInt8> table;
  const MgErr err = LoadMap(rfn, standard, nStandard, &table);
  int32 status = gFontErr;
  // No bytes means the table could not be fetched. That counts as a difference only if the caller
  // has standard fonts.
  if (table.empty()) {
    if (nStandard) status |= 0x08;
    gFontErr = status;
    return err != mgNoErr ? err : rNotFound;
  }
  TableHeader h;
  if (!ReadHeader(table.data(), static_cast<int32>(table.size()), &h)) {
    gFontErr = status | 0x01;
    return mCorruptErr;
  }
  if (h.nStandard != nStandard) {
    gFontErr = status | 0x08;
    return err;
  }
  const int32 size = static_cast<int32>(table.size());
  for (int32 i = 0; i < nStandard; ++i) {
    const uInt8 *p = table.data() + 8 + static_cast<size_t>(i) * h.entrySize;
    const FontID f = standard[i];
    if (!ValidFont(f)) continue;
    const FontEntry e = Entries()[f];
    int32 bits = 0;
    // The saved name starts empty, so an entry without a name offset is compared as an empty name.
    uInt8 saved[256] = {0}, real[256];
    const int32 nameOffset = LoadBE<int32>(p);
    if (nameOffset != 0 && !ReadName(table.data(), size, nameOffset, saved)) {
      gFontErr = status | 0x01;
      return mCorruptErr;
    }
    GetRealName(f, real);
    if (PStrCaseCmp(saved, real) != 0) bits |= 0x08;
    if (LoadBE<int16>(p + 4) != e.size && (LoadBE<uInt16>(p + 6) & 0x101F) != (e.style & 0x101F) &&
        LoadBE<int16>(p + 8) != e.weight)
      bits |= 0x08;
    if (h.entrySize == kOldEntry || LoadBE<int16>(p + 10) != CellHeight(f) ||
        LoadBE<int16>(p + 12) != SampleWidth(f, kNarrowSample) || LoadBE<int16>(p + 14) != SampleWidth(f, kWideSample))
      bits |= 0x20;
    status |= bits;
    // The check stops at the first standard font that differs, so the status describes that font
    // and not the later ones.
    if (bits) break;
  }
  gFontErr = status;
  return err;
}

void TForgetFontMap(void) {
  DropFontMap();
  // A running collection is abandoned without writing a table; the next TSaveFontReference starts
  // again from zero counts.
  Fonts().collecting = false;
  Fonts().uses.clear();
}

}  // extern "C"
