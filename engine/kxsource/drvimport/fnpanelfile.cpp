// The function-panel file reader.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxfnpanel.h"
#include "kxobjquery.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"

namespace {

// Reads a function-panel file into memory records. ReadFnPanelInfo loads the header first, since
// it holds the offsets and counts for the rest, then the data types, the tree items and the panel
// sets that hang on function items; ReadFnControls and ReadFnHelpText fetch controls and help
// later through the stored offsets. The file must stay open for all of these. Trouble inside the
// steps is thrown as Failure and turned into false by Guarded. Apart from help texts, new memory
// is hooked into the records before the next step that can fail, so the dispose functions can
// release a partly read structure.
constexpr int32 kHeaderSize = 128;
constexpr int32 kItemSize = 40;
// 409 items of 40 bytes make 16360, the most whole items that fit in 16384 bytes.
constexpr int32 kItemBatch = 409;
constexpr int32 kWindowSize = 16384;
constexpr int32 kFunctionHead = 12;
constexpr int32 kPanelSize = 56;
constexpr int32 kControlSize = 52;
constexpr int32 kMaxTypeCount = 64535;
constexpr int32 kMaxBlock = 4000000;
constexpr int32 kBufferedSize = 1024;

// Entries of the import's string list.
constexpr int32 kImportTexts = 16046;
constexpr int32 kDamagedItem = 11;
constexpr int32 kReadErrorItem = 12;

// Numbers in the file have the high byte first: 00 00 01 02 is 258. The bytes are widened to
// unsigned before the shift, because a set top bit moved up by 24 does not fit an int.
int32 Get32(const uInt8 *p) {
  return static_cast<int32>(static_cast<uInt32>(p[0]) << 24 | static_cast<uInt32>(p[1]) << 16 |
                            static_cast<uInt32>(p[2]) << 8 | p[3]);
}
int16 Get16(const uInt8 *p) { return static_cast<int16>(p[0] << 8 | p[1]); }
uInt16 GetU16(const uInt8 *p) { return static_cast<uInt16>(p[0] << 8 | p[1]); }
float64 GetF64(const uInt8 *p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
  float64 d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Copies a fixed-width name field whose last byte is taken as its end.
void CopyName(char *out, const uInt8 *field, int32 width) {
  std::memcpy(out, field, static_cast<size_t>(width - 1));
  out[width - 1] = 0;
}

void Alert(FnPanelFile *file, int32 item) {
  uInt8 format[256] = {}, text[256] = {};
  GetMainResString(kImportTexts, item, format);
  if (format[0]) PPrintfp(text, format, file->pathText);
  if (auto *alert = ObjQueryHooks().oneButtonAlert) alert(53, text, nullptr, Point{-32768, -32768});
}

// The outcome of a step: 0 success, else the error already reported.
struct Failure {};

// Does not return: control ends in the enclosing Guarded, so this and the helpers that use it may
// be called only inside one.
[[noreturn]] void Damage(FnPanelFile *file) {
  DBPrintf("Corrupted FP File Error");
  Alert(file, kDamagedItem);
  throw Failure{};
}

[[noreturn]] void ReadError(FnPanelFile *file, MgErr err) {
  DBPrintf("FP File Read Error %d", static_cast<int32>(err ? err : fIOErr));
  Alert(file, kReadErrorItem);
  throw Failure{};
}

// Out of memory: the read fails without a message of its own.
[[noreturn]] void NoMemory() { throw Failure{}; }

void Seek(FnPanelFile *file, int32 offset) {
  if (offset < 0) Damage(file);
  if (const MgErr err = FMSeek(file->fd, offset, fStart)) ReadError(file, err);
}

void ReadExact(FnPanelFile *file, int32 count, void *out) {
  int32 got = 0;
  const MgErr err = FMRead(file->fd, count, &got, out);
  // A short read that reports no error is treated as the end of the file.
  if (err || got != count) ReadError(file, err ? err : fEOF);
}

int32 FileSize(FnPanelFile *file) {
  int32 size = 0;
  if (const MgErr err = FGetEOF(file->fd, &size)) ReadError(file, err);
  return size;
}

// The small buffered reader of data types and controls.
class BufferedReader {
 public:
  // Starts at the current file position, so Seek comes first. It reads ahead up to 1024 bytes, so
  // direct reads must not follow it without another Seek.
  explicit BufferedReader(FnPanelFile *file) : file_(file) {}
  void Read(int32 count, void *out) {
    auto *dst = static_cast<uInt8 *>(out);
    while (count > 0) {
      if (pos_ == avail_) Refill(count);
      const int32 n = std::min(count, avail_ - pos_);
      std::memcpy(dst, buffer_ + pos_, static_cast<size_t>(n));
      dst += n, pos_ += n, count -= n;
    }
  }

 private:
  void Refill(int32 wanted) {
    int32 got = 0;
    const MgErr err = FMRead(file_->fd, kBufferedSize, &got, buffer_);
    // Near the end a full buffer cannot be filled, so fEOF is accepted when enough bytes came:
    // with 52 wanted, 60 bytes left pass and 40 are an error.
    if (err && !(err == fEOF && got >= std::min(wanted, kBufferedSize) && got > 0)) ReadError(file_, err);
    pos_ = 0, avail_ = got;
  }
  FnPanelFile *file_;
  uInt8 buffer_[kBufferedSize];
  int32 pos_ = 0, avail_ = 0;
};

template <class T>
T **NewRecords(int32 count) {
  // Room for at least one record is made, and zero-filling leaves the pointers null, so the
  // dispose functions can walk records that were never filled.
  UHandle h = AZNewHClr(static_cast<int32>(sizeof(T)) * std::max<int32>(count, 1));
  if (!h) NoMemory();
  return reinterpret_cast<T **>(h);
}

UPtr NewBlock(int32 size) {
  UPtr p = AZNewPClr(std::max<int32>(size, 1));
  if (!p) NoMemory();
  return p;
}

void DisposeHelp(FnHelpRef *help) {
  if (help->text) AZDisposeHandle(reinterpret_cast<UHandle>(help->text));
  help->text = nullptr;
}

void DisposeControls(FnPanel *panel) {
  if (!panel->controls) return;
  // The number of records comes from the handle, because ReadFnControls takes its count as an
  // argument that may differ from controlCount.
  const int32 n = AZGetHandleSize(reinterpret_cast<UHandle>(panel->controls)) / static_cast<int32>(sizeof(FnControl));
  for (int32 i = 0; i < n; ++i) {
    FnControl &c = (*panel->controls)[i];
    DisposeHelp(&c.help);
    if (c.data) AZDisposePtr(c.data);
  }
  AZDisposeHandle(reinterpret_cast<UHandle>(panel->controls));
  panel->controls = nullptr;
}

void DisposePanelSet(FnPanelSetHandle set) {
  if (!set) return;
  DisposeHelp(&(*set)->help);
  for (int32 i = 0; i < (*set)->panelCount; ++i) {
    FnPanel &p = (*set)->panels[i];
    DisposeHelp(&p.help);
    DisposeControls(&p);
  }
  AZDisposeHandle(reinterpret_cast<UHandle>(set));
}

void SetHelp(FnHelpRef *help, int32 offset) { help->offsetRead = help->offset = offset; }

void ReadHeader(FnPanelFile *file, FnPanelInfo *info) {
  uInt8 h[kHeaderSize];
  Seek(file, 0);
  ReadExact(file, kHeaderSize, h);
  // Values are only copied here; the function that uses an offset or count checks it.
  info->version = Get32(h + 4);
  info->headerWord = Get32(h + 8);
  info->itemOffset = Get32(h + 12);
  info->itemCount = Get32(h + 16);
  info->panelDataOffset = Get32(h + 20);
  info->panelDataSize = Get32(h + 24);
  info->typeOffset = Get32(h + 28);
  info->typeCount = Get32(h + 32);
  info->flag = h[68];
  CopyName(info->prefix, h + 72, 9);
  CopyName(info->secondName, h + 84, 41);
}

void ReadDataTypes(FnPanelFile *file, FnPanelInfo *info) {
  if (info->typeCount == 0) return;
  if (info->typeCount < 0 || info->typeCount > kMaxTypeCount) Damage(file);
  Seek(file, info->typeOffset);
  info->types = NewRecords<FnDataType>(info->typeCount);
  BufferedReader in(file);
  for (int32 i = 0; i < info->typeCount; ++i) {
    uInt8 r[12];
    in.Read(12, r);
    const int32 nameLength = GetU16(r + 4);
    FnDataType t;
    t.number = GetU16(r + 6);
    t.values[0] = Get16(r + 8), t.values[1] = Get16(r + 10);
    if (t.number < kFnFirstUserType) Damage(file);
    // The name block is put in the table before the characters are read, so that a failed read
    // leaves it where DisposeFnPanelInfo finds it.
    t.name = reinterpret_cast<char *>(NewBlock(nameLength + 1));
    (*info->types)[i] = t;
    in.Read(nameLength, t.name);
    t.name[nameLength] = 0;
  }
}

void ReadItems(FnPanelFile *file, FnPanelInfo *info) {
  const int32 count = info->itemCount;
  if (count < 0 || info->itemOffset < 0) Damage(file);
  if (count == 0) return;
  const int32 size = FileSize(file);
  // Dividing the space left avoids a product that could overflow, and bounds the allocation below
  // by the file size: with 1000 bytes and offset 128 at most 21 items are accepted.
  if (info->itemOffset > size || count > (size - info->itemOffset) / kItemSize) Damage(file);
  Seek(file, info->itemOffset);
  info->items = NewRecords<FnTreeItem>(count);
  std::vector<uInt8> batch(static_cast<size_t>(kItemBatch) * kItemSize);
  for (int32 done = 0; done < count;) {
    const int32 n = std::min(kItemBatch, count - done);
    ReadExact(file, n * kItemSize, batch.data());
    for (int32 i = 0; i < n; ++i) {
      const uInt8 *r = batch.data() + i * kItemSize;
      FnTreeItem &item = (*info->items)[done + i];
      item.kind = r[0], item.level = r[1];
      // The same word is the length of the function's record in the panel data for a function
      // item, and a help offset for the others.
      item.sizeOrHelp = Get32(r + 4);
      if (item.kind != kFnFunctionItem) SetHelp(&item.help, item.sizeOrHelp);
      CopyName(item.name, r + 8, 32);
    }
    done += n;
  }
}

// One function record of the panel data into its panel set.
void ConvertFunction(FnPanelFile *file, FnTreeItem *item, const uInt8 *record, int32 size) {
  if (size < kFunctionHead) Damage(file);
  // A negative panel count is taken as none; the next line then limits it by the record, so 68
  // bytes hold one panel: 12 for the head and 56 for the panel.
  const int32 panels = std::max<int32>(Get16(record + 8), 0);
  if (panels > (size - kFunctionHead) / kPanelSize) Damage(file);
  const int32 bytes = static_cast<int32>(offsetof(FnPanelSet, panels) + sizeof(FnPanel) * std::max(panels, 1));
  auto set = reinterpret_cast<FnPanelSetHandle>(AZNewHClr(bytes));
  if (!set) NoMemory();
  item->panels = set;
  SetHelp(&(*set)->help, Get32(record));
  (*set)->panelCount = static_cast<int16>(panels);
  for (int32 i = 0; i < panels; ++i) {
    const uInt8 *r = record + kFunctionHead + i * kPanelSize;
    FnPanel &p = (*set)->panels[i];
    SetHelp(&p.help, Get32(r));
    p.controlOffsetRead = p.controlOffset = Get32(r + 4);
    p.controlCount = Get16(r + 8);
    p.panelNumber = Get16(r + 10);
    for (int k = 0; k < 4; ++k) p.values[k] = Get16(r + 12 + 2 * k);
    p.stored = r[20];
    p.flags = 0;
    CopyName(p.name, r + 24, 32);
  }
}

void ReadPanelData(FnPanelFile *file, FnPanelInfo *info) {
  if (info->itemCount == 0) return;
  if (info->panelDataSize < 0 || info->panelDataOffset < 0) Damage(file);
  const int32 size = FileSize(file);
  if (info->panelDataOffset > size || info->panelDataSize > size - info->panelDataOffset) Damage(file);
  Seek(file, info->panelDataOffset);
  std::vector<uInt8> window(kWindowSize);
  // start to held is the unread part of the window and left is what the file still has of the
  // panel data. Function records lie one after another in item order, so items of other kinds must
  // not move start.
  int32 start = 0, held = 0, left = info->panelDataSize;
  for (int32 i = 0; i < info->itemCount; ++i) {
    FnTreeItem *item = &(*info->items)[i];
    if (item->kind != kFnFunctionItem) continue;
    const int32 recordSize = item->sizeOrHelp;
    if (recordSize < 0 || recordSize % 4 || recordSize > kWindowSize) Damage(file);
    if (held - start < recordSize) {
      // With held 16384, start 16300 and a record of 124 bytes, the 84 unread bytes move to the
      // front and up to 16300 more are read behind them. The two ranges can overlap, hence
      // memmove.
      std::memmove(window.data(), window.data() + start, static_cast<size_t>(held - start));
      held -= start, start = 0;
      const int32 n = std::min(left, kWindowSize - held);
      if (n > 0) ReadExact(file, n, window.data() + held);
      held += n, left -= n;
      if (held < recordSize) Damage(file);
    }
    ConvertFunction(file, item, window.data() + start, recordSize);
    start += recordSize;
  }
}

// Every offset in use from the offset as read.
void ResetOffsets(FnPanelInfo *info) {
  for (int32 i = 0; i < info->itemCount; ++i) {
    FnTreeItem &item = (*info->items)[i];
    if (item.kind != kFnFunctionItem) {
      item.help.offset = item.help.offsetRead;
      continue;
    }
    if (!item.panels) continue;
    FnPanelSet &set = **item.panels;
    set.help.offset = set.help.offsetRead;
    for (int32 p = 0; p < set.panelCount; ++p) {
      FnPanel &panel = set.panels[p];
      panel.controlOffset = panel.controlOffsetRead;
      panel.help.offset = panel.help.offsetRead;
      if (!(panel.flags & kFnControlsLoaded) || !panel.controls) continue;
      for (int32 c = 0; c < panel.controlCount; ++c) {
        FnHelpRef &h = (*panel.controls)[c].help;
        h.offset = h.offsetRead;
      }
    }
  }
}

// The length of a length-prefixed block of lo to hi bytes and a block of
// that size, which the caller puts in place before anything else can fail.
UPtr ReadCounted(FnPanelFile *file, BufferedReader &in, int32 lo, int32 hi, int32 *length) {
  uInt8 n[4];
  in.Read(4, n);
  const int32 count = Get32(n);
  if (count < lo || count > hi) Damage(file);
  *length = count;
  return NewBlock(count);
}

// True when `count` pairs of zero-terminated texts (or `count` texts when
// single) lie inside the bytes.
bool HoldsTexts(const char *bytes, int32 size, int64_t texts) {
  int32 at = 0;
  for (int64_t i = 0; i < texts; ++i) {
    // When the texts have used up the block, size - at is 0, memchr finds nothing and the missing
    // text is reported.
    const void *end = std::memchr(bytes + at, 0, static_cast<size_t>(size - at));
    if (!end) return false;
    at = static_cast<int32>(static_cast<const char *>(end) - bytes) + 1;
  }
  return true;
}

// Called once per control in file order, because each block starts where the one before it ended.
// The kind, and for numerics the subKind, fixes the layout. Memory goes into c->data as soon as it
// exists, so DisposeControls can free it after a failure.
void ReadControlData(FnPanelFile *file, const FnPanelInfo *info, BufferedReader &in, FnControl *c) {
  int32 n = 0;
  switch (c->kind) {
    case kFnInput:
    case kFnMessage: {
      c->data = ReadCounted(file, in, 1, c->kind == kFnInput ? 84 : 4096, &n);
      in.Read(n, c->data);
      if (c->data[n - 1]) Damage(file);
      return;
    }
    case kFnOutput:
    case kFnReturnValue:
    case kFnGlobal: {
      uInt8 len[4];
      in.Read(4, len);
      n = Get32(len);
      // Eight bytes of head and a text of 1 to 84 bytes including its zero: 9 to 92 in all, the
      // size of raw.
      if (n < 9 || n > 92) Damage(file);
      uInt8 raw[92];
      in.Read(n, raw);
      if (raw[n - 1]) Damage(file);
      c->data = NewBlock(static_cast<int32>(offsetof(FnOutputData, text)) + n - 8);
      auto *out = reinterpret_cast<FnOutputData *>(c->data);
      // Format 4 in files of version 3 or lower becomes 5, which FnFormatWord maps to -4 where 4
      // would give 3.
      out->format = raw[4] == 4 && info->version <= 3 ? 5 : raw[4];
      std::memcpy(out->text, raw + 8, static_cast<size_t>(n - 8));
      return;
    }
    case kFnNumeric:
      if (c->subKind == kFnIntNumeric) {
        uInt8 r[24];
        in.Read(24, r);
        c->data = NewBlock(sizeof(FnIntNumericData));
        auto *d = reinterpret_cast<FnIntNumericData *>(c->data);
        d->increment = Get32(r), d->maximum = Get32(r + 4), d->minimum = Get32(r + 8);
        d->defaultValue = Get32(r + 12), d->format = r[20];
        return;
      }
      if (c->subKind == kFnFloatNumeric) {
        uInt8 r[44];
        in.Read(44, r);
        c->data = NewBlock(sizeof(FnFloatNumericData));
        auto *d = reinterpret_cast<FnFloatNumericData *>(c->data);
        d->increment = GetF64(r), d->maximum = GetF64(r + 8), d->minimum = GetF64(r + 16);
        d->defaultValue = GetF64(r + 24), d->format = r[40];
        return;
      }
      // A ring goes on into the slide case because both are stored as the same item list.
      if (c->subKind != kFnRing) Damage(file);
      [[fallthrough]];
    case kFnSlide: {
      uInt8 head[16];
      in.Read(16, head);
      const int32 defaultIndex = Get32(head + 4), items = Get32(head + 8);
      n = Get32(head + 12);
      if (n < 2 || n > kMaxBlock) Damage(file);
      c->data = NewBlock(static_cast<int32>(offsetof(FnItemListData, bytes)) + n);
      auto *d = reinterpret_cast<FnItemListData *>(c->data);
      d->defaultIndex = defaultIndex, d->itemCount = items, d->byteCount = n;
      in.Read(n, d->bytes);
      // Each item has a label and a value, hence twice the count; the 64-bit product cannot
      // overflow for a large stored count.
      if (items <= 0 || !HoldsTexts(d->bytes, n, 2 * static_cast<int64_t>(items))) Damage(file);
      if (defaultIndex < 0 || defaultIndex >= items) Damage(file);
      return;
    }
    case kFnBinary: {
      uInt8 head[4];
      in.Read(4, head);
      n = Get16(head);
      // Two states with a label and a value make four texts, which need at least their four zero
      // bytes.
      if (n < 4 || n > 32000) Damage(file);
      c->data = NewBlock(static_cast<int32>(offsetof(FnBinaryData, texts)) + n);
      auto *d = reinterpret_cast<FnBinaryData *>(c->data);
      d->byteCount = static_cast<int16>(n), d->defaultState = head[3] ? 1 : 0;
      in.Read(n, d->texts);
      if (!HoldsTexts(d->texts, n, 4)) Damage(file);
      return;
    }
    default:
      Damage(file);
  }
}

// Runs a step and turns Failure into false. The alert, where there is one, was requested before
// the throw, so callers need not report again.
template <class F>
bool Guarded(F &&f) {
  try {
    f();
    return true;
  } catch (const Failure &) {
    return false;
  }
}

void PathTextOf(FnPanelFile *file) {
  // The text is made once and cut at 255 characters, the most its length byte can state; Alert
  // passes it to the message.
  if (file->pathText[0] || !file->path) return;
  LStrHandle text = nullptr;
  if (FPathToAZString(file->path, &text) == mgNoErr && text) {
    const int32 n = std::min<int32>((*text)->cnt, 255);
    file->pathText[0] = static_cast<uInt8>(n);
    std::memcpy(file->pathText + 1, (*text)->str, static_cast<size_t>(n));
  }
  if (text) AZDisposeHandle(reinterpret_cast<UHandle>(text));
}

}  // namespace

// The position is the type number; the first 23 names follow the rows of FnTypeInfo. Numbers
// outside the table give null.
const char *FnIntrinsicTypeName(int32 type) {
  static const char *const kNames[] = {
      "int",        "long",       "short",      "char",      "uint",     "ulong",  "ushort",
      "uchar",      "int []",     "long []",    "short []",  "char []",  "uint []", "ulong []",
      "ushort []",  "uchar []",   "double",     "float",     "double []", "float []", "char *",
      "char *[]",   "void *",     "numeric []", "ANY",       "ANY []",   "VarArgs"};
  return type >= 0 && type < static_cast<int32>(std::size(kNames)) ? kNames[type] : nullptr;
}

bool OpenFnPanelFile(FnPanelFile *file) {
  if (!file || !file->path) return false;
  PathTextOf(file);
  return FMOpen(&file->fd, file->path, openReadOnly, denyWriteOnly) == mgNoErr;
}

void CloseFnPanelFile(FnPanelFile *file) {
  if (file && file->fd) FMClose(file->fd);
  if (file) file->fd = nullptr;
}

void DisposeFnPanelInfo(FnPanelInfo *info) {
  if (!info) return;
  if (info->items) {
    // The counts come from the header, but the tables exist only if they were allocated for that
    // many records, so the loops stay inside them.
    for (int32 i = 0; i < info->itemCount; ++i) {
      FnTreeItem &item = (*info->items)[i];
      DisposeHelp(&item.help);
      DisposePanelSet(item.panels);
    }
    AZDisposeHandle(reinterpret_cast<UHandle>(info->items));
  }
  if (info->types) {
    for (int32 i = 0; i < info->typeCount; ++i)
      if ((*info->types)[i].name) AZDisposePtr(reinterpret_cast<UPtr>((*info->types)[i].name));
    AZDisposeHandle(reinterpret_cast<UHandle>(info->types));
  }
  delete info;
}

FnPanelInfo *ReadFnPanelInfo(FnPanelFile *file) {
  if (!file || !file->fd) return nullptr;
  auto *info = new (std::nothrow) FnPanelInfo;
  if (!info) return nullptr;
  // Tables are made whole (zero-filled) before they are filled, so that a
  // failure part-way frees exactly what was read.
  const bool ok = Guarded([&] {
    ReadHeader(file, info);
    ReadDataTypes(file, info);
    ReadItems(file, info);
    ReadPanelData(file, info);
    ResetOffsets(info);
  });
  if (ok) return info;
  DisposeFnPanelInfo(info);
  return nullptr;
}

bool ReadFnControls(FnPanelFile *file, FnPanelInfo *info, int32 count, FnPanel *panel) {
  if (!file || !info || !panel) return false;
  if (count == 0) return true;
  // Controls from an earlier read are released first, so reading a panel again does not leak them.
  DisposeControls(panel);
  const bool ok = Guarded([&] {
    if (count < 0) Damage(file);
    panel->controls = NewRecords<FnControl>(count);
    Seek(file, panel->controlOffsetRead);
    BufferedReader in(file);
    for (int32 i = 0; i < count; ++i) {
      uInt8 r[kControlSize];
      in.Read(kControlSize, r);
      FnControl &c = (*panel->controls)[i];
      SetHelp(&c.help, Get32(r));
      c.v = Get16(r + 4), c.h = Get16(r + 6);
      c.paramPosition = Get16(r + 8);
      c.dataType = Get16(r + 10);
      c.kind = r[12], c.subKind = r[13];
      CopyName(c.label, r + 20, 32);
    }
    // The fixed 52-byte records of the whole panel come first and the variable blocks follow in
    // the same order, so a second pass is needed, carrying on with the same buffered reader.
    for (int32 i = 0; i < count; ++i) ReadControlData(file, info, in, &(*panel->controls)[i]);
  });
  if (!ok) DisposeControls(panel);
  return ok;
}

bool ReadFnHelpText(FnPanelFile *file, FnHelpRef *help) {
  if (!file || !file->fd || !help) return false;
  if (help->text) return true;
  return Guarded([&] {
    uInt8 head[8];
    Seek(file, help->offset);
    ReadExact(file, 8, head);
    const int32 n = Get32(head);
    // The text ends in two zero bytes, checked below, so it is at least 2 long; cnt counts them
    // too.
    if (n < 2 || n > kMaxBlock) Damage(file);
    auto text = reinterpret_cast<LStrHandle>(AZNewHandle(static_cast<int32>(sizeof(int32)) + n));
    if (!text) NoMemory();
    // The handle is not yet in help, so no dispose function would reach it; it is freed here
    // before the failure goes on to Guarded.
    try {
      ReadExact(file, n, (*text)->str);
      if ((*text)->str[n - 1] || (*text)->str[n - 2]) Damage(file);
    } catch (const Failure &) {
      AZDisposeHandle(reinterpret_cast<UHandle>(text));
      throw;
    }
    (*text)->cnt = n;
    help->text = text;
  });
}

void ReadAllFnControls(FnPanelFile *file, FnPanelInfo *info) {
  if (!info || !info->items) return;
  for (int32 i = 0; i < info->itemCount; ++i) {
    FnTreeItem &item = (*info->items)[i];
    if (item.kind != kFnFunctionItem || !item.panels) continue;
    for (int32 p = 0; p < (*item.panels)->panelCount; ++p) {
      FnPanel *panel = &(*item.panels)->panels[p];
      if (panel->controlCount == 0) continue;
      // The flag is set again only after a complete read. A panel that fails is left unmarked and
      // the loop goes on with the next one.
      panel->flags &= static_cast<uInt8>(~kFnControlsLoaded);
      if (ReadFnControls(file, info, panel->controlCount, panel)) panel->flags |= kFnControlsLoaded;
    }
  }
}
