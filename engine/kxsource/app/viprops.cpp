// ThisApp's VI properties: the vector operation and one property read or
// written at a time (see kxviserver.h).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxclose.h"
#include "kxconpane.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxserver.h"
#include "kxhistoryrec.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxdiagrecs.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxselect.h"
#include "kxsave.h"
#include "kxuserevents.h"
#include "kxviserver.h"
#include "kxvirecord.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "wevent.h"

namespace {

// Both hooks used here, the setup-item one and the history-string one, are optional: the code
// tests the pointer before calling it, so an uninstalled hook simply does nothing.
VIServerNeighbours &H() { return VIServerHooks(); }

// ---- Values in their types' layouts ----

bool GetBool(const void *value) { return *static_cast<const uInt8 *>(value) != 0; }
void PutBool(void *value, bool on) { *static_cast<uInt8 *>(value) = on ? 1 : 0; }
// The value is copied bytewise, so the caller's place needs no particular alignment.
int32 GetI32(const void *value) {
  int32 v = 0;
  std::memcpy(&v, value, 4);
  return v;
}
void PutI32(void *value, int32 v) { std::memcpy(value, &v, 4); }

// `value` is the place of a handle, not the handle itself. An empty place gets a new handle and a
// filled one is resized and reused, so the place must hold null or a live handle. A negative
// length is stored as 0.
MgErr PutLStr(void *value, const uInt8 *bytes, int32 n) {
  auto *place = static_cast<LStrHandle *>(value);
  if (n < 0) n = 0;
  if (!*place) {
    *place = reinterpret_cast<LStrHandle>(DSNewHandle(4 + n));
    if (!*place) return mFullErr;
  } else if (DSSetHandleSize(reinterpret_cast<UHandle>(*place), 4 + n) != mgNoErr) {
    return mFullErr;
  }
  (**place)->cnt = n;
  // The block is reached through the handle again after the resize, because resizing may have
  // moved it.
  if (n) std::memcpy((**place)->str, bytes, static_cast<size_t>(n));
  return mgNoErr;
}

// The text of a long-string handle (empty for a null or malformed one).
std::string LStrText(UHandle h) {
  // The length word takes four bytes, so a smaller handle cannot hold a string.
  if (!h || !*h || DSGetHandleSize(h) < 4) return {};
  int32 n = 0;
  std::memcpy(&n, *h, 4);
  // The stored length must fit behind its own word: a handle of 10 bytes may claim 0 to 6
  // characters, and a claim of 7 gives an empty text instead of a read past the block.
  if (n < 0 || n > DSGetHandleSize(h) - 4) return {};
  return std::string(reinterpret_cast<const char *>(*h + 4), static_cast<size_t>(n));
}
std::string ValueText(const void *value) {
  return LStrText(reinterpret_cast<UHandle>(*static_cast<LStrHandle const *>(value)));
}

// Same contract as PutLStr: null in the place makes a new path, otherwise the existing one is
// overwritten. A null `p` is a normal input and leaves "not a path" in the place.
MgErr PutPath(void *value, Path p) {
  auto *place = static_cast<Path *>(value);
  if (!*place) {
    *place = FNotAPath(nullptr);
    if (!*place) return mFullErr;
  }
  return p ? FPathCpy(*place, p) : (FNotAPath(*place) ? mgNoErr : mFullErr);
}

// Engine rectangles are top, left, bottom, right; the wire's left, top,
// right, bottom.
void PutRect(void *value, const Rect &r) {
  // Top 10, left 20, bottom 110, right 220 goes out as 20, 10, 220, 110. GetRect undoes exactly
  // this order, so the two must change together.
  const int16 w[4] = {r.left, r.top, r.right, r.bottom};
  std::memcpy(value, w, 8);
}
Rect GetRect(const void *value) {
  int16 w[4];
  std::memcpy(w, value, 8);
  Rect r{};
  r.left = w[0];
  r.top = w[1];
  r.right = w[2];
  r.bottom = w[3];
  return r;
}

// Builds an array of name strings: a count word followed by one four-byte string handle per VI.
// The VIs are gathered first because the count, and with it the block size, is known only after
// null entries and, if asked for, proxy callers have been dropped.
MgErr PutNames(void *value, UHandle list, bool skipProxies) {
  std::vector<InstrHandle> vis;
  for (int32 i = 0; i < VIListCount(list); ++i) {
    InstrHandle v = VIListAt(list, i);
    if (v && !(skipProxies && Rec(v)->viType == kVITypeProxyCaller)) vis.push_back(v);
  }
  auto *place = static_cast<UHandle *>(value);
  const int32 size = 4 + 4 * static_cast<int32>(vis.size());
  if (!*place) *place = DSNewHClr(size);
  else if (DSSetHSzClr(*place, size) != mgNoErr) return mFullErr;
  if (!*place) return mFullErr;
  const int32 count = static_cast<int32>(vis.size());
  // The count goes in before the strings are made. If a string cannot be allocated, a freshly
  // cleared array already has its full count, with null for the strings still to come.
  std::memcpy(**place, &count, 4);
  for (int32 i = 0; i < count; ++i) {
    // The handle is started as null so that PutLStr allocates a new string. The array is then
    // reached through its handle again, since that allocation may have moved it.
    LStrHandle s = nullptr;
    if (MgErr err = PutLStr(&s, Rec(vis[static_cast<size_t>(i)])->name + 1, Rec(vis[static_cast<size_t>(i)])->name[0]))
      return err;
    std::memcpy(**place + 4 + 4 * i, &s, 4);
  }
  return mgNoErr;
}

// ---- The VI's parts ----

OHeap FP(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }

// The heap must not be null; callers test FP(vi) first. The root's position is looked up anew at
// each call, so nothing is kept across calls that could move the heap.
int16 RootShortOf(OHeap heap, int32 byte) {
  int16 v = 0;
  std::memcpy(&v, *heap + OHeapRoot(heap) + byte, 2);
  return v;
}
void SetRootShortOf(OHeap heap, int32 byte, int16 v) { std::memcpy(*heap + OHeapRoot(heap) + byte, &v, 2); }

// Returns a pointer into the history handle, or null when the handle is missing or too short for a
// whole record. Callers must test the result and should fetch it again after work that might move
// the block.
HistoryRec *History(InstrHandle vi) {
  UHandle h = Rec(vi)->historyInfo;
  return h && *h && DSGetHandleSize(h) >= static_cast<int32>(sizeof(HistoryRec)) ? HistoryOf(h) : nullptr;
}

// The effective history flags: while 0x400 is set, built from the engine's
// defaults.
int32 EffectiveHistoryFlagsForDefaults() {
  // The low three option bits keep their places while bit 8 moves to 0x200. Options of 0xD (binary
  // 1101) therefore give 0x205 plus the kHistUsePrefs mark.
  const int32 opts = EngineHistoryOptions();
  return kHistUsePrefs | (opts & 7) | ((opts & 8) ? 0x200 : 0);
}
int32 EffectiveHistoryFlags(InstrHandle vi) {
  const HistoryRec *h = History(vi);
  if (!h) return 0;
  // Without the mark the record's own flags count as they stand; with it, the options stored in
  // the record are ignored in favour of the engine's.
  if (!(h->flags & kHistUsePrefs)) return h->flags;
  return EffectiveHistoryFlagsForDefaults();
}

// The modification record: the VI windows' own through the object hooks;
// until it is installed, the code is added to the VI's modification word
// unless the VI suppresses modifications.
void DocMod(InstrHandle vi, uInt32 code) {
  if (ObjEditHooks().viDocMod) {
    kx::VIDocMod(vi, code);
    return;
  }
  // Codes are merged by OR, so the word collects the kinds of change made and does not tell how
  // often each occurred.
  if (!(Rec(vi)->flags2 & kVI2SuppressDocMods)) Rec(vi)->docMods |= code;
}
void SetupItem(InstrHandle vi, int32 item) {
  if (auto *f = H().setVISetupItem) f(vi, item);
}

// A flag of a word set or cleared; whether it changed.
template <class T>
bool SetBits(T &word, uInt32 bits, bool on) {
  // The whole word is compared, which matters for masks of several bits: setting 0x30 on a word
  // that holds 0x10 counts as a change, setting it on 0x30 does not. Setters use the result to
  // avoid recording a modification when nothing changed.
  const T old = word;
  word = on ? static_cast<T>(word | bits) : static_cast<T>(word & ~bits);
  return word != old;
}

// The VI's own entry in the list does not count as a conflict, so giving a VI the name it already
// has is accepted.
bool NameTaken(ConstPStr name, InstrHandle self) {
  InstrHandle other = FindVIInList(name);
  return other && other != self;
}

// Renames a VI that has no path yet; one with a real, non-empty path is refused with 1, as is an
// empty name. A name already taken is not an error: a number is added until a free one is found.
MgErr SetName(InstrHandle vi, void *value) {
  if (Rec(vi)->viPath && FIsAPath(Rec(vi)->viPath) && !FIsEmptyPath(Rec(vi)->viPath)) return 1;
  std::string text = ValueText(value);
  if (text.empty()) return 1;
  std::string ext;
  // The extension is split off so that a number lands before it: with "Sum.vi" taken, the next
  // tries are "Sum 2.vi" and "Sum 3.vi". Only ".vi" and ".VI" are recognised; other endings stay
  // part of the text.
  if (text.size() > 3 && (text.compare(text.size() - 3, 3, ".vi") == 0 || text.compare(text.size() - 3, 3, ".VI") == 0)) {
    ext = text.substr(text.size() - 3);
    text.resize(text.size() - 3);
  }
  // The cut leaves room for the additions in a name of at most 255 bytes. The longest candidate is
  // 240 characters, a space, the six digits of 100001 and a three-character extension, 250 in all.
  if (text.size() > 240) text.resize(240);
  uInt8 name[256] = {0};
  for (uInt32 n = 1;; ++n) {
    const std::string candidate = (n == 1 ? text : text + " " + std::to_string(n)) + ext;
    name[0] = static_cast<uInt8>(candidate.size());
    std::memcpy(name + 1, candidate.data(), candidate.size());
    // The limit ends the search even if no free name turned up; the last candidate is then used as
    // it is.
    if (!NameTaken(name, vi) || n > 100000) break;
  }
  // Compares the length byte and the text together, so an unchanged name leaves links, titles and
  // the modification record alone.
  if (std::memcmp(name, Rec(vi)->name, size_t(name[0]) + 1) == 0) return mgNoErr;
  LinkRenameVI(vi, name, nullptr, 0);
  // The name is set directly when the link step has not already put it into the record.
  if (std::memcmp(name, Rec(vi)->name, size_t(name[0]) + 1) != 0) SetVIName(vi, name);
  LinkRefreshVI(vi);
  DocMod(vi, 0x10000200);
  VIUpdateWindowTitles(vi);
  return mgNoErr;
}

// ---- Connector Pane Data ----

// The place of element n of a cluster datum laid out by `td`.
int32 ElemOffset(ConstTDPtr td, int32 n) {
  int32 at = 0;
  for (int32 i = 0; i <= n; ++i) {
    ConstTDPtr e = TDElem(td, i);
    at = AlignDatum(e, at);
    if (i < n) at += DataSize(e);
  }
  return at;
}

// A new data-space handle holding a length word and `n` bytes.
UHandle NewCounted(const uInt8 *bytes, int32 count, int32 n) {
  UHandle h = DSNewHClr(4 + n);
  if (!h) return nullptr;
  std::memcpy(*h, &count, 4);
  if (n) std::memcpy(*h + 4, bytes, static_cast<size_t>(n));
  return h;
}

// Frees the elements' handles of a ConPaneData array before it is replaced.
void DisposeTermArray(UHandle arr, int32 elemSize, int32 descAt, int32 nameAt) {
  if (!arr || !*arr || DSGetHandleSize(arr) < 4) return;
  int32 n = 0;
  std::memcpy(&n, *arr, 4);
  // A count that the block cannot hold means the layout is not the expected one, so nothing is
  // freed on the strength of it.
  if (n < 0 || n > (DSGetHandleSize(arr) - 4) / (elemSize ? elemSize : 1)) return;
  for (int32 i = 0; i < n; ++i)
    for (int32 at : {descAt, nameAt}) {
      // Null handles are skipped, which lets PutConPaneData pass a half-filled array here after a
      // failure.
      UHandle h = nullptr;
      std::memcpy(&h, *arr + 4 + i * elemSize + at, sizeof h);
      if (h) DSDisposeHandle(h);
    }
  DSDisposeHandle(arr);
}

// The connector of the VI as ConPaneData: the pattern's resource number and
// permutation, then for every terminal of the connector type its flag word,
// its descriptor (16-bit words in transfer order) and its name. A standard
// VI's connector type is a function type carrying the pattern word and the
// terminals' flag words; the cluster of a control or global VI has neither
// (resource number and permutation 0, flags 0). 1 when the VI has no whole
// connector type, 2 when memory runs out.
MgErr PutConPaneData(InstrHandle vi, void *value) {
  UHandle conn = Rec(vi)->connTM;
  const int32 size = conn && *conn ? DSGetHandleSize(conn) : 0;
  if (size < 6) return 1;
  ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*conn);
  const int32 code = TDCode(td), count = TDCount(td), tdSize = TDSize(td);
  if ((code != kTDFunction && code != kTDCluster) || tdSize > size || count < 0) return 1;
  const bool function = code == kTDFunction;
  // The terminals' descriptors start behind the header. A function type has 8 bytes and one flag
  // word per terminal, so with 3 terminals they start at 14; a cluster's start at 6.
  const int32 head = function ? 8 + 2 * count : 6;
  if (head > tdSize) return 1;
  // Every terminal's descriptor lies inside the connector type.
  std::vector<int32> at;
  for (int32 i = 0, p = head; i < count; ++i) {
    // The four bytes of a descriptor's head must lie within the type before TDSize may read them.
    if (p + 4 > tdSize) return 1;
    const int32 n = TDSize(td + p);
    // A size below 4 would not cover the head, and an odd one could not be delivered as 16-bit
    // words. Since every accepted size is at least 4, the walk always moves forward.
    if (n < 4 || (n & 1) || p + n > tdSize) return 1;
    at.push_back(p);
    p += n;
  }
  int32 pattern = 0;
  // The mask drops the sign extension of the 16-bit read, so a pattern word with its top bit set
  // still shifts down as a positive number below.
  if (function) pattern = kx::TDGet16(td + 6) & 0xFFFF;
  // Offsets and element size come from the property's own type descriptor, so the result follows
  // the layout the caller was told of. A type that is not a cluster of three is refused before
  // anything is written.
  ConstTDPtr type = ServerTypeTable(kxcat::TConPaneData);
  if (!type || TDCode(type) != kTDCluster || TDCount(type) != 3) return kSrvPropNotSupported;
  ConstTDPtr elem = TDArrayElem(TDElem(type, 2));
  const int32 elemSize = DataSize(elem), descAt = ElemOffset(elem, 1), nameAt = ElemOffset(elem, 2);
  // The array starts out cleared, so handles not yet filled in are null when a failure disposes of
  // it.
  UHandle arr = DSNewHClr(4 + elemSize * count);
  if (!arr) return mFullErr;
  std::memcpy(*arr, &count, 4);
  for (int32 i = 0; i < count; ++i) {
    // The connector is reached through its handle on each pass because the allocations in this
    // loop may move it; only the offsets in `at` stay valid.
    const ConstTDPtr t = reinterpret_cast<ConstTDPtr>(*conn) + at[static_cast<size_t>(i)];
    const int32 n = TDSize(t);
    const uInt16 flags = function ? static_cast<uInt16>(kx::TDGet16(reinterpret_cast<ConstTDPtr>(*conn) + 8 + 2 * i)) : 0;
    // The descriptor is swapped into transfer order in a copy, which leaves the VI's own connector
    // type as it was.
    std::vector<uInt8> desc(t, t + n);
    ConstPStr name = TDName(t);
    std::vector<uInt8> text;
    if (name) text.assign(name + 1, name + 1 + name[0]);
    MgErr err = TDSwapForTransferChecked(reinterpret_cast<TDPtr>(desc.data()), n, 1, 0) ? mgArgErr : mgNoErr;
    // A failed step leaves the following handles null, so testing `s` below covers a failed swap
    // and both failed allocations. A terminal without a name still gets a handle, with length 0.
    UHandle d = err ? nullptr : NewCounted(desc.data(), n / 2, n);
    UHandle s = d ? NewCounted(text.data(), static_cast<int32>(text.size()), static_cast<int32>(text.size())) : nullptr;
    uInt8 *e = *arr + 4 + i * elemSize;
    std::memcpy(e, &flags, 2);
    std::memcpy(e + descAt, &d, sizeof d);
    std::memcpy(e + nameAt, &s, sizeof s);
    if (!s) {
      // The current element has already been stored, so a descriptor whose name could not be
      // allocated is freed with the rest.
      DisposeTermArray(arr, elemSize, descAt, nameAt);
      return err ? 1 : mFullErr;
    }
  }
  auto *bytes = static_cast<uInt8 *>(value);
  // The low three bits are the permutation and the rest is the pattern number: a pattern word of
  // 43 gives resource kFirstConPattern + 5 and permutation 3.
  const int16 resID = static_cast<int16>(function ? (pattern >> 3) + kFirstConPattern : 0);
  const int16 permutation = static_cast<int16>(pattern & 7);
  std::memcpy(bytes + ElemOffset(type, 0), &resID, 2);
  std::memcpy(bytes + ElemOffset(type, 1), &permutation, 2);
  // The caller's former array is released only now that the new one is whole, so each failure
  // above leaves the caller's value untouched.
  UHandle old = nullptr;
  std::memcpy(&old, bytes + ElemOffset(type, 2), sizeof old);
  DisposeTermArray(old, elemSize, descAt, nameAt);
  std::memcpy(bytes + ElemOffset(type, 2), &arr, sizeof arr);
  return mgNoErr;
}

