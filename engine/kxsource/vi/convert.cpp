// VI conversion files: reading, checking and merging the "VMAP" and "TDEF"
// files of the "vicnvrt" folder, the clash report and the lookups.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

#include "bigendian.h"
#include "failurelog.h"
#include "mainchain.h"
#include "kxconvert.h"
#include "kxload.h"
#include "kxtdinternal.h"
#include "memowner.h"
#include "mgbyteorder.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgsort.h"
#include "mgstring.h"

namespace {

// The leading byte 7 is the length of the seven letters after it. The hex escape ends by itself
// there, since "v" is not a hex digit; a folder name starting with a to f would need the string
// split.
const uInt8 kFolderName[] = "\x07vicnvrt";
// A file larger than this is not a conversion file anyone wrote by hand or
// tool; it is skipped like a file that cannot be read.
constexpr int32 kMaxFileSize = 16 << 20;
// Entry data starts at byte 8 of a file. ReadFile compares the first four of these bytes with the
// known magics to find the kind.
constexpr int32 kHeaderSize = 8;
constexpr int32 kMaxName = 255;
// The report's buffer: its first size and its growth step; one line's room.
constexpr int32 kReportStart = 2048, kReportStep = 1024, kLineRoom = 768;

// One table per kind, null until a load succeeds. FindConversion takes null as the sign to load,
// so a kind without entries still needs a table, with count 0.
struct Tables {
  ConversionTable *table[kConversionKinds] = {};
};
Tables gTables;

// ---- One entry ----

// Where each part of an entry lies in its one block: the two names, the map
// and the descriptor (kept 4-byte aligned).
struct EntryLayout {
  int32 newName, map, type, size;
};
// Each name takes a length byte plus its bytes, and adding 3 and masking rounds an offset up to a
// multiple of 4. Lengths 5 and 6, a map of 3 and a descriptor of 10 bytes give newName 6, map 16,
// type 24 and size 34.
EntryLayout LayOut(int32 oldLength, int32 newLength, int32 mapLength, int32 typeSize) {
  EntryLayout l{};
  l.newName = 1 + oldLength;
  l.map = (l.newName + 1 + newLength + 3) & ~3;
  l.type = (l.map + 2 * mapLength + 3) & ~3;
  l.size = l.type + typeSize;
  return l;
}

// A length-prefixed name of at most 255 bytes.
bool ReadName(kx::BigEndianReader &r, int32 *length, const uInt8 **bytes) {
  int32 n = 0;
  // The length is four bytes in the file. The negative test must come before the cast to size_t,
  // which would turn a negative length into a huge one.
  if (!r.Read(n) || n < 0 || n > kMaxName || static_cast<size_t>(n) > r.Remaining()) return false;
  *bytes = r.Here();
  *length = n;
  return r.Skip(static_cast<size_t>(n));
}

// Reads one entry into a new block; the failing field's code, 0, or -1 when
// memory ran out.
int32 ReadEntry(kx::BigEndianReader &r, ConversionEntry *e) {
  int32 oldLength = 0, newLength = 0, mapLength = 0;
  const uInt8 *oldBytes = nullptr, *newBytes = nullptr;
  if (!ReadName(r, &oldLength, &oldBytes)) return 1;
  if (!ReadName(r, &newLength, &newBytes)) return 2;
  // The bytes left are halved instead of doubling mapLength, so a huge length cannot overflow the
  // comparison.
  if (!r.Read(mapLength) || mapLength < 0 || static_cast<size_t>(mapLength) > r.Remaining() / 2) return 3;
  const uInt8 *mapBytes = r.Here();
  r.Skip(2 * static_cast<size_t>(mapLength));
  int16 typeSize = 0;
  // The descriptor's size counts its own two bytes: size 12 means that 10 more follow. Size 0
  // means no descriptor, and 1 to 3 are refused.
  if (!r.Read(typeSize) || typeSize < 0 || (typeSize > 0 && typeSize < 4) ||
      (typeSize > 0 && static_cast<size_t>(typeSize - 2) > r.Remaining()))
    return 4;
  // Steps back over the size word just read, because the copy below must begin with it.
  const uInt8 *typeBytes = r.Here() - 2;
  // With size 0 the subtraction would give -2, and the cast would make that a huge skip.
  if (typeSize) r.Skip(static_cast<size_t>(typeSize - 2));
  uInt32 version = 0;
  // The descriptor is checked before the version word is read, so that the
  // first failing field names the entry's error.
  const EntryLayout l = LayOut(oldLength, newLength, mapLength, typeSize);
  // The owner frees the block on each early return below, until release() hands it to the entry.
  DSPtrOwner owned(DSNewPClr(l.size));
  const UPtr block = owned.get();
  if (!block) return -1;
  if (typeSize) {
    TDPtr td = block + l.type;
    std::memcpy(td, typeBytes, static_cast<size_t>(typeSize));
    // The descriptor is standardized in the new block, not in the caller's data. The sanity flags
    // in kTDSaneTolerated are masked out, so they alone do not refuse an entry.
    if (!kx::TDStandardizeChecked(td, typeSize, 0, false) ||
        (CheckTDSaneSized(td, typeSize) & ~kTDSaneTolerated) != 0)
      return 4;
  }
  if (!r.Read(version)) return 5;
  block[0] = static_cast<uInt8>(oldLength);
  std::memcpy(block + 1, oldBytes, static_cast<size_t>(oldLength));
  block[l.newName] = static_cast<uInt8>(newLength);
  std::memcpy(block + l.newName + 1, newBytes, static_cast<size_t>(newLength));
  int16 *map = reinterpret_cast<int16 *>(block + l.map);
  // Map values are big-endian in the file and may lie at an odd address there, so each is loaded
  // from its bytes: 0x01 0x02 becomes 258.
  for (int32 i = 0; i < mapLength; ++i) map[i] = kx::LoadBE<int16>(mapBytes + 2 * i);
  // Nothing can fail after this. oldName is the start of the block and the other pointers lead
  // into it, so freeing oldName frees the whole entry.
  e->oldName = owned.release();  // the entry's block from here on
  e->newName = block + l.newName;
  e->map = map;
  e->mapLength = mapLength;
  e->type = typeSize ? block + l.type : nullptr;
  e->version = version;
  return 0;
}

// ---- Messages ----

void Alert(ConstPStr text) {
  if (auto *a = ConversionNeighbourHooks().alert) a(text);
  else LoadAlert(text);
}

// A format of the text list (length-byte string) into at most 255 bytes.
void FormatP(PStr out, ConstPStr format, ...) {
  va_list args;
  va_start(args, format);
  const int32 n = SPrintfv(reinterpret_cast<CStr>(out + 1), 255, reinterpret_cast<ConstCStr>(format + 1), format[0], args);
  va_end(args);
  out[0] = static_cast<uInt8>(n);
}

// Expects a parse with a nonzero code. Codes 1 to 5 serve both as the field's number in the text
// list and, less one, as the index into kFields, so that array must keep the order in which
// ReadEntry reports its fields.
void ReportBadFile(ConstPStr fileName, const ConversionParse &p) {
  uInt8 format[256], text[256], field[256];
  if (p.code == kConversionExtraData) {
    LoadListText(kConversionTextList, 7, "File %p contains extra data.\nThis file won't be used", format);
    FormatP(text, format, fileName);
  } else {
    static const char *const kFields[] = {"the old name", "the new name", "the terminal map",
                                          "the type descriptor", "the version"};
    LoadListText(kConversionTextList, p.code, kFields[p.code - 1], field);
    LoadListText(kConversionTextList, 6, "File %p, entry %ld: %p cannot be read.\nThis file won't be used", format);
    FormatP(text, format, fileName, p.entry, field);
  }
  Alert(text);
}

// ---- Reading the folder ----

struct KindEntries {
  std::vector<ConversionEntry> entries;
  // A file without entries repeats the value before it, or gives -1 if it comes first: files with
  // 2, 0 and 3 entries give 1, 1 and 4.
  std::vector<int32> lastOfFile;  // per file of the kind: its last entry's index
  std::vector<int32> fileOf;      // per file of the kind: index in the file names
};

void DisposeEntries(std::vector<ConversionEntry> &entries) {
  for (ConversionEntry &e : entries) DisposeConversionEntry(&e);
  entries.clear();
}

// The entries' blocks go first, since the pointers to them lie inside the table's own block.
// Setting the caller's pointer to null makes a second call harmless.
void DisposeTable(ConversionTable *&table) {
  if (!table) return;
  for (int32 i = 0; i < table->count; ++i) DisposeConversionEntry(&table->entries[i]);
  DSDisposePtr(reinterpret_cast<UPtr>(table));
  table = nullptr;
}

// The file's kind (0 or 1) and its entries; -1 when it is skipped, -2 when
// memory ran out.
int32 ReadFile(Path path, ConstPStr name, std::vector<ConversionEntry> *entries) {
  // -1 lets the caller go on with the next file, while -2 ends the whole load. Entries are handed
  // over only if the entire file parses.
  FileDesc fd = nullptr;
  if (FMOpen(&fd, path, openReadOnly, denyWriteOnly) != mgNoErr) return -1;
  uInt8 header[kHeaderSize];
  int32 got = 0, size = 0, kind = -1;
  if (FMRead(fd, kHeaderSize, &got, header) == mgNoErr && got == kHeaderSize) {
    const int32 magic = kx::LoadBE<int32>(header);
    for (int32 k = 0; k < kConversionKinds; ++k)
      if (magic == kConversionMagic[k]) kind = k;
  }
  if (kind < 0 || FGetEOF(fd, &size) != mgNoErr || size < kHeaderSize || size > kMaxFileSize) {
    FMClose(fd);
    return -1;
  }
  const int32 rest = size - kHeaderSize;
  // At least one byte is requested, so that a null result can only mean that memory ran out, even
  // for a file that is just a header. Such a file then fails in the parser, as it has no count.
  DSPtrOwner data(DSNewPtr(rest > 0 ? rest : 1));
  if (!data) {
    FMClose(fd);
    return -2;
  }
  const MgErr err = rest > 0 ? FMRead(fd, rest, &got, data.get()) : mgNoErr;
  FMClose(fd);
  if (err || (rest > 0 && got != rest)) return -1;
  const ConversionParse p = ParseConversionEntries(data.get(), rest, entries);
  data.reset();
  if (p.err) return -2;
  if (p.code) {
    ReportBadFile(name, p);
    return -1;
  }
  return kind;
}

int32 CompareOldNames(const void *a, const void *b, void *arg) {
  const ConversionEntry *e = static_cast<const ConversionEntry *>(arg);
  return PStrCaseCmp(e[*static_cast<const int32 *>(a)].oldName, e[*static_cast<const int32 *>(b)].oldName);
}

// Must order names exactly as CompareOldNames does, or the binary search would miss entries in the
// sorted table.
int32 CompareKey(const void *key, const void *element) {
  return PStrCaseCmp(static_cast<ConstPStr>(key), static_cast<const ConversionEntry *>(element)->oldName);
}

// Joins a kind's entries into one table sorted by old name; the file each
// sorted entry came from goes into origin. Null when memory ran out (the
// entries are released then).
ConversionTable *BuildTable(KindEntries &k, std::vector<int32> *origin) {
  const int32 n = static_cast<int32>(k.entries.size());
  // The entries follow the table's head in the same block. An empty kind gets room for one entry,
  // so it too has a table that is not null.
  auto *table = reinterpret_cast<ConversionTable *>(
      DSNewPClr(static_cast<int32>(offsetof(ConversionTable, entries) + sizeof(ConversionEntry) * (n ? n : 1))));
  if (!table) {
    DisposeEntries(k.entries);
    return nullptr;
  }
  std::vector<int32> order(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) order[i] = i;
  // Indexes are sorted instead of entries, because each entry's place in file order is needed
  // below to find its file.
  QSortWithArg(order.data(), n, sizeof(int32), CompareOldNames, k.entries.data());
  table->count = n;
  origin->assign(static_cast<size_t>(n), 0);
  for (int32 i = 0; i < n; ++i) {
    // Copies the pointers, so the table now owns the blocks. With last indexes 1 and 4, an entry
    // from position 3 passes file 0, as 1 is less than 3, and belongs to file 1.
    table->entries[i] = k.entries[order[i]];
    // The file of a position in file order: the first whose last entry
    // lies at or after it.
    size_t f = 0;
    while (f + 1 < k.lastOfFile.size() && k.lastOfFile[f] < order[i]) ++f;
    (*origin)[i] = k.fileOf.empty() ? 0 : k.fileOf[f];
  }
  // Drops the list without disposing the entries; their blocks belong to the table, and the
  // caller's later DisposeEntries finds nothing to free.
  k.entries.clear();
  return table;
}

// ---- The clash report ----

class Report {
 public:
  ~Report() {
    if (buffer_) AZDisposeHandle(buffer_);
  }
  // False once memory ran out.
  bool Add(ConstPStr format, ...) {
    // Failure is permanent: later lines are refused, so a report with a gap cannot pass for a
    // complete one.
    if (failed_) return false;
    char line[kLineRoom];
    va_list args;
    va_start(args, format);
    const int32 n = SPrintfv(line, kLineRoom, reinterpret_cast<ConstCStr>(format + 1), format[0], args);
    va_end(args);
    if (!buffer_) buffer_ = AZNewHandle(kReportStart);
    // Growing by the larger of the step and the line makes one resize enough. With 2000 of 2048
    // bytes used, a line of 100 takes the size to 3072.
    if (buffer_ && used_ + n > AZGetHandleSize(buffer_) &&
        AZSetHandleSize(buffer_, AZGetHandleSize(buffer_) + std::max(kReportStep, n)) != mgNoErr) {
      // The buffer is given up here, and the null pointer makes the next test record the failure.
      AZDisposeHandle(buffer_);
      buffer_ = nullptr;
    }
    if (!buffer_) return !(failed_ = true);
    // The handle is dereferenced only after the resize, which may move its data. No terminator is
    // written, so Text() must be used together with Used().
    std::memcpy(*buffer_ + used_, line, static_cast<size_t>(n));
    used_ += n;
    return true;
  }
  bool Failed() const { return failed_; }
  int32 Used() const { return used_; }
  const uInt8 *Text() const { return buffer_ ? *buffer_ : nullptr; }

