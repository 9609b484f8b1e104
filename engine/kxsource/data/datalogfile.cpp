// The run-time routines of datalog files: creating, opening, appending and
// reading records through datalog refnums. Records are the flattened form
// of the file's record type, each behind its byte count, so a file can be
// walked without its type and a damaged record is found by its count.
#include <cstring>
#include <mutex>
#include <vector>

#include "datawalk.h"
#include "file_standin.h"
#include "kxdata.h"
#include "kxdatalog.h"
#include "kxtdinternal.h"
#include "mgerrors.h"
#include "mgmemory.h"

using namespace kxdata;

namespace {

constexpr uInt8 kTag[4] = {'D', 'T', 'L', 'G'};
constexpr int32 kVersion = 3;

struct DatalogFile {
  FileDesc fd = nullptr;
  std::vector<uInt8> td;        // the record type, native order
  std::vector<int32> offsets;   // where each record's count word starts
  int32 end = 0;                // the end of the last whole record
};

// The table of open datalog files: a cookie jar whose info is the record's
// address. Made on first use; lives as long as the process.
struct Refnums {
  std::mutex lock;
  MagicCookieJar jar = nullptr;
  MagicCookieJar Jar() {
    if (!jar) jar = MCNewBigJar(sizeof(DatalogFile *));
    return jar;
  }
};
Refnums &Table() {
  static Refnums table;
  return table;
}

DatalogFile *Lookup(LVRefNum r) {
  Refnums &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!t.jar || !MCIsACookie(t.jar, r)) return nullptr;
  DatalogFile *f = nullptr;
  MCGetCookieInfo(t.jar, r, &f);
  return f;
}

MgErr Register(DatalogFile *f, LVRefNum *out) {
  Refnums &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  MagicCookieJar jar = t.Jar();
  if (!jar) return mFullErr;
  *out = MCNewCookie(jar, &f);
  return *out ? mgNoErr : mFullErr;
}

MgErr WriteAll(FileDesc fd, const void *p, int32 n) { return FMWrite(fd, n, nullptr, p); }

MgErr ReadAll(FileDesc fd, void *p, int32 n) { return FMRead(fd, n, nullptr, p); }

MgErr StoreCount(DatalogFile *f) {
  uInt8 b[4];
  kx::StoreBE<uInt32>(b, uInt32(f->offsets.size()));
  MgErr err = FMSeek(f->fd, 8, fStart);
  return err ? err : WriteAll(f->fd, b, 4);
}

// Walks the records after the type; a torn record at the end (a write that
// did not finish) is not counted and will be overwritten.
MgErr IndexRecords(DatalogFile *f, int32 start) {
  int32 eof = 0;
  MgErr err = FGetEOF(f->fd, &eof);
  if (err) return err;
  int32 at = start;
  while (at + 4 <= eof) {
    uInt8 b[4];
    if ((err = FMSeek(f->fd, at, fStart)) || (err = ReadAll(f->fd, b, 4))) return err;
    const int32 n = kx::LoadBE<int32>(b);
    if (n < 0 || int64_t(at) + 4 + n > eof) break;
    f->offsets.push_back(at);
    at += 4 + n;
  }
  f->end = at;
  return mgNoErr;
}

}  // namespace

namespace {

// The header and the record type that start a new file.
std::vector<uInt8> HeadOf(const DatalogFile *f) {
  std::vector<uInt8> head(kDatalogHeaderSize, 0);
  std::memcpy(head.data(), kTag, 4);
  kx::StoreBE<uInt32>(head.data() + 4, kVersion);
  std::vector<uInt8> stdTD = f->td;
  TDStandardize(stdTD.data(), 1);
  head.insert(head.end(), stdTD.begin(), stdTD.end());
  return head;
}

// Writes the header and the record type into the new, empty file and makes
// its refnum; on failure the file is closed and the record freed.
MgErr StartDatalog(DatalogFile *f, LVRefNum *out) {
  const std::vector<uInt8> head = HeadOf(f);
  MgErr err = WriteAll(f->fd, head.data(), int32(head.size()));
  if (!err) err = Register(f, out);
  if (err) {
    FMClose(f->fd);
    delete f;
    return err;
  }
  f->end = int32(head.size());
  return mgNoErr;
}

}  // namespace

extern "C" MgErr CreateDatalogFile(Path path, int32 permissions, UHandle typeH, int32 typeOffset, LVRefNum *out,
                                   Bool32 always) {
  if (!out || !typeH) return mgArgErr;
  *out = 0;
  ConstTDPtr td = *typeH + typeOffset;
  auto *f = new DatalogFile;
  f->td.assign(td, td + TDSize(td));
  if (always) {
    // A file that is there already is replaced whole: until the new header
    // is on disk, and after any failure, the old file stays as it was. The
    // new file is then opened for the records.
    const std::vector<uInt8> head = HeadOf(f);
    kx::FileReplacer replacer;
    // Permissions do not choose a host mode: a new file gets the default.
    MgErr err = replacer.Begin(path);
    if (!err) err = WriteAll(replacer.Desc(), head.data(), int32(head.size()));
    if (!err) err = replacer.Commit();
    if (!err) err = FMOpen(&f->fd, path, openReadWrite, denyWriteOnly);
    if (!err) err = FMSeek(f->fd, int32(head.size()), fStart);
    if (!err) err = Register(f, out);
    if (err) {
      if (f->fd) FMClose(f->fd);
      delete f;
      return err;
    }
    f->end = int32(head.size());
    return mgNoErr;
  }
  MgErr err = FCreate(&f->fd, path, permissions, openReadWrite, denyWriteOnly, nullptr);
  if (err) {
    delete f;
    return err;
  }
  return StartDatalog(f, out);
}