// Whether a window rectangle fits the window platform's limits.
bool WindowRectFits(const Rect &r) {
  // The differences are taken in 32 bits: left -20000 and right 20000 give 40000, which is
  // refused, and do not wrap. Both sides must be from 16 to 32000, limits included; an inverted
  // rectangle gives a negative side and fails.
  const int32 w = r.right - r.left, h = r.bottom - r.top;
  return w > 0 && h > 0 && w >= 16 && h >= 16 && w <= 32000 && h <= 32000;
}

// Gives an all-zero rectangle when the panel heap is not loaded.
Rect StoredPanelRect(InstrHandle vi) {
  Rect r{};
  if (OHeap fp = FP(vi)) std::memcpy(&r, *fp + OHeapRoot(fp) + kRootBoundsByte, 8);
  return r;
}

// Takes the 1 to 6 that property 526 reads. Values 1 to 5 are stored as 0 to 4, 6 means subroutine
// and anything else is treated like 2, so no input is rejected.
MgErr SetPriority(InstrHandle vi, int32 v) {
  InstrRec *r = Rec(vi);
  const int32 prio = v >= 1 && v <= 6 ? v - 1 : 1;
  if (prio == 5) {
    const bool was = (r->flags & kVIFlagSubroutine) != 0;
    // Subroutine is a flag, not a stored priority. The priority word is set to 1 and the execution
    // system to -1 while the flag is on.
    r->flags |= kVIFlagSubroutine;
    r->prefExecSystem = -1;
    r->priority = 1;
    if (!was) DocMod(vi, 0x10002000);
  } else {
    const bool leaving = (r->flags & kVIFlagSubroutine) != 0;
    // Leaving subroutine counts as a change by itself: the stored priority is 1 in that state, so
    // a switch to value 2, also stored as 1, would otherwise go unrecorded.
    const bool changed = leaving || r->priority != prio;
    r->priority = static_cast<int16>(prio);
    if (leaving) {
      r->flags &= ~uInt32(kVIFlagSubroutine);
      // The system was set to -1 on becoming a subroutine and the earlier one was not kept, so
      // leaving sets a fixed value.
      r->prefExecSystem = 1;
    }
    if (changed) DocMod(vi, leaving ? 0x10002100 : 0x10000100);
  }
  PropagatePriorities(vi);
  return mgNoErr;
}