 private:
  UHandle buffer_ = nullptr;
  int32 used_ = 0;
  bool failed_ = false;
};

bool SameName(const ConversionEntry &a, const ConversionEntry &b) { return PStrCaseCmp(a.oldName, b.oldName) == 0; }

bool Differ(const ConversionEntry &a, const ConversionEntry &b) {
  // The map lengths must be found equal first, because the memcmp below reads a's length from both
  // maps.
  if (PStrCaseCmp(a.newName, b.newName) != 0 || a.version != b.version || a.mapLength != b.mapLength) return true;
  if (std::memcmp(a.map, b.map, 2 * static_cast<size_t>(a.mapLength)) != 0) return true;
  // With at least one descriptor missing, the pointers are equal only if both are null.
  if (!a.type || !b.type) return a.type != b.type;
  return (TDCompare(a.type, b.type) & ~kTDDiffFunc) != 0;
}

}  // namespace

ConversionNeighbours &ConversionNeighbourHooks() {
  static ConversionNeighbours hooks;
  return hooks;
}

// The reset clears oldName, so disposing the same entry again frees nothing.
void DisposeConversionEntry(ConversionEntry *entry) {
  if (entry->oldName) DSDisposePtr(entry->oldName);
  *entry = ConversionEntry{};
}

// All or nothing: out gains entries only when the whole input parses. The entries hold copies, so
// data may be freed afterwards.
ConversionParse ParseConversionEntries(const uInt8 *data, int32 size, std::vector<ConversionEntry> *out) {
  ConversionParse p;
  kx::BigEndianReader r(data, static_cast<size_t>(size > 0 ? size : 0));
  int32 count = 0;
  // A count that cannot be read fails the first entry's first field.
  if (!r.Read(count) || count < 0) {
    p.code = 1;
    p.entry = 1;
    return p;
  }
  std::vector<ConversionEntry> entries;
  // Storage is not reserved from the count. An entry takes at least 18 bytes, so a count that is
  // too large soon fails at the entry where the data ends.
  for (int32 i = 0; i < count; ++i) {
    ConversionEntry e{};
    const int32 code = ReadEntry(r, &e);
    if (code) {
      DisposeEntries(entries);
      if (code < 0) p.err = mFullErr;
      else p.code = code, p.entry = i + 1;
      return p;
    }
    entries.push_back(e);
  }
  if (r.Remaining()) {
    DisposeEntries(entries);
    p.code = kConversionExtraData;
    return p;
  }
  out->insert(out->end(), entries.begin(), entries.end());
  return p;
}

