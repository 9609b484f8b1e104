// Loading a VI from an open resource file: the header checked against its
// password record and normalised by the saving version, the run-time
// handles rebuilt, the type maps, default data and code read, the data
// space built and linked, the heaps loaded through each object's Load
// method, the VI linked with its callees, and the VI brought into a state
// the VI manager can keep. A failing step records its load error and the
// VI is taken apart as far as it was built (the cleanup level).
#include "kxload.h"
#include "kxprogress.h"

#include <cstring>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxenginefiles.h"
#include "kxarchive.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxcode.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxdsdefaults.h"
#include "kxhistoryrec.h"
#include "kximageref.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxstandard.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "imageint.h"
#include "memowner.h"
#include "mgimage.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "pathowner.h"
#include "mainchain.h"

int32 gKXLoadErrorCode = 0;

namespace {

using namespace virsrc;

// Bits of the VI record used only here.
enum : uInt32 {
  kStateUndoMask = (1u << 6) | (1u << 7) | (1u << 8) | (1u << 10) | (1u << 11) | (1u << 14) | (1u << 19),
  kStateLoaded = 1u << 23,
  kStateBreakpoints = 1u << 29,
  kStateMustCompile = 1u << 21,
  kStateSaveBit18 = 1u << 18,
  kStateSaveBit13 = 1u << 13,
  kStateLogging = 1u << 5,
  kStatePanelMask = 0x20019000,
  kStateDiagramMask = 0x20093000
};
// Header flag bits of panel and diagram heaps.
enum : int32 {
  kHeapFontsSubstituted = 1 << 30,
  kHeapLoaded = 1 << 16,
  kHeapBit26 = 1 << 26,
  kHeapRelayTexts = 1 << 25,
  kHeapBit17 = 1 << 17,
  kHeapBit23 = 1 << 23,
  kHeapBit29 = 1 << 29,
  kHeapBit27 = 1 << 27
};
// Byte offsets of a heap root's words.
enum : int32 {
  kRootByteVI = 4,
  kRootByteFocus = 32,
  kRootByteLinked = 44,
  kRootByteFile = 48,
  kRootByteBlink = 4 * kRootBlinkListWord
};

int32 &RootWord(OHeap heap, int32 byte) { return kx::OHeapWord(heap, OHeapRoot(heap) + byte); }
OHeapHdr *HeapHdr(OHeap heap) { return reinterpret_cast<OHeapHdr *>(*heap); }

// The load state that nested loads save and restore.
struct LoadGlobals {
  Bool32 quiet = 0;
  Bool32 loading = 0;
};
LoadGlobals gLoad;

// Heaps of older engines kept their root's fields in 96 bytes of the heap
// header at offset 56, left as stored when the heap was converted, and
// named their top object as the root. The fields move into a root object
// of their own (the top object's offset first), and the header's bytes are
// given back to the heap. 0, mCorruptErr when the header has no such
// bytes, mFullErr when the root cannot be made.
constexpr int32 kOlderRootBytes = 96;
MgErr AdoptOlderHeapRoot(OHeap heap) {
  if (HeapHdr(heap)->firstBlock < kOHeapHdrSize + kOlderRootBytes) return mCorruptErr;
  uInt8 fields[kRootSize] = {};
  std::memcpy(fields, *heap + kOHeapHdrSize, kOlderRootBytes);
  const int32 top = OHeapRoot(heap);
  std::memcpy(fields, &top, 4);
  for (int32 at : {8, 16}) {
    const int32 v = kx::LoadBE<int32>(fields + at);
    std::memcpy(fields + at, &v, 4);
  }
  for (int32 at : {56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 84, 86}) {
    const int16 v = kx::LoadBE<int16>(fields + at);
    std::memcpy(fields + at, &v, 2);
  }
  ReclaimOHeapPrefix(heap);
  const int32 root = NewOHeapObj(heap, kRootSize, kClassHdrExtension);
  if (!root) return mFullErr;
  std::memcpy(*heap + root, fields, kRootSize);
  SetOHeapRoot(heap, root);
  return mgNoErr;
}

bool SameNameNoCase(ConstPStr a, ConstPStr b) {
  if (a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// A change mark is kept in the VI's change word (the per-class load
// methods read it) and reported.
void DocMod(InstrHandle vi, uInt32 mark) {
  Rec(vi)->docMods |= mark & 0x0FFFFFFF;
  kx::VIDocMod(vi, mark);
}

void MarkNeedsCompile(InstrHandle vi) {
  if (auto *m = LinkNeighbourHooks().viMarkNeedsCompile) m(vi);
  else Rec(vi)->state |= 0x1000;
}

// A resource of the VI taken from the resource manager (detached), or null
// with the resource error.
MgErr TakeResource(ResFileRefNum rf, int32 type, int32 id, UHandle *out) {
  *out = nullptr;
  UHandle h = nullptr;
  MgErr err = RGet(rf, type, id, &h);
  if (err) return err;
  if ((err = RDetach(h)) != mgNoErr) return err;
  *out = h;
  return mgNoErr;
}

// A detached resource moved into the DS zone; null when memory runs out.
UHandle ToDSZone(UHandle az) {
  const int32 size = AZGetHandleSize(az);
  UHandle ds = DSNewHandle(size);
  if (ds && size) std::memcpy(*ds, *az, size);
  AZDisposeHandle(az);
  return ds;
}

// A type map read from the file converted to native order, its string
// descriptors grown when the VI is older than their length words; false
// when it does not hold together (a wrong size, a converter refusal, or a
// count, code or nesting the descriptor checker refuses).
bool ConvertTypeMap(UHandle h, bool bool16 = false) {
  if (TDStandardizeHandle(h) != mgNoErr) return false;
  const int32 options = bool16 ? kx::kCheckAllowBool16 : 0;
  return (kx::CheckTDOptions(*h, AZGetHandleSize(h), options) & ~kTDSaneTolerated) == 0;
}

// The LStr resources ('STRG', 'HLPT'): the length word converted and
// checked against the resource.
bool ConvertLStr(UHandle h) {
  const int32 size = AZGetHandleSize(h);
  if (size < 4) return false;
  const int32 n = kx::LoadBE<int32>(*h);
  if (n < 0 || n > size - 4) return false;
  std::memcpy(*h, &n, 4);
  return true;
}

// A type map taken from the file, converted and moved into the DS zone;
// null, the map disposed, when it does not hold together or memory runs out.
UHandle TypeMapToDS(UHandle taken, bool bool16) {
  AZHandleOwner map(taken);
  if (!ConvertTypeMap(map.get(), bool16)) return nullptr;
  return ToDSZone(map.release());
}

// An LStr resource taken from the file, converted and moved into the DS
// zone; null, the resource disposed, when it does not hold together or
// memory runs out.
UHandle LStrToDS(UHandle taken) {
  AZHandleOwner text(taken);
  if (!ConvertLStr(text.get())) return nullptr;
  return ToDSZone(text.release());
}

// Link information names the public it re-creates; a resource that names
// another than the VI would leave a public the VI's disposal never finds,
// so it is given the VI's name first. False when it does not hold together.
bool NameLinkInfoAfterVI(UHandle li, ConstPStr viName) {
  const int32 size = AZGetHandleSize(li);
  if (size < 7 || 7 + (*li)[6] > size) return false;
  uInt8 name[256];
  name[0] = (*li)[6];
  std::memcpy(name + 1, *li + 7, name[0]);
  if (name[0] == viName[0] && std::memcmp(name + 1, viName + 1, name[0]) == 0) return true;
  return LinkRenameInfo(li, viName) == mgNoErr;
}

}  // namespace

int32 ReadVIFileConnector(ResFileRefNum rf, InstrRec *header, UHandle *connTM) {
  *connTM = nullptr;
  uInt8 noName[1] = {0};
  const int32 id = VIResIDOfName(rf, noName);
  AZHandleOwner taken;
  if (TakeResource(rf, kKXIN, id, taken.receive()) != mgNoErr) return kLoadErrKXIN;
  const int32 size = AZGetHandleSize(taken.get());
  if (size <= 0) return kLoadErrKXIN;
  ReadStoredInstrHdr(*taken.get(), size, header);
  const int16 kind = header->viType;
  if (kind != kVITypeNormal && kind != kVITypeInDiagram && kind != kVITypeControl && kind != kVITypeDocument)
    return kLoadErrKXIN;
  VIVersionCode v = header->kxVers;
  if (v == 0x03302000) v = 0x03102002;
  const VIVersionCode e = LoadEngineVersion(), c = LoadCompatFloor(), o = LoadOldestLoadable();
  if (v > e) {
    VIVersionCode compat = 0;
    if (ReadVersResource(rf, 4, &compat) != mgNoErr || compat > e) return kLoadErrTooNew;
  }
  if (v < c && v < o) return kLoadErrTooOld;
  UHandle h = nullptr;
  if (TakeResource(rf, kCPTM, id, &h) != mgNoErr) return kLoadErrCPTM;
  if (!(h = TypeMapToDS(h, v < 0x04502004))) return kLoadErrCPTM;
  *connTM = h;
  return 0;
}

namespace {

// ---- The default-method handler of a heap load ----

int32 LoadErrorMethod(OHeap, int32) {
  gKXLoadErrorCode = kLoadErrNoMethod;
  return mCorruptErr;
}

// ---- Heap broadcast ----

struct Broadcast {
  int32 failedAt = 0;
  int32 err = 0;
};
Broadcast gCast;

int32 SendLoadTo(OHeap heap, int32 obj) {
  int32 &scratch = kx::OHeapWord(heap, obj - 8);
  const int32 counter = scratch;
  if (counter) SetRsrcCounter(counter);
  scratch = obj;
  if (!counter) return 0;
  int32 r = ObjSendLoad(heap, obj);
  if (r) {
    gCast.failedAt = obj;
    gCast.err = r;
    return kOHeapIterStop;
  }
  return 0;
}

int32 UnloadAfterFailure(OHeap heap, int32 obj) {
  const int32 scratch = kx::OHeapWord(heap, obj - 8);
  if (obj <= gCast.failedAt || scratch == 0) {
    int32 cls = OHeapObjClass(heap, obj);
    if (!ObjSlotIsErrorMethod(cls, kMsgUnload)) ObjSendUnload(heap, obj);
  }
  return 0;
}

}  // namespace

LoadNeighbours &LoadNeighbourHooks() {
  static LoadNeighbours hooks;
  return hooks;
}

void SetLoadQuiet(Bool32 quiet) { gLoad.quiet = quiet; }
Bool32 LoadQuiet() { return gLoad.quiet; }
Bool32 LoadingVI() { return gLoad.loading; }

VIVersionCode LoadEngineVersion() {
  int32 v = EngineVersion();
  return v ? VIVersionCode(v) : kEngineVersion;
}
VIVersionCode LoadCompatFloor() {
  int32 v = OldestUnconvertedVIVersion();
  return v ? VIVersionCode(v) : kDefaultCompatFloor;
}
VIVersionCode LoadOldestLoadable() {
  int32 v = OldestLoadableVIVersion();
  return v ? VIVersionCode(v) : kDefaultOldestLoadable;
}

namespace {

// The modification time of a VI's file, or of its library member (the
// member's directory entry; read-only as the library file is).
MgErr VIFileModDate(InstrHandle vi, Path path, uInt32 *date, Bool32 *readOnly) {
  if (!(Rec(vi)->flags2 & kVI2FromArchive)) return RGetModDate(path, 0, date, readOnly);
  ArchiveFileType info{};
  if (MgErr err = ArchivePathMemberInfo(path, &info)) return err;
  *date = info.mdate;
  Path library = FNotAPath(nullptr);
  if (!library) return mFullErr;
  uInt32 libDate = 0;
  MgErr err = FPathCpy(library, path);
  if (!err) err = FDirName(library, library);
  if (!err) err = RGetModDate(library, 0, &libDate, readOnly);
  FDisposePath(library);
  return err;
}

}  // namespace

MgErr RecordVIRsrcModDate(InstrHandle vi, Path path) {
  if (!path || !vi) return mgNoErr;
  uInt32 date = 0;
  Bool32 readOnly = 0;
  MgErr err = VIFileModDate(vi, path, &date, &readOnly);
  if (err) return err;
  SetVIRsrcModDate(vi, date, readOnly);
  return mgNoErr;
}

void SetVIRsrcModDate(InstrHandle vi, uInt32 date, Bool32 readOnly) {
  InstrRec *r = Rec(vi);
  r->viRsrcModDate = date;
  if (readOnly) r->flags2 |= kVI2ReadOnlyFile;
  else r->flags2 &= ~kVI2ReadOnlyFile;
}

// ---- LoadVIHeap ----

MgErr LoadVIHeap(InstrHandle vi, int32 heapType, int32 id, ResFileRefNum rf, int32 errBase, int32 *linkStatus) {
  if (linkStatus) *linkStatus = 0;
  const bool panel = heapType == kFPHP;
  const VIVersionCode v = Rec(vi)->kxVers;
  const Bool32 savedOld = StandardizeOldStrings(), savedMutation = TDStringMutation();
  SetStandardizeOldStrings(v < 0x04502005);
  SetTDStringMutation(v < 0x04502005);
  // Heaps load inside heaps (an object's Load method may load a VI): the
  // outermost load installs the handler.
  static int32 depth = 0;
  if (depth++ == 0) SetDefaultMethodHook(LoadErrorMethod);
  int32 level = 0;
  OHeap heap = nullptr;
  AZHandleOwner li;
  bool castStopped = false;
  MgErr err = mgNoErr;
  auto fail = [&](int32 code) {
    if (!gKXLoadErrorCode) gKXLoadErrorCode = code;
    err = err ? err : mgArgErr;
  };
  do {
    AZHandleOwner taken;
    if (TakeResource(rf, heapType, id, taken.receive()) != mgNoErr) {
      fail(errBase + 1);
      break;
    }
    UHandle h = taken.get();
    // The file must be the one the VI was loaded from.
    uInt32 date = 0;
    Bool32 ro = 0;
    if (Rec(vi)->viPath &&
        (VIFileModDate(vi, Rec(vi)->viPath, &date, &ro) != mgNoErr || date != Rec(vi)->viRsrcModDate)) {
      uInt8 text[256], line[256], which[256];
      LoadListText(kFileChangedList, panel ? 2 : 3, "", which);
      LoadListText(kFileChangedList, 1, "The file of the VI \"%p\" has changed on disk since the VI was loaded. %p", line);
      PPrintfp(text, line, Rec(vi)->name, which);
      LoadAlert(text);
      fail(kLoadErrFileChanged);
      break;
    }
    if (TakeResource(rf, panel ? kLIfp : kLIbd, id, li.receive()) != mgNoErr) {
      fail(errBase);
      break;
    }
    // Every block, free chain and class index is checked before any
    // object is converted; a damaged heap is refused whole.
    if (AZGetHandleSize(h) < kOHeapHdrSize || CheckOHeapImage(*h, AZGetHandleSize(h), 1) != mgNoErr ||
        StandardizeOHeap(h, 0) != mgNoErr || LinkOHeap(h) != mgNoErr) {
      fail(errBase + 1);
      break;
    }
    heap = taken.release();
    level = 1;
    if (OHeapRoot(heap) && OHeapObjClass(heap, OHeapRoot(heap)) != kClassHdrExtension) {
      if (MgErr made = AdoptOlderHeapRoot(heap)) {
        if (made == mFullErr) {
          err = mFullErr;
          fail(kLoadErrMemory);
        } else {
          fail(errBase + 1);
        }
        break;
      }
    }
    const int32 kind = OHeapKind(heap);
    const int32 root = OHeapRoot(heap);
    // The root is the heap-header extension now; a heap of the other kind
    // is not a heap of this VI.
    if (kind != (panel ? kOHeapKindFPHP : kOHeapKindBDHP) || !root || OHeapObjClass(heap, root) != kClassHdrExtension ||
        GetOHeapObjSize(heap, root) < kRootSize) {
      fail(errBase + 1);
      break;
    }
    // The root's object words (the top object, the selection and blink
    // lists) name live objects of the heap or nothing.
    bool rootSound = true;
    for (int32 w : {int32(kRootTopWord), int32(kRootSelListWord), int32(kRootBlinkListWord)}) {
      const int32 obj = kx::OHeapWord(heap, root + 4 * w);
      if ((obj || w == kRootTopWord) && CheckOHeapObjID(heap, obj) != mgNoErr) rootSound = false;
    }
    if (!rootSound) {
      fail(errBase + 1);
      break;
    }
    if (v <= 0x04502004) HeapHdr(heap)->flags &= ~0x30;
    // The link information names the VI it was saved under.
    if (!NameLinkInfoAfterVI(li.get(), Rec(vi)->name)) {
      fail(errBase);
      break;
    }
    Bool32 substituted = 0;
    if (auto *fonts = LoadNeighbourHooks().readFontTable) substituted = fonts(rf);
    if (substituted) HeapHdr(heap)->flags |= kHeapFontsSubstituted;
    HeapHdr(heap)->flags |= kHeapLoaded;
    HeapHdr(heap)->flags &= ~kHeapBit26;
    if (panel) Rec(vi)->fpHeap = heap;
    else Rec(vi)->bdHeap = heap;
    for (int32 b : {16, 20, 40, 80, 128}) RootWord(heap, b) = 0;
    RootWord(heap, kRootByteVI) = reinterpret_cast<int32>(vi);
    UHandle focus = AZNewHClr(kFocusPathSize);
    if (!focus) {
      err = mFullErr;
      fail(kLoadErrMemory);
      break;
    }
    RootWord(heap, kRootByteFocus) = reinterpret_cast<int32>(focus);
    level = 2;
    // The undo words (bytes 100, 104, 112) name nothing of this run: they
    // are cleared, never followed.
    for (int32 b : {24, 92, 96, 100, 104, 112}) RootWord(heap, b) = 0;
    if (panel) {
      RootWord(heap, kRootByteLinked) = 0;
    } else {
      OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
      if (!fp) {
        fail(errBase + 1);
        break;
      }
      RootWord(heap, kRootByteLinked) = reinterpret_cast<int32>(fp);
      RootWord(fp, kRootByteLinked) = reinterpret_cast<int32>(heap);
    }
    if (v <= 0x03106001) HeapHdr(heap)->flags &= ~kHeapBit29;
    const int32 status = LinkReadInfo(reinterpret_cast<int32>(heap), li.get(), Rec(vi)->viPath,
                                      panel ? kLinkCodeFPHP : kLinkCodeBDHP);
    if (status == kLinkInfoDamaged) {
      fail(errBase);
      break;
    }
    if (linkStatus) *linkStatus = status;
    level = 3;
    if (panel)
      if (auto *loaded = LoadNeighbourHooks().panelLoaded) loaded(heap);
    RootWord(heap, kRootByteFile) = int32(rf);
    // Resource ids of shared images name resources of one heap only.
    ResetImageRefIds();
    HeapHdr(heap)->flags &= ~(kHeapBit17 | kHeapRelayTexts);
    // The scratch words hold the resource counters the objects were saved
    // with; they are claimed as they stand.
    if (v <= 0x05004008 || !(HeapHdr(heap)->flags & kOHeapMarksClaimed)) ClaimOHeapMarksKeep(heap);
    gCast = Broadcast{};
    IterOHeapObjs(heap, SendLoadTo);
    if (gCast.failedAt) {
      castStopped = true;
      DBPrintf("load aborted during broadcast, h %lx, err %lx, fence %lx", long(reinterpret_cast<intptr_t>(heap)),
               long(gCast.err), long(gCast.failedAt));
      IterOHeapObjs(heap, UnloadAfterFailure);
      EndOHeapMarks(heap);
      fail(errBase + 1);
      break;
    }
    EndOHeapMarks(heap);
    if (v < 0x03202019) {
      if (panel && Rec(vi)->viType == kVITypeNormal) {
        int32 list = NewOHeapObj(heap, 8, kClassList);
        if (!list) {
          err = mFullErr;
          fail(kLoadErrMemory);
          break;
        }
        kx::OHeapWord(heap, list) = 0;
        RootWord(heap, kRootByteBlink) = list;
      } else {
        RootWord(heap, kRootByteBlink) = 0;
      }
    }
    RootWord(heap, kRootByteFile) = 0;
    HeapHdr(heap)->flags &= ~kHeapLoaded;
  } while (false);
  (void)castStopped;
  li.reset();
  if (err && heap) {
    uInt8 name[256];
    std::memcpy(name, Rec(vi)->name, 256);
    const int32 code = panel ? kLinkCodeFPHP : kLinkCodeBDHP;
    if (level == 3) {
      HeapHdr(heap)->flags |= kHeapBit27;
      int32 p = 0;
      if (LinkLookupPublic(name, code, &p) && LinkRecAt(p)->block == reinterpret_cast<int32>(heap))
        LinkRemovePublic(name, code);
    }
    if (level >= 2) {
      if (UHandle focus = reinterpret_cast<UHandle>(RootWord(heap, kRootByteFocus))) AZDisposeHandle(focus);
      RootWord(heap, kRootByteFocus) = 0;
    }
    if (!panel) {
      Rec(vi)->bdHeap = nullptr;
      if (OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap)) RootWord(fp, kRootByteLinked) = 0;
      Rec(vi)->flags |= kVIFlagNoDiagram | kVIFlagLocked;
      Rec(vi)->flags &= ~(kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
    } else {
      Rec(vi)->fpHeap = nullptr;
    }
    DisposeOHeap(heap);
  } else if (err && !panel) {
    Rec(vi)->flags |= kVIFlagNoDiagram | kVIFlagLocked;
    Rec(vi)->flags &= ~(kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
  }
  if (err && !gKXLoadErrorCode) gKXLoadErrorCode = errBase + 1;
  if (--depth == 0) ClearDefaultMethodHook();
  SetStandardizeOldStrings(savedOld);
  SetTDStringMutation(savedMutation);
  return err ? (gKXLoadErrorCode ? gKXLoadErrorCode : err) : mgNoErr;
}

// ---- On-demand heaps ----

MgErr FinishLoadedHeap(InstrHandle vi, OHeap heap) {
  if (!vi || !heap) return mgArgErr;
  for (auto [bit, code] : {std::pair{kHeapFontsSubstituted, 21}, {kHeapRelayTexts, 48}}) {
    if (!(HeapHdr(heap)->flags & bit)) continue;
    int32 top = RootWord(heap, 0);
    if (!top || ObjSlotIsErrorMethod(OHeapObjClass(heap, top), kMsgDoit)) continue;
    const uInt32 docMods = Rec(vi)->docMods;
    int32 result = ObjSendDoit(heap, top, code);
    Rec(vi)->docMods = docMods;
    if (result & 0x10) {
      DBPrintf("LoadInstrument: error updating fonts after mutating dataObj's to typeDesc's");
      return kLoadErrTypes;
    }
    HeapHdr(heap)->flags &= ~bit;
  }
  return mgNoErr;
}

namespace {

// A VI of a kind with history whose record says it has entries and lacks
// their text or their index has them read once its diagram is there.
MgErr LoadHistoryWhenAsked(InstrHandle vi) {
  if (!VITypeHasHistory(Rec(vi)->viType)) return mgNoErr;
  UHandle history = Rec(vi)->historyInfo;
  if (!history || DSGetHandleSize(history) < kHistoryRecSize) return mgNoErr;
  const HistoryRec *rec = HistoryOf(history);
  if (!(rec->flags & kHistHasEntries) || (rec->textBuffer && rec->binary)) return mgNoErr;
  auto *load = LoadNeighbourHooks().loadHistoryText;
  return load ? load(vi) : mgNoErr;
}

}  // namespace

MgErr LoadFPHeap(InstrHandle vi) {
  if (!vi) return mgArgErr;
  if (Rec(vi)->fpHeap) return mgNoErr;
  return LoadVIHeapOnDemand(vi, kFPHP, fNotFound);
}

MgErr LoadVIHeaps(InstrHandle vi) {
  if (!vi) return mgArgErr;
  if (Rec(vi)->bdHeap || (Rec(vi)->flags & kVIFlagNoDiagram)) return mgNoErr;
  if (MgErr err = LoadFPHeap(vi)) return err;
  if (MgErr err = LoadVIHeapOnDemand(vi, kBDHP, fNotFound)) return err;
  return LoadHistoryWhenAsked(vi);
}

// ---- LoadInstrument ----

namespace {

class Loader {
 public:
  Loader(Path path, int32 flags, ConstPStr name, ResFileRefNum rf, Bool32 fromLibrary)
      : path_(path), flags_(flags), rf_(rf), fromLibrary_(fromLibrary) {
    if (name) std::memcpy(name_, name, size_t(name[0]) + 1);
    else name_[0] = 0;
  }

  int32 Run(InstrHandle *out);

 private:
  bool Fail(int32 code, MgErr err = mgArgErr) {
    gKXLoadErrorCode = code;
    mgErr_ = err;
    return false;
  }
  void Mark(uInt32 mark) {
    marks_.push_back(mark);
    DocMod(vi_, mark);
  }
  bool Marked(uInt32 mark) const {
    for (uInt32 m : marks_)
      if (m == mark) return true;
    return false;
  }
  bool Broken() const { return (Rec(vi_)->flags & kVIBrokenMask) != 0; }

  bool ReadHeader();
  bool Normalise();
  bool ReadResources();
  bool ReadDatalog();
  bool BuildDataSpace();
  bool LoadTypes();
  bool CheckTemplate();
  bool LoadHeaps();
  bool TemplateHistory();
  bool LinkCallees();
  void Finish();
  void ReportFailure();
  void TakeApart();

  PathOwner path_;
  int32 flags_;
  uInt8 name_[256];
  ResFileRefNum rf_;
  Bool32 fromLibrary_;
  InstrHandle vi_ = nullptr;
  int32 id_ = 0;
  // A template loaded to be instantiated (not opened for editing).
  bool instantiating_ = false;
  VIVersionCode v_ = 0;
  std::vector<uInt8> asRead_;
  int32 level_ = 0;
  MgErr mgErr_ = mgNoErr;
  int32 status_ = 2;
  bool hadCode_ = false, hadDS_ = false, codeUnusable_ = false, dsFixed_ = false;
  bool compileAtEnd_ = false, wasParallel_ = false, current_ = false, oldStrings_ = false;
  bool convertData_ = false, undoOpen_ = false, fileOpen_ = true;
  AZHandleOwner liVI_;
  std::vector<uInt32> marks_;
};

bool Loader::ReadHeader() {
  id_ = name_[0] ? VIResIDOfName(rf_, name_) : 0;
  AZHandleOwner taken;
  if (TakeResource(rf_, kKXIN, id_, taken.receive()) != mgNoErr) return Fail(kLoadErrKXIN);
  UHandle h = taken.get();
  const int32 size = AZGetHandleSize(h);
  asRead_.assign(*h, *h + size);
  if (size != kInstrRecSizeBytes) {
    if (AZSetHandleSize(h, kInstrRecSizeBytes) != mgNoErr) return Fail(kLoadErrMemory, mFullErr);
    if (size < kInstrRecSizeBytes) std::memset(*h + size, 0, size_t(kInstrRecSizeBytes - size));
  }
  vi_ = taken.release();
  // The run-time words are not the VI's until they are cleared (step 7);
  // the password check reads only the stored bytes.
  // (A header of no bytes at all reads as zeros.)
  if (asRead_.empty()) asRead_.push_back(0);
  ReadStoredInstrHdr(asRead_.data(), size, Rec(vi_));
  InstrRec *r = Rec(vi_);
  r->passwordRec = nullptr;
  // A VI file holds the kinds that are listed and have heaps (ordinary VIs,
  // VIs made in a diagram, custom controls, documents); a header of any
  // other kind is damaged.
  const int16 kind = r->viType;
  if (kind != kVITypeNormal && kind != kVITypeInDiagram && kind != kVITypeControl && kind != kVITypeDocument)
    return Fail(kLoadErrKXIN);
  if (PasswdCheckRecord(vi_, asRead_.data(), size, rf_, id_, 0) != mgNoErr) {
    Rec(vi_)->passwordRec = nullptr;
    return Fail(kLoadErrPassword);
  }
  return true;
}

bool Loader::Normalise() {
  InstrRec *r = Rec(vi_);
  VIVersionCode v = r->kxVers;
  if (v < 0x04502042) r->prefExecSystem = 1;
  if (v >= 0x04502000 && v <= 0x04502018) {
    // Those versions kept the execution state where `checkout` is now.
    r->execState = uInt32(reinterpret_cast<uintptr_t>(r->checkout));
    r->checkout = nullptr;
  }
  if (fromLibrary_) r->flags2 |= kVI2FromArchive;
  else r->flags2 &= ~kVI2FromArchive;
  if (v < 0x04022001) r->flags2 &= ~kVI2SystemVI;
  r->flags2 &= ~(kVI2SuppressBackup | kVI2SuppressXaction);
  r->rf = uInt32(rf_);
  if (RecordVIRsrcModDate(vi_, path_.get()) != mgNoErr) return Fail(kLoadErrKXIN);
  r = Rec(vi_);
  if (v == 0x03302000) {
    DBPrintf("HEY! that was a 3.3.0d0 VI!! \"%p\"", r->name);
    v = r->kxVers = 0x03102002;
  }
  v_ = v;
  // Step 7: the run-time fields.
  hadCode_ = r->cs != nullptr;
  hadDS_ = r->dsTM != nullptr;
  r->fpHeap = r->bdHeap = r->ds = r->errRec = r->desc = r->historyInfo = r->checkout = r->connTM = r->connCaptTM =
      r->prDflts = r->callers = r->callees = r->retrievers = r->retrieve = r->dataLog = r->helpTag = r->viRefList =
          r->title = r->cs = r->dsTM = r->nextInstr = nullptr;
  r->icon = 0;
  r->hierObj = 0;
  r->helpPath = r->rtMenuPath = nullptr;
  r->rtMenuBar = nullptr;
  r->docMods = 0;
  r->rsrvCnt = r->runCnt = 0;
  r->viServerRef = 0;
  r->viPath = path_.release();
  r->resID = id_;
  r->flags |= kVIFlagAllowDocMods;
  // From here every field of the record is the VI's own: a failure takes
  // the VI apart through the VI manager's disposal.
  level_ = 1;
  // Step 8: the VI's node in the hierarchy window.
  if (auto *hier = VIManagerHooks().hierAddVI)
    if (hier(vi_) != mgNoErr) return Fail(kLoadErrMemory, mFullErr);
  r = Rec(vi_);
  // Step 9: priority and execution system.
  if (v < 0x04502032) r->priority = int16(r->priority + 1);
  if (v < 0x04506005 && r->priority == 4) r->priority = 3;
  if (r->flags & kVIFlagSubroutine) {
    r->priority = 5;
    r->prefExecSystem = -1;
  } else {
    if (r->priority > 4) r->priority = 4;
    if (r->priority < 0) r->priority = 0;
    if (v < 0x04502042) {
      r->prefExecSystem = 1;
      if (r->priority == 0) r->priority = 1;
    }
    if (v < 0x05006035 && r->prefExecSystem != 0) r->prefExecSystem = -1;
  }
  // Step 10.
  wasParallel_ = (r->flags & kVIFlagParallel) != 0;
  r->flags &= ~kVIFlagParallel;
  std::memset(r->kindData, 0, sizeof r->kindData);
  level_ = 1;
  if (v <= 0x03106001) {
    r->flags &= ~(kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
    compileAtEnd_ = true;
  }
  if (r->flags & (kVIFlagBadSubVI | kVIFlagBadSubVILink)) {
    r->flags &= ~(kVIFlagBadSubVI | kVIFlagBadSubVILink);
    if (!(r->flags & kVIBrokenMask)) r->execState = viIdle;
  }
  r->flags &= ~(kVIFlagShowConPane | kVIFlagInTransaction | kVIFlagNoCompaction);
  r->flags2 &= ~(kVI2DisposingVI | kVI2VIRefMayNeedHeaps | kVI2SuppressDocMods);
  r->state &= ~kStateUndoMask;
  r->state |= kStateLoaded;
  // Step 11: version acceptance.
  const VIVersionCode e = LoadEngineVersion(), c = LoadCompatFloor(), o = LoadOldestLoadable();
  if (v > e) {
    VIVersionCode compat = 0;
    if (ReadVersResource(rf_, 4, &compat) != mgNoErr || compat > e) return Fail(kLoadErrTooNew);
  }
  if (v < c && v < o) return Fail(kLoadErrTooOld);
  current_ = v >= c || v > e;
  // Step 12.
  oldStrings_ = v < 0x04502005;
  SetTDStringMutation(oldStrings_);
  SetStandardizeOldStrings(oldStrings_);
  // Step 13.
  Bool32 hasDiagram = 0;
  if (RHasResource(rf_, kBDHP, id_, &hasDiagram) != mgNoErr) hasDiagram = 0;
  r = Rec(vi_);
  if (!hasDiagram) {
    r->flags |= kVIFlagNoDiagram | kVIFlagLocked;
    r->flags &= ~(kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
    r->state &= ~kStateBreakpoints;
  }
  // Step 14.
  if (!(r->flags & kVIFlagNoDiagram) && v != e) Mark(kLoadMarkConverted);
  if ((Rec(vi_)->flags & kVIFlagNoDiagram) && !current_) return Fail(kLoadErrNoDiagram);
  // Step 15: a VI renamed on disk takes the name it was asked for.
  TakeResource(rf_, kLIvi, id_, liVI_.receive());  // none when the file has none
  bool renamed = name_[0] && !SameNameNoCase(name_, Rec(vi_)->name);
  if (liVI_ && AZGetHandleSize(liVI_.get()) >= 7) {
    const int32 n = (*liVI_.get())[6];
    if (7 + n <= AZGetHandleSize(liVI_.get())) {
      uInt8 liName[256];
      liName[0] = uInt8(n);
      std::memcpy(liName + 1, *liVI_.get() + 7, n);
      if (!SameNameNoCase(liName, name_[0] ? name_ : Rec(vi_)->name)) renamed = true;
    }
  }
  if (renamed) {
    Mark(kLoadMarkRenamed);
    if (name_[0]) SetVIName(vi_, name_);
    if (liVI_ && LinkRenameInfo(liVI_.get(), Rec(vi_)->name) != mgNoErr) return Fail(kLoadErrLIvi);
  }
  return true;
}

bool Loader::ReadDatalog() {
  UHandle rec = DSNewHClr(kDatalogRecSize);
  if (!rec) return Fail(kLoadErrMemory, mFullErr);
  Rec(vi_)->dataLog = rec;
  UHandle dldr = nullptr;
  bool hasLog = false;
  if (TakeResource(rf_, kDLDR, id_, &dldr) == mgNoErr) {
    if (AZGetHandleSize(dldr) >= kDatalogRecSize) {
      uInt8 bytes[kDatalogRecSize];
      std::memcpy(bytes, *dldr, kDatalogRecSize);
      DatalogRecFromStandard(bytes);
      int32 first;
      std::memcpy(&first, bytes, 4);
      hasLog = first != 0;
      // Only the first word means anything in a file; the rest are the
      // run-time words of the record.
    }
    AZDisposeHandle(dldr);
  }
  if (!hasLog) return true;
  Path logPath = nullptr;
  UHandle dllp = nullptr;
  if (TakeResource(rf_, kDLLP, id_, &dllp) == mgNoErr) {
    const int32 size = AZGetHandleSize(dllp);
    // A flattened path whose component count disagrees with the components
    // that follow is read with the count of the components.
    if (size >= 12 && kx::LoadBE<int32>(*dllp) == kPTH0) {
      const int32 end = std::min(size, 8 + std::max<int32>(0, kx::LoadBE<int32>(*dllp + 4)));
      int32 count = 0;
      for (int32 at = 12; at < end; at += 1 + (*dllp)[at]) ++count;
      if (count != kx::LoadBE<uInt16>(*dllp + 10)) kx::StoreBE<uInt16>(*dllp + 10, uInt16(count));
    }
    if (size < 8 || FUnFlattenPathMax(*dllp, &logPath, size) > size) {
      if (logPath) FDisposePath(logPath);
      logPath = nullptr;
      uInt8 text[256], f[256];
      LoadListText(kLoaderTextList, 1, "The datalog file path of %p could not be read.", f);
      PPrintfp(text, f, Rec(vi_)->name);
      LoadAlert(text);
      Mark(kLoadMarkLogPath);
    }
    AZDisposeHandle(dllp);
  }
  if (!logPath) logPath = FNotAPath(nullptr);
  if (!logPath) return Fail(kLoadErrMemory, mFullErr);
  int32 type = 0;
  FGetPathType(logPath, &type);
  if (FIsAPath(logPath) && type == 1 && Rec(vi_)->viPath) {
    Path folder = FNotAPath(nullptr);
    if (!folder || FPathCpy(folder, Rec(vi_)->viPath) != mgNoErr || FDirName(folder, folder) != mgNoErr ||
        FAddPath(folder, logPath, logPath) != mgNoErr)
      FNotAPath(logPath);
    if (folder) FDisposePath(folder);
  }
  reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog)->logPath = logPath;
  if (!FIsAPath(logPath)) return true;
  UHandle fptd = nullptr, cpmp = nullptr;
  if (v_ > 0x04502026) {
    if (TakeResource(rf_, kFPTD, id_, &fptd) != mgNoErr) return Fail(kLoadErrMemory);
    if (!ConvertTypeMap(fptd)) {
      AZDisposeHandle(fptd);
      return Fail(kLoadErrMemory);
    }
    reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog)->fptd = fptd;
    UHandle buffer = AZNewHClr(std::max<int32>(DataSize(reinterpret_cast<ConstTDPtr>(*fptd)), 4));
    if (!buffer) return Fail(kLoadErrMemory, mFullErr);
    reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog)->fpData = buffer;
    if (TakeResource(rf_, kCPMp, id_, &cpmp) != mgNoErr) return Fail(kLoadErrMemory);
    if (ConPaneMapStandardize(*cpmp, AZGetHandleSize(cpmp), 0) != mgNoErr) {
      AZDisposeHandle(cpmp);
      return Fail(kLoadErrMemory);
    }
    reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog)->conPaneMap = cpmp;
  } else {
    // Older VIs: the engine's default record type and two empty handles.
    fptd = AZNewHandle(4);
    UHandle buffer = AZNewHClr(4);
    cpmp = AZNewHClr(2);
    DataLogRec *dl = reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog);
    dl->fptd = fptd;
    dl->fpData = buffer;
    dl->conPaneMap = cpmp;
    if (!fptd || !buffer || !cpmp) return Fail(kLoadErrMemory, mFullErr);
    const uInt8 voidTD[4] = {0, 4, 0, 0};
    std::memcpy(*fptd, voidTD, 4);
    TDStandardize(*fptd, 0);
  }
  return true;
}

bool Loader::ReadResources() {
  InstrRec *r = Rec(vi_);
  const int32 kind = r->viType;
  // Step 16: history.
  if (VITypeHasHistory(kind)) {
    AZHandleOwner taken;
    MgErr err = TakeResource(rf_, kHIST, id_, taken.receive());
    if (!err) {
      UHandle hist = taken.get();
      if (HistoryRecStandardize(*hist, AZGetHandleSize(hist), 0) != mgNoErr || AZGetHandleSize(hist) < kHistoryRecSize)
        return Fail(kLoadErrHistory);
      hist = ToDSZone(taken.release());
      if (!hist) return Fail(kLoadErrMemory, mFullErr);
      Rec(vi_)->historyInfo = hist;
      if (HistoryOf(hist)->version != kHistoryRecVersion)
        if (auto *conv = LoadNeighbourHooks().convertHistory)
          if (conv(hist) != mgNoErr) return Fail(kLoadErrMemory);
      HistoryRec *rec = HistoryOf(Rec(vi_)->historyInfo);
      rec->flags &= ~(kHistPendingComment | kHistPendingEntry);
      // The window heap, text buffer and index are the writer's run-time
      // handles; the revision and comment size stay.
      rec->windowHeap = rec->textBuffer = rec->binary = 0;
    } else if (err == rNotFound) {
      UHandle hist = DSNewHClr(kHistoryRecSize);
      if (!hist) return Fail(kLoadErrMemory, mFullErr);
      HistoryOf(hist)->version = kHistoryRecVersion;
      Rec(vi_)->historyInfo = hist;
    } else {
      return Fail(kLoadErrHistory);
    }
  }
  // Step 17: print record.
  if (auto *pr = LoadNeighbourHooks().loadPrintRecord) Rec(vi_)->prDflts = pr(rf_, id_, v_);
  // Step 18: datalog.
  if (kind == kVITypeNormal && !ReadDatalog()) return false;
  // Step 19: code.
  AZHandleOwner vicd;
  if (hadCode_ && TakeResource(rf_, kVICD, id_, vicd.receive()) == mgNoErr) {
    if (!VICodeIsForThisPlatform(*vicd.get(), AZGetHandleSize(vicd.get()))) {
      Mark(kLoadMarkOtherPlatform);
      codeUnusable_ = true;
    } else if (!Marked(kLoadMarkConverted)) {
      // The code goes into executable memory that never moves; it becomes
      // executable once it is attached (patched) to the data space.
      UHandle cs = nullptr;
      MgErr err = NewCodeSegment(*vicd.get(), AZGetHandleSize(vicd.get()), &cs, false);
      if (err) return Fail(kLoadErrMemory, err);
      Rec(vi_)->cs = cs;
    }
    vicd.reset();
  } else {
    Mark(kLoadMarkConverted);
  }
  r = Rec(vi_);
  if (!r->cs) {
    r->flags &= ~kVIFlagCompileBad;
    if (!Broken()) Rec(vi_)->execState = viIdle;
  }
  // Step 20: connector captions.
  UHandle h = nullptr;
  if (TakeResource(rf_, kCPCT, id_, &h) == mgNoErr) {
    if (!(h = TypeMapToDS(h, false))) return Fail(kLoadErrCPTM);
    Rec(vi_)->connCaptTM = h;
  }
  // Step 21: connector pane.
  if (TakeResource(rf_, kCPTM, id_, &h) != mgNoErr) return Fail(kLoadErrCPTM);
  if (!(h = TypeMapToDS(h, v_ < 0x04502004))) return Fail(kLoadErrCPTM);
  Rec(vi_)->connTM = h;
  if (kind == kVITypeControl && (Rec(vi_)->flags & kVIFlagStrictTypedef) && DSGetHandleSize(h) >= 8)
    std::memcpy(Rec(vi_)->kindData + 4, *h + 4, 4);
  // Step 22: data-space type map.
  if (hadDS_) {
    if (TakeResource(rf_, kDSTM, id_, &h) != mgNoErr) return Fail(kLoadErrDSTM);
    if (!(h = TypeMapToDS(h, v_ < 0x04502004))) return Fail(kLoadErrDSTM);
    Rec(vi_)->dsTM = h;
  }
  // Step 23: description.
  if (TakeResource(rf_, kSTRG, id_, &h) == mgNoErr) h = LStrToDS(h);
  if (!h) h = DSNewHClr(4);
  Rec(vi_)->desc = h;
  // Step 24: help path and tag.
  {
    AZHandleOwner hlpp;
    if (TakeResource(rf_, kHLPP, id_, hlpp.receive()) == mgNoErr) {
      const int32 size = AZGetHandleSize(hlpp.get());
      PathOwner help;
      if (size > 0 && FUnFlattenPathMax(*hlpp.get(), help.receive(), size) <= size) Rec(vi_)->helpPath = help.release();
    }
  }
  if (TakeResource(rf_, kHLPT, id_, &h) == mgNoErr && (h = LStrToDS(h))) Rec(vi_)->helpTag = h;
  // Step 25: run-time menu path.
  AZHandleOwner rtmp;
  if (TakeResource(rf_, kRTMP, id_, rtmp.receive()) == mgNoErr) {
    const int32 size = AZGetHandleSize(rtmp.get());
    PathOwner menu;
    const bool read = size > 0 && FUnFlattenPathMax(*rtmp.get(), menu.receive(), size) <= size;
    rtmp.reset();
    if (!read) return Fail(kLoadErrMenuPath);
    int32 type = 0;
    FGetPathType(menu.get(), &type);
    if (FIsAPath(menu.get()) && type == 1) {
      PathOwner folder(FNotAPath(nullptr));
      Path f = folder.get(), m = menu.get();
      bool ok = f && Rec(vi_)->viPath && FPathCpy(f, Rec(vi_)->viPath) == mgNoErr && FDirName(f, f) == mgNoErr &&
                FAddPath(f, m, m) == mgNoErr;
      if (!ok) return Fail(kLoadErrMenuPath);
    }
    Rec(vi_)->rtMenuPath = menu.release();
  } else if (v_ <= 0x05008003 && (Rec(vi_)->rtMenuMode & 0xFFFF) == 0) {
    Rec(vi_)->rtMenuMode = 4;
  }
  // Step 26: the icon: the VI's own icon family from its file, else the
  // default VI icon of the main resource file; a VI with neither does not
  // load. An engine whose image manager is not running (storage alone, as
  // in tools and tests) keeps no images, so its VIs keep none either.
  if (kx::image::TableSize() > 0) {
    ImageID image = 0;
    if (IGet(rf_, kIconGroupImage, id_, &image, 1) != mgNoErr || !image) {
      image = 0;
      if (ResFileRefNum chain = MainResChain())
        if (IGet(chain, kIconGroupImage, kDefaultVIIconID, &image, 1) != mgNoErr) image = 0;
    }
    if (!image) return Fail(kLoadErrIcon);
    Rec(vi_)->icon = image;
  }
  // Step 27.
  UHandle callers = DSNewHClr(8), callees = DSNewHClr(8);
  Rec(vi_)->callers = callers;
  Rec(vi_)->callees = callees;
  if (!callers || !callees || !Rec(vi_)->desc) return Fail(kLoadErrMemory, mFullErr);
  return true;
}

bool Loader::BuildDataSpace() {
  if (hadDS_) {
    AZHandleOwner dfds;
    if (TakeResource(rf_, kDFDS, id_, dfds.receive()) != mgNoErr) return Fail(kLoadErrDFDS);
    UHandle tm = Rec(vi_)->dsTM;
    // The first element of the map is the data-space header's block.
    int32 headerBlock = 0;
    if (DSGetHandleSize(tm) >= 14) std::memcpy(&headerBlock, *tm + 10, 4);
    if (DSGetHandleSize(tm) >= 14 && headerBlock != kDataSpaceHeaderSize) {
      int32 size = kDataSpaceHeaderSize;
      std::memcpy(*tm + 10, &size, 4);
      dsFixed_ = true;
    }
    UHandle dsh = BuildDataSpaceFromDefaults(vi_, dfds.get(), v_ < 0x04502004 ? 1 : 0);
    dfds.reset();
    if (!dsh) return Fail(kLoadErrDFDS);
    Rec(vi_)->ds = dsh;
    DataSpace *ds = DSOf(dsh);
    ds->vi = vi_;
    ds->dsHandle = dsh;
    ds->doNotPatch = int16((codeUnusable_ || dsFixed_) ? 1 : 0);
    if (v_ < 0x05008007) ds->nDCOs = 0;
    // Step 29: its link information.
    AZHandleOwner lids;
    if (TakeResource(rf_, kLIds, id_, lids.receive()) != mgNoErr) return Fail(kLoadErrLIds);
    if (!NameLinkInfoAfterVI(lids.get(), Rec(vi_)->name)) return Fail(kLoadErrLIds);
    if (Rec(vi_)->cs) {
      ClearLoadFailedMark();
      const int32 status = LinkReadInfo(reinterpret_cast<int32>(dsh), lids.get(), Rec(vi_)->viPath, kLinkCodeVIDS);
      lids.reset();
      if (status == kLinkInfoDamaged) return Fail(kLoadErrLIds);
      // A code module or library function that did not load: the VI is
      // compiled again once it is there.
      if (LoadFailedMark()) {
        ClearLoadFailedMark();
        MarkNeedsCompile(vi_);
      }
      if (status == kLoadResultCancel || status == kLoadResultStop) status_ = status;
    } else {
      lids.reset();
      uInt8 n[256];
      std::memcpy(n, Rec(vi_)->name, 256);
      int32 index = 0;
      if (LinkAddPublic(reinterpret_cast<int32>(dsh), n, nullptr, kLinkCodeVIDS, Rec(vi_)->viPath, &index))
        return Fail(kLoadErrLIds);
    }
  }
  level_ = 2;
  if (Rec(vi_)->execState & kVIStateMask) Rec(vi_)->execState = (Rec(vi_)->execState & ~kVIStateMask) | viIdle;
  return true;
}

bool Loader::LoadTypes() {
  MgErr err = TMNewVI(vi_);
  if (err) {
    DBPrintf("error calling RegisterVI in LoadInstrument");
    return Fail(err == mFullErr ? kLoadErrMemory : kLoadErrTypes, err);
  }
  Bool32 present = 0;
  err = TMLoadTypes(vi_, id_, rf_, &present);
  if (err) {
    DBPrintf("error loading VI's data types in LoadInstrument");
    return Fail(err == mFullErr ? kLoadErrMemory : kLoadErrTypes, err);
  }
  Bool32 hasTypes = 0;
  RHasResource(rf_, kTypeResType, id_, &hasTypes);
  if (!hasTypes) {
    if (v_ <= 0x03202012) {
      convertData_ = true;
    } else if (!(Rec(vi_)->flags & kVIFlagNoDiagram)) {
      DBPrintf("new VI has no type heap");
      return Fail(kLoadErrTypes);
    }
  }
  return true;
}

// Step 31: a VI read under the template extension of its kind is a
// template; unless templates are opened for editing it is instantiated.
bool Loader::CheckTemplate() {
  if (HasTemplateExtension(Rec(vi_)->name, Rec(vi_)->viType)) {
    Rec(vi_)->flags2 |= kVI2TemplateMask;
    instantiating_ = !TemplateEditMode();
  }
  return true;
}

bool Loader::LoadHeaps() {
  InstrRec *r = Rec(vi_);
  const bool template_ = instantiating_;
  const bool skipPanel = !(flags_ & kLoadByUser) && !(r->flags & (kVIFlagLoadFP | kVIFlagOpenFP)) &&
                         !(r->state & kStatePanelMask) && (r->execState & kVIStateMask) != 0 && !template_;
  if (!skipPanel) {
    int32 status = 0;
    if (LoadVIHeap(vi_, kFPHP, id_, rf_, kLoadErrLIfp, &status) != mgNoErr) {
      DBPrintf("error calling LoadVIHeap(1) in LoadInstrument");
      return Fail(gKXLoadErrorCode ? gKXLoadErrorCode : kLoadErrFPHP);
    }
    if (status == kLoadResultCancel || status == kLoadResultStop) status_ = status;
  }
  r = Rec(vi_);
  const bool skipDiagram = !(r->state & kStateDiagramMask) && (r->execState & kVIStateMask) != 0 && !template_;
  if (!r->bdHeap && r->fpHeap && !(r->flags & kVIFlagNoDiagram) && !skipDiagram) {
    int32 status = 0;
    if (LoadVIHeap(vi_, kBDHP, id_, rf_, kLoadErrLIbd, &status) != mgNoErr) {
      DBPrintf("error calling LoadVIHeap(2) in LoadInstrument");
      return Fail(kLoadErrDiagramHeap);
    }
    if (status == kLoadResultCancel || status == kLoadResultStop) status_ = status;
    if (instantiating_) {
      if (!TemplateHistory()) return false;
    } else if (LoadHistoryWhenAsked(vi_) != mgNoErr) {
      return Fail(kLoadErrHistory);
    }
  }
  return true;
}

// Step 33's history of an instantiated template: an automatic entry naming
// the template when the history options ask for one, else the revision
// counter starts again.
bool Loader::TemplateHistory() {
  const int16 kind = Rec(vi_)->viType;
  if (kind != kVITypeNormal && kind != kVITypeInDiagram && kind != kVITypeControl) return true;
  LoadNeighbours &n = LoadNeighbourHooks();
  UHandle history = Rec(vi_)->historyInfo;
  constexpr int32 kRevisionEnd = offsetof(HistoryRec, revision) + sizeof(HistoryRec::revision);
  int32 revision = 0;
  if (history && DSGetHandleSize(history) >= kRevisionEnd)
    std::memcpy(&revision, *history + offsetof(HistoryRec, revision), sizeof revision);
  if (n.historyAutoEntries && n.historyAutoEntries(vi_)) {
    uInt8 format[256], text[256];
    LoadListText(kHistoryTextList, 8, "Created from the template %z, revision %ld.", format);
    PPrintfp(text, format, Rec(vi_)->viPath, long(revision));
    if (!n.addHistoryEntry || n.addHistoryEntry(vi_, text) != mgNoErr) return Fail(kLoadErrHistory);
  } else if (history && DSGetHandleSize(history) >= kRevisionEnd) {
    revision = 0;
    std::memcpy(*history + offsetof(HistoryRec, revision), &revision, sizeof revision);
  }
  return true;
}

bool Loader::LinkCallees() {
  // Step 34.
  if (!liVI_) return Fail(kLoadErrLIvi);
  if (convertData_) {
    for (int32 i = 0; i < 2; ++i) {
      OHeap heap = reinterpret_cast<OHeap>(i == 0 ? Rec(vi_)->fpHeap : Rec(vi_)->bdHeap);
      if (heap && MutateDataObjects(heap) != mgNoErr) {
        DBPrintf(i == 0 ? "error mutating FP dataObj's to typeDesc's in LoadInstrument"
                        : "error mutating BD dataObj's to typeDesc's in LoadInstrument");
        return Fail(kLoadErrTypes);
      }
    }
  }
  // Step 35.
  UHandle h = nullptr;
  if (TakeResource(rf_, kTITL, 0, &h) == mgNoErr) {
    h = ToDSZone(h);
    Rec(vi_)->title = h;
  }
  if (TakeResource(rf_, kCOUT, id_, &h) == mgNoErr) {
    int32 words[3];
    if (ReadStoredCheckout(*h, AZGetHandleSize(h), words) == mgNoErr) {
      UHandle c = DSNewHandle(kCheckoutSize);
      if (c) std::memcpy(*c, words, kCheckoutSize);
      Rec(vi_)->checkout = c;
    }
    AZDisposeHandle(h);
  }
  // Step 36: the VI keeps no file open; its callees are loaded by the linker.
  if (LoadingContextFile() == rf_) ClearLoadingContext();
  RCloseFile(rf_);
  fileOpen_ = false;
  Rec(vi_)->rf = 0;
  if (!NameLinkInfoAfterVI(liVI_.get(), Rec(vi_)->name)) return Fail(kLoadErrLIvi);
  const int32 status =
      LinkReadInfo(reinterpret_cast<int32>(vi_), liVI_.get(), Rec(vi_)->viPath, LinkVIClassCode(vi_));
  liVI_.reset();
  if (status == kLinkInfoDamaged) return Fail(kLoadErrLIvi);
  if (status == kLoadResultCancel || status == kLoadResultStop) status_ = status;
  level_ = 3;
  return true;
}

void Loader::Finish() {
  LoadNeighbours &n = LoadNeighbourHooks();
  InstrRec *r = Rec(vi_);
  // Step 37.
  if ((r->state & kStateSaveBit18) && !Broken()) r->state |= kStateSaveBit13;
  if (UHandle dsh = Rec(vi_)->ds) {
    VISyncExecFlags(dsh);
    if (!Rec(vi_)->cs || dsFixed_) {
      Rec(vi_)->state |= kStateMustCompile;
    } else {
      ExecAttachCode(Rec(vi_)->cs, DSOf(dsh));
      ExecInitDSCodePtrs(DSOf(dsh));
      ExecInitDS(DSOf(dsh));
      ExecAttachFPHeap(DSOf(dsh), Rec(vi_)->fpHeap,
                       Rec(vi_)->fpHeap != nullptr || (Rec(vi_)->flags & kVIFlagRecordDS) != 0);
      ExecLoadProc(DSOf(dsh));
      // Stored code that failed its check ran no load procedure, so no
      // control shows its default yet: the compile that replaces the code
      // sets them, as for a VI saved without code.
      if (Rec(vi_)->flags & kVIFlagCompileBad) Rec(vi_)->state |= kStateMustCompile;
    }
    if ((Rec(vi_)->execState & kVIStateMask) && (Rec(vi_)->state & kStateBreakpoints) && n.rearmBreakpoints)
      n.rearmBreakpoints(vi_);
  }
  // Step 38.
  if ((Rec(vi_)->execState & kVIStateMask) && Broken())
    if (auto *bad = LinkNeighbourHooks().setVIBadAndCallers) bad(vi_);
  // Step 39.
  if (OHeap fp = reinterpret_cast<OHeap>(Rec(vi_)->fpHeap)) HeapHdr(fp)->flags &= ~kHeapBit23;
  Rec(vi_)->flags |= kVIFlagInTransaction;
  if (n.beginUndo) n.beginUndo(vi_, 61);
  undoOpen_ = true;
  gLoad.loading = 1;
}

void Loader::ReportFailure() {
  // Without a header the VI is named by the name asked for, else its file.
  uInt8 fileName[256] = {0};
  if (!vi_ && !name_[0] && path_) FNamePtr(path_.get(), fileName);
  const uInt8 *name = vi_ ? Rec(vi_)->name : name_[0] ? name_ : fileName;
  DBPrintf("can't load vi:%p, gKXLoadErrorCode = 0x%lx", name, long(gKXLoadErrorCode));
  if (gLoad.quiet) return;
  uInt8 head[256], f[256], codeText[256], line[256];
  UHandle format = nullptr;
  ResFileRefNum chain = MainResChain();
  if (chain && RGet(chain, kx::FourCC("STR "), kLoadAlertString, &format) == mgNoErr && format && *format &&
      AZGetHandleSize(format) > 0 && (*format)[0] < AZGetHandleSize(format)) {
    std::memcpy(f, *format, size_t((*format)[0]) + 1);
  } else {
    CToPStr("%p could not be loaded.", f);
  }
  if (format && chain) RRelease(format);
  PPrintfp(head, f, name);
  LoadListText(kLoadErrorList, gKXLoadErrorCode, "", codeText);
  LoadListText(kLoadErrorList, 1, "Load error %ld: %p", f);
  PPrintfp(line, f, long(gKXLoadErrorCode), codeText);
  uInt8 text[256];
  std::memcpy(text, head, size_t(head[0]) + 1);
  if (text[0] + 1 + line[0] <= 255) {
    text[++text[0]] = '\r';
    std::memcpy(text + text[0] + 1, line + 1, line[0]);
    text[0] = uInt8(text[0] + line[0]);
  }
  if (mgErr_ && mgErr_ != mgArgErr && LoadNeighbourHooks().errorAlert) LoadNeighbourHooks().errorAlert(mgErr_, text);
  else LoadAlert(text);
}

void Loader::TakeApart() {
  liVI_.reset();
  if (fileOpen_) {
    RCloseFile(rf_);
    fileOpen_ = false;
  }
  if (!vi_) {
    path_.reset();
    return;
  }
  if (level_ == 0) {
    if (UHandle pw = Rec(vi_)->passwordRec) AZDisposeHandle(pw);
    AZDisposeHandle(vi_);
    vi_ = nullptr;
    path_.reset();
    return;
  }
  if (Rec(vi_)->icon) IRelease(Rec(vi_)->icon);
  Rec(vi_)->icon = 0;
  // A VI that failed is not in the loaded-VI list: DisposeVI's removal
  // and its hierarchy notice undo step 8.
  DisposeVI(vi_, level_ >= 2 ? 1 : 0);
  vi_ = nullptr;
}

int32 Loader::Run(InstrHandle *out) {
  LoadNeighbours &n = LoadNeighbourHooks();
  const LoadGlobals saved = gLoad;
  const int32 savedError = gKXLoadErrorCode;
  const Bool32 savedOld = StandardizeOldStrings(), savedMutation = TDStringMutation();
  gKXLoadErrorCode = 0;
  gLoad.quiet = n.massCompileQuiet ? n.massCompileQuiet() : 0;
  if (n.busyCursor) n.busyCursor(1);
  bool ok = ReadHeader() && Normalise() && ReadResources() && BuildDataSpace() && LoadTypes() && CheckTemplate() && LoadHeaps() &&
            LinkCallees();
  if (ok) {
    Finish();
    // Step 40: conversions of marked objects, the search notice, and the
    // heaps finished inside the undo transaction.
    if (Rec(vi_)->fpHeap) {
      if (MutateVIObjects(vi_) == 2) ok = Fail(kLoadErrTypes);
      if (ok) {
        const int32 answer = ProgressCannotFind(nullptr, nullptr, 0);
        if (answer == kLoadResultCancel || answer == kLoadResultStop) status_ = answer;
      }
    }
    for (int32 i = 0; ok && i < 2; ++i) {
      OHeap heap = reinterpret_cast<OHeap>(i == 0 ? Rec(vi_)->fpHeap : Rec(vi_)->bdHeap);
      if (heap && FinishLoadedHeap(vi_, heap) != mgNoErr) ok = Fail(kLoadErrTypes, mFullErr);
    }
    // Step 41.
    if (ok && status_ == kLoadResultCancel) {
      gLoad.quiet = 1;
      ok = Fail(kLoadErrMemory);
    }
  }
  if (ok) {
    // Step 42.
    if (v_ < 0x05006019 && Rec(vi_)->fpHeap && n.rebuildConnCaption) n.rebuildConnCaption(vi_);
    if (wasParallel_) LinkRelinkDataSpace(vi_, 1);
    InsertVIInList(vi_);
    if (Rec(vi_)->checkout && !VIHasPassword(vi_)) {
      const int32 first = reinterpret_cast<int32 *>(*Rec(vi_)->checkout)[0];
      if (first == 0) Rec(vi_)->flags |= kVIFlagLocked;
      else Rec(vi_)->flags &= ~kVIFlagLocked;
    }
    if ((Rec(vi_)->execState & kVIStateMask) == 0 && !(Rec(vi_)->flags & kVIFlagLocked) &&
        !(Rec(vi_)->flags2 & kVI2ReadOnlyFile))
      if (auto *mode = VIManagerHooks().setRunMode) mode(vi_, 1);
    if (n.propagateTypes) n.propagateTypes(vi_);
    if (Rec(vi_)->flags & kVIFlagBadDDO) {
      MarkNeedsCompile(vi_);
      if (n.propagateTypes) n.propagateTypes(vi_);
    }
    Rec(vi_)->flags &= ~kVIFlagInTransaction;
    if (n.endUndo) n.endUndo(vi_);
    undoOpen_ = false;
    // Step 43.
    const bool massCompile = n.massCompileRunning && n.massCompileRunning();
    if (!massCompile && ((flags_ & kLoadByUser) || (Rec(vi_)->flags & kVIFlagOpenFP))) {
      if ((Rec(vi_)->state & kStateMustCompile) && !(Rec(vi_)->flags & kVIFlagCompileBad))
        if (auto *compile = VIManagerHooks().compileVI) compile(vi_);
      OpenFrontPanel(vi_);
    }
    // Step 44.
    if (OHeap fp = reinterpret_cast<OHeap>(Rec(vi_)->fpHeap)) {
      int32 top = RootWord(fp, 0);
      if (top && !ObjSlotIsErrorMethod(OHeapObjClass(fp, top), kMsgDoit) &&
          !ObjSlotIsNullMethod(OHeapObjClass(fp, top), kMsgDoit))
        ObjSendDoit(fp, top, 55);
    }
    if (compileAtEnd_) MarkNeedsCompile(vi_);
    if (n.updateErrorList) n.updateErrorList(vi_);
    if (Rec(vi_)->state & kStateLogging) Rec(vi_)->flags |= kVIFlagRecordDS;
    if (Rec(vi_)->viType == kVITypeInDiagram && v_ < 0x03104007) Rec(vi_)->buttHid = 188;
    // Step 45: an instantiated template keeps no file; the caller gives it
    // a fresh name.
    if (instantiating_) {
      Rec(vi_)->flags &= ~kVIFlagLoadAndGo;
      RequestTemplateRenaming();
      if (Rec(vi_)->viPath) FDisposePath(Rec(vi_)->viPath);
      Rec(vi_)->viPath = nullptr;
      LinkRefreshVI(vi_);
    }
    // Step 46.
    if (n.propagateTypes) n.propagateTypes(vi_);
  }
  if (!ok) {
    if (!gKXLoadErrorCode) {
      DBAssert(__FILE__, __LINE__, "LoadInstrument: a failure without a load error");
      gKXLoadErrorCode = kLoadErrMemory;
    }
    if (undoOpen_ && vi_) {
      Rec(vi_)->flags &= ~kVIFlagInTransaction;
      if (n.endUndo) n.endUndo(vi_);
    }
    ReportFailure();
    TakeApart();
  }
  // On every exit.
  const int32 code = gKXLoadErrorCode;
  const Bool32 quietAfter = gLoad.quiet;
  gLoad = saved;
  SetStandardizeOldStrings(savedOld);
  SetTDStringMutation(savedMutation);
  (void)quietAfter;
  if (n.busyCursor) n.busyCursor(0);
  if (vi_) {
    InstrRec *r = Rec(vi_);
    if (r->viType == kVITypeInDiagram && (r->flags & kVIFlagBreakpoint) && !(r->flags & kVIFlagLocked) &&
        !(r->flags & kVIFlagParallel)) {
      r->flags &= ~kVIFlagBreakpoint;
      DocMod(vi_, kLoadMarkBreakpoint);
    }
    Rec(vi_)->flags &= ~kVIFlagAllowDocMods;
  }
  *out = vi_;
  gKXLoadErrorCode = ok ? 0 : code;
  (void)savedError;
  if (!ok) return status_ == kLoadResultCancel || status_ == kLoadResultStop ? status_ : 0;
  return status_;
}

}  // namespace

int32 LoadInstrument(Path path, int32 flags, ConstPStr name, ResFileRefNum rf, InstrHandle *vi, Bool32 fromLibrary) {
  if (vi) *vi = nullptr;
  Loader loader(path, flags, name, rf, fromLibrary);
  InstrHandle result = nullptr;
  const int32 status = loader.Run(&result);
  if (vi) *vi = result;
  return status;
}

void LoadListText(int32 list, int32 item, const char *fallback, PStr out) {
  if (MainResChain() && GetMainResString(list, item, out) == mgNoErr && out[0]) return;
  CToPStr(fallback, out);
}

void LoadAlert(ConstPStr text) {
  if (auto *a = LoadNeighbourHooks().alert) a(text);
  else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, std::string(reinterpret_cast<const char *>(text + 1), text[0])});
}