// ---- Connector Pane written ----

// Gives the VI the connector pane of the VI `source` refers to (its
// connector type, as property 547 reads it): the pattern, the orientation
// and each terminal on the control of the terminal's name and direction.
// 1 for a reference that is none, a connector the panel cannot take (see
// ConPaneCopyFromConnType) or a panel that cannot be loaded; 2 when memory
// runs out.
MgErr CopyConnectorPane(InstrHandle vi, int32 source) {
  VIRefObj *from = ResolveVIRef(static_cast<VIRefNum>(source));
  if (!from || !from->targetVI) return 1;
  ConstTDPtr conn = nullptr;
  // Property 547 hands back a pointer into the source's connector handle, not a copy, so there is
  // nothing to free here but the pointer must not be kept.
  if (ThisApp_GetAttribute(from, 547, &conn, nullptr) || !conn) return 1;
  // The type lies in the source's connector handle: read within it.
  UHandle h = Rec(from->targetVI)->connTM;
  const int32 size = h && *h ? DSGetHandleSize(h) : 0;
  // The size was taken from the handle, so it applies only if the pointer is the start of that
  // same block.
  if (reinterpret_cast<const uInt8 *>(conn) != *h) return 1;
  if (!Rec(vi)->fpHeap && LoadFPHeap(vi)) return 1;
  OHeap fp = FP(vi);
  if (!fp) return 1;
  // The source may be this very VI: the type is copied before the pane
  // that made it changes.
  const std::vector<uInt8> type(conn, conn + size);
  // Running out of memory is passed on; other failures are reported as 1.
  if (MgErr err = ConPaneCopyFromConnType(fp, reinterpret_cast<ConstTDPtr>(type.data()), size))
    return err == mFullErr ? mFullErr : 1;
  HeapClearSelection(fp);
  // The pane records the change through the editor's modification hook;
  // without it the VI's own word takes it.
  if (!ObjEditHooks().viDocMod) DocMod(vi, kConPaneDocMod);
  return mgNoErr;
}

// ---- Metrics ----

using kx::bd::DiagramRec;
using kx::bd::kDCOFlagIndicator;
using kx::bd::SubVICoreRec;

// The counts of "Metrics:Advanced", in the cluster's order of nineteen U32.
enum MetricIndex : int32 {
  // The order is the layout of the result, since PutVIMetrics copies the array out as it stands.
  // Moving or inserting an entry shifts the fields the caller reads.
  kMNodes, kMSignals, kMStructures, kMDiagrams, kMDepth, kMControls, kMIndicators, kMInputs, kMOutputs,
  kMGlobalReads, kMGlobalWrites, kMLocalReads, kMLocalWrites, kMAttrReads, kMAttrWrites, kMCins, kMDlls,
  kMWidth, kMHeight, kMetricCount
};
constexpr int32 kNodeKind = kx::FourCC("NODE");
constexpr int32 kAttributeNodeFlag = 0x20000;
// Bounds on walks through records read from a file.
constexpr int32 kMostNesting = 100000;

// The state of one walk: the counters, started at zero, and the panel heap in which the
// controllers of panel terminals are looked up.
struct MetricWalk {
  OHeap fp = nullptr;
  uInt32 m[kMetricCount] = {};
};
// CountMetric receives just a heap and an object, so it finds its counters through this pointer.
// It is per thread, and PutVIMetrics restores the previous value so that one walk inside another
// keeps its own counts.
thread_local MetricWalk *tMetrics = nullptr;

// Called before a record is read, because offsets found in a heap may not lead to a whole object.
bool Fits(OHeap heap, int32 obj, int32 bytes) { return kx::ObjBodyFits(heap, obj, bytes); }

