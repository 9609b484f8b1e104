// File refnums and the transfer routines: open, new file, close, flush,
// typed, untyped and line reads, writes, seek, end of file and range locks,
// byte streams here and datalogs through the datalog routines.
//
// Every call through a refnum holds that refnum's lock from positioning to
// the end of the transfer, so that nodes running in parallel on one refnum
// never interleave a seek of one with the read or write of another.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "connect.h"
#include "datawalk.h"
#include "file_standin.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "kxbreakpts.h"
#include "kxdatalog.h"
#include "kxfileio.h"
#include "kxvisa.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "rtneighbours.h"
#include "sync.h"

using namespace kxdata;

namespace {

// Position modes of the routines as the file manager's origins.
constexpr int32 kFMModes[3] = {fStart, fEnd, fCurrent};
bool GoodMode(int32 mode) { return mode >= 0 && mode <= 2; }

// The record type of a datalog refnum type (a refnum of kind 1 whose record
// type has data), else null: such a refnum is a byte stream.
ConstTDPtr DatalogRecordOf(ConstTDPtr refTD) {
  if (!refTD) return nullptr;
  refTD = Strip(refTD);
  if (TDCode(refTD) != kTDRefnum || TDSize(refTD) <= 6 || kx::TDGet16(refTD + 4) != kRefDatalog) return nullptr;
  ConstTDPtr rec = refTD + 6;
  return TDHasData(rec) ? rec : nullptr;
}

// ---- Clean-up items of running VIs ----

struct CleanupItem {
  const void *key;
  RTCleanupProc proc;
  LVRefNum value;
};
struct CleanupList {
  kxplat::PlainMutex lock;
  std::vector<CleanupItem> items KX_GUARDED_BY(lock);
};
CleanupList &Cleanups() {
  static CleanupList list;
  return list;
}

// What a refnum made now belongs to: the data space whose code calls.
const void *CurrentCleanupKey();

// Registers the new refnum with the calling VI; a refnum that cannot be
// registered is closed again.
MgErr HandToVI(LVRefNum r) {
  MgErr err = RTSetCleanupProc(FPCloseRefnum, r, 2);
  if (err) FPCloseRefnum(r);
  return err;
}

// ---- Byte-stream reads ----

// Count values of a count type: one number, or a cluster of n numbers; the
// number of dimensions in *dims. False for any other type.
bool CountValues(ConstTDPtr countTD, const void *count, int32 *dims, std::vector<int64_t> *values) {
  countTD = Strip(countTD);
  auto numberAt = [](ConstTDPtr td, const uInt8 *p, int64_t *v) {
    td = Strip(td);
    switch (TDCode(td)) {
      case kTDI8: *v = *reinterpret_cast<const int8 *>(p); return true;
      case kTDI16: *v = Ld16(p); return true;
      case kTDI32: *v = Ld32(p); return true;
      case kTDU8: *v = *p; return true;
      case kTDU16: *v = uInt16(Ld16(p)); return true;
      case kTDU32: *v = uInt32(Ld32(p)); return true;
      case kTDF32: { float32 f; std::memcpy(&f, p, 4); *v = f != f ? -1 : int64_t(f); return true; }
      case kTDF64: { float64 f; std::memcpy(&f, p, 8); *v = f != f ? -1 : int64_t(std::max(-1e18, std::min(1e18, f))); return true; }
      default: return false;
    }
  };
  values->clear();
  const uInt8 *p = static_cast<const uInt8 *>(count);
  if (TDCode(countTD) == kTDCluster) {
    int32 off = 0;
    ConstTDPtr e = FirstElem(countTD);
    for (int32 i = 0; i < TDCount(countTD); ++i, e = NextElem(e)) {
      off = AlignDatum(e, off);
      int64_t v = 0;
      if (!numberAt(e, p + off, &v)) return false;
      values->push_back(v);
      off += DataSize(e);
    }
  } else {
    int64_t v = 0;
    if (!numberAt(countTD, p, &v)) return false;
    values->push_back(v);
  }
  *dims = int32(values->size());
  return *dims > 0;
}

MgErr StreamRead(void *dst, int32 count, void *arg) {
  return FMRead(static_cast<FileDesc>(arg), count, nullptr, dst);
}

MgErr StreamRemain(int32 count, void *arg) {
  FileDesc fd = static_cast<FileDesc>(arg);
  int32 at = 0, eof = 0;
  MgErr err = FMTell(fd, &at);
  if (!err) err = FGetEOF(fd, &eof);
  if (err) return err;
  if (int64_t(eof) - at >= count) return mgNoErr;
  FMSeek(fd, 0, fEnd);
  return fEOF;
}

// Bytes left from the mark to the end of the file.
MgErr BytesLeft(FileDesc fd, int32 *left) {
  int32 at = 0, eof = 0;
  MgErr err = FMTell(fd, &at);
  if (!err) err = FGetEOF(fd, &eof);
  *left = err ? 0 : std::max(0, eof - at);
  return err;
}

// Sets the sizes of an array handle whose outermost dimension is cut to the
// rows that `elements` fill (the inner sizes as asked).
void CutOuter(UHandle h, int32 dims, const std::vector<int32> &sizes, int32 elements) {
  int32 inner = 1;
  for (int32 i = 1; i < dims; ++i) inner *= std::max(1, sizes[i]);
  int32 *d = ArrDims(h);
  d[0] = dims == 1 ? elements : elements / std::max(1, inner);
  for (int32 i = 1; i < dims; ++i) d[i] = sizes[i];
}

// A typed read with a count into the array datum of arrTD.
MgErr ReadTypedCount(FileDesc fd, ConstTDPtr arrTD, void *data, const std::vector<int64_t> &counts, bool oldForm) {
  arrTD = Strip(arrTD);
  if (TDCode(arrTD) != kTDArray || Dims(arrTD) != int32(counts.size())) return mgArgErr;
  const int32 dims = Dims(arrTD);
  ConstTDPtr elem = TDArrayElem(arrTD);
  const int32 opt = oldForm ? kDataOldForm : 0;
  bool all = false;
  int64_t total = 1;
  std::vector<int32> sizes(dims);
  for (int32 i = 0; i < dims; ++i) {
    if (counts[i] < 0) all = true;
    sizes[i] = int32(std::max<int64_t>(0, std::min<int64_t>(counts[i], 0x3FFFFFFF)));
    total *= std::max<int64_t>(0, counts[i]);
    if (total > 0x3FFFFFFF) all = true;
  }
  UHandle *hp = static_cast<UHandle *>(data);
  if (DataShape(elem) == 0) {
    // Elements of one flat size: one block, then unflattened as an array.
    const int32 esize = FlatSizeOpt(elem, nullptr, opt);
    const bool packedBools = oldForm && TDCode(Strip(elem)) == kTDBool;
    int32 left = 0;
    MgErr err = BytesLeft(fd, &left);
    if (err) return err;
    int64_t want = 0;
    if (all) {
      want = packedBools ? int64_t(left) / 2 * 16 : esize > 0 ? left / esize : 0;
      sizes.assign(dims, 1);
    } else {
      want = total;
    }
    int64_t bytes = packedBools ? (want + 15) / 16 * 2 : want * esize;
    MgErr result = mgNoErr;
    if (bytes > left) {
      want = packedBools ? int64_t(left) / 2 * 16 : esize > 0 ? left / esize : 0;
      bytes = packedBools ? (want + 15) / 16 * 2 : want * esize;
      result = fEOF;
    }
    if (esize <= 0) want = all ? 0 : total, bytes = 0;
    std::vector<uInt8> block(4 * size_t(dims) + size_t(bytes));
    int32 got = 0;
    if (bytes > 0) err = FMRead(fd, int32(bytes), &got, block.data() + 4 * dims);
    if (err && err != fEOF) return err;
    if (dims == 1 || all) {
      sizes.assign(dims, 1);
      sizes[0] = int32(want);
    } else if (result == fEOF) {
      int32 inner = 1;
      for (int32 i = 1; i < dims; ++i) inner *= sizes[i];
      sizes[0] = inner ? int32(want / inner) : 0;
      int64_t keep = int64_t(sizes[0]) * inner;
      bytes = packedBools ? (keep + 15) / 16 * 2 : keep * esize;
    }
    for (int32 i = 0; i < dims; ++i) PutBe32(block.data() + 4 * i, uInt32(sizes[i]));
    UHandle h = DSNewHandle(int32(4 * dims + bytes));
    if (!h) return mFullErr;
    MoveBlock(block.data(), *h, int32(4 * dims + bytes));
    const int32 used = UnFlattenDataChecked(h, 0, arrTD, data, int32(4 * dims + bytes), opt);
    DSDisposeHandle(h);
    if (used < 0) return mFullErr;
    return result;
  }
  // Elements of varying size: one after another from the file, the array
  // growing by doubling; the end of the file ends the read.
  const int64_t limit = all ? int64_t(0x3FFFFFFF) : total;
  int32 room = int32(std::min<int64_t>(limit, 1024));
  const int32 esize = DataSize(elem);
  std::vector<int32> one(dims, 1);
  one[0] = room;
  MgErr err = ArrayResizeTo(elem, dims, hp, one.data());
  if (err) return err;
  const int32 header = ArrHeader(elem, dims);
  int32 n = 0;
  MgErr result = mgNoErr;
  while (n < limit) {
    if (n == room) {
      room = int32(std::min<int64_t>(limit, int64_t(room) * 2));
      one[0] = room;
      if ((err = ArrayResizeTo(elem, dims, hp, one.data()))) break;
    }
    uInt8 *slot = **hp + header + int64_t(n) * esize;
    if ((err = InflateDefData(elem, slot))) break;
    err = UnFlattenFromStream(elem, slot, StreamRead, fd, opt, StreamRemain);
    if (err) {
      DeflateData(elem, slot, slot + esize);
      ClearMem(slot, esize);
      break;
    }
    ++n;
  }
  if (err == fEOF) result = fEOF, err = mgNoErr;
  one[0] = n;
  MgErr cut = ArrayResizeTo(elem, dims, hp, one.data());
  if (err) return err;
  if (cut) return cut;
  if (dims > 1 && *hp) CutOuter(*hp, dims, std::vector<int32>(one.begin(), one.end()), n);
  return result;
}

// Line reads take the file in large pieces and keep what lies beyond the
// line for the next one; the results are those of reading the line in
// chunks of 1024 bytes from its start.
constexpr int32 kReadAheadBytes = 1 << 16;

// Puts the file's mark back where the refnum's is and forgets the bytes
// read ahead.
MgErr SyncMark(FileRefHold *h) {
  FileReadAhead *a = h->ahead;
  if (!a || !a->active) return mgNoErr;
  a->active = false;
  return FMSeek(h->fd, a->at + a->pos, fStart);
}

// The next piece of the file after the bytes read ahead; 0 bytes at the end.
MgErr Refill(FileRefHold *h) {
  FileReadAhead *a = h->ahead;
  a->at += a->len;
  a->pos = a->len = 0;
  if (a->buf.size() < size_t(kReadAheadBytes)) a->buf.resize(kReadAheadBytes);
  int32 got = 0;
  MgErr err = FMRead(h->fd, kReadAheadBytes, &got, a->buf.data());
  a->len = got;
  return err == fEOF ? mgNoErr : err;
}

// A refnum's file with its lock held and its mark where the refnum's is.
bool Hold(LVRefNum r, FileRefHold *h) {
  if (!FileRefGet(r, h)) return false;
  SyncMark(h);
  return true;
}

// One line into the string: up to and including its CR, LF, CR LF (the mark
// after it), at most `limit` bytes when limit is above 0. 0; 4 when the file
// ended before a line end, or when its last byte is a CR that ends a full
// 1024-byte chunk of the line.
MgErr ReadLine(FileRefHold *h, int32 limit, LStrHandle *out) {
  FileReadAhead *a = h->ahead;
  if (!a->active) {
    int32 at = 0;
    if (MgErr err = FMTell(h->fd, &at)) return err;
    a->at = at;
    a->pos = a->len = 0;
    a->active = true;
  }
  std::vector<uInt8> &text = a->line;
  text.clear();
  MgErr result = mgNoErr, err = mgNoErr;
  for (;;) {
    const int32 j = int32(text.size());
    if (limit > 0 && j >= limit) break;
    if (a->pos == a->len) {
      if ((err = Refill(h))) break;
      if (a->len == 0) {
        result = fEOF;
        break;
      }
    }
    int32 span = a->len - a->pos;
    if (limit > 0) span = std::min(span, limit - j);
    const uInt8 *p = a->buf.data() + a->pos;
    // The first LF, then the first CR before it.
    const void *lf = std::memchr(p, '\n', size_t(span));
    int32 k = lf ? int32(static_cast<const uInt8 *>(lf) - p) : span;
    if (const void *cr = std::memchr(p, '\r', size_t(k))) k = int32(static_cast<const uInt8 *>(cr) - p);
    if (k == span) {
      text.insert(text.end(), p, p + span);
      a->pos += span;
      continue;
    }
    text.insert(text.end(), p, p + k + 1);
    a->pos += k + 1;
    if (p[k] == '\n' || (limit > 0 && int32(text.size()) >= limit)) break;
    // A CR: an LF right after it belongs to the line.
    if (a->pos == a->len) {
      if ((err = Refill(h))) break;
      if (a->len == 0) {
        if (text.size() % kFPLineChunk == 0) result = fEOF;
        break;
      }
    }
    if (a->buf[a->pos] == '\n') {
      text.push_back('\n');
      ++a->pos;
    }
    break;
  }
  if (err) {
    SyncMark(h);
    return err;
  }
  if ((err = LStrResize(out, int32(text.size())))) return err;
  if (!text.empty()) MoveBlock(text.data(), (**out)->str, int32(text.size()));
  (**out)->cnt = int32(text.size());
  return result;
}

// count bytes into the string; counts above 1 MB are cut to what remains.
MgErr ReadBytesInto(FileDesc fd, int32 count, LStrHandle *out) {
  MgErr result = mgNoErr;
  if (count > kFPReadBigCount) {
    int32 left = 0;
    MgErr err = BytesLeft(fd, &left);
    if (err) return err;
    if (count > left) count = left, result = fEOF;
  }
  MgErr err = LStrResize(out, count);
  if (err) return err;
  int32 got = 0;
  if (count > 0) err = FMRead(fd, count, &got, (**out)->str);
  if (err && err != fEOF) {
    (**out)->cnt = 0;
    return err;
  }
  if (got < count) {
    LStrResize(out, got);
    result = fEOF;
  }
  (**out)->cnt = got;
  return result;
}

// ---- Datalog reads ----

MgErr DatalogReadInto(LVRefNum r, ConstTDPtr rec, int32 mode, int32 offset, void *data, ConstTDPtr dataTD,
                      const void *count, ConstTDPtr countTD, int32 *position) {
  int32 pos = 0;
  if (!count) {
    MgErr err = FPDatalogRead(r, mode, offset, rec, data, &pos);
    if (position) *position = pos;
    return err;
  }
  int32 dims = 0;
  std::vector<int64_t> counts;
  ConstTDPtr arr = Strip(dataTD);
  if (!CountValues(countTD, count, &dims, &counts) || TDCode(arr) != kTDArray || Dims(arr) != dims) return mgArgErr;
  int64_t total = 1;
  std::vector<int32> sizes(dims);
  for (int32 i = 0; i < dims; ++i) {
    if (counts[i] < 0) return mgArgErr;
    sizes[i] = int32(std::min<int64_t>(counts[i], 0x3FFFFFFF));
    total = std::min<int64_t>(total * counts[i], 0x3FFFFFFF);
  }
  ConstTDPtr elem = TDArrayElem(arr);
  int32 n = 0;
  MgErr err = FPDatalogEOF(r, &n);
  if (err) return err;
  // No more room than records remain in the file.
  const int32 room = int32(std::min<int64_t>(total, n));
  UHandle *hp = static_cast<UHandle *>(data);
  std::vector<int32> one(dims, 1);
  one[0] = room;
  if ((err = ArrayResizeTo(elem, dims, hp, one.data()))) return err;
  const int32 header = ArrHeader(elem, dims);
  const int32 esize = DataSize(elem);
  for (int32 i = 0; i < room && !err; ++i) {
    uInt8 *slot = **hp + header + int64_t(i) * esize;
    DeflateData(elem, slot, slot + esize);
    err = InflateDefData(elem, slot);
  }
  int32 got = 0;
  if (!err) err = FPDatalogReadMany(r, mode, offset, room, rec, **hp + header, &got, &pos);
  // A read of fewer than asked ends at the end of the file.
  if (!err && got < total) err = fEOF;
  one[0] = got;
  MgErr cut = ArrayResizeTo(elem, dims, hp, one.data());
  if (!cut && dims > 1 && *hp) {
    std::vector<int32> s = sizes;
    CutOuter(*hp, dims, s, got);
  }
  if (position) *position = pos;
  return err ? err : cut;
}

}  // namespace