// Needs a table sorted by old name, with origin holding one file index per entry in the same
// order.
void ReportConversionConflicts(const ConversionTable *table, int32 kind, const int32 *origin,
                               const std::vector<const uInt8 *> &fileNames) {
  if (!table || !MainResChain()) return;
  // Header, built-in, file and other lines of the kind; no report without
  // any of them.
  const int32 first = kind == kConversionVIs ? 10 : 13, lines = kind == kConversionVIs ? 3 : 4;
  uInt8 text[4][256];
  for (int32 i = 0; i < lines; ++i)
    if (GetMainResString(kConversionTextList, first + i, text[i]) != mgNoErr || !text[i][0]) return;
  // VIs have only three texts, so otherLine is unset for them; the loop uses it only for the other
  // kind.
  const uInt8 *header = text[0], *builtInLine = text[1], *fileLine = text[2], *otherLine = text[3];
  auto fileName = [&](int32 i) -> ConstPStr {
    const int32 f = origin[i];
    return f >= 0 && f < static_cast<int32>(fileNames.size()) ? fileNames[f] : reinterpret_cast<ConstPStr>("");
  };
  Report report;
  const int32 n = table->count;
  const ConversionEntry *e = table->entries;
  auto *builtIn = ConversionNeighbourHooks().builtIn;
  for (int32 i = 0; i < n && !report.Failed();) {
    ConstPStr replacement = nullptr;
    // The condition relies on kBuiltInNone being zero, which also covers an uninstalled hook.
    if (const int32 row = builtIn ? builtIn(kind, e[i].oldName, &replacement) : kBuiltInNone) {
      report.Add(header, e[i].oldName);
      if (kind == kConversionVIs) report.Add(builtInLine, e[i].oldName);
      else if (row == kBuiltInRow) report.Add(builtInLine);
      else report.Add(otherLine, replacement);
      report.Add(fileLine, e[i].newName, fileName(i));
    }
    // Sorting puts equal names side by side. Once two neighbours differ, the rest of the run is
    // listed too, and i jumps past it so that the name gets one list.
    if (i + 1 < n && SameName(e[i], e[i + 1]) && Differ(e[i], e[i + 1])) {
      report.Add(header, e[i].oldName);
      report.Add(fileLine, e[i].newName, fileName(i));
      int32 j = i + 1;
      for (; j < n && SameName(e[i], e[j]); ++j) report.Add(fileLine, e[j].newName, fileName(j));
      i = j;
      continue;
    }
    ++i;
  }
  if (report.Failed() || report.Used() == 0) return;
  uInt8 part1[256], part2[256], heading[256];
  if (GetMainResString(kConversionTextList, 8, part1) != mgNoErr) part1[0] = 0;
  if (GetMainResString(kConversionTextList, 9, part2) != mgNoErr) part2[0] = 0;
  PPrintf(heading, "%p%p\n", part1, part2);
  if (auto *show = ConversionNeighbourHooks().report) {
    // The text belongs to the local report and is freed on return, so the hook must copy what it
    // wants to keep.
    show(heading, report.Text(), report.Used());
  } else {
    std::string recorded(reinterpret_cast<const char *>(heading + 1), heading[0]);
    recorded.append(reinterpret_cast<const char *>(report.Text()), static_cast<size_t>(report.Used()));
    kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, recorded});
  }
}