// Whether terminal `term` of the diagram heap carries data out of its node:
// its controller's direction bit.
bool TermIsOutput(OHeap heap, int32 term) {
  // A terminal or controller that is not whole counts as one that is not an output.
  if (!Fits(heap, term, int32(sizeof(TerminalRec)))) return false;
  const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
  return Fits(heap, dco, int32(sizeof(DataControllerRec))) &&
         (kx::ObjRec<DataControllerRec>(heap, dco)->flags & kDCOFlagIndicator) != 0;
}

// The terminals of a node, none when its list is not whole.
std::vector<int32> NodeTerms(OHeap heap, int32 node) {
  std::vector<int32> out;
  // The word at offset 8 holds the terminal list, hence the 12 bytes asked for.
  if (!Fits(heap, node, 12)) return out;
  const int32 list = kx::OHeapWord(heap, node + 8);
  if (!list || !Fits(heap, list, 4)) return out;
  const int32 n = ObjListCount(heap, list);
  // The list is a count word and one word per terminal, so 3 terminals need 16 bytes. The count is
  // checked against the object's size before the entries are read.
  if (n < 0 || !Fits(heap, list, 4 + 4 * n)) return out;
  for (int32 i = 0; i < n; ++i) out.push_back(ObjListEntry(heap, list, i));
  return out;
}

// The number of diagrams enclosing a diagram: its structure's diagram, that
// one's, and so on.
uInt32 DiagramsAbove(OHeap heap, int32 diagram) {
  uInt32 above = 0;
  // The guard ends the walk if damaged owner links form a ring; the test for `outer == d` below
  // catches just the shortest ring, a diagram enclosing itself.
  for (int32 d = diagram, guard = 0; guard < kMostNesting; ++guard) {
    if (!Fits(heap, d, int32(sizeof(DiagramRec)))) break;
    const int32 structure = kx::ObjRec<DiagramRec>(heap, d)->owner;
    if (!structure || !Fits(heap, structure, 8)) break;
    // The word at offset 4 of a structure leads to the diagram it stands on. A diagram in a loop
    // that itself sits in a case of the top diagram gives 2, and the top diagram gives 0.
    const int32 outer = kx::OHeapWord(heap, structure + 4);
    if (!outer || outer == d || OHeapObjClass(heap, outer) != kClassDiagram) break;
    ++above;
    d = outer;
  }
  return above;
}

// Called for each object of the diagram heap, with tMetrics set. Cases that return have dealt with
// the node count themselves or add nothing to it; those that break go on to the class test at the
// end, so a loop can count both as a structure and as a node.
int32 CountMetric(OHeap heap, int32 obj) {
  MetricWalk &w = *tMetrics;
  const int32 cls = OHeapObjClass(heap, obj);
  switch (cls) {
    case kClassFPTerminal: {
      // Its controller lies in the panel heap.
      const int32 dco = Fits(heap, obj, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, obj)->dco : 0;
      // When the controller cannot be read, the terminal falls under the controls.
      const bool indicator = w.fp && dco && kx::ObjBodyFits(w.fp, dco, int32(sizeof(DataControllerRec))) &&
                             (kx::ObjRec<DataControllerRec>(w.fp, dco)->flags & kDCOFlagIndicator);
      ++w.m[indicator ? kMIndicators : kMControls];
      ++w.m[kMNodes];
      return 0;
    }
    case kClassBDConstant: ++w.m[kMNodes]; return 0;
    case kClassWireTable: ++w.m[kMSignals]; return 0;
    case kClassDiagram: {
      ++w.m[kMDiagrams];
      const uInt32 above = DiagramsAbove(heap, obj);
      // The depth is the largest nesting found, not a sum, and stays 0 for a VI with just its top
      // diagram.
      if (above > w.m[kMDepth]) w.m[kMDepth] = above;
      return 0;
    }
    case kClassForLoop: case kClassWhileLoop: case kClassSequence: case kClassSelect: ++w.m[kMStructures]; break;
    case kClassGlobalVariable: {
      const std::vector<int32> terms = NodeTerms(heap, obj);
      // Both kinds of variable share this class; a non-null connector type in the record marks the
      // global ones.
      const bool global = Fits(heap, obj, int32(sizeof(SubVICoreRec))) && kx::ObjRec<SubVICoreRec>(heap, obj)->connectorTM;
      // The first terminal decides the direction: if it takes data in, the node writes the
      // variable. A node without readable terminals counts as a read.
      const bool writes = !terms.empty() && !TermIsOutput(heap, terms[0]);
      ++w.m[global ? (writes ? kMGlobalWrites : kMGlobalReads) : (writes ? kMLocalWrites : kMLocalReads)];
      break;
    }
    case kClassCodeInterfaceNode: ++w.m[kMCins]; break;
    case kClassExternalFunctionNode: ++w.m[kMDlls]; break;
    case kClassUnbundleByName:
      // Counts go per terminal, not per node: a node with three outputs and one input adds 3 reads
      // and 1 write.
      if (Fits(heap, obj, 4) && (kx::OHeapWord(heap, obj) & kAttributeNodeFlag))
        for (int32 t : NodeTerms(heap, obj)) ++w.m[TermIsOutput(heap, t) ? kMAttrReads : kMAttrWrites];
      break;
    default: break;
  }
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  if (rec && rec->kindCode == kNodeKind && cls != kClassSelfRefNode) ++w.m[kMNodes];
  return 0;
}

// "Metrics:Advanced": counts over every object of the diagram, the
// connector's inputs and outputs and the diagram's size. The heaps are
// loaded when missing and those loaded here released again; 15 when one
// cannot be loaded.
MgErr PutVIMetrics(InstrHandle vi, void *value) {
  InstrRec *r = Rec(vi);
  // Noted before loading, because at the end only heaps that this call brought in may be released;
  // others may be in use by their owners.
  const bool hadFP = r->fpHeap != nullptr, hadBD = r->bdHeap != nullptr;
  // Loading the diagram is tried after the panel, and both heaps are tested once more at the end,
  // so success requires them to be present and not merely that no error came back.
  if ((!hadFP && LoadFPHeap(vi)) || (!Rec(vi)->bdHeap && LoadVIHeaps(vi)) || !Rec(vi)->fpHeap || !Rec(vi)->bdHeap) {
    // One heap may have been loaded before the other failed, so each is released separately.
    if (!hadBD && Rec(vi)->bdHeap) UnloadHeapIfPurgeable(reinterpret_cast<OHeap>(Rec(vi)->bdHeap));
    if (!hadFP && Rec(vi)->fpHeap) UnloadHeapIfPurgeable(FP(vi));
    return 15;
  }
  OHeap fp = FP(vi), bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  MetricWalk walk;
  walk.fp = fp;
  MetricWalk *saved = tMetrics;
  tMetrics = &walk;
  const MgErr err = VisitOHeapObjs(bd, CountMetric);
  tMetrics = saved;
  // For other kinds of VI the input and output counts stay 0.
  if (Rec(vi)->viType == kVITypeNormal) {
    const int32 pane = ConPanePaneOf(fp);
    for (int32 t = 0, n = ConPaneCount(fp, pane); t < n; ++t) {
      // A terminal of the pattern with no control assigned is neither an input nor an output.
      if (!ConPaneTermController(fp, pane, t)) continue;
      int16 flags = 0;
      std::memcpy(&flags, *fp + pane + kCPHead + kCPTermSize * t + kCPTermFlags, 2);
      ++walk.m[(flags & kCPTermOutput) ? kMOutputs : kMInputs];
    }
  }
  Rect bounds{};
  std::memcpy(&bounds, *bd + OHeapRoot(bd) + kRootBoundsByte, 8);
  walk.m[kMWidth] = static_cast<uInt32>(bounds.right - bounds.left);
  walk.m[kMHeight] = static_cast<uInt32>(bounds.bottom - bounds.top);
  // The caller's place must hold nineteen 32-bit counts, 76 bytes. They are written even if the
  // walk reported an error, which is then returned.
  std::memcpy(value, walk.m, sizeof walk.m);
  // Released after the last read through `fp` and `bd`; neither may be used beyond this point.
  if (!hadBD) UnloadHeapIfPurgeable(bd);
  if (!hadFP) UnloadHeapIfPurgeable(fp);
  return err;
}

}  // namespace