// ---- Clean-up items ----

namespace {
const void *CurrentCleanupKey() { return ExecRunningTopLevelDS(); }
Bool32 OtherJarHas(int32 kind, int32 subkind, LVRefNum r) {
  if (kind == 5) return NCIsConnection(r);
  return RTLibHooks().refnumOfKind ? RTLibHooks().refnumOfKind(kind, subkind, r) : false;
}
}  // namespace

MgErr RTSetCleanupProc(RTCleanupProc proc, LVRefNum value, int32 mode) {
  CleanupList &c = Cleanups();
  kxplat::PlainLock g(c.lock);
  if (mode == 2) {
    c.items.push_back({CurrentCleanupKey(), proc, value});
    return mgNoErr;
  }
  if (mode == 0) {
    auto it = std::find_if(c.items.begin(), c.items.end(),
                           [&](const CleanupItem &i) { return i.proc == proc && i.value == value; });
    if (it != c.items.end()) c.items.erase(it);
    return mgNoErr;
  }
  return mgArgErr;
}

void RTRunCleanupProcs(const void *key) {
  std::vector<CleanupItem> run;
  {
    CleanupList &c = Cleanups();
    kxplat::PlainLock g(c.lock);
    auto mid = std::stable_partition(c.items.begin(), c.items.end(),
                                     [&](const CleanupItem &i) { return i.key != key; });
    run.assign(mid, c.items.end());
    c.items.erase(mid, c.items.end());
  }
  for (const CleanupItem &i : run) i.proc(i.value);
}

