// The run-time routines of datalog files: creating, opening, positioning,
// reading and appending records through datalog refnums.
//
// A record is the flattened form of the file's record type, nothing more.
// Records of a type without handles all have one size and are found by
// arithmetic; the others are found through a tree of 512-byte index blocks
// (128 big-endian offsets each) that grows in the file with the records.
// Every refnum has a lock held across positioning and transfer and across a
// whole append, so parallel callers of one refnum cannot interleave.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bigendian.h"
#include "datawalk.h"
#include "file_standin.h"
#include "fileimpl.h"
#include "kxdata.h"
#include "kxdatalog.h"
#include "mainchain.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pathowner.h"
#include "sync.h"

using namespace kxdata;

std::string DatalogString(int32 list, int32 index) {
  uInt8 text[256];
  if (GetMainResString(list, index, text)) return "";
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

namespace {

constexpr uInt8 kTag[4] = {'D', 'T', 'L', 'G'};
constexpr int32 kBlockEntries = 128;
constexpr int32 kBlockBytes = 4 * kBlockEntries;

struct DatalogFile {
  // Held across positioning and transfer, from a lookup to the end of its
  // caller's hold (FileRefHold): a lock handed from function to function,
  // which the thread-safety analysis cannot follow, so a plain std::mutex.
  std::mutex lock;
  FileDesc fd = nullptr;
  FileReadAhead ahead;          // line reads of byte streams
  std::vector<uInt8> td;        // the record type, native order
  int32 typeLen = 0;            // L: the type's length in the file
  int32 version = 3;
  bool fixed = false;           // records without handles: one size each
  int32 recSize = 0;            // S for fixed-size records
  int32 current = 0;            // the record the next read uses
  PathOwner path;               // where the file is, for conversion

  // The file goes with the record unless it was closed or handed back
  // first (fd set to null).
  ~DatalogFile() {
    if (fd) FMClose(fd);
  }
};
// A record not in the table; the table holds the records of refnums.
using FileRecord = std::unique_ptr<DatalogFile>;

struct Head {
  int32 version = 0, count = 0, root = 0;
};

// The table of open datalog files: a cookie jar whose info is the record's
// address. Made on first use; lives as long as the process.
struct Refnums {
  kxplat::PlainMutex lock;
  MagicCookieJar jar KX_GUARDED_BY(lock) = nullptr;
  MagicCookieJar Jar() KX_REQUIRES(lock) {
    if (!jar) jar = MCNewBigJar(sizeof(DatalogFile *));
    return jar;
  }
};
Refnums &Table() {
  static Refnums table;
  return table;
}

// The file of a refnum with its lock taken (taken while the table is held,
// so a close cannot free the record in between); null for a bad refnum.
DatalogFile *Lookup(LVRefNum r, std::unique_lock<std::mutex> *held) {
  Refnums &t = Table();
  kxplat::PlainLock g(t.lock);
  if (!t.jar || !MCIsACookie(t.jar, r)) return nullptr;
  DatalogFile *f = nullptr;
  MCGetCookieInfo(t.jar, r, &f);
  if (f) *held = std::unique_lock<std::mutex>(f->lock);
  return f;
}

// Makes the refnum of a record, which the table then holds; on failure
// the record stays the caller's.
MgErr Register(FileRecord *f, LVRefNum *out) {
  Refnums &t = Table();
  kxplat::PlainLock g(t.lock);
  MagicCookieJar jar = t.Jar();
  if (!jar) return mFullErr;
  DatalogFile *record = f->get();
  *out = MCNewCookie(jar, &record);
  if (!*out) return mFullErr;
  f->release();
  return mgNoErr;
}

// The record of a refnum taken out of the table; null for a bad refnum.
FileRecord Unregister(LVRefNum refnum) {
  Refnums &t = Table();
  kxplat::PlainLock g(t.lock);
  if (!t.jar || !MCIsACookie(t.jar, refnum)) return nullptr;
  DatalogFile *f = nullptr;
  MCDisposeCookie(t.jar, refnum, &f);
  return FileRecord(f);
}

// Where the file of a record is: a copy of the path; the error when no
// copy can be made (the record then keeps none).
MgErr KeepPath(DatalogFile *f, Path path) {
  Path copy = path;
  if (MgErr err = FPathToPath(&copy)) return err;
  f->path.reset(copy);
  return mgNoErr;
}

MgErr ReadAt(FileDesc fd, int32 at, void *p, int32 n) {
  MgErr err = FMSeek(fd, at, fStart);
  return err ? err : FMRead(fd, n, nullptr, p);
}

MgErr WriteAt(FileDesc fd, int32 at, const void *p, int32 n) {
  MgErr err = FMSeek(fd, at, fStart);
  return err ? err : FMWrite(fd, n, nullptr, p);
}

MgErr ReadHead(FileDesc fd, Head *h) {
  uInt8 b[kDatalogHeaderSize];
  MgErr err = ReadAt(fd, 0, b, sizeof b);
  if (err) return err;
  h->version = kx::LoadBE<int32>(b + 4);
  h->count = kx::LoadBE<int32>(b + 8);
  h->root = kx::LoadBE<int32>(b + 12);
  // A count below 0 is no count a writer leaves.
  return h->count < 0 ? fIOErr : mgNoErr;
}

// ReadHead without moving the file mark, for callers that put the mark
// where they need it afterwards: one host call instead of three.
MgErr ReadHeadInPlace(FileDesc fd, Head *h) {
  uInt8 b[kDatalogHeaderSize];
  int32 got = 0;
  MgErr err = kx::file::ReadAt(fd, 0, kDatalogHeaderSize, &got, b);
  if (err) return err;
  h->version = kx::LoadBE<int32>(b + 4);
  h->count = kx::LoadBE<int32>(b + 8);
  h->root = kx::LoadBE<int32>(b + 12);
  return h->count < 0 ? fIOErr : mgNoErr;
}

MgErr WriteHead(FileDesc fd, const Head &h) {
  uInt8 b[kDatalogHeaderSize];
  std::memcpy(b, kTag, 4);
  kx::StoreBE<uInt32>(b + 4, uInt32(h.version));
  kx::StoreBE<uInt32>(b + 8, uInt32(h.count));
  kx::StoreBE<uInt32>(b + 12, uInt32(h.root));
  return WriteAt(fd, 0, b, sizeof b);
}

// The number of base-128 digits of k, less one: the depth of the index
// tree whose last record is k.
int32 Depth(int32 k) {
  int32 d = 0;
  for (uInt32 v = uInt32(k) >> 7; v; v >>= 7) ++d;
  return d;
}

// Checks a record type read from a file as a descriptor (sizes within the
// bytes read, elements within their parents), brings it into native order
// and current form, and requires that it has data. False for anything else.
// Older writers left the length word off string descriptors: such a type is
// read in that form and its strings given their length word.
bool AcceptType(std::vector<uInt8> *td) {
  const int32 n = int32(td->size());
  if (n < 4 || n > kx::kTDMaxSize || kx::LoadBE<uInt16>(td->data()) != n) return false;
  const int32 old = TDStdNeedsStringMutationSized(td->data(), n);
  if (old < 0) return false;
  if (!kx::TDStandardizeChecked(td->data(), n, 0, old > 0)) return false;
  if (old > 0) {
    // Each string descriptor grows by its 4-byte length word.
    std::vector<uInt8> grown(size_t(n) + 4 * size_t(TDCountStringTDs(td->data())) + 4, 0);
    std::memcpy(grown.data(), td->data(), size_t(n));
    const int32 size = TDMutateStringsInPlace(grown.data(), grown.data() + grown.size());
    if (size < 4) return false;
    grown.resize(size_t(size));
    *td = std::move(grown);
  }
  if (CheckTDSaneSized(td->data(), int32(td->size())) & ~kTDSaneTolerated) return false;
  TDSetBoolCode(td->data(), kTDBool);
  return DataSize(td->data()) > 0;
}

// Reads the head and record type of an open file: 0 for a datalog (the
// version in *version, the type in *td and its length in the file in
// *fileLen), 71 when it is none, or the file manager's error other than end
// of file.
MgErr ReadDatalogType(FileDesc fd, int32 *version, std::vector<uInt8> *td, int32 *fileLen = nullptr) {
  uInt8 b[kDatalogHeaderSize + 4];
  *version = 0;
  MgErr err = ReadAt(fd, 0, b, sizeof b);
  if (err) return err == fEOF ? kDatalogWrongType : err;
  const int32 v = kx::LoadBE<int32>(b + 4);
  const int32 len = kx::LoadBE<uInt16>(b + kDatalogHeaderSize);
  if (std::memcmp(b, kTag, 4) != 0 || (v != 2 && v != 3) || len <= 3) return kDatalogWrongType;
  td->assign(len, 0);
  std::memcpy(td->data(), b + kDatalogHeaderSize, 4);
  if (len > 4 && (err = FMRead(fd, len - 4, nullptr, td->data() + 4)))
    return err == fEOF ? kDatalogWrongType : err;
  if (!AcceptType(td)) return kDatalogWrongType;
  *version = v;
  if (fileLen) *fileLen = len;
  return mgNoErr;
}

void SetType(DatalogFile *f, std::vector<uInt8> td, int32 typeLen) {
  f->td = std::move(td);
  f->typeLen = typeLen;
  f->fixed = DataShape(f->td.data()) == 0;
  f->recSize = f->fixed ? FlatSizeOpt(f->td.data(), nullptr, 0) : 0;
}

// The offset of record k (below N) through the index; 6 for an index that
// points outside the file or backwards.
MgErr IndexLookup(DatalogFile *f, const Head &h, int32 k, int32 eof, int32 *at) {
  const int32 first = kDatalogHeaderSize + f->typeLen;
  int32 block = h.root;
  for (int32 l = Depth(h.count - 1); l >= 0; --l) {
    if (block < first || block > eof - kBlockBytes) return fIOErr;
    uInt8 b[4];
    MgErr err = ReadAt(f->fd, block + 4 * ((k >> (7 * l)) & 127), b, 4);
    if (err) return err;
    block = kx::LoadBE<int32>(b);
  }
  if (block < first || block > eof) return fIOErr;
  *at = block;
  return mgNoErr;
}

// Positions the file at record `target` (base by mode: 0 start, 1 current,
// 2 end), clamping to 0..N with result 4; the refnum's current record and
// *pos become the target.
MgErr SeekLocked(DatalogFile *f, int32 mode, int32 offset, int32 *pos, Head *head = nullptr) {
  Head h;
  MgErr err = ReadHeadInPlace(f->fd, &h);
  if (!err && (mode < 0 || mode > 2)) {
    // The mark stays just past the head, as a head read leaves it.
    FMSeek(f->fd, kDatalogHeaderSize, fStart);
    err = mgArgErr;
  }
  if (err) {
    if (pos) *pos = f->current;
    return err;
  }
  if (head) *head = h;
  const int64_t base = mode == 0 ? 0 : mode == 2 ? h.count : f->current;
  int64_t target = base + offset;
  MgErr result = mgNoErr;
  if (target < 0 || target > h.count) {
    target = target < 0 ? 0 : h.count;
    result = fEOF;
  }
  const int32 k = int32(target);
  if (k == h.count) {
    err = FMSeek(f->fd, 0, fEnd);
  } else if (f->fixed) {
    // The type's length in the file is the one read when it was opened
    // (appends place records by it too).
    const int64_t at = kDatalogHeaderSize + int64_t(f->typeLen) + int64_t(k) * f->recSize;
    err = at > 0x7FFFFFFF ? fIOErr : FMSeek(f->fd, int32(at), fStart);
  } else {
    int32 eof = 0, at = 0;
    err = FGetEOF(f->fd, &eof);
    if (!err) err = IndexLookup(f, h, k, eof, &at);
    if (!err) err = FMSeek(f->fd, at, fStart);
  }
  if (err) {
    if (pos) *pos = f->current;
    return err;
  }
  f->current = k;
  if (pos) *pos = k;
  return result;
}

MgErr ReadBytes(void *dst, int32 count, void *arg) {
  return FMRead(static_cast<DatalogFile *>(arg)->fd, count, nullptr, dst);
}

MgErr Remaining(int32 count, void *arg) {
  FileDesc fd = static_cast<DatalogFile *>(arg)->fd;
  int32 at = 0, eof = 0;
  MgErr err = FMTell(fd, &at);
  if (!err) err = FGetEOF(fd, &eof);
  if (err) return err;
  if (int64_t(eof) - at >= count) return mgNoErr;
  FMSeek(fd, 0, fEnd);
  return fEOF;
}

// A record of one size read with one host call, then handed to the
// unflattener piece by piece; a piece past what the file held gets as much
// as there was and the end of file, as reading it from the file would.
struct RecordBytes {
  const uInt8 *at, *end;
};
MgErr ServeBytes(void *dst, int32 count, void *arg) {
  auto *r = static_cast<RecordBytes *>(arg);
  const int32 have = int32(r->end - r->at);
  const int32 n = count < have ? count : have;
  if (n > 0) std::memcpy(dst, r->at, size_t(n));
  r->at += n;
  return n < count ? fEOF : mgNoErr;
}

constexpr int32 kRecordInOneRead = 4096;

// Reads the record at the file mark into the datum; `fileType` says that td
// is the file's record type itself (no difference at all).
MgErr ReadOne(DatalogFile *f, ConstTDPtr td, void *datum, bool fileType = false) {
  const int32 opt = f->version == 2 ? kDataOldForm : 0;
  if (fileType && f->fixed && opt == 0 && f->recSize > 0 && f->recSize <= kRecordInOneRead) {
    uInt8 bytes[kRecordInOneRead];
    int32 got = 0;
    const MgErr err = FMRead(f->fd, f->recSize, &got, bytes);
    if (err && err != fEOF) return err;
    RecordBytes r{bytes, bytes + got};
    return UnFlattenFromStream(td, datum, ServeBytes, &r, opt, nullptr);
  }
  return UnFlattenFromStream(td, datum, ReadBytes, f, opt, Remaining);
}

// Appends `n` flattened records (record i at bytes[starts[i]..starts[i+1]))
// to a file of variable-size records, in chunks that never cross a multiple
// of 128 in record number; the head is rewritten after every chunk.
MgErr AppendVariable(DatalogFile *f, Head *h, const uInt8 *bytes, const std::vector<int32> &starts) {
  const int32 n = int32(starts.size()) - 1;
  const int32 first = kDatalogHeaderSize + f->typeLen;
  int32 eof = 0;
  MgErr err = FGetEOF(f->fd, &eof);
  std::vector<uInt8> tail;
  for (int32 done = 0; done < n && !err;) {
    const int32 k = h->count;
    const int32 chunk = std::min(n - done, kBlockEntries - (k & 127));
    const int32 D = Depth(k);
    // Which levels need a new block, and the existing blocks' offsets.
    std::vector<bool> isNew(D + 1);
    std::vector<int32> offset(D + 1, 0);
    int32 newCount = 0;
    for (int32 l = D; l >= 0; --l) {
      // 128^(l+1) needs 35 bits at the top level (l <= 4) of a count near 2^31.
      const uint64_t span = uint64_t(1) << (7 * (l + 1));
      isNew[l] = k == 0 || (l >= 1 && uInt32(k) == (uInt32(1) << (7 * l))) || (uint64_t(uInt32(k)) % span) == 0;
      if (isNew[l]) ++newCount;
    }
    // New blocks go at the end of the file, top first, then the records.
    int32 at = eof;
    for (int32 l = D; l >= 0; --l) {
      if (isNew[l]) {
        offset[l] = at;
        at += kBlockBytes;
      } else if (l == D) {
        // An existing root must be a block inside the file, after the type:
        // its entries are written to.
        offset[l] = h->root;
        if (offset[l] < first || offset[l] > eof - kBlockBytes) err = fIOErr;
        if (err) break;
      } else {
        uInt8 b[4];
        if (offset[l + 1] < first || offset[l + 1] > eof - kBlockBytes) err = fIOErr;
        if (!err) err = ReadAt(f->fd, offset[l + 1] + 4 * ((k >> (7 * (l + 1))) & 127), b, 4);
        if (err) break;
        offset[l] = kx::LoadBE<int32>(b);
      }
    }
    if (err) break;
    if (!isNew[0] && (offset[0] < first || offset[0] > eof - kBlockBytes)) {
      err = fIOErr;
      break;
    }
    const int32 recBytes = starts[done + chunk] - starts[done];
    if (int64_t(at) + recBytes > 0x7FFFFFFF) {
      err = fDiskFull;
      break;
    }
    tail.assign(size_t(newCount) * kBlockBytes, 0);
    auto entryOf = [&](int32 l, int32 idx) -> uInt8 * {
      return tail.data() + (offset[l] - eof) + 4 * idx;
    };
    // Level 0's entries from (k & 127) on receive the records' offsets.
    uInt8 entries[kBlockBytes];
    int32 recAt = at;
    for (int32 i = 0; i < chunk; ++i) {
      kx::StoreBE<uInt32>(entries + 4 * i, uInt32(recAt));
      recAt += starts[done + i + 1] - starts[done + i];
    }
    if (isNew[0]) std::memcpy(entryOf(0, k & 127), entries, 4 * size_t(chunk));
    // Each new block's offset goes into its parent; a new root keeps the
    // old root as its entry 0.
    int32 parentPatchAt = 0, parentPatchValue = 0;
    for (int32 l = 0; l < D; ++l) {
      if (!isNew[l]) continue;
      const int32 idx = (k >> (7 * (l + 1))) & 127;
      if (isNew[l + 1]) {
        kx::StoreBE<uInt32>(entryOf(l + 1, idx), uInt32(offset[l]));
      } else {
        parentPatchAt = offset[l + 1] + 4 * idx;
        parentPatchValue = offset[l];
      }
    }
    const bool newRoot = isNew[D];
    if (newRoot && h->count > 0) kx::StoreBE<uInt32>(entryOf(D, 0), uInt32(h->root));
    tail.insert(tail.end(), bytes + starts[done], bytes + starts[done + chunk]);
    err = WriteAt(f->fd, eof, tail.data(), int32(tail.size()));
    if (!err && !isNew[0]) err = WriteAt(f->fd, offset[0] + 4 * (k & 127), entries, 4 * chunk);
    if (!err && parentPatchAt) {
      uInt8 b[4];
      kx::StoreBE<uInt32>(b, uInt32(parentPatchValue));
      err = WriteAt(f->fd, parentPatchAt, b, 4);
    }
    if (err) break;
    if (newRoot) h->root = offset[D];
    h->count += chunk;
    err = WriteHead(f->fd, *h);
    eof = at + recBytes;
    done += chunk;
  }
  return err;
}

// Appends the datum: one record when its type is the record type, else an
// array of records. *count receives the new N.
MgErr AppendLocked(DatalogFile *f, ConstTDPtr dataTD, const void *datum, int32 *count) {
  // Every way out of an append that wrote puts the mark just past the head
  // (the head is written last), so the head is read without moving it.
  Head h;
  MgErr err = ReadHeadInPlace(f->fd, &h);
  if (err) return err;
  ConstTDPtr rec = f->td.data();
  const int32 before = h.count;
  std::vector<uInt8> bytes;
  std::vector<int32> starts{0};
  auto addRecord = [&](const void *d) -> MgErr {
    const int32 size = FlatSizeOpt(rec, d, 0);
    if (size < 0 || int64_t(bytes.size()) + size > 0x7FFFFFF0) return mFullErr;
    const size_t at = bytes.size();
    bytes.resize(at + size);
    FlattenDataOpt(bytes.data() + at, rec, d, 0);
    starts.push_back(int32(bytes.size()));
    return mgNoErr;
  };
  if ((TDCompare(dataTD, rec) & ~0x11) == 0) {
    err = addRecord(datum);
  } else {
    ConstTDPtr arr = Strip(dataTD);
    if (TDCode(arr) != kTDArray) return mgArgErr;
    const int32 dims = Dims(arr);
    ConstTDPtr elem = arr + 6 + 4 * dims;
    if (TDCompare(elem, rec) & ~0x11) return mgArgErr;
    UHandle ah = LdH(datum);
    int64_t n = ah ? 1 : 0;
    for (int32 i = 0; ah && i < dims; ++i) n *= Ld32(*ah + 4 * i);
    if (n < 0 || n > 0x7FFFFFFF - int64_t(before)) return mgArgErr;
    const int32 esize = DataSize(elem);
    const uInt8 *first = ah ? *ah + ArrHeader(elem, dims) : nullptr;
    for (int64_t i = 0; i < n && !err; ++i) err = addRecord(first + i * esize);
  }
  if (err) return err;
  const int32 n = int32(starts.size()) - 1;
  if (n == 0) {
    *count = h.count;
    return mgNoErr;
  }
  if (f->fixed) {
    // Readers find record k at 16 + L + k * S from the head's count, so the
    // records go there, not to the end: a writer killed between its records
    // and its head leaves a tail the count does not hold, which a write at
    // the end would put in front of every later record. That tail is cut.
    const int64_t at = int64_t(kDatalogHeaderSize) + f->typeLen + int64_t(h.count) * f->recSize;
    int32 eof = 0;
    if (at + int64_t(bytes.size()) > 0x7FFFFFFF) err = fDiskFull;
    if (!err) err = FGetEOF(f->fd, &eof);
    if (!err && eof > at) err = FSetEOF(f->fd, int32(at));
    // A file shorter than its count says cannot take the records there.
    if (!err && eof < at) err = fEOF;
    if (!err) err = kx::file::WriteAt(f->fd, at, int32(bytes.size()), bytes.data());
    if (!err) {
      h.count += n;
      err = WriteHead(f->fd, h);
    }
  } else {
    err = AppendVariable(f, &h, bytes.data(), starts);
  }
  f->current = h.count;
  *count = h.count;
  if (err) return err;
  // A flush when the write began a new group of 128 (or the file).
  if (!(before > 0 && ((before - 1) >> 7) == ((h.count - 1) >> 7))) err = FFlush(f->fd);
  return err;
}

// The 16-byte head and the record type in standard order, for a new file.
std::vector<uInt8> NewHead(ConstTDPtr td) {
  std::vector<uInt8> head(kDatalogHeaderSize, 0);
  std::memcpy(head.data(), kTag, 4);
  kx::StoreBE<uInt32>(head.data() + 4, 3);
  std::vector<uInt8> stdTD(td, td + TDSize(td));
  TDStandardize(stdTD.data(), 1);
  head.insert(head.end(), stdTD.begin(), stdTD.end());
  return head;
}

// Writes the head and type into the new, empty file and makes its refnum;
// on failure the file is closed and the record freed.
MgErr StartDatalog(FileRecord f, LVRefNum *out) {
  const std::vector<uInt8> head = NewHead(f->td.data());
  MgErr err = WriteAt(f->fd, 0, head.data(), int32(head.size()));
  if (!err) err = Register(&f, out);
  return err;
}

FileRecord NewFile(ConstTDPtr td) {
  auto f = std::make_unique<DatalogFile>();
  SetType(f.get(), std::vector<uInt8>(td, td + TDSize(td)), TDSize(td));
  return f;
}

// Opens and checks a datalog: 0 for version 3, -1 for version 2 (the
// refnum is made either way), 71 for a file that is no datalog of the type.
MgErr OpenFile(Path path, ConstTDPtr expected, int32 openMode, int32 denyMode, LVRefNum *out) {
  auto f = std::make_unique<DatalogFile>();
  MgErr err = FMOpen(&f->fd, path, openMode, denyMode);
  std::vector<uInt8> td;
  int32 len = 0;
  if (!err) err = ReadDatalogType(f->fd, &f->version, &td, &len);
  if (!err && expected && TDCompare(expected, td.data()) != 0) err = kDatalogWrongType;
  if (!err) {
    SetType(f.get(), std::move(td), len);
    err = KeepPath(f.get(), path);
  }
  const int32 version = f->version;
  if (!err) err = Register(&f, out);
  if (err) return err;
  return version == 2 ? kDatalogOldVersion : mgNoErr;
}

}  // namespace

extern "C" MgErr CreateDatalogFile(Path path, int32 permissions, UHandle typeH, int32 typeOffset, LVRefNum *out,
                                   Bool32 always) {
  if (!typeH) return mgArgErr;
  return DatalogCreate(path, permissions, *typeH + typeOffset, denyWriteOnly, always, out);
}

MgErr DatalogCreate(Path path, int32 permissions, ConstTDPtr recordTD, int32 denyMode, Bool32 always,
                    LVRefNum *out) {
  if (!out || !recordTD) return mgArgErr;
  *out = 0;
  FileRecord f = NewFile(recordTD);
  if (always) {
    // A file that is there already is replaced whole: until the new head is
    // on disk, and after any failure, the old file stays as it was.
    const std::vector<uInt8> head = NewHead(f->td.data());
    kx::FileReplacer replacer;
    MgErr err = replacer.Begin(path);
    if (!err) err = WriteAt(replacer.Desc(), 0, head.data(), int32(head.size()));
    if (!err) err = replacer.Commit();
    if (!err) err = FMOpen(&f->fd, path, openReadWrite, denyMode);
    if (!err) KeepPath(f.get(), path);  // without it the file is not converted
    if (!err) err = Register(&f, out);
    return err;
  }
  MgErr err = FCreate(&f->fd, path, permissions, openReadWrite, denyMode, nullptr);
  if (err) return err;
  const std::vector<uInt8> head = NewHead(f->td.data());
  err = WriteAt(f->fd, 0, head.data(), int32(head.size()));
  if (err) {
    // A new file whose head cannot be written is no datalog: it goes.
    FMClose(f->fd);
    f->fd = nullptr;
    FRemove(path);
    return err;
  }
  KeepPath(f.get(), path);
  err = Register(&f, out);
  if (err) {
    f.reset();  // closes the file before it goes
    FRemove(path);
  }
  return err;
}

MgErr CreateDatalogOnFile(FileDesc fd, UHandle typeH, int32 typeOffset, LVRefNum *out) {
  if (!out || !typeH || !fd) return mgArgErr;
  *out = 0;
  FileRecord f = NewFile(*typeH + typeOffset);
  f->fd = fd;
  return StartDatalog(std::move(f), out);
}

extern "C" MgErr OpenDatalogFile(Path path, ConstTDPtr recordTD, int32 openMode, LVRefNum *out) {
  if (!out) return mgArgErr;
  *out = 0;
  return OpenFile(path, recordTD, openMode, openMode == openReadOnly ? denyNeither : denyWriteOnly, out);
}

MgErr DatalogOpen(Path path, ConstTDPtr recordTD, int32 openMode, int32 denyMode, LVRefNum *out) {
  if (!out) return mgArgErr;
  *out = 0;
  return OpenFile(path, recordTD, openMode, denyMode, out);
}

MgErr DatalogCheckHead(FileDesc fd, ConstTDPtr expected, int32 *version) {
  int32 mark = 0, v = 0;
  MgErr err = FMTell(fd, &mark);
  if (err) return err;
  std::vector<uInt8> td;
  err = ReadDatalogType(fd, &v, &td);
  if (!err && expected && TDCompare(expected, td.data()) != 0) err = kDatalogWrongType;
  FMSeek(fd, mark, fStart);
  if (version) *version = v;
  return err;
}

Bool32 DatalogIsOfType(Path path, ConstTDPtr expected) {
  LVRefNum r = 0;
  const MgErr err = OpenFile(path, expected, openReadOnly, denyWriteOnly, &r);
  if (r) FPCloseRefnum(r);
  return err == mgNoErr || err == kDatalogOldVersion;
}

Bool32 DatalogGetTypeID(UHandle vi, Path path, int32 *typeID) {
  FileDesc fd = nullptr;
  if (FMOpen(&fd, path, openReadOnly, denyWriteOnly)) return false;
  uInt8 b[kDatalogHeaderSize + 2];
  bool ok = !ReadAt(fd, 0, b, sizeof b) && std::memcmp(b, kTag, 4) == 0 &&
            (kx::LoadBE<int32>(b + 4) == 2 || kx::LoadBE<int32>(b + 4) == 3) &&
            kx::LoadBE<uInt16>(b + kDatalogHeaderSize) >= 4;
  if (ok && vi && typeID) {
    // The record type, checked and in native form, joins the VI's types.
    std::vector<uInt8> td;
    int32 version = 0;
    TypeID id = 0;
    ok = ReadDatalogType(fd, &version, &td) == mgNoErr && TMRegisterTD(vi, td.data(), &id) == mgNoErr;
    *typeID = ok ? id : 0;
  }
  FMClose(fd);
  return ok;
}

MgErr DatalogConvertV2(LVRefNum refnum, int32 openMode, int32 denyMode) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f) return mgArgErr;
  if (f->version != 2 || !f->path) return mgArgErr;
  Head h;
  MgErr err = ReadHead(f->fd, &h);
  if (err) return err;
  // The new file is written beside the old one and takes its place in one
  // step once complete: until then the old file stays whole.
  kx::FileReplacer replacer;
  err = replacer.Begin(f->path.get());
  const std::vector<uInt8> head = NewHead(f->td.data());
  if (!err) err = WriteAt(replacer.Desc(), 0, head.data(), int32(head.size()));
  if (err) return err;
  DatalogFile out;
  out.fd = replacer.Desc();
  SetType(&out, f->td, int32(head.size()) - kDatalogHeaderSize);
  std::vector<uInt8> datum(DataSize(f->td.data()) + 8);
  ConstTDPtr td = f->td.data();
  for (int32 k = 0; k < h.count && !err; ++k) {
    int32 pos = 0;
    err = SeekLocked(f, 0, k, &pos);
    if (err) break;
    // Whatever the default data got before a failed allocation is freed
    // with the rest; the failure itself is memory full.
    err = InflateDefData(td, datum.data());
    if (!err) err = ReadOne(f, td, datum.data());
    if (!err) {
      int32 n = 0;
      err = AppendLocked(&out, td, datum.data(), &n);
    }
    DeflateData(td, datum.data(), datum.data() + DataSize(td));
  }
  out.fd = nullptr;
  if (!err) {
    FMClose(f->fd);
    f->fd = nullptr;
    err = replacer.Commit();
  }
  if (err) {
    replacer.Abandon();
    if (!f->fd) FMOpen(&f->fd, f->path.get(), openMode, denyMode);
    return err;
  }
  err = FMOpen(&f->fd, f->path.get(), openMode, denyMode);
  if (err) return err;
  f->version = 3;
  // The new file's type is the standard form, whose length may differ.
  f->typeLen = int32(head.size()) - kDatalogHeaderSize;
  f->current = 0;
  return mgNoErr;
}