// ---- Reading ----

MgErr ThisApp_GetAttribute(VIRefObj *ref, int32 sel, void *value, PStr) {
  // What is written to `value` depends on the selector, so its place must have that property's
  // type. For strings and paths it must hold null or a live handle, which is reused. A null
  // `value` asks for nothing and is no error.
  if (!value) return mgNoErr;
  InstrHandle vi = ref->targetVI;
  InstrRec *r = Rec(vi);
  switch (sel) {
    case 500: return PutLStr(value, r->name + 1, r->name[0]);
    case 501: return PutPath(value, r->viPath);
    case 502: {
      const std::string t = LStrText(r->desc);
      return PutLStr(value, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()));
    }
    case 503: {
      LStrHandle text = nullptr;
      if (auto *f = H().buildHistoryString) f(vi, &text);
      const std::string t = LStrText(reinterpret_cast<UHandle>(text));
      // Releases the temporary string that the hook made; its text has already been copied.
      if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
      return PutLStr(value, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()));
    }
    case 504: PutI32(value, ref->res); return mgNoErr;
    case 505: case 506: case 507: case 520: {
      // These window options lie in the panel heap's root, so they cannot be read until that heap
      // is loaded.
      OHeap fp = FP(vi);
      if (!fp) return 1;
      // Selector 507 covers two bits and reads true if either is set; writing it changes both
      // together.
      const int32 bit = sel == 505 ? 0x4 : sel == 506 ? 0x8 : sel == 507 ? 0x30 : 0x1;
      PutBool(value, (RootShortOf(fp, kRootWinPartsByte) & bit) != 0);
      return mgNoErr;
    }
    // The stored bit has the opposite sense of the property: 0x80 set reads as false. The writer
    // inverts it in the same way.
    case 508: PutBool(value, !(r->rtInstrStyle & 0x80)); return mgNoErr;
    case 509: PutBool(value, (r->rtInstrStyle & 0x100) != 0); return mgNoErr;
    case 510: PutBool(value, (r->rtInstrStyle & 0x40) != 0); return mgNoErr;
    case 511: PutBool(value, (r->rtInstrStyle & 0x20) != 0); return mgNoErr;
    // Either of the two bits makes this true.
    case 512: PutBool(value, (r->rtInstrStyle & 0x3) != 0); return mgNoErr;
    case 513: PutBool(value, (r->rtInstrStyle & 0x10) != 0); return mgNoErr;
    case 514: PutBool(value, (r->rtInstrStyle & 0x8) != 0); return mgNoErr;
    // The bits of this word mark what is hidden, so this property and the next two read true when
    // their bit is clear.
    case 515: PutBool(value, !(r->buttHid & 0x1)); return mgNoErr;
    case 516: PutBool(value, !(r->buttHid & 0x20)); return mgNoErr;
    case 517: PutBool(value, !(r->buttHid & 0x80)); return mgNoErr;
    case 518: PutBool(value, (r->state & 0x200) != 0); return mgNoErr;
    case 519: return mgNoErr;
    case 521: PutBool(value, (r->flags & kVIFlagOpenFP) != 0); return mgNoErr;
    case 522: PutBool(value, (r->flags & kVIFlagAutoWindow) != 0); return mgNoErr;
    case 523: PutBool(value, (r->flags & kVIFlagAutoReclose) != 0); return mgNoErr;
    case 524: PutBool(value, (r->flags & kVIFlagLoadAndGo) != 0); return mgNoErr;
    case 525: PutBool(value, (r->flags & kVIFlagParallel) != 0); return mgNoErr;
    case 555: PutBool(value, (r->flags & kVIFlagBreakpoint) != 0); return mgNoErr;
    case 526:
      // The flag is tested first because a subroutine's stored priority is just 1. Stored 0 to 4
      // read as 1 to 5, and a value outside that range reads as 0.
      PutI32(value, (r->flags & kVIFlagSubroutine) ? 6 : (r->priority >= 0 && r->priority <= 4 ? r->priority + 1 : 0));
      return mgNoErr;
    case 559:
      // Stored 0 to 5 read as 1 to 6 and -1 as 7. A subroutine reads as 0, which the writer does
      // not accept back.
      PutI32(value, (r->flags & kVIFlagSubroutine) ? 0
                    : r->prefExecSystem == -1           ? 7
                    : (r->prefExecSystem >= 0 && r->prefExecSystem <= 5) ? r->prefExecSystem + 1
                                                                       : 0);
      return mgNoErr;
    case 527: PutBool(value, History(vi) && (History(vi)->flags & kHistUsePrefs)); return mgNoErr;
    // This and the next three read the effective flags, so while the engine's defaults are in use
    // they show those and not what the record stores.
    case 528: PutBool(value, (EffectiveHistoryFlags(vi) & 0x1) != 0); return mgNoErr;
    case 529: PutBool(value, (EffectiveHistoryFlags(vi) & 0x2) != 0); return mgNoErr;
    case 530: PutBool(value, (EffectiveHistoryFlags(vi) & 0x4) != 0); return mgNoErr;
    case 531: PutBool(value, (EffectiveHistoryFlags(vi) & 0x200) != 0); return mgNoErr;
    case 532: {
      const std::string t = LStrText(r->helpTag);
      return PutLStr(value, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()));
    }
    case 533: return PutPath(value, r->helpPath);
    case 534: PutBool(value, FP(vi) && HeapWindow(FP(vi))); return mgNoErr;
    case 535: {
      Wind w = FP(vi) ? HeapWindow(FP(vi)) : nullptr;
      PutBool(value, w && WActiveDocWind() == w);
      return mgNoErr;
    }
    case 536:
    case 556: {
      Rect rect = StoredPanelRect(vi);
      PutRect(value, rect);
      return mgNoErr;
    }
    case 552: {
      int16 pt[2] = {0, 0};
      if (OHeap fp = FP(vi)) {
        // The two halves of the point are exchanged: the second stored word goes out first. The
        // write of 552 exchanges them back.
        pt[0] = RootShortOf(fp, kRootOriginByte + 2);
        pt[1] = RootShortOf(fp, kRootOriginByte);
      }
      std::memcpy(value, pt, 4);
      return mgNoErr;
    }
    case 553: {
      // The title handle holds a length-byte string.
      std::string t(reinterpret_cast<const char *>(r->name + 1), r->name[0]);
      // The length byte itself takes one byte, so a block of 6 can hold at most 5 characters. If
      // there is no title, or its length does not fit, the VI's name is used.
      if (r->title && *r->title && DSGetHandleSize(r->title) >= 1 && (*r->title)[0] < DSGetHandleSize(r->title))
        t.assign(reinterpret_cast<const char *>(*r->title + 1), (*r->title)[0]);
      return PutLStr(value, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()));
    }
    case 561: PutBool(value, r->title != nullptr); return mgNoErr;
    case 537: PutI32(value, static_cast<int32>(r->docMods)); return mgNoErr;
    case 538:
    case 539: {
      OHeap heap = reinterpret_cast<OHeap>(sel == 538 ? r->fpHeap : r->bdHeap);
      const uInt32 mask = sel == 538 ? 0x10000001u : 0x10000002u;
      uInt32 mods = 0;
      // The heap's own word is reported only while the VI's modification word has at least one of
      // the mask's two bits; otherwise the answer is 0, as it is for a heap not loaded.
      if (heap && (r->docMods & mask)) mods = static_cast<uInt32>(kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootHeapModsWord));
      PutI32(value, static_cast<int32>(mods));
      return mgNoErr;
    }
    case 540: PutI32(value, r->cs ? DSGetHandleSize(r->cs) : 0); return mgNoErr;
    case 541: PutI32(value, r->ds ? DSGetHandleSize(r->ds) : 0); return mgNoErr;
    case 542: PutI32(value, r->fpHeap ? DSGetHandleSize(r->fpHeap) : 0); return mgNoErr;
    case 543: PutI32(value, r->bdHeap ? DSGetHandleSize(r->bdHeap) : 0); return mgNoErr;
    case 544: return PutNames(value, r->callers, true);
    case 545: return PutNames(value, r->callees, true);
    case 546: {
      // The data space the reference targets goes before its other one; the handle is delivered as
      // a plain number.
      UHandle ds = ref->targetDS ? ref->targetDS : ref->pxDS;
      PutI32(value, static_cast<int32>(reinterpret_cast<std::intptr_t>(ds)));
      return mgNoErr;
    }
    case 547: {
      UHandle conn = r->connTM;
      // The caller gets a pointer into the connector handle. It stays good only while that block
      // is neither moved nor changed, and it must not be freed.
      ConstTDPtr td = conn && DSGetHandleSize(conn) >= 6 ? reinterpret_cast<ConstTDPtr>(*conn) : nullptr;
      if (!td) return 1;
      std::memcpy(value, &td, sizeof td);
      return mgNoErr;
    }
    case 549: {
      Path log = nullptr;
      if (r->dataLog && *r->dataLog) std::memcpy(&log, *r->dataLog, sizeof log);
      return PutPath(value, log && FIsAPath(log) ? log : nullptr);
    }
    case 550: PutBool(value, (r->state & 0x20) != 0); return mgNoErr;
    case 551: PutBool(value, (r->state & 0x8000) != 0); return mgNoErr;
    case 557: {
      const uInt32 st = r->execState & kVIStateMask;
      // The tests are ordered: viBad gives 0, viIdle gives 1, and only for other states does bit
      // 0x2 choose between 2 and 3.
      PutI32(value, st == viBad ? 0 : st == viIdle ? 1 : (st & 0x2) ? 2 : 3);
      return mgNoErr;
    }
    case 558: PutBool(value, (r->state & 0x80000) != 0); return mgNoErr;
    case 560: {
      const HistoryRec *h = History(vi);
      // Without a history record this leaves the switch and is reported as unsupported, where the
      // neighbouring history properties answer false or 0.
      if (!h) break;
      PutBool(value, (h->flags & 0x10) != 0);
      return mgNoErr;
    }
    case 562:
      if (r->viType == kVITypeNormal) PutI32(value, 1);
      else if (r->viType == kVITypeControl) PutI32(value, 2);
      else if (r->viType == kVITypeInDiagram) PutI32(value, 3);
      else {
        DBAssert(__FILE__, __LINE__, "a VI reference to a VI of another kind");
        return 1;
      }
      return mgNoErr;
    case 564: PutI32(value, History(vi) ? History(vi)->revision : 0); return mgNoErr;
    case 567: PutBool(value, r->bdHeap && HeapWindow(reinterpret_cast<OHeap>(r->bdHeap))); return mgNoErr;
    case 568: {
      OHeap bd = reinterpret_cast<OHeap>(r->bdHeap);
      Wind w = bd ? HeapWindow(bd) : nullptr;
      // The diagram's bounds are given only while it has a window; 26 is the answer for a missing
      // heap as well as a closed window.
      if (!w) return 26;
      Rect rect{};
      std::memcpy(&rect, *bd + OHeapRoot(bd) + kRootBoundsByte, 8);
      PutRect(value, rect);
      return mgNoErr;
    }
    case 554: PutI32(value, static_cast<int32>(ref->selfRef)); return mgNoErr;
    case 565: return PutConPaneData(vi, value);
    case 566: return PutVIMetrics(vi, value);
    // Known selectors with no reading code join the unsupported ones below, while a number outside
    // 500 to 568 gets the separate bad-selector error.
    case 548: case 563: break;
    default:
      if (sel < 500 || sel > 568) {
        DBPrintf("ThisApp_GetAttribute: bad selector: %ld", static_cast<long>(sel));
        return kSrvBadPropSelector;
      }
      break;
  }
  DBPrintf("ThisApp_GetAttribute: unsupported selector: %ld", static_cast<long>(sel));
  return kSrvPropNotSupported;
}