// The current tables are replaced only after both new ones are built, so a failed load leaves them
// in use.
MgErr LoadConversionTablesFrom(Path folder) {
  CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  UHandle types = AZNewHClr(0);
  Path file = FEmptyPath(nullptr);
  MgErr err = names && types && file ? FListDir(folder, names, types) : mFullErr;
  KindEntries kinds[kConversionKinds];
  std::vector<std::vector<uInt8>> fileNames;
  for (int32 i = 0; !err && i < (*names)->cnt; ++i) {
    DirEntryType t{};
    // If the types handle is too short for this index, t stays zero. It then lacks the file flag,
    // and the name is skipped.
    if (AZGetHandleSize(types) >= (i + 1) * static_cast<int32>(sizeof t))
      std::memcpy(&t, *types + i * sizeof t, sizeof t);
    if (!(t.flags & kDirEntryFile) || (t.flags & kDirEntryShortcut)) continue;
    uInt8 name[256];
    PStrCpy(name, CPStrIndex(names, i));
    if (FPathCpy(file, folder) || FAppendName(file, name)) continue;
    std::vector<ConversionEntry> entries;
    const int32 kind = ReadFile(file, name, &entries);
    if (kind == -2) err = mFullErr;
    if (kind < 0) continue;
    KindEntries &k = kinds[kind];
    k.entries.insert(k.entries.end(), entries.begin(), entries.end());
    k.lastOfFile.push_back(static_cast<int32>(k.entries.size()) - 1);
    // Must come before the name is appended, while the size is still the index that the name will
    // get.
    k.fileOf.push_back(static_cast<int32>(fileNames.size()));
    // Keeps the length byte with the text: a name of 7 letters is stored as 8 bytes.
    fileNames.emplace_back(name, name + 1 + name[0]);
  }
  if (file) FDisposePath(file);
  if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
  if (types) AZDisposeHandle(types);
  ConversionTable *built[kConversionKinds] = {};
  std::vector<int32> origin[kConversionKinds];
  for (int32 k = 0; k < kConversionKinds; ++k) {
    if (!err && !(built[k] = BuildTable(kinds[k], &origin[k]))) err = mFullErr;
    // After a successful build the list is already empty; after an error this frees what was read.
    DisposeEntries(kinds[k].entries);
  }
  if (err) {
    for (ConversionTable *&t : built) DisposeTable(t);
    return err;
  }
  std::vector<const uInt8 *> namePointers;
  for (const auto &n : fileNames) namePointers.push_back(n.data());
  for (int32 k = 0; k < kConversionKinds; ++k) {
    ReportConversionConflicts(built[k], k, origin[k].data(), namePointers);
    // Entries that callers got from earlier lookups become invalid here, as their table is freed.
    DisposeTable(gTables.table[k]);
    gTables.table[k] = built[k];
  }
  return mgNoErr;
}