// ---- Refnums ----

extern "C" MgErr RTFPOpen(Path path, int32 openMode, int32 denyMode, const int32 *typePlace, const void *typeBase,
                          LVRefNum *refnum, Bool32 convert) {
  if (!refnum) return mgArgErr;
  if (convert) {
    // The caller agreed to convert the version-2 log it opened.
    MgErr err = DatalogConvertV2(*refnum, openMode, denyMode);
    if (err) {
      FPCloseRefnum(*refnum);
      *refnum = 0;
      return err;
    }
    return HandToVI(*refnum);
  }
  *refnum = 0;
  if (!FIsAPath(path) || !FIsAbsPath(path) || openMode < 0 || openMode > 3 || denyMode < 0 || denyMode > 2)
    return mgArgErr;
  ConstTDPtr expected = typePlace && typeBase ? static_cast<ConstTDPtr>(typeBase) + *typePlace : nullptr;
  ConstTDPtr rec = expected ? DatalogRecordOf(expected) : nullptr;
  if (rec) {
    LVRefNum r = 0;
    MgErr err = DatalogOpen(path, rec, openMode, denyMode, &r);
    if (err == kDatalogOldVersion) {
      // The caller asks the user and calls again with the convert flag.
      *refnum = r;
      return err;
    }
    if (err) return err;
    if ((err = HandToVI(r))) return err;
    *refnum = r;
    return mgNoErr;
  }
  FileDesc fd = nullptr;
  MgErr err = FMOpen(&fd, path, openMode, denyMode);
  if (err) return err;
  LVRefNum r = 0;
  if ((err = FileRefNew(path, fd, &r))) {
    FMClose(fd);
    return err;
  }
  if ((err = HandToVI(r))) return err;
  *refnum = r;
  return mgNoErr;
}

