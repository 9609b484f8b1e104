// Error clusters and the call chain.
#include "kxerrclust.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mainchain.h"
#include "kxarrays.h"
#include "kxdatatype.h"
#include "kxexec.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

constexpr int32 kStdTypeString = 15;
// Between the message and the chain: the four visible characters only, so
// that the text a user sees holds no zero byte.
constexpr char kChainSeparator[] = " in ";
// Counts the visible characters without the terminating zero, where sizeof would give 5; it must
// change together with kChainSeparator.
constexpr int32 kChainSeparatorLen = 4;
// A chain longer than this is a damaged chain of callers, not a real one.
constexpr int32 kMaxChain = 100000;

// A data space without an entryLock is read unlocked. Unlock tests the same field again, so
// entryLock must not change between the two calls.
void Lock(DataSpace *ds) {
  if (ds->entry.entryLock) ThMutexAcquire(ds->entry.entryLock);
}
void Unlock(DataSpace *ds) {
  if (ds->entry.entryLock) ThMutexRelease(ds->entry.entryLock);
}

// The data space whose element held this one's VI, or null at the top.
DataSpace *CallerOf(DataSpace *ds) {
  // The current element and its dsPtr are read under this data space's own lock, which is released
  // before the caller's is taken. A walk up the chain therefore holds one lock at a time.
  Lock(ds);
  QElement *cur = ds->entry.curElem;
  DataSpace *caller = cur && cur != &ds->goElement ? cur->dsPtr : nullptr;
  Unlock(ds);
  return caller;
}

// Hands back a pointer into the VI's own record, not a copy, so it has to be used before that
// block can move or go away. The name starts with its length byte, and a data space without a VI
// gives an empty name.
void VIName(DataSpace *ds, const uInt8 **name, int32 *len) {
  static const uInt8 kNone[1] = {0};
  const InstrRec *r = ds->vi && *ds->vi ? reinterpret_cast<const InstrRec *>(*ds->vi) : nullptr;
  *name = r ? r->name + 1 : kNone;
  *len = r ? r->name[0] : 0;
}

// The data space of the element this thread runs, when it runs VI code: an
// execution thread, or the user-interface thread inside its slice.
DataSpace *RunningDS() {
  if (!ExecStarted()) return nullptr;
  ExecContext *c = ExecCurrentContext();
  QElement *qe = c ? __atomic_load_n(&c->current, __ATOMIC_SEQ_CST) : nullptr;
  return qe ? qe->dsPtr : nullptr;
}

// The array block starts with its int32 count, and the elements follow at the first offset from 4
// on that suits a string handle: 8 where handles are aligned to 8 bytes. The result points into
// the block and is stale once the array moves.
LStrHandle *ElemAt(UHandle array, int32 i) {
  const int32 first = AlignDatum(TDTableEntry(kStdTypeString), 4);
  return reinterpret_cast<LStrHandle *>(*array + first) + i;
}

// Points *bytes into the message itself and returns its length. A null message, an empty string
// handle or an unknown kind gives length 0.
int32 MsgOf(int16 kind, const void *msg, const uInt8 **bytes) {
  *bytes = nullptr;
  if (!msg) return 0;
  switch (kind) {
    case kErrMsgLStr: {
      LStrHandle h = static_cast<LStrHandle>(const_cast<void *>(msg));
      if (!*h || (*h)->cnt <= 0) return 0;
      *bytes = (*h)->str;
      return (*h)->cnt;
    }
    case kErrMsgCStr:
      *bytes = static_cast<const uInt8 *>(msg);
      return int32(std::strlen(static_cast<const char *>(msg)));
    case kErrMsgPStr:
      *bytes = static_cast<const uInt8 *>(msg) + 1;
      return *static_cast<const uInt8 *>(msg);
    default:
      return 0;
  }
}

// String 1 of a list of the main resource file into a length-byte string;
// false when the list or string is missing.
bool ListString(int32 listId, uInt8 out[256]) {
  out[0] = 0;
  return GetMainResString(listId, 1, out) == mgNoErr;
}

}  // namespace

// Fills the array with VI names, ds first and its outermost caller last, in two walks: one to
// count, one to copy. It is refused unless this thread is running ds. An array passed in is
// resized and its strings are reused.
extern "C" MgErr GetCallChain(DataSpace *ds, UHandle *arrayH, int32 *count, int32 *totalLength) {
  if (count) *count = 0;
  if (!ds || !arrayH || RunningDS() != ds) return mgArgErr;
  int32 n = 1;
  for (DataSpace *d = CallerOf(ds); d && n < kMaxChain; d = CallerOf(d)) n++;
  if (count) *count = n;
  if (totalLength) *totalLength = 0;
  ConstTDPtr elem = TDTableEntry(kStdTypeString);
  // *count is already set when this fails, so a caller has to check the error before relying on
  // it.
  if (MgErr err = SetArraySzByTD(elem, 1, arrayH, n)) return err;
  *reinterpret_cast<int32 *>(**arrayH) = n;
  DataSpace *d = ds;
  for (int32 i = 0; i < n && d; i++, d = CallerOf(d)) {
    const uInt8 *name;
    int32 len;
    VIName(d, &name, &len);
    LStrHandle *slot = ElemAt(*arrayH, i);
    if (*slot) {
      if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(*slot), 4 + len)) return err;
    } else {
      LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHClr(4 + len));
      if (!h) return mFullErr;
      *ElemAt(*arrayH, i) = h;
      slot = ElemAt(*arrayH, i);
    }
    (**slot)->cnt = len;
    std::memcpy((**slot)->str, name, size_t(len));
    if (totalLength) *totalLength += len;
  }
  return mgNoErr;
}