MgErr DatalogOpenAsking(Path path, int32 openMode, int32 denyMode, ConstTDPtr expected,
                        bool (*ask)(const std::string &text, void *arg), void *arg, LVRefNum *out) {
  if (!out) return mgArgErr;
  *out = 0;
  MgErr err = OpenFile(path, expected, openMode, denyMode, out);
  if (err != kDatalogOldVersion) return err;
  std::string text = DatalogString(701, 8);
  LStrHandle ph = nullptr;
  if (!FPathToAZString(path, &ph) && ph) {
    const std::string p(reinterpret_cast<const char *>((*ph)->str), size_t((*ph)->cnt));
    const size_t at = text.find("%s");
    if (at != std::string::npos) {
      text.replace(at, 2, p);
    } else {
      text += p;
    }
  }
  if (ph) AZDisposeHandle(reinterpret_cast<UHandle>(ph));
  err = ask && ask(text, arg) ? mgNoErr : cancelError;
  if (!err) err = DatalogConvertV2(*out, openMode, denyMode);
  if (err) {
    FPCloseRefnum(*out);
    *out = 0;
  }
  return err;
}

MgErr FPDatalogSeek(LVRefNum refnum, int32 mode, int32 offset, int32 *pos) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f) return mgArgErr;
  return SeekLocked(f, mode, offset, pos);
}