extern "C" MgErr RTFPNewFile(Path path, int32 denyMode, LStrHandle group, const int32 *permissions,
                             UHandle typeBlock, int32 typeOffset, LVRefNum *refnum, Bool32 replace) {
  if (!refnum) return mgArgErr;
  *refnum = 0;
  if (!FIsAPath(path) || !FIsAbsPath(path) || denyMode < 0 || denyMode > 2 || (group && (*group)->cnt < 0))
    return mgArgErr;
  const int32 perm = FGetDefPerm(permissions ? *permissions : -1);
  ConstTDPtr rec = typeBlock ? DatalogRecordOf(*typeBlock + typeOffset) : nullptr;
  LVRefNum r = 0;
  MgErr err = mgNoErr;
  if (rec) {
    err = DatalogCreate(path, perm, rec, denyMode, replace, &r);
  } else {
    FileDesc fd = nullptr;
    if (replace && FExists(path)) {
      // A file that is there is replaced in one step by a new, empty one
      // made beside it: until then, and after a failure, it stays whole.
      kx::FileReplacer replacer;
      err = replacer.Begin(path, perm);
      if (!err) err = replacer.Commit();
      if (!err) err = FMOpen(&fd, path, openReadWrite, denyMode);
    } else {
      err = FCreate(&fd, path, perm, openReadWrite, denyMode, nullptr);
    }
    if (!err && (err = FileRefNew(path, fd, &r))) FMClose(fd);
  }
  if (!err && group && (*group)->cnt > 0) {
    uInt8 g[256];
    const int32 n = std::min<int32>(255, (*group)->cnt);
    g[0] = uInt8(n);
    std::memcpy(g + 1, (*group)->str, size_t(n));
    err = FSetAccessRights(path, nullptr, g, nullptr);
    if (err) FPCloseRefnum(r);
  }
  if (err) return err;
  if ((err = HandToVI(r))) return err;
  *refnum = r;
  return mgNoErr;
}