// ---- Writing ----

MgErr ThisApp_SetAttribute(VIRefObj *ref, int32 sel, void *value, PStr) {
  if (!value) return mgNoErr;
  InstrHandle vi = ref->targetVI;
  InstrRec *r = Rec(vi);
  // Checked before the value is touched, because an unknown selector says nothing about what
  // `value` points to.
  if (sel < 500 || sel > 568) {
    DBPrintf("ThisApp_SetAttribute: bad selector: %ld", static_cast<long>(sel));
    return kSrvBadPropSelector;
  }
  // The four selectors named here carry 32-bit numbers and are read through GetI32. For strings,
  // paths, points and rectangles the flag is computed too but has no meaning, and their cases do
  // not use it.
  const bool on = (sel == 504 || sel == 526 || sel == 559 || sel == 554) ? false : GetBool(value);
  switch (sel) {
    case 500: return SetName(vi, value);
    case 502: case 549: case 563: return kSrvPropNotSupported;
    case 504: return VIRefSetReservation(ref, GetI32(value));
    case 505: case 506: case 507: case 520: {
      OHeap fp = FP(vi);
      if (!fp) return 1;
      const int32 bit = sel == 505 ? 0x4 : sel == 506 ? 0x8 : sel == 507 ? 0x30 : 0x1;
      int16 word = RootShortOf(fp, kRootWinPartsByte);
      // The setup hook and the modification record follow only a real change, so writing the
      // present value leaves the VI unmodified. Most flag properties below keep this rule.
      if (SetBits(word, static_cast<uInt32>(bit), on)) {
        SetRootShortOf(fp, kRootWinPartsByte, word);
        SetupItem(vi, 5);
        DocMod(vi, 0x10000100);
      }
      return mgNoErr;
    }
    case 508: case 509: case 510: case 511: case 512: case 513: case 514: {
      const uInt32 bit = sel == 508 ? 0x80 : sel == 509 ? 0x100 : sel == 510 ? 0x40 : sel == 511 ? 0x20
                         : sel == 512 ? 0x3 : sel == 513 ? 0x10 : 0x8;
      // 508 is inverted because its bit has the opposite sense; the bits themselves are the ones
      // the reading side tests.
      if (SetBits(Rec(vi)->rtInstrStyle, bit, sel == 508 ? !on : on)) {
        SetupItem(vi, 0);
        DocMod(vi, 0x10000100);
      }
      return mgNoErr;
    }
    case 515: case 516: case 517: {
      const uInt32 bit = sel == 515 ? 0x1 : sel == 516 ? 0x20 : 0x80;
      // Inverted since a set bit hides the item: writing true clears it.
      if (SetBits(Rec(vi)->buttHid, bit, !on)) {
        SetupItem(vi, 1);
        DocMod(vi, 0x10000100);
      }
      return mgNoErr;
    }
    case 518:
      if (SetBits(r->state, 0x200u, on)) {
        Rec(vi)->state |= 0x10003000u;
        if (auto *mark = LinkNeighbourHooks().viMarkNeedsCompile) mark(vi);
        else Rec(vi)->state |= 0x1000u;
        SetupItem(vi, 2);
        DocMod(vi, 0x10000100);
      }
      return mgNoErr;
    case 519:
      // Unlike its neighbours, this change is neither passed to the setup hook nor recorded as a
      // modification.
      SetBits(r->state, 0x8000u, on);
      return mgNoErr;
    case 521: case 522: case 523: case 524: case 525: case 555: {
      const uInt32 bit = sel == 521 ? kVIFlagOpenFP : sel == 522 ? kVIFlagAutoWindow : sel == 523 ? kVIFlagAutoReclose
                         : sel == 524 ? kVIFlagLoadAndGo : sel == 525 ? kVIFlagParallel : kVIFlagBreakpoint;
      if (SetBits(r->flags, bit, on)) {
        SetupItem(vi, 3);
        // Selector 525 has its own modification code; the other flags share the general one.
        DocMod(vi, sel == 525 ? 0x10004000u : 0x10000100u);
      }
      return mgNoErr;
    }
    case 526: return SetPriority(vi, GetI32(value));
    case 559: {
      const int32 v = GetI32(value);
      if (v < 1 || v > 7) return 1;
      // The inverse of the reading side: 7 becomes -1, and 1 to 6 become 0 to 5.
      const int32 sys = v == 7 ? -1 : v - 1;
      // A subroutine's execution system cannot be changed. Writing the value it already has is
      // accepted, which after SetPriority is 7.
      if (r->flags & kVIFlagSubroutine) return sys == r->prefExecSystem ? mgNoErr : 1;
      if (sys != r->prefExecSystem) {
        r->prefExecSystem = sys;
        PropagatePriorities(vi);
        DocMod(vi, 0x10080000);
      }
      return mgNoErr;
    }
    case 527: {
      HistoryRec *h = History(vi);
      if (!h) return 1;
      const int32 old = h->flags;
      // Turning this on also copies the engine's present options over the four stored ones.
      // Turning it off just drops the mark, so the VI goes on with the options last stored in its
      // record.
      if (on) h->flags = (h->flags & ~0x207) | EffectiveHistoryFlagsForDefaults();
      else h->flags &= ~kHistUsePrefs;
      if (h->flags != old) DocMod(vi, 0x10000100);
      return mgNoErr;
    }
    case 528: case 529: case 530: case 531: {
      HistoryRec *h = History(vi);
      if (!h) return 1;
      const int32 bit = sel == 528 ? 0x1 : sel == 529 ? 0x2 : sel == 530 ? 0x4 : 0x200;
      // Starting from the effective flags keeps the other three options at the values a reader
      // sees. With defaults of 0x5 in use, switching on 529 stores 0x7 as the VI's own setting and
      // ends the use of the defaults.
      int32 eff = EffectiveHistoryFlags(vi);
      eff = on ? (eff | bit) : (eff & ~bit);
      eff &= ~kHistUsePrefs;
      h = History(vi);
      if (h->flags != eff) {
        // Only the four options and the defaults mark are replaced; other bits of the record, such
        // as the 0x10 that 560 reads, stay as they were.
        h->flags = (h->flags & ~(0x207 | kHistUsePrefs)) | (eff & 0x207);
        SetupItem(vi, 7);
      }
      return mgNoErr;
    }
    case 532: {
      const std::string t = ValueText(value);
      const std::string cur = LStrText(r->helpTag);
      if (t == cur) return mgNoErr;
      if (t.empty()) {
        // The tag differs from the empty text at this point, so the present text was not empty and
        // the handle exists.
        DSDisposeHandle(r->helpTag);
        Rec(vi)->helpTag = nullptr;
      } else {
        LStrHandle h = nullptr;
        // The new string is made before the old one is released, so running out of memory leaves
        // the present tag in place.
        if (MgErr err = PutLStr(&h, reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()))) return err;
        if (Rec(vi)->helpTag) DSDisposeHandle(Rec(vi)->helpTag);
        Rec(vi)->helpTag = reinterpret_cast<UHandle>(h);
      }
      DocMod(vi, 0x10000100);
      return mgNoErr;
    }
    case 533: {
      Path p = *static_cast<Path *>(value);
      // Null, not-a-path and an empty path all mean that the VI has no help path, stored as null.
      if (!p || !FIsAPath(p) || FIsEmptyPath(p)) {
        if (!r->helpPath) return mgNoErr;
        FDisposePath(r->helpPath);
        Rec(vi)->helpPath = nullptr;
      } else {
        if (r->helpPath && FPathCmp(r->helpPath, p) == 0) return mgNoErr;
        // The VI keeps a copy of its own, so the caller still owns the path it passed. The old
        // path goes only after the copy has succeeded.
        Path copy = FNotAPath(nullptr);
        if (!copy || FPathCpy(copy, p) != mgNoErr) {
          if (copy) FDisposePath(copy);
          return mFullErr;
        }
        if (Rec(vi)->helpPath) FDisposePath(Rec(vi)->helpPath);
        Rec(vi)->helpPath = copy;
      }
      DocMod(vi, 0x10000100);
      return mgNoErr;
    }
    case 536:
    case 556: {
      const Rect rect = GetRect(value);
      // Checked before anything is stored, so a refused rectangle leaves the old bounds in the
      // heap.
      if (!WindowRectFits(rect)) return 1;
      OHeap fp = FP(vi);
      if (!fp) return 1;
      std::memcpy(*fp + OHeapRoot(fp) + kRootBoundsByte, &rect, 8);
      return mgNoErr;
    }
    case 552: {
      OHeap fp = FP(vi);
      if (!fp) return 1;
      int16 pt[2];
      std::memcpy(pt, value, 4);
      // The halves go in exchanged, matching the read of 552.
      SetRootShortOf(fp, kRootOriginByte + 2, pt[0]);
      SetRootShortOf(fp, kRootOriginByte, pt[1]);
      return mgNoErr;
    }
    case 550: case 551: case 547: case 548: case 566: return kSrvBadPropSelector;
    case 534: {
      if (on) return ShowVIFrontPanel(vi) ? mgNoErr : 1;
      // Closing covers both windows, the diagram's first. The panel's window is looked up afresh
      // afterwards, since closing the diagram may have changed it.
      if (r->bdHeap && HeapWindow(reinterpret_cast<OHeap>(r->bdHeap))) VICloseDiagramOnly(vi);
      if (FP(vi) && HeapWindow(FP(vi))) CloseHeapWindow(FP(vi));
      // The event is posted even if neither window was open.
      PostUserEvent(-2, kUEVIMgrWakeUp, 0, 0, 0, 0, 0, 0, 0);
      return mgNoErr;
    }
    case 535:
      // Only true has an effect: writing false, or writing to a VI whose panel has no window,
      // succeeds without doing anything.
      if (on && FP(vi))
        if (Wind w = HeapWindow(FP(vi))) WBringToFront(w);
      return mgNoErr;
    case 553: {
      std::string t = ValueText(value);
      // The length must fit the title's leading byte, so longer text is cut at 255 characters.
      if (t.size() > 255) t.resize(255);
      uInt8 title[256];
      title[0] = static_cast<uInt8>(t.size());
      std::memcpy(title + 1, t.data(), t.size());
      return VISetWindowTitle(vi, title);
    }
    case 561: {
      uInt8 name[256];
      // The name is copied out first, so that the call which changes this VI's title does not work
      // from a pointer into its record. False passes null, which asks for no title of its own.
      std::memcpy(name, r->name, size_t(r->name[0]) + 1);
      return VISetWindowTitle(vi, on ? name : nullptr);
    }
    case 567:
      if (on) return OpenDiagramWindow(vi) ? mgNoErr : 1;
      if (r->bdHeap && HeapWindow(reinterpret_cast<OHeap>(r->bdHeap))) VICloseDiagramOnly(vi);
      return mgNoErr;
    case 568: {
      OHeap bd = reinterpret_cast<OHeap>(r->bdHeap);
      // The same condition and error as on the reading side: the diagram must have a window.
      if (!bd || !HeapWindow(bd)) return 26;
      const Rect rect = GetRect(value);
      if (!WindowRectFits(rect)) return 1;
      std::memcpy(*bd + OHeapRoot(bd) + kRootBoundsByte, &rect, 8);
      return mgNoErr;
    }
    case 554: return CopyConnectorPane(vi, GetI32(value));
    case 558: {
      if (!r->fpHeap)
        if (MgErr err = LoadFPHeap(vi)) return err;
      // Loading the panel for this reference is noted on both the VI and the reference, as the
      // vector operation does for heaps it loads.
      Rec(vi)->flags2 |= kVI2VIRefMayNeedHeaps;
      ref->flags |= kVIRefHeapsLoaded;
      SetBits(Rec(vi)->state, 0x80000u, on);
      return mgNoErr;
    }
    // Selectors within the range that have no writing case are properties that can only be read.
    default:
      return kSrvPropReadOnly;
  }
}