MgErr CreateDatalogOnFile(FileDesc fd, UHandle typeH, int32 typeOffset, LVRefNum *out) {
  if (!out || !typeH || !fd) return mgArgErr;
  *out = 0;
  ConstTDPtr td = *typeH + typeOffset;
  auto *f = new DatalogFile;
  f->td.assign(td, td + TDSize(td));
  f->fd = fd;
  return StartDatalog(f, out);
}

extern "C" MgErr OpenDatalogFile(Path path, ConstTDPtr recordTD, int32 openMode, LVRefNum *out) {
  if (!out) return mgArgErr;
  *out = 0;
  auto *f = new DatalogFile;
  MgErr err = FMOpen(&f->fd, path, openMode, openMode == openReadOnly ? denyNeither : denyWriteOnly);
  auto fail = [&](MgErr e) {
    if (f->fd) FMClose(f->fd);
    delete f;
    return e;
  };
  if (err) return fail(err);
  uInt8 head[kDatalogHeaderSize + 2];
  if ((err = ReadAll(f->fd, head, sizeof head))) return fail(err == fEOF ? mgGenericErr : err);
  if (std::memcmp(head, kTag, 4) != 0 || kx::LoadBE<int32>(head + 4) != kVersion) return fail(mgGenericErr);
  const int32 tdSize = kx::LoadBE<uInt16>(head + kDatalogHeaderSize);
  if (tdSize < 4 || tdSize > kx::kTDMaxSize) return fail(mgGenericErr);
  f->td.resize(tdSize);
  std::memcpy(f->td.data(), head + kDatalogHeaderSize, 2);
  if ((err = ReadAll(f->fd, f->td.data() + 2, tdSize - 2))) return fail(err == fEOF ? mgGenericErr : err);
  if (!kx::TDStandardizeChecked(f->td.data(), tdSize, 0, 0) ||
      (CheckTDSaneSized(f->td.data(), tdSize) & ~kTDSaneTolerated))
    return fail(mgGenericErr);
  if (recordTD && TDCompare(recordTD, f->td.data()) != 0) return fail(mgGenericErr);
  if ((err = IndexRecords(f, kDatalogHeaderSize + tdSize))) return fail(err);
  if ((err = Register(f, out))) return fail(err);
  return mgNoErr;
}

extern "C" Bool32 FPIsARefnum(LVRefNum refnum, int32 kind, int32) {
  return kind == kRefDatalog && Lookup(refnum) != nullptr;
}

extern "C" MgErr FPWrite(LVRefNum refnum, ConstTDPtr recordTD, const void *datum) {
  DatalogFile *f = Lookup(refnum);
  if (!f) return mgArgErr;
  const int32 size = FlatSizeOpt(recordTD, datum, 0);
  if (size < 0 || size > 0x7FFFFFF0) return mFullErr;
  std::vector<uInt8> buf(4 + size_t(size));
  kx::StoreBE<uInt32>(buf.data(), uInt32(size));
  FlattenDataOpt(buf.data() + 4, recordTD, datum, 0);
  MgErr err = FMSeek(f->fd, f->end, fStart);
  if (!err) err = WriteAll(f->fd, buf.data(), int32(buf.size()));
  if (err) return err;
  f->offsets.push_back(f->end);
  f->end += int32(buf.size());
  // A torn record left behind by an earlier crash is cut off.
  int32 eof = 0;
  if (!FGetEOF(f->fd, &eof) && eof > f->end) FSetEOF(f->fd, f->end);
  return StoreCount(f);
}

extern "C" MgErr FPRead(LVRefNum refnum, int32 index, ConstTDPtr recordTD, void *datum) {
  DatalogFile *f = Lookup(refnum);
  if (!f) return mgArgErr;
  if (index < 0 || index >= int32(f->offsets.size())) return fEOF;
  uInt8 b[4];
  MgErr err = FMSeek(f->fd, f->offsets[index], fStart);
  if (!err) err = ReadAll(f->fd, b, 4);
  if (err) return err;
  const int32 n = kx::LoadBE<int32>(b);
  UHandle h = DSNewHandle(n);
  if (!h) return mFullErr;
  err = ReadAll(f->fd, *h, n);
  if (!err && UnFlattenDataChecked(h, 0, recordTD, datum, n, 0) != n) err = mgGenericErr;
  DSDisposeHandle(h);
  return err;
}

extern "C" MgErr FPRecordCount(LVRefNum refnum, int32 *count) {
  DatalogFile *f = Lookup(refnum);
  if (!f || !count) return mgArgErr;
  *count = int32(f->offsets.size());
  return mgNoErr;
}

extern "C" MgErr FPCloseRefnum(LVRefNum refnum) {
  DatalogFile *f = nullptr;
  {
    Refnums &t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.jar || !MCIsACookie(t.jar, refnum)) return mgArgErr;
    MCDisposeCookie(t.jar, refnum, &f);
  }
  MgErr err = f ? FMClose(f->fd) : mgArgErr;
  delete f;
  return err;
}

extern "C" MgErr FPMove(Path source, Path target, Path *out) {
  MgErr err = FMove(source, target);
  if (err || !out) return err;
  if (*out) return FPathCpy(*out, target);
  Path copy = target;
  err = FPathToPath(&copy);
  if (!err) *out = copy;
  return err;
}

extern "C" MgErr FileBytesLeftCheck(LVRefNum refnum, int32 needed) {
  DatalogFile *f = Lookup(refnum);
  if (!f) return mgArgErr;
  int32 pos = 0, eof = 0;
  MgErr err = FMTell(f->fd, &pos);
  if (!err) err = FGetEOF(f->fd, &eof);
  if (err) return err;
  if (int64_t(eof) - pos >= needed) return mgNoErr;
  FMSeek(f->fd, 0, fEnd);
  return fEOF;
}