extern "C" MgErr RTFPClose(LVRefNum refnum) {
  RTSetCleanupProc(FPCloseRefnum, refnum, 0);
  return FPCloseRefnum(refnum);
}

extern "C" MgErr FPFlush(LVRefNum refnum) {
  FileRefHold h;
  if (!Hold(refnum, &h)) return mgArgErr;
  return FFlush(h.fd);
}

extern "C" MgErr FPRead(LVRefNum refnum, ConstTDPtr refTD, int32 mode, int32 offset, ConstTDPtr streamTD,
                        Bool32 convertEOL, const void *count, Bool32 lineMode, int32 *position, void *data,
                        ConstTDPtr dataTD, ConstTDPtr countTD, Bool32 oldForm) {
  MgErr err = mgNoErr;
  int32 dims = 0;
  std::vector<int64_t> counts;
  if (count && countTD && !CountValues(countTD, count, &dims, &counts)) err = mgArgErr;
  if (!err && !GoodMode(mode)) err = mgArgErr;
  if (!err && !streamTD && count && counts[0] < 0) err = mgArgErr;
  ConstTDPtr rec = DatalogRecordOf(refTD);
  if (rec) {
    if (!err && FileRefKind(refnum) != kRefDatalog) err = mgArgErr;
    // A datalog refnum's mode is 0 start, 1 current, 2 end.
    if (!err)
      err = DatalogReadInto(refnum, rec, mode == 0 ? 0 : mode == 1 ? 2 : 1, offset, data, dataTD, count, countTD,
                            position);
    if (err && err != fEOF) DeflateSubData(dataTD, data, static_cast<uInt8 *>(data) + DataSize(dataTD));
    return err;
  }
  FileRefHold h;
  if (!err && !FileRefGet(refnum, &h)) err = mgArgErr;
  // A line read from the current position goes on in the bytes read ahead;
  // anything else puts the mark back first.
  const bool goOn = !err && !streamTD && lineMode && mode == 2 && offset == 0;
  if (!err && !goOn) {
    SyncMark(&h);
    err = FMSeek(h.fd, offset, kFMModes[mode]);
  }
  if (!err) {
    if (streamTD && count) {
      err = ReadTypedCount(h.fd, dataTD, data, counts, oldForm);
    } else if (streamTD) {
      err = UnFlattenFromStream(streamTD, data, StreamRead, h.fd, oldForm ? kDataOldForm : 0, StreamRemain);
    } else {
      LStrHandle *s = static_cast<LStrHandle *>(data);
      const int32 n = count ? int32(std::max<int64_t>(std::min<int64_t>(counts[0], 0x7FFFFFFF), 0)) : 0;
      err = lineMode ? ReadLine(&h, n, s) : ReadBytesInto(h.fd, n, s);
      if ((!err || err == fEOF) && convertEOL && *s) {
        MgErr c = StrHConvertFromNative(reinterpret_cast<UHandle>(*s), 4, false);
        if (c) err = c;
        else (**s)->cnt = DSGetHandleSize(reinterpret_cast<UHandle>(*s)) - 4;
      }
    }
  }
  if (position && h.fd) {
    if (h.ahead && h.ahead->active) *position = h.ahead->at + h.ahead->pos;
    else FMTell(h.fd, position);
  }
  if (err && err != fEOF && dataTD) DeflateSubData(dataTD, data, static_cast<uInt8 *>(data) + DataSize(dataTD));
  return err;
}