// ---- The vector ----

MgErr ThisApp_VIAttrVector(VIRefObj *ref, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                           int32 *entryIndex, PStr errText, AsyncCompletion, AsyncRef **) {
  // Callers may pass null for either result; a local then takes its place so that the code below
  // can write without testing.
  MgErr localErr = mgNoErr;
  int32 localIndex = 0;
  if (!entryErr) entryErr = &localErr;
  if (!entryIndex) entryIndex = &localIndex;
  *entryErr = mgNoErr;
  *entryIndex = 0;
  if (!ref || !ref->targetVI || count < 0 || (count > 0 && !vector)) return mgArgErr;
  InstrHandle vi = ref->targetVI;
  // 1.
  if (Rec(vi)->viServerRef)
    DBPrintf("YIKES!!! ThisApp_VIAttrVector: already has curRef set to 0x%08lx!!!",
             static_cast<unsigned long>(Rec(vi)->viServerRef));
  // Marks the VI as being worked on through this reference. Each exit from here on must set it
  // back to 0, or the next call finds it still set.
  Rec(vi)->viServerRef = ref->selfRef;
  // 2.
  bool needsEdit = false;
  // One write that is not allowed while running is enough to need an edit reservation for the
  // whole vector. Reads and entries without a value do not count.
  for (int32 i = 0; i < count; ++i)
    if (!vector[i].get && vector[i].value && !AttrHasFlag(kCatalogVIClass, vector[i].selector, kCatSetWhileRunning))
      needsEdit = true;
  // 3.
  bool tookEdit = false, unlocked = false;
  MgErr err = mgNoErr;
  if (needsEdit) {
    // A run reservation rules out such writes. A reference with no reservation gets one for the
    // duration of this call, and one that already holds an edit reservation needs nothing more.
    if (ref->res == kVIRefRunReservation) {
      err = kSrvBadState;
    } else if (ref->res == kVIRefNoReservation) {
      if (VIHasPassword(vi) && !(ref->flags & kVIRefPasswordGiven)) err = kSrvPasswordNeeded;
      else if (!VIHasPassword(vi) && (Rec(vi)->flags & kVIFlagLocked)) err = kSrvLocked;
      else if (Rec(vi)->flags & kVIFlagLocked) {
        // Reached only by a locked VI whose password was given with the reference. The lock is
        // lifted for this call and put back on each way out.
        Rec(vi)->flags &= ~uInt32(kVIFlagLocked);
        unlocked = true;
      }
      if (!err) {
        err = VIRefSetReservation(ref, kVIRefEditReservation);
        tookEdit = err == mgNoErr;
      }
    }
  }
  if (err) {
    // Refused before the first entry, so nothing has been read or written; the lock, if lifted, is
    // restored before leaving.
    if (unlocked) Rec(vi)->flags |= kVIFlagLocked;
    Rec(vi)->viServerRef = 0;
    return err;
  }
  // 4.
  const Bool32 backupOff = kx::SuppressBackup(vi, 1);
  // Remembered so that the end of the call clears the suppression only if it was not already in
  // force on entry.
  const bool docModsWasClear = !(Rec(vi)->flags2 & kVI2SuppressDocMods);
  // Unless the reference asks for changes to be recorded, DocMod's own path leaves the
  // modification word alone during the loop.
  if (!(ref->flags & kSrvRecordMods)) Rec(vi)->flags2 |= kVI2SuppressDocMods;
  // 5.
  int32 i = 0;
  bool keepReservation = false;
  // Entries run in order and stop at the first error. What earlier entries wrote is not undone,
  // and their results stay with the caller.
  for (; i < count; ++i) {
    AttrVectorEntry &e = vector[i];
    if (!e.value) continue;
    const int32 sel = e.selector;
    MgErr ee = mgNoErr;
    // A local caller skips both this test and the network check after it.
    if (!(flags & kSrvLocalCaller) && AttrHasFlag(kCatalogVIClass, sel, kCatNeverRemote)) ee = kSrvAccessDenied;
    if (!ee && !(flags & kSrvLocalCaller)) ee = VIServerNetworkCheck(kCatalogVIClass, sel, !e.get, flags);
    const int16 kind = Rec(vi)->viType;
    if (!ee && ((kind == kVITypeControl && !AttrHasFlag(kCatalogVIClass, sel, kCatCustomControlOK)) ||
                (kind == kVITypeInDiagram && !AttrHasFlag(kCatalogVIClass, sel, kCatDiagramVIOK))))
      ee = kSrvWrongVIKind;
    // Heaps are loaded only for properties whose catalogue flags ask for them, and only if
    // missing. A VI flagged as having no diagram is not asked to load one.
    if (!ee && AttrHasFlag(kCatalogVIClass, sel, kCatNeedsPanel | kCatNeedsDiagram)) {
      if (AttrHasFlag(kCatalogVIClass, sel, kCatNeedsPanel) && !Rec(vi)->fpHeap) ee = LoadFPHeap(vi);
      if (!ee && AttrHasFlag(kCatalogVIClass, sel, kCatNeedsDiagram) && !Rec(vi)->bdHeap &&
          !(Rec(vi)->flags & kVIFlagNoDiagram))
        ee = LoadVIHeaps(vi);
      if (!ee) {
        // Recorded after successful loading, or if the heaps were already there, so that the VI
        // and the reference both show that heaps are wanted.
        Rec(vi)->flags2 |= kVI2VIRefMayNeedHeaps;
        ref->flags |= kVIRefHeapsLoaded;
      }
    }
    if (!ee) ee = e.get ? ThisApp_GetAttribute(ref, sel, e.value, errText) : ThisApp_SetAttribute(ref, sel, e.value, errText);
    // The vector itself set the reservation, so the one taken for this call must not be dropped at
    // the end and undo the caller's request.
    if (!ee && !e.get && sel == 504) keepReservation = true;
    if (ee) {
      *entryErr = ee;
      // The index reported is one-based: in a vector of 5, a failure at i = 2 gives 3, while a
      // complete run gives 6.
      break;
    }
  }
  *entryIndex = i < count ? i + 1 : count + 1;
  // 6.
  if (docModsWasClear) Rec(vi)->flags2 &= ~uInt32(kVI2SuppressDocMods);
  // Only a reservation taken by this call is given back; one the reference already had remains.
  if (tookEdit && !keepReservation) VIRefSetReservation(ref, kVIRefNoReservation);
  if (unlocked) Rec(vi)->flags |= kVIFlagLocked;
  Rec(vi)->viServerRef = 0;
  if (backupOff) kx::SuppressBackup(vi, 0);
  // A failing entry does not show in the return value. Callers must look at the entry error, since
  // this result only says that the vector was started.
  return mgNoErr;
}