MgErr DatalogRecordType(LVRefNum refnum, std::vector<uInt8> *td) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f || !td || f->td.empty()) return mgArgErr;
  *td = f->td;
  return mgNoErr;
}

MgErr FPDatalogEOF(LVRefNum refnum, int32 *count) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f || !count) return mgArgErr;
  Head h;
  MgErr err = ReadHead(f->fd, &h);
  if (!err) *count = h.count;
  return err;
}

MgErr FPDatalogRead(LVRefNum refnum, int32 mode, int32 offset, ConstTDPtr recordTD, void *datum, int32 *pos) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f) return mgArgErr;
  const int32 diff = TDCompare(recordTD, f->td.data());
  if (diff & ~0x11) return mgArgErr;
  int32 at = 0;
  Head h;
  MgErr err = SeekLocked(f, mode, offset, &at, &h);
  if (!err && at >= h.count) {
    // At the end the mark is left just past the head, where reading the
    // head again would leave it.
    FMSeek(f->fd, kDatalogHeaderSize, fStart);
    err = fEOF;
  }
  if (!err) err = ReadOne(f, recordTD, datum, diff == 0);
  if (!err) ++f->current;
  if (pos) *pos = f->current;
  return err;
}

MgErr FPDatalogReadMany(LVRefNum refnum, int32 mode, int32 offset, int32 count, ConstTDPtr recordTD, void *datums,
                        int32 *read, int32 *pos) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  *read = 0;
  if (!f) return mgArgErr;
  const int32 diff = TDCompare(recordTD, f->td.data());
  if (diff & ~0x11) return mgArgErr;
  int32 at = 0;
  MgErr err = SeekLocked(f, mode, offset, &at);
  Head h;
  if (!err) err = ReadHead(f->fd, &h);
  const int32 esize = DataSize(recordTD);
  for (int32 i = 0; i < count && !err; ++i) {
    const int32 k = f->current;
    if (k >= h.count) {
      err = fEOF;
      break;
    }
    // Records of one index block lie one after another: the mark is put
    // again through the index only where a block begins.
    if (i == 0 || f->fixed || (k & 127) == 0) err = SeekLocked(f, 0, k, &at);
    if (!err) err = ReadOne(f, recordTD, static_cast<uInt8 *>(datums) + int64_t(i) * esize, diff == 0);
    if (!err) {
      ++f->current;
      ++*read;
    }
  }
  if (pos) *pos = f->current;
  return err;
}