extern "C" MgErr FPReadConvert(const void *block, const void *count, Bool32 lineMode, int32 *position, void *data,
                               ConstTDPtr dataTD, ConstTDPtr countTD, uInt32 nodeFlags) {
  // The 30-byte parameter block: refnum; type block handle and the refnum
  // type's offset; int16 mode; offset; stream type block handle (or 0) and
  // offset; convert-end-of-line flag.
  const uInt8 *b = static_cast<const uInt8 *>(block);
  const LVRefNum r = LVRefNum(Ld32(b));
  UHandle refBlock = LdH(b + 4);
  const int32 refOff = Ld32(b + 8);
  const int16 mode = Ld16(b + 12);
  const int32 offset = Ld32(b + 14);
  UHandle streamBlock = LdH(b + 18);
  const int32 streamOff = Ld32(b + 22);
  const int32 convert = Ld32(b + 26);
  ConstTDPtr refTD = refBlock ? *refBlock + refOff : nullptr;
  ConstTDPtr streamTD = streamBlock ? *streamBlock + streamOff : nullptr;
  return FPRead(r, refTD, mode, offset, streamTD, convert, count, lineMode, position, data, dataTD, countTD,
                (nodeFlags >> 22) & 1);
}

extern "C" MgErr FPWrite(LVRefNum refnum, ConstTDPtr refTD, int32 mode, int32 offset, ConstTDPtr dataTD,
                         const void *data, int32 *position, int32 options) {
  const int32 kind = FileRefKind(refnum);
  if (!kind || !GoodMode(mode)) return mgArgErr;
  if (DatalogRecordOf(refTD)) {
    if (kind != kRefDatalog) return mgArgErr;
    int32 n = 0;
    MgErr err = FPDatalogAppend(refnum, dataTD, data, &n);
    if (position) *position = n;
    return err;
  }
  FileRefHold h;
  if (!Hold(refnum, &h)) return mgArgErr;
  MgErr err = FMSeek(h.fd, offset, kFMModes[mode]);
  ConstTDPtr td = Strip(dataTD);
  const int32 code = TDCode(td);
  const bool text = code == kTDString || code == kTDSubString;
  std::vector<uInt8> bytes;
  if (!err) {
    if (text && !(options & (kFPWriteConvertEOL | kFPWriteKeepSizes))) {
      // The string as it lies: length word and bytes.
      if (code == kTDString) {
        LStrHandle s = static_cast<LStrHandle>(LdPtr(data));
        const int32 n = s ? (*s)->cnt : 0;
        bytes.resize(4 + size_t(n));
        St32(bytes.data(), n);
        if (n) std::memcpy(bytes.data() + 4, (*s)->str, size_t(n));
      } else {
        const SubString *ss = static_cast<const SubString *>(data);
        bytes.resize(4 + size_t(std::max(0, ss->len)));
        St32(bytes.data(), ss->len);
        if (ss->len > 0) std::memcpy(bytes.data() + 4, ss->ptr, size_t(ss->len));
      }
      // The length word is left off a string of code 0x30 (it has a shape).
      if (code == kTDString) bytes.erase(bytes.begin(), bytes.begin() + 4);
    } else {
      const int32 opt = options & kFPWriteOldForm ? kDataOldForm : 0;
      const int32 size = FlatSizeOpt(dataTD, data, opt);
      if (size < 0) {
        err = mFullErr;
      } else {
        bytes.resize(size_t(size));
        FlattenDataOpt(bytes.data(), dataTD, data, opt);
        if (text && (options & kFPWriteConvertEOL)) {
          // Every line break becomes CR LF and the length word follows.
          UHandle t = DSNewHandle(int32(bytes.size()));
          if (!t) {
            err = mFullErr;
          } else {
            MoveBlock(bytes.data(), *t, int32(bytes.size()));
            err = StrHConvertToNative(t, 4, false);
            if (!err) {
              const int32 n = DSGetHandleSize(t);
              bytes.assign(*t, *t + n);
              PutBe32(bytes.data(), uInt32(n - 4));
            }
            DSDisposeHandle(t);
          }
        }
        if (!err && !(options & kFPWriteKeepSizes) && DataShape(dataTD) != 0) {
          // Shaped data leave off their leading length or dimension words.
          const int32 lead = code == kTDString ? 4 : code == kTDArray ? 4 * Dims(td) : 0;
          bytes.erase(bytes.begin(), bytes.begin() + std::min<size_t>(size_t(lead), bytes.size()));
        }
      }
    }
  }
  if (!err && !bytes.empty()) err = FMWrite(h.fd, int32(bytes.size()), nullptr, bytes.data());
  if (position) FMTell(h.fd, position);
  return err;
}