// Releases what reads have produced from entry `from` on; a negative start means 0. Values of
// write entries are skipped because they belong to the caller.
void DisposeAttrResults(int32 count, AttrVectorEntry *vector, int32 from) {
  if (!vector) return;
  for (int32 i = from < 0 ? 0 : from; i < count; ++i) {
    AttrVectorEntry &e = vector[i];
    if (!e.get || !e.value) continue;
    // The selector's number alone tells the class: 500 and above are looked up among the VI
    // properties, lower ones among the application's.
    const int32 cls = e.selector >= 500 ? kCatalogVIClass : kCatalogAppClass;
    const PropInfo *p = GetPropertyInfo(cls, e.selector);
    if (!p) continue;
    auto *place = static_cast<UHandle *>(e.value);
    switch (p->typeIndex) {
      case kxcat::TStr:
        // The place is set to null after the release, here and in the other two cases, so a second
        // call finds nothing left to free.
        if (*place) DSDisposeHandle(*place);
        *place = nullptr;
        break;
      case kxcat::TPath:
        if (*place) FDisposePath(reinterpret_cast<Path>(*place));
        *place = nullptr;
        break;
      case kxcat::TStrArray:
        if (*place && *(*place)) {
          int32 n = 0;
          std::memcpy(&n, **place, 4);
          // The count is limited by what the block can hold: 20 bytes have room for 4 handles,
          // whatever the count word says.
          const int32 room = (DSGetHandleSize(*place) - 4) / 4;
          for (int32 k = 0; k < n && k < room; ++k) {
            UHandle s = nullptr;
            std::memcpy(&s, **place + 4 + 4 * k, 4);
            if (s) DSDisposeHandle(s);
          }
        }
        // The array goes last, because the string handles are read out of it.
        if (*place) DSDisposeHandle(*place);
        *place = nullptr;
        break;
      default:
        break;
    }
  }
}