MgErr FPDatalogWrite(LVRefNum refnum, ConstTDPtr dataTD, const void *datum) {
  int32 n = 0;
  return FPDatalogAppend(refnum, dataTD, datum, &n);
}

MgErr FPDatalogAppend(LVRefNum refnum, ConstTDPtr dataTD, const void *datum, int32 *count) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f || !count) return mgArgErr;
  return AppendLocked(f, dataTD, datum, count);
}

MgErr FPDatalogReadAt(LVRefNum refnum, int32 index, ConstTDPtr recordTD, void *datum) {
  if (index < 0) return fEOF;
  return FPDatalogRead(refnum, 0, index, recordTD, datum, nullptr);
}

MgErr FPRecordCount(LVRefNum refnum, int32 *count) { return FPDatalogEOF(refnum, count); }

MgErr FPCloseRefnum(LVRefNum refnum) {
  FileRecord f = Unregister(refnum);
  if (!f) return mgArgErr;
  // A call still running on the refnum finishes first.
  { std::lock_guard<std::mutex> wait(f->lock); }
  MgErr err = f->fd ? FMClose(f->fd) : mgNoErr;
  f->fd = nullptr;
  return err;
}

MgErr FileBytesLeftCheck(LVRefNum refnum, int32 needed) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  if (!f) return mgArgErr;
  return Remaining(needed, f);
}