extern "C" MgErr FPSeek(LVRefNum refnum, const int32 *typePlace, const void *typeBase, int32 mode, int32 offset,
                        int32 *position) {
  const int32 kind = FileRefKind(refnum);
  if (!kind || !GoodMode(mode)) return mgArgErr;
  ConstTDPtr refTD = typePlace && typeBase ? static_cast<ConstTDPtr>(typeBase) + *typePlace : nullptr;
  if (DatalogRecordOf(refTD)) {
    if (kind != kRefDatalog) return mgArgErr;
    return FPDatalogSeek(refnum, mode == 0 ? 0 : mode == 1 ? 2 : 1, offset, position);
  }
  FileRefHold h;
  if (!Hold(refnum, &h)) return mgArgErr;
  MgErr err = mode == 2 && offset == 0 ? mgNoErr : FMSeek(h.fd, offset, kFMModes[mode]);
  if (position) FMTell(h.fd, position);
  return err;
}

extern "C" MgErr FPEOF(LVRefNum refnum, const void *typeBase, int32 typeOffset, int32 mode, int32 offset,
                       int32 *end) {
  if (end) *end = 0;
  const int32 kind = FileRefKind(refnum);
  if (!kind || !GoodMode(mode)) return mgArgErr;
  ConstTDPtr refTD = typeBase ? static_cast<ConstTDPtr>(typeBase) + typeOffset : nullptr;
  if (DatalogRecordOf(refTD)) {
    if (kind != kRefDatalog) return mgArgErr;
    int32 n = 0;
    MgErr err = FPDatalogEOF(refnum, &n);
    if (end) *end = err ? 0 : n;
    return err;
  }
  FileRefHold h;
  if (!Hold(refnum, &h)) return mgArgErr;
  int32 base = 0;
  MgErr err = mgNoErr;
  if (mode == 1) err = FGetEOF(h.fd, &base);
  else if (mode == 2) err = FMTell(h.fd, &base);
  if (err) return err;
  const int64_t target = int64_t(base) + offset;
  if (target < 0 || target > 0x7FFFFFFF) return mgArgErr;
  if (!(mode == 1 && offset == 0)) err = FSetEOF(h.fd, int32(target));
  if (!err && end) *end = int32(target);
  return err;
}