MgErr LoadConversionTables() {
  Path folder = FEmptyPath(nullptr);
  if (!folder) return mFullErr;
  MgErr err = GetResourceDirPath(folder);
  if (!err) err = FAppendName(folder, kFolderName);
  if (!err) err = LoadConversionTablesFrom(folder);
  FDisposePath(folder);
  return err;
}

// Does not load anything, so it gives null for a valid kind until a load has succeeded.
const ConversionTable *ConversionTableOf(int32 kind) {
  return kind >= 0 && kind < kConversionKinds ? gTables.table[kind] : nullptr;
}

const ConversionEntry *ConversionTableFind(const ConversionTable *table, ConstPStr oldName) {
  if (!table || !oldName || table->count <= 0) return nullptr;
  const int32 i = BinSearch(table->entries, table->count, sizeof(ConversionEntry), oldName, CompareKey);
  return i >= 0 ? &table->entries[i] : nullptr;
}

// The first lookup loads both kinds. A failed load leaves the table null, so the next lookup tries
// again. The result stays valid until the tables are reloaded or disposed.
const ConversionEntry *FindConversion(int32 kind, ConstPStr oldName) {
  if (kind < 0 || kind >= kConversionKinds) return nullptr;
  if (!gTables.table[kind] && LoadConversionTables() != mgNoErr) return nullptr;
  return ConversionTableFind(gTables.table[kind], oldName);
}

// Leaves null pointers behind, so a later FindConversion reads the folder afresh.
void DisposeConversionTables() {
  for (ConversionTable *&t : gTables.table) DisposeTable(t);
}