// ---- The file-refnum jar for byte streams and external code ----

int32 FileRefKind(LVRefNum refnum) {
  std::unique_lock<std::mutex> held;
  DatalogFile *f = Lookup(refnum, &held);
  return !f ? 0 : f->td.empty() ? kRefByteStream : kRefDatalog;
}

MgErr FileRefNew(Path path, FileDesc fd, LVRefNum *out) {
  if (!out || !fd) return mgArgErr;
  *out = 0;
  auto f = std::make_unique<DatalogFile>();
  if (!path || KeepPath(f.get(), path)) return mFullErr;
  f->fd = fd;
  MgErr err = Register(&f, out);
  if (err) f->fd = nullptr;  // the caller still owns the file
  return err;
}

bool FileRefGet(LVRefNum refnum, FileRefHold *hold) {
  DatalogFile *f = Lookup(refnum, &hold->held);
  if (!f) return false;
  hold->fd = f->fd;
  hold->ahead = &f->ahead;
  hold->path = f->path.get();
  hold->datalog = !f->td.empty();
  return true;
}

MgErr FileRefForget(LVRefNum refnum) {
  FileRecord f = Unregister(refnum);
  if (!f) return mgArgErr;
  { std::lock_guard<std::mutex> wait(f->lock); }
  f->fd = nullptr;  // the file stays open for whoever holds it
  return mgNoErr;
}

void FileRefnumJarDispose() {
  Refnums &t = Table();
  std::vector<FileRecord> open;
  {
    kxplat::PlainLock g(t.lock);
    if (!t.jar) return;
    UHandle list = nullptr;
    if (MCGetCookieList(t.jar, &list) == mgNoErr && list) {
      const int32 n = *reinterpret_cast<int32 *>(*list);
      for (int32 i = 0; i < n; ++i) {
        const LVRefNum r = reinterpret_cast<LVRefNum *>(*list + 4)[i];
        DatalogFile *f = nullptr;
        if (MCDisposeCookie(t.jar, r, &f) == mgNoErr && f) open.emplace_back(f);
      }
    }
    if (list) AZDisposeHandle(list);
    MCDisposeJar(t.jar);
    t.jar = nullptr;
  }
  for (FileRecord &f : open) {
    { std::lock_guard<std::mutex> wait(f->lock); }
    f.reset();
  }
}

MgErr FileRefnumJarStart() {
  Refnums &t = Table();
  kxplat::PlainLock g(t.lock);
  return t.Jar() ? mgNoErr : mFullErr;
}