extern "C" MgErr FPLockRange(LVRefNum refnum, int32 mode, int32 offset, int32 count, Bool32 lock) {
  if (!GoodMode(mode) || count < 0) return mgArgErr;
  FileRefHold h;
  if (!Hold(refnum, &h)) return mgArgErr;
  return FLockOrUnlockRange(h.fd, kFMModes[mode], offset, count, lock);
}

extern "C" Bool32 FPIsARefnum(LVRefNum refnum, int32 kind, int32 subkind) {
  switch (kind) {
    case kRefUntyped:
      return false;
    case kRefDatalog:
    case kRefByteStream:
      return FileRefKind(refnum) != 0;
    case kRefOther3:
    case kRefOther4:
      return refnum != 0;
    case kRefVisa:
    case kRefIviSession:
      // VISA and IVI sessions are refnums of the VISA jar.
      return VIsASesn(uInt32(refnum));
    case kRefNetConn:
    case kRefAutomation:
    case kRefMenu:
      return OtherJarHas(kind, subkind, refnum);
    case kRefVIServer:
      if (subkind != 1 && subkind != 2) {
        DBAssert("fileio.c", __LINE__, "FPIsARefnum: VI server refnum of an unknown subkind");
        return false;
      }
      return OtherJarHas(kind, subkind, refnum);
    default:
      DBAssert("fileio.c", __LINE__, "FPIsARefnum: unknown refnum kind");
      return false;
  }
}

extern "C" MgErr FPRefnumToPath(LVRefNum refnum, Path *path) {
  if (!path) return mgArgErr;
  FileRefHold h;
  Path src = nullptr;
  if (FileRefGet(refnum, &h)) src = h.path;
  if (!*path) {
    *path = src ? src : FNotAPath(nullptr);
    if (src && FPathToPath(path)) *path = FNotAPath(nullptr);
    return *path ? mgNoErr : mFullErr;
  }
  if (src) return FPathCpy(*path, src);
  FNotAPath(*path);
  return mgNoErr;
}

extern "C" void FPNothing() {}

// ---- The jar for external code ----

extern "C" Bool32 FIsARefNum(LVRefNum refnum) { return FPIsARefnum(refnum, kRefByteStream, 0); }

extern "C" MgErr FNewRefNum(Path path, FileDesc fd, LVRefNum *refnum) {
  if (!refnum) return mgArgErr;
  *refnum = 0;
  if (!FIsAPath(path) || !fd) return mgArgErr;
  return FileRefNew(path, fd, refnum);
}

extern "C" MgErr FDisposeRefNum(LVRefNum refnum) {
  {
    // The file goes on with its owner: its mark where the refnum's was.
    FileRefHold h;
    if (!Hold(refnum, &h)) return mgArgErr;
  }
  return FileRefForget(refnum);
}

extern "C" MgErr FRefNumToFD(LVRefNum refnum, FileDesc *fd) {
  if (!fd) return mgArgErr;
  FileRefHold h;
  *fd = Hold(refnum, &h) ? h.fd : nullptr;
  return *fd ? mgNoErr : mgArgErr;
}

extern "C" MgErr FRefNumToPath(LVRefNum refnum, Path path) {
  if (!path) return mgArgErr;
  FileRefHold h;
  if (!FileRefGet(refnum, &h)) {
    FNotAPath(path);
    return mgArgErr;
  }
  return FPathCpy(path, h.path);
}