extern "C" MgErr CallChain(UHandle arrayH) {
  DataSpace *ds = RunningDS();
  if (!ds) return mgArgErr;
  UHandle h = arrayH;
  return GetCallChain(ds, &h, nullptr, nullptr);
}

// A chain that cannot be read leaves *text untouched and still returns mgNoErr; only a failure to
// make room for the text is reported.
MgErr CallChainText(DataSpace *ds, LStrHandle *text) {
  UHandle array = nullptr;
  int32 count = 0, total = 0;
  MgErr err = GetCallChain(ds, &array, &count, &total);
  MgErr result = mgNoErr;
  if (!err && count > 0) {
    // Each arrow between two names takes 2 bytes: "Sub.vi" and "Main.vi" give 13 + 2 * 1 = 15 for
    // "Sub.vi->Main.vi".
    const int32 len = total + 2 * (count - 1);
    if (*text)
      result = DSSetHandleSize(reinterpret_cast<UHandle>(*text), 4 + len);
    else if (!(*text = reinterpret_cast<LStrHandle>(DSNewHandle(4 + len))))
      result = mFullErr;
    if (!result) {
      uInt8 *p = (**text)->str;
      for (int32 i = 0; i < count; i++) {
        LStrHandle s = *ElemAt(array, i);
        if (i > 0) {
          std::memcpy(p, "->", 2);
          p += 2;
        }
        std::memcpy(p, (*s)->str, size_t((*s)->cnt));
        p += (*s)->cnt;
      }
      (**text)->cnt = len;
    }
  }
  // Also runs after a failure part way through GetCallChain, so the bound is the array's own count
  // and slots still null are skipped.
  if (array) {
    const int32 made = *reinterpret_cast<int32 *>(*array);
    for (int32 i = 0; i < made; i++)
      if (LStrHandle s = *ElemAt(array, i)) DSDisposeHandle(reinterpret_cast<UHandle>(s));
    DSDisposeHandle(array);
  }
  return result;
}

extern "C" MgErr SetErrorIOClust(ErrorIOClust *clust, Bool32 status, int32 code, int16 msgKind, const void *msg,
                                 DataSpace *ds) {
  // Status and code are stored before anything can run out of memory, so the cluster carries the
  // error even when its text cannot be built.
  clust->status = status ? 1 : 0;
  clust->code = code;
  LStrHandle chain = nullptr;
  // A chain that fails is dropped and the message goes out without it.
  if (ds && CallChainText(ds, &chain) != mgNoErr && chain) {
    DSDisposeHandle(reinterpret_cast<UHandle>(chain));
    chain = nullptr;
  }
  const uInt8 *bytes;
  // The bytes are located before source is resized, so msg must not be the cluster's own source
  // string.
  const int32 msgLen = MsgOf(msgKind, msg, &bytes);
  const int32 chainLen = chain ? (*chain)->cnt : 0;
  // The message "Bad" with the chain "Sub.vi->Main.vi" takes 3 + 4 + 15 = 22 bytes.
  const int32 len = msgLen + (chain ? kChainSeparatorLen + chainLen : 0);
  LStrHandle source = clust->source;
  MgErr err = mgNoErr;
  if (!source) {
    source = reinterpret_cast<LStrHandle>(DSNewHClr(4 + len));
    if (source) clust->source = source;
    else err = mFullErr;
  } else {
    err = DSSetHandleSize(reinterpret_cast<UHandle>(source), 4 + len);
  }
  if (!err) {
    uInt8 *p = (*source)->str;
    if (msgLen) std::memcpy(p, bytes, size_t(msgLen));
    p += msgLen;
    if (chain) {
      std::memcpy(p, kChainSeparator, kChainSeparatorLen);
      std::memcpy(p + kChainSeparatorLen, (*chain)->str, size_t(chainLen));
    }
    (*source)->cnt = len;
  } else if (source) {
    // The text cannot grow: what of the message fits in its old length
    // replaces it, with the length set to what was written, so no stale
    // tail of the old text is left behind.
    const int32 room = std::max<int32>(0, DSGetHandleSize(reinterpret_cast<UHandle>(source)) - 4);
    // With an old text of 10 bytes, a message of 25 is cut to 10 and one of 4 is written whole.
    // The chain is left out.
    const int32 old = std::clamp<int32>((*source)->cnt, 0, room);
    const int32 written = std::min(old, msgLen);
    if (written) std::memcpy((*source)->str, bytes, size_t(written));
    (*source)->cnt = written;
    err = mFullErr;
  }
  if (chain) DSDisposeHandle(reinterpret_cast<UHandle>(chain));
  return err;
}

extern "C" MgErr SetErrorIOClustFromRsrc(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId,
                                         DataSpace *ds) {
  uInt8 text[256];
  // Without the string the cluster still gets its status, code and call chain.
  if (!ListString(listId, text)) text[0] = 0;
  return SetErrorIOClust(clust, status, code, kErrMsgPStr, text, ds);
}

extern "C" MgErr SetErrorIOClustWithArg(ErrorIOClust *clust, Bool32 status, int32 code, int32 listId,
                                        int32 argNum, DataSpace *ds) {
  uInt8 text[256];
  if (!ListString(listId, text)) {
    text[0] = 0;
  } else if (argNum > 0) {
    char arg[32];
    const int32 n = std::snprintf(arg, sizeof arg, " (arg %d)", int(argNum));
    // The length byte holds at most 255, so the suffix is cut to fit: after a text of 250, " (arg
    // 3)" adds 5 of its 8 characters.
    const int32 add = std::min<int32>(n, 255 - text[0]);
    std::memcpy(text + 1 + text[0], arg, size_t(add));
    text[0] = uInt8(text[0] + add);
  }
  return SetErrorIOClust(clust, status, code, kErrMsgPStr, text, ds);
}
