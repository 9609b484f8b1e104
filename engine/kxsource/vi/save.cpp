// Writing a VI: its resources in their fixed order into an open resource
// file (AddInstrument), each heap with the resources its objects keep
// outside it (the heap writer), and the whole file made in the temporary
// folder and then put in the target's place in one step (SaveInstrument).
//
// The stored forms are deterministic: run-time words of the header, of the
// heap roots and of objects (handles, windows, files) are written as zero,
// or as 1 where the loader only asks whether something was there, so that
// saving a loaded VI again gives the same bytes, and no address of this
// process ends up in a file. Everything changed for the write is put back.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "mainchain.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxarchive.h"
#include "kxbreakpts.h"
#include "kxdataspace.h"
#include "kxvidatalog.h"
#include "kxcode.h"
#include "kxdatatype.h"
#include "kxdsdefaults.h"
#include "kxhistoryrec.h"
#include "kxinstr.h"
#include "kximageref.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxstandard.h"
#include "kxtypemgr.h"
#include "memowner.h"
#include "mgbyteorder.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"
#include "pathowner.h"
#include "wevent.h"

namespace {

using namespace virsrc;

// Save steps (the numbers the error report names).
enum : int32 {
  kStepPanelObject = 2, kStepDiagramObject = 6, kStepCPTM = 12, kStepLIds = 13, kStepDFDS = 14, kStepDSTM = 15,
  kStepVers = 16, kStepStrings = 18, kStepIcon = 19, kStepLIvi = 21, kStepKXIN = 22, kStepCode = 24,
  kStepDLDR = 39, kStepDLLP = 40, kStepFPTD = 11, kStepRSID = 44, kStepHistory = 47, kStepTitle = 49,
  kStepTypes = 53, kStepPassword = 54
};

// VI state bits the saver uses.
enum : uInt32 {
  kStateRunMode = 1u << 19,
  kStateEditSwitched = 1u << 23,
  kStateBreakpoints = 1u << 29,
  kStateKeepsBreakpoints = 1u << 9
};
constexpr uInt32 kFlags2Bit1 = 0x2;

// Root words written as zero: the VI, focus words, the stash, the focus
// path, the window, the linked heap, the load file, the loader's scratch
// words and the undo words (current pair list, chain, state); the loader
// sets them afresh.
constexpr int32 kRootRunTimeBytes[] = {4, 16, 20, 24, 32, 40, 44, 48, 80, 92, 96, 100, 104, 112, 128};
constexpr int32 kRootWord88 = 88;


struct SaveState {
  int32 step = 0;
  int32 failedObject = 0;
  int32 failedClass = 0;
  // Object words changed for the write of the current heap: (offset, old).
  std::vector<std::pair<int32, int32>> restore;
  OHeap heap = nullptr;
  ResFileRefNum rf = 0;
  MgErr castErr = mgNoErr;
} g;

void ErrorAlert(MgErr err, ConstPStr text) {
  if (auto *e = LoadNeighbourHooks().errorAlert) e(err, text);
  else LoadAlert(text);
}
void Busy(Bool32 on) {
  if (auto *b = LoadNeighbourHooks().busyCursor) b(on);
}

UHandle CopyToAZ(UHandle h, int32 size) {
  UHandle c = AZNewHandle(size);
  if (c && size > 0) std::memcpy(*c, *h, size_t(size));
  return c;
}
// The stored form of a code segment: every field its relocation list names
// holds the run-time address the patcher put there for this process, so
// the copy keeps zero in those fields instead (the loading process patches
// them again). A stored VI then holds no address of the process that saved
// it, and the same VI saves to the same bytes.
UHandle StoredCodeSegment(UHandle cs) {
  const int32 size = CodeSegmentSize(cs);
  UHandle c = CopyToAZ(cs, size);
  if (!c) return c;
  UPtr code = *c;
  const int32 relocs = CodeSegRelocListOffset(code, size);
  if (relocs <= 0) return c;
  for (int32 at = relocs; at + 8 <= size; at += 8) {
    int32 offset = 0;
    std::memcpy(&offset, code + at, 4);
    if (offset == 0) break;
    if (offset > 0 && offset <= size - 4 && (offset + 4 <= relocs || offset >= size)) std::memset(code + offset, 0, 4);
  }
  return c;
}
UHandle CopyHandle(UHandle h) {
  if (!h) return nullptr;
  const int32 size = AZIsValidHandle(h) ? AZGetHandleSize(h) : DSGetHandleSize(h);
  return CopyToAZ(h, size);
}

// A handle word of a record: the handle when it is a live one of either
// zone, else null (a word from a file is never followed).
UHandle LiveHandle(int32 word) {
  auto h = reinterpret_cast<UHandle>(word);
  return h && (AZIsValidHandle(h) || DSIsValidHandle(h)) ? h : nullptr;
}

// An LStr handle in the stored form (length word big-endian); null when
// the handle does not hold its own length.
UHandle StoredLStr(UHandle h) {
  UHandle c = CopyHandle(h);
  if (!c) return nullptr;
  const int32 size = AZGetHandleSize(c);
  if (size < 4 || kx::OHeapWord(c, 0) < 0 || kx::OHeapWord(c, 0) > size - 4) {
    AZDisposeHandle(c);
    return nullptr;
  }
  kx::StoreBE<int32>(*c, kx::OHeapWord(c, 0));
  return c;
}

// A type map copied and converted to standard order; null on failure.
UHandle StoredTypeMap(UHandle h) {
  UHandle c = CopyHandle(h);
  if (!c) return nullptr;
  if (TDStandardize(reinterpret_cast<TDPtr>(*c), 1) != 0) {
    AZDisposeHandle(c);
    return nullptr;
  }
  return c;
}

// A flattened path in a new handle.
UHandle FlatPath(Path p) {
  const int32 n = FFlattenPath(p, nullptr);
  if (n <= 0) return nullptr;
  UHandle h = AZNewHandle(n);
  if (h) FFlattenPath(p, *h);
  return h;
}

// A path made relative to the folder of `base` when it is absolute; a copy
// otherwise. Null when memory runs out.
Path RelativeTo(Path base, Path p) {
  Path out = FNotAPath(nullptr);
  if (!out) return nullptr;
  if (FIsAbsPath(p) && base && FIsAPath(base)) {
    Path folder = FNotAPath(nullptr);
    MgErr err = folder ? FPathCpy(folder, base) : mFullErr;
    if (!err) err = FDirName(folder, folder);
    if (!err) err = FRelPath(folder, p, out);
    if (folder) FDisposePath(folder);
    if (!err) return out;
  }
  if (FPathCpy(out, p) != mgNoErr) {
    FDisposePath(out);
    return nullptr;
  }
  return out;
}

// The heap list's link word of a stored heap is the writer's own: zero in
// the file.
MgErr ClearHeapLink(ResFileRefNum rf, int32 type, int32 id) {
  UHandle h = nullptr;
  if (MgErr err = RGet(rf, type, id, &h)) return err;
  if (AZGetHandleSize(h) < kOHeapHdrSize || kx::OHeapWord(h, offsetof(OHeapHdr, next)) == 0) return mgNoErr;
  kx::OHeapWord(h, offsetof(OHeapHdr, next)) = 0;
  return RChanged(h);
}

// Adds a handle the resource manager then owns; a failure frees it.
MgErr AddOwned(UHandle h, int32 type, int32 id, ConstPStr name, int32 step, ResFileRefNum rf) {
  if (!h) {
    g.step = step;
    return mFullErr;
  }
  MgErr err = AddVIRsrc(h, type, id, name, step, rf, 0);
  if (err) AZDisposeHandle(h);
  return err;
}

// Makes sure a public of the VI's name and class exists for the linker's
// writer; answers whether one was added for the write.
bool EnsurePublic(InstrHandle vi, int32 value, int32 code) {
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, 256);
  if (LinkPublicValue(name, code)) return false;
  return LinkAddPublic(value, name, nullptr, code, Rec(vi)->viPath, nullptr) == 0;
}

// The link information of the VI's public of `code` written under `type`.
MgErr WriteLinkInfo(InstrHandle vi, int32 value, int32 code, int32 type, int32 id, int32 step, ResFileRefNum rf) {
  const bool added = EnsurePublic(vi, value, code);
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, 256);
  UHandle li = nullptr;
  MgErr err = LinkWriteInfo(name, code, &li);
  if (added) LinkRemovePublic(name, code);
  if (err || !li) {
    g.step = step;
    return err ? err : mFullErr;
  }
  return AddOwned(li, type, id, name, step, rf);
}

}  // namespace

SaveNeighbours &SaveNeighbourHooks() {
  static SaveNeighbours hooks;
  return hooks;
}

int32 SaveFailedStep() { return g.step; }
int32 SaveFailedObject() { return g.failedObject; }

// ---- Resources ----

MgErr AddVIRsrc(UHandle h, int32 type, int32 id, ConstPStr name, int32 step, ResFileRefNum rf, Bool32 writeNow) {
  static const uInt8 kNoName[1] = {0};
  MgErr err = RAdd(h, rf, type, id, name ? name : kNoName);
  if (!err && writeNow) {
    err = RWrite(h);
    MgErr detached = RDetach(h);
    if (!err) err = detached;
  }
  if (err) g.step = step;
  return err;
}

MgErr WriteCodeModule(UHandle code, UHandle linkInfo, int32 id, ConstPStr name, ResFileRefNum rf, Bool32 writeNow) {
  if (!code) return mgArgErr;
  UHandle plat = AZNewHandle(4);
  if (!plat) return mFullErr;
  std::memcpy(*plat, "i386", 4);
  if (MgErr err = AddOwned(plat, kPLAT, id, name, 0, rf)) return err;
  if (MgErr err = AddVIRsrc(code, kKXSB, id, name, 0, rf, writeNow)) return err;
  if (linkInfo)
    if (MgErr err = AddVIRsrc(linkInfo, kLIsb, id, name, 0, rf, writeNow)) return err;
  return mgNoErr;
}

// ---- Object words for the write ----

namespace kx {

// Replaces an object word for the write of its heap; the heap writer puts
// the old word back afterwards.
void SaveSetWord(OHeap heap, int32 at, int32 value) {
  g.restore.push_back({at, OHeapWord(heap, at)});
  OHeapWord(heap, at) = value;
}

// The file the current heap is written to.
ResFileRefNum SaveFile() { return g.rf; }

}  // namespace kx

// ---- The heap writer ----

namespace {

int32 SaveOne(OHeap heap, int32 obj) {
  ObjNoteRsrcCounter(heap, obj);
  const int32 cls = OHeapObjClass(heap, obj);
  if (ObjSlotIsErrorMethod(cls, kMsgSave)) return 0;  // classes of no panel or diagram heap
  const int32 err = ObjSendSave(heap, obj);
  if (err) {
    g.castErr = err;
    g.failedObject = obj;
    g.failedClass = cls;
    return kOHeapIterStop;
  }
  return 0;
}

void RestoreWords(OHeap heap) {
  for (auto it = g.restore.rbegin(); it != g.restore.rend(); ++it) kx::OHeapWord(heap, it->first) = it->second;
  g.restore.clear();
}

}  // namespace

MgErr WriteVIHeap(InstrHandle vi, OHeap heap, ResFileRefNum rf, int32 id) {
  const bool panel = OHeapKind(heap) == kOHeapKindFPHP;
  const int32 base = panel ? kStepPanelObject : kStepDiagramObject;
  const int32 root = OHeapRoot(heap);
  if (!root || CheckHeapBlocks(heap) != mgNoErr) {
    g.step = base + 3;
    return mCorruptErr;
  }
  TrimOHeap(heap);
  OHeapHdr *hdr = reinterpret_cast<OHeapHdr *>(*heap);
  const int32 savedFile = kx::OHeapWord(heap, root + kRootResFileByte);
  kx::OHeapWord(heap, root + kRootResFileByte) = int32(rf);
  ResetImageRefIds();
  BeginOHeapMarks(heap, kMarkSaveRead);
  g.restore.clear();
  g.heap = heap;
  g.rf = rf;
  g.castErr = mgNoErr;
  g.failedObject = 0;
  IterOHeapObjs(heap, SaveOne);
  MgErr err = g.castErr;
  if (err) g.step = base;
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, 256);
  if (!err) err = WriteLinkInfo(vi, int32(reinterpret_cast<intptr_t>(heap)), panel ? kLinkCodeFPHP : kLinkCodeBDHP,
                                panel ? kLIfp : kLIbd, id, base + 2, rf);
  if (!err) {
    // The stored image: the run-time words written as zero.
    hdr = reinterpret_cast<OHeapHdr *>(*heap);
    UHandle next = hdr->next;
    hdr->next = nullptr;
    int32 runTime[sizeof kRootRunTimeBytes / sizeof kRootRunTimeBytes[0]];
    for (size_t i = 0; i < std::size(kRootRunTimeBytes); ++i) {
      runTime[i] = kx::OHeapWord(heap, root + kRootRunTimeBytes[i]);
      kx::OHeapWord(heap, root + kRootRunTimeBytes[i]) = 0;
    }
    const int32 size = AZGetHandleSize(heap);
    UHandle image = AZNewHandle(size);
    if (!image) err = mFullErr;
    else {
      std::memcpy(*image, *heap, size_t(size));
      // Converting a copy leaves the live heap as it is whatever happens.
      // Written with the file when it closes: the copy is the file's.
      err = StandardizeOHeap(image, 1);
      if (!err) err = AddVIRsrc(image, panel ? kFPHP : kBDHP, id, name, base + 3, rf, 0);
      if (err) {
        AZDisposeHandle(image);
        g.step = base + 3;
      }
    }
    for (size_t i = 0; i < std::size(kRootRunTimeBytes); ++i)
      kx::OHeapWord(heap, root + kRootRunTimeBytes[i]) = runTime[i];
    reinterpret_cast<OHeapHdr *>(*heap)->next = next;
  }
  RestoreWords(heap);
  EndOHeapMarks(heap);
  kx::OHeapWord(heap, root + kRootResFileByte) = savedFile;
  g.heap = nullptr;
  return err;
}

// ---- AddInstrument ----

namespace {

// The VI's default data; for a VI without a data space, the default data of
// an empty one (only the data-space header).
// Words of a data space that its initialisation fills with addresses of
// this process (the element table's pointers to the queue elements, the
// VI's own parameter table's datum addresses): its defaults keep zero in
// them, so that a stored VI holds no address of the process that saved it
// (the loading process's initialisation fills them again). The words are
// blanked for the write and put back afterwards.
class RunTimeWordsBlanked {
 public:
  static constexpr int32 kMaxSlots = 64;  // a connector pane has at most 28
  explicit RunTimeWordsBlanked(UHandle dsh) {
    DataSpace *ds = DSOf(dsh);
    if (!ds) return;
    const int32 size = DSGetHandleSize(dsh);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(ds), hi = lo + uintptr_t(size);
    auto inside = [&](uintptr_t v, int32 bytes) { return v >= lo && v + uintptr_t(bytes) <= hi; };
    auto blank = [&](UPtr at) {
      int32 was = 0;
      std::memcpy(&was, at, 4);
      if (!was || !inside(uintptr_t(uInt32(was)), 1)) return;
      saved_.push_back({at, was});
      std::memset(at, 0, 4);
    };
    const uintptr_t qes = reinterpret_cast<uintptr_t>(ds->allQEs);
    if (ds->nQElements > 0 && ds->nQElements < size / 4 && inside(qes, 4 * ds->nQElements))
      for (int32 i = 0; i < ds->nQElements; ++i) blank(reinterpret_cast<UPtr>(qes) + 4 * i);
    // The parameter tables (the VI's own and each SubVI node's call block,
    // tagged 'PTAB' 128 bytes in): an address and a word per connector
    // slot from 136 on, the addresses in the data space.
    uInt32 ptab = 0;
    std::memcpy(&ptab, "PTAB", 4);
    for (int32 tag = kDataSpaceHeaderSize; tag + 8 <= size; tag += 4) {
      uInt32 w = 0;
      std::memcpy(&w, reinterpret_cast<UPtr>(ds) + tag, 4);
      if (w != ptab) continue;
      for (int32 at = tag + 8, n = 0; n < 2 * kMaxSlots && at + 4 <= size; at += 4, ++n) {
        std::memcpy(&w, reinterpret_cast<UPtr>(ds) + at, 4);
        if (w == ptab) break;
        blank(reinterpret_cast<UPtr>(ds) + at);
      }
    }
  }
  // The words the linker fills in the data space: the places of the
  // externs its public owns (a sub-VI's data space in the call block).
  void BlankLinkedPlaces(ConstPStr viName, UHandle dsh) {
    int32 owner = 0;
    if (!LinkerStarted() || !LinkLookupPublic(viName, kLinkCodeVIDS, &owner)) return;
    if (LinkRecAt(owner)->block != reinterpret_cast<int32>(dsh)) return;
    const int32 size = DSGetHandleSize(dsh);
    for (int32 e = LinkRecAt(owner)->myExterns; e; e = LinkRecAt(e)->myExterns) {
      const int32 list = LinkRecAt(e)->list;
      for (int32 i = 0, n = list ? LinkListCount(list) : 0; i < n; ++i) {
        const int32 place = LinkListEntry(list, i);
        if (place < kDataSpaceHeaderSize || place > size - 4) continue;
        UPtr at = *dsh + place;
        int32 was = 0;
        std::memcpy(&was, at, 4);
        if (!was) continue;
        saved_.push_back({at, was});
        std::memset(at, 0, 4);
      }
    }
  }
  ~RunTimeWordsBlanked() {
    for (const Saved &s : saved_) std::memcpy(s.at, &s.was, 4);
  }
  RunTimeWordsBlanked(const RunTimeWordsBlanked &) = delete;
  RunTimeWordsBlanked &operator=(const RunTimeWordsBlanked &) = delete;

 private:
  struct Saved {
    UPtr at;
    int32 was;
  };
  std::vector<Saved> saved_;
};

UHandle DefaultData(InstrHandle vi) {
  if (Rec(vi)->ds && Rec(vi)->dsTM) {
    RunTimeWordsBlanked blanked(Rec(vi)->ds);
    blanked.BlankLinkedPlaces(Rec(vi)->name, Rec(vi)->ds);
    return BuildDefaultData(vi);
  }
  uInt8 td[14] = {};
  kx::TDPut16(td + 0, 14), kx::TDPut16(td + 2, kTDCluster), kx::TDPut16(td + 4, 1);
  kx::TDPut16(td + 6, 8), kx::TDPut16(td + 8, kTDFixedBlock), kx::TDPut32(td + 10, kDataSpaceHeaderSize);
  UHandle tm = DSNewHandle(sizeof td);
  if (!tm) return nullptr;
  std::memcpy(*tm, td, sizeof td);
  UHandle savedTM = Rec(vi)->dsTM, savedDS = Rec(vi)->ds;
  Rec(vi)->dsTM = tm;
  Rec(vi)->ds = nullptr;
  UHandle dsh = BuildDataSpaceFromDefaults(vi, nullptr, 0);
  UHandle dfds = nullptr;
  if (dsh) {
    Rec(vi)->ds = dsh;
    dfds = BuildDefaultData(vi);
    DSDisposeHandle(dsh);
  }
  Rec(vi)->dsTM = savedTM;
  Rec(vi)->ds = savedDS;
  DSDisposeHandle(tm);
  return dfds;
}

MgErr WriteHistory(InstrHandle vi, int32 id, ConstPStr name, ResFileRefNum rf) {
  UHandle hist = Rec(vi)->historyInfo;
  if (!hist) return mgNoErr;
  const int32 size = DSIsValidHandle(hist) ? DSGetHandleSize(hist) : AZGetHandleSize(hist);
  if (size < kHistoryRecSize) return mgNoErr;
  // The index and the text are lists of int32 words and of length-prefixed
  // runs.
  if (UHandle bin = LiveHandle(HistoryOf(hist)->binary)) {
    UHandle c = CopyHandle(bin);
    if (!c) return mFullErr;
    const int32 n = AZGetHandleSize(c) / 4;
    for (int32 i = 0; i < n; ++i) kx::StoreBE<int32>(*c + 4 * i, kx::OHeapWord(c, 4 * i));
    if (MgErr err = AddOwned(c, kHBIN, id, name, kStepHistory, rf)) return err;
  }
  if (UHandle buf = LiveHandle(HistoryOf(hist)->textBuffer)) {
    UHandle c = CopyHandle(buf);
    if (!c) return mFullErr;
    const int32 n = AZGetHandleSize(c);
    for (int32 at = 0; at + 4 <= n;) {
      const int32 len = kx::OHeapWord(c, at);
      kx::StoreBE<int32>(*c + at, len);
      if (len < 0 || len > n - at - 4) break;
      at += 4 + len;
    }
    if (MgErr err = AddOwned(c, kHBUF, id, name, kStepHistory, rf)) return err;
  }
  UHandle c = CopyHandle(hist);
  if (!c) return mFullErr;
  HistoryRec *written = HistoryOf(c);
  written->windowHeap = written->textBuffer = written->binary = 0;  // run-time
  HistoryRecStandardize(*c, AZGetHandleSize(c), 1);
  return AddOwned(c, kHIST, id, name, kStepHistory, rf);
}

MgErr WriteDatalog(InstrHandle vi, int32 id, ConstPStr name, ResFileRefNum rf) {
  UHandle dl = Rec(vi)->dataLog;
  if (!dl) return mgNoErr;
  const DataLogRec rec = *reinterpret_cast<const DataLogRec *>(*dl);
  const bool hasPath = rec.logPath && FIsAPath(rec.logPath);
  uInt8 bytes[kDatalogRecSize] = {};
  int32 first = hasPath ? 1 : 0;
  std::memcpy(bytes, &first, 4);
  std::memcpy(bytes + 16, &rec.numLogs, 4);
  DatalogRecToStandard(bytes);
  UHandle h = AZNewHandle(kDatalogRecSize);
  if (h) std::memcpy(*h, bytes, kDatalogRecSize);
  if (MgErr err = AddOwned(h, kDLDR, id, name, kStepDLDR, rf)) {
    DBPrintf("error 14A");
    return err;
  }
  if (!hasPath) return mgNoErr;
  Path rel = RelativeTo(Rec(vi)->viPath, rec.logPath);
  UHandle flat = rel ? FlatPath(rel) : nullptr;
  if (rel) FDisposePath(rel);
  if (MgErr err = AddOwned(flat, kDLLP, id, name, kStepDLLP, rf)) {
    DBPrintf("error14B");
    return err;
  }
  if (rec.fptd) {
    if (MgErr err = AddOwned(StoredTypeMap(rec.fptd), kFPTD, id, name, kStepFPTD, rf)) {
      DBPrintf("error 14C");
      return err;
    }
  }
  if (rec.conPaneMap) {
    UHandle c = CopyHandle(rec.conPaneMap);
    if (c && ConPaneMapStandardize(*c, AZGetHandleSize(c), 1) != mgNoErr) {
      AZDisposeHandle(c);
      c = nullptr;
    }
    if (MgErr err = AddOwned(c, kCPMp, id, name, kStepFPTD, rf)) {
      DBPrintf("error 14D");
      return err;
    }
  }
  return mgNoErr;
}

MgErr WriteMenuPath(InstrHandle vi, int32 options, int32 id, ConstPStr name, ResFileRefNum rf) {
  Path menu = Rec(vi)->rtMenuPath;
  if (!menu || !FIsAPath(menu)) return mgNoErr;
  PathOwner stored;
  if (options & kSaveMenuNameOnly) {
    uInt8 file[256];
    stored.reset(FNotAPath(nullptr));
    Path s = stored.get();
    if (!s || FNamePtr(menu, file) != mgNoErr || FEmptyPath(s) != s || FSetPathType(s, 1) != mgNoErr ||
        FAppendName(s, file) != mgNoErr) {
      DBPrintf("error saving the run time menu file path");
      g.step = kStepStrings;
      return mFullErr;
    }
    if (!(options & kSaveCopy) && Rec(vi)->viPath) {
      PathOwner own(FNotAPath(nullptr));
      Path o = own.get();
      if (o && FPathCpy(o, Rec(vi)->viPath) == mgNoErr && FDirName(o, o) == mgNoErr && FAppendName(o, file) == mgNoErr)
        FPathCpy(Rec(vi)->rtMenuPath, o);
    }
  } else {
    stored.reset(RelativeTo(Rec(vi)->viPath, menu));
  }
  UHandle flat = stored ? FlatPath(stored.get()) : nullptr;
  stored.reset();
  MgErr err = AddOwned(flat, kRTMP, id, name, kStepStrings, rf);
  if (err) DBPrintf("error saving the run time menu file path");
  return err;
}

// The header and the password record, steps 18 of the order.
MgErr WriteHeader(InstrHandle vi, int32 id, int32 options, ConstPStr name, ResFileRefNum rf) {
  InstrRec copy = *Rec(vi);
  if (!(options & kSaveDiagram)) copy.bdHeap = nullptr;
  const bool hasPassword = VIHasPassword(vi);
  // Run-time words are the process's own: the loader only asks whether the
  // VI had code and a data space.
  InstrRec stored{};
  stored.flags = copy.flags;
  stored.state = copy.state;
  stored.buttHid = copy.buttHid;
  stored.rtInstrStyle = copy.rtInstrStyle;
  stored.priority = copy.priority;
  stored.viType = copy.viType;
  stored.flags2 = copy.flags2;
  stored.prefExecSystem = copy.prefExecSystem;
  stored.execState = copy.execState;
  stored.rtMenuMode = copy.rtMenuMode;
  stored.lastID = copy.lastID;
  std::memcpy(stored.name, copy.name, sizeof stored.name);
  if (copy.cs) stored.cs = reinterpret_cast<UHandle>(uintptr_t(1));
  if (copy.dsTM) stored.dsTM = reinterpret_cast<UHandle>(uintptr_t(1));
  const int32 lastID = (options & kSaveCopy) ? PeekRsrcCounter() : copy.lastID;
  const int32 resID = (options & kSaveCopy) ? id : copy.resID;
  uInt8 bytes[kInstrRecSizeBytes];
  MakeStoredInstrHdr(stored, hasPassword, resID, lastID, bytes);
  MgErr err = PasswdWriteRecord(vi, bytes, rf, id);
  if (err) {
    g.step = kStepPassword;
    return err;
  }
  UHandle h = AZNewHandle(kInstrRecSizeBytes);
  if (h) std::memcpy(*h, bytes, kInstrRecSizeBytes);
  err = AddOwned(h, kKXIN, id, name, kStepKXIN, rf);
  if (err) DBPrintf("error 15");
  return err;
}

MgErr WriteFontTable(ResFileRefNum rf) {
  const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
  return TSaveFontTable(rf, standard, 3);
}

MgErr AddInstrumentSteps(InstrHandle vi, int32 id, int32 options, ResFileRefNum rf) {
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, 256);
  const int32 kind = Rec(vi)->viType;
  const bool diagram = (options & kSaveDiagram) != 0;
  if (diagram && !Rec(vi)->bdHeap && !(Rec(vi)->flags & kVIFlagNoDiagram))
    DBAssert(__FILE__, __LINE__, "AddInstrument: the diagram to save is not loaded");
  // Step 2.
  SetRsrcCounter(id + 1);
  if (UHandle dsh = Rec(vi)->ds; dsh && Rec(vi)->cs) {
    DataSpace *ds = DSOf(dsh);
    ds->saveFile = int32(rf);
    ds->saveId = id + 1;
    ExecSaveProc(DSOf(dsh));
  }
  UHandle dfds = DefaultData(vi);
  // Step 3.
  UHandle rsid = AZNewHandle(4);
  if (rsid) kx::StoreBE<int32>(*rsid, id);
  MgErr err = AddOwned(rsid, kRSID, id, name, kStepRSID, rf);
  if (err) DBPrintf("error 1");
  if (!err) {
    const bool registered = TMIsVIRegistered(vi);
    if (!registered) err = TMNewVI(vi);
    if (!err) err = TMSaveTypes(vi, rf, id, 0);
    if (!registered) TMDisposeVI(vi);
    if (!err) err = ClearHeapLink(rf, kDTHP, id);
    if (err) {
      g.step = kStepTypes;
      DBPrintf("error 1.1");
    }
  }
  // Step 4.
  if (!err && Rec(vi)->fpHeap) {
    OHeap fp = Rec(vi)->fpHeap;
    kx::OHeapWord(fp, OHeapRoot(fp) + kRootWord88) = 0;
    err = WriteVIHeap(vi, fp, rf, id);
    if (err) DBPrintf("error 2");
  }
  if (!err && diagram && Rec(vi)->bdHeap) {
    err = WriteVIHeap(vi, Rec(vi)->bdHeap, rf, id);
    if (err) DBPrintf("error 3");
  }
  // Step 5.
  if (!err && Rec(vi)->cs) {
    UHandle code = Rec(vi)->cs;
    err = AddOwned(StoredCodeSegment(code), kVICD, id, name, kStepCode, rf);
    if (err) DBPrintf("error 4");
  }
  if (!err && Rec(vi)->connTM) {
    err = AddOwned(StoredTypeMap(Rec(vi)->connTM), kCPTM, id, name, kStepCPTM, rf);
    if (err) DBPrintf("error 5");
  }
  if (!err && Rec(vi)->connCaptTM) {
    err = AddOwned(StoredTypeMap(Rec(vi)->connCaptTM), kCPCT, id, name, kStepCPTM, rf);
    if (err) DBPrintf("error 5.1");
  }
  if (!err && Rec(vi)->ds) {
    err = WriteLinkInfo(vi, int32(reinterpret_cast<intptr_t>(Rec(vi)->ds)), kLinkCodeVIDS, kLIds, id, kStepLIds, rf);
    if (err) DBPrintf("error 6");
  }
  if (!err) {
    err = AddOwned(dfds, kDFDS, id, name, kStepDFDS, rf);
    dfds = nullptr;
    if (err) DBPrintf("error 7");
  }
  if (!err && Rec(vi)->dsTM) {
    err = AddOwned(StoredTypeMap(Rec(vi)->dsTM), kDSTM, id, name, kStepDSTM, rf);
    if (err) DBPrintf("error 8");
  }
  // Step 6: a failure here is only logged.
  if (!err) {
    UHandle vers = nullptr;
    MgErr verr = MainResChain() ? RGet(MainResChain(), kVers, 4, &vers) : rNotFound;
    UHandle copy = verr ? nullptr : CopyHandle(vers);
    if (vers) RRelease(vers);
    if (!verr) verr = copy ? AddVIRsrc(copy, kVers, 4, nullptr, kStepVers, rf, 0) : mFullErr;
    if (verr) {
      if (copy) AZDisposeHandle(copy);
      DBPrintf("Failed to add kVersFuture resource; err=%ld", long(verr));
      g.step = 0;
    }
  }
  // Step 7.
  if (!err && Rec(vi)->desc) {
    UHandle s = StoredLStr(Rec(vi)->desc);
    if (s && AZGetHandleSize(s) > 4) err = AddOwned(s, kSTRG, id, name, kStepStrings, rf);
    else if (s) AZDisposeHandle(s);
    if (err) DBPrintf("error 11");
  }
  // Step 8.
  if (!err && VITypeHasHistory(kind) && diagram) {
    err = WriteHistory(vi, id, name, rf);
    if (err) {
      g.step = kStepHistory;
      DBPrintf("error 11.5");
    }
  }
  // Step 9.
  if (!err && Rec(vi)->checkout) {
    int32 words[3] = {};
    std::memcpy(words, *Rec(vi)->checkout, sizeof words);
    uInt8 stored[kCheckoutSize];
    MakeStoredCheckout(words, (Rec(vi)->flags & kVIFlagLocked) != 0, stored);
    UHandle h = AZNewHandle(kCheckoutSize);
    if (h) std::memcpy(*h, stored, kCheckoutSize);
    err = AddOwned(h, kCOUT, id, name, kStepHistory, rf);
    if (err) DBPrintf("Couldn't write checkout resource");
  }
  // Step 10.
  if (!err && Rec(vi)->helpPath && FIsAPath(Rec(vi)->helpPath) && !FIsEmptyPath(Rec(vi)->helpPath)) {
    err = AddOwned(FlatPath(Rec(vi)->helpPath), kHLPP, id, name, kStepStrings, rf);
    if (err) DBPrintf("error saving the help path");
  }
  if (!err && Rec(vi)->helpTag) {
    err = AddOwned(StoredLStr(Rec(vi)->helpTag), kHLPT, id, name, kStepStrings, rf);
    if (err) DBPrintf("error saving help tag");
  }
  // Step 11.
  if (!err) err = WriteMenuPath(vi, options, id, name, rf);
  // Step 12.
  if (!err && Rec(vi)->title) {
    err = AddOwned(CopyHandle(Rec(vi)->title), kTITL, 0, name, kStepTitle, rf);
    if (err) DBPrintf("error saving the VI title");
  }
  // Step 13.
  if (!err && Rec(vi)->icon) {
    err = IAdd(Rec(vi)->icon, rf, name, id);
    if (err) {
      DBPrintf("error 11A  -- kestrix error = %ld", long(err));
      g.step = kStepIcon;
    }
  }
  // Step 14.
  if (!err) {
    err = SaveVICodeModules(vi, rf);
    if (err) DBPrintf("error 12");
  }
  // Step 15.
  if (!err) {
    LinkRefreshVI(vi);
    err = WriteLinkInfo(vi, int32(reinterpret_cast<intptr_t>(vi)), LinkVIClassCode(vi), kLIvi, id, kStepLIvi, rf);
    if (err) DBPrintf("error 13");
  }
  // Step 16.
  if (!err)
    if (auto *print = SaveNeighbourHooks().savePrintRecord) {
      err = print(vi, rf, id);
      if (err) DBPrintf("error 14");
    }
  // Step 17.
  if (!err && kind == kVITypeNormal) err = WriteDatalog(vi, id, name, rf);
  // Step 18.
  if (!err) err = WriteHeader(vi, id, options, name, rf);
  if (dfds) AZDisposeHandle(dfds);
  return err;
}

// The report of a failed save step: 'STR ' 85 with the VI's name, then
// item 1 of list 14546 joining the step and its text (item `step`, the
// failing object's class name filled in for an object of a heap).
void ReportStep(InstrHandle vi, MgErr err) {
  uInt8 head[256], first[256], format[256], item[256], filled[256], line[256], text[256];
  CToPStr("%p could not be saved.", head);
  UHandle s = nullptr;
  if (MainResChain() && RGet(MainResChain(), kx::FourCC("STR "), kSaveAlertString, &s) == mgNoErr && s) {
    if (AZGetHandleSize(s) > 0 && (*s)[0] < AZGetHandleSize(s)) std::memcpy(head, *s, size_t((*s)[0]) + 1);
    RRelease(s);
  }
  PPrintfp(first, head, Rec(vi)->name);
  const int32 step = g.step ? g.step : err;
  LoadListText(kSaveErrorList, 1, "Save step %ld: %p", format);
  LoadListText(kSaveErrorList, step, "", item);
  uInt8 cls[256] = {};
  if (g.failedClass > 0)
    if (const ObjClassRec *rec = ObjClassRecByIndex(g.failedClass)) std::memcpy(cls, rec->name, size_t(rec->name[0]) + 1);
  PPrintfp(filled, item, cls);
  PPrintfp(line, format, long(step), filled);
  uInt8 sep[8];
  CToPStr("%p\n%p", sep);
  PPrintfp(text, sep, first, line);
  if (err) ErrorAlert(err, text);
  else LoadAlert(text);
}

}  // namespace

MgErr AddInstrument(InstrHandle vi, int32 id, int32 options, ResFileRefNum rf) {
  if (!vi || !rf) return mgArgErr;
  g.step = 0;
  g.failedObject = 0;
  g.failedClass = 0;
  // The fonts the objects use are collected for the file's font table.
  TSaveFontReference(gAppFont);
  MgErr err = AddInstrumentSteps(vi, id, options, rf);
  // Step 19: the font table, also after a failed step.
  MgErr fonts = WriteFontTable(rf);
  if (!err && fonts) err = fonts;
  if (err && !(options & kSaveQuiet)) ReportStep(vi, err);
  return err;
}

// ---- Targets ----

namespace {

bool SameNameNoCase(ConstPStr a, ConstPStr b) {
  if (a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

Path NewPathCopy(Path p) {
  if (!p) return nullptr;
  Path c = FNotAPath(nullptr);
  if (c && FPathCpy(c, p) != mgNoErr) {
    FDisposePath(c);
    return nullptr;
  }
  return c;
}

// The VI's path becomes a copy of p (null when there is no memory for it).
void SetVIPathCopy(InstrHandle vi, Path p) {
  Path copy = NewPathCopy(p);
  if (Rec(vi)->viPath) FDisposePath(Rec(vi)->viPath);
  Rec(vi)->viPath = copy;
}

int32 TargetCheck(InstrHandle self, ConstPStr name, Path folder, bool *library);

// The target check of a path: 0 or its code, reported unless quiet.
// *library: the target's folder is a VI library (the file is then written
// as a member and added to it).
int32 CheckTargetPath(InstrHandle vi, Path target, bool quiet, bool *library) {
  uInt8 name[256] = {};
  Path folder = FNotAPath(nullptr);
  int32 code = 3;
  *library = false;
  if (folder && FNamePtr(target, name) == mgNoErr && FDirName(target, folder) == mgNoErr)
    code = TargetCheck(vi, name, folder, library);
  if (code && !quiet) {
    uInt8 head[256], tail[256], both[512], text[256];
    LoadListText(kSaveTargetList, 1, "The VI cannot be saved as \"%p\" in \"%p\".", head);
    static const char *const kTails[] = {"", "", "Another VI in memory has that name.", "The folder cannot be examined.",
                                         "A file of that name exists and cannot be written.",
                                         "That is not a valid file name."};
    LoadListText(kSaveTargetList, code, kTails[code], tail);
    const int32 n = std::min<int32>(255, head[0] + 1 + tail[0]);
    both[0] = uInt8(n);
    std::memcpy(both + 1, head + 1, head[0]);
    if (head[0] < 255) both[1 + head[0]] = ' ';
    std::memcpy(both + 2 + head[0], tail + 1, size_t(std::max(0, n - head[0] - 1)));
    uInt8 folderText[256] = {};
    LStrHandle ft = nullptr;
    if (FPathToAZString(folder, &ft) == mgNoErr && ft) {
      folderText[0] = uInt8(std::min<int32>(255, (*ft)->cnt));
      std::memcpy(folderText + 1, (*ft)->str, folderText[0]);
      AZDisposeHandle(reinterpret_cast<UHandle>(ft));
    }
    PPrintfp(text, both, name, folderText);
    LoadAlert(text);
  }
  if (folder) FDisposePath(folder);
  return code;
}

}  // namespace

int32 SaveTargetCheck(InstrHandle self, ConstPStr name, Path folder) {
  bool library = false;
  return TargetCheck(self, name, folder, &library);
}

namespace {

// SaveTargetCheck, telling also whether the folder is a VI library.
int32 TargetCheck(InstrHandle self, ConstPStr name, Path folder, bool *library) {
  *library = false;
  if (!name || !name[0]) return 5;
  InstrHandle other = FindVIInList(name);
  if (other && other != self) return 2;
  // A VI library is a folder of members: its members are replaced whole.
  const int32 folderKind = folder ? FExists(folder) : 0;
  *library = folderKind == 1 && IsVILibraryFile(folder);
  if (!folder || (folderKind != 2 && !*library)) return 3;
  if (FValidateName(name, nullptr, 0, nullptr, nullptr) != 0) return 5;
  if (*library) return 0;
  PathOwner p(NewPathCopy(folder));
  if (!p || FAppendName(p.get(), name) != mgNoErr) return 5;
  // A file there must be writable; a folder cannot be opened as a file. The
  // open answers both without a look of its own first: nothing there is
  // the one refusal that leaves the name free.
  int32 code = 0;
  FileDesc fd = nullptr;
  const MgErr err = FMOpen(&fd, p.get(), openWriteOnly, denyNeither);
  if (!err) FMClose(fd);
  else if (err != fNotFound) code = 4;
  return code;
}

}  // namespace

// ---- Names and titles ----

namespace {

bool NameInCallers(InstrHandle vi, ConstPStr name, std::vector<InstrHandle> *seen) {
  if (std::find(seen->begin(), seen->end(), vi) != seen->end()) return false;
  seen->push_back(vi);
  if (Rec(vi)->viType == kVITypeProxyCaller) return false;
  if (SameNameNoCase(Rec(vi)->name, name)) return true;
  UHandle callers = Rec(vi)->callers;
  for (int32 i = 0; i < VIListCount(callers); ++i)
    if (NameInCallers(VIListAt(Rec(vi)->callers, i), name, seen)) return true;
  return false;
}

// Appends `text` to `out` when the result stays within `limit` characters.
void Append(PStr out, ConstPStr text, int32 limit = 254) {
  if (out[0] + text[0] > limit) return;
  std::memcpy(out + 1 + out[0], text + 1, text[0]);
  out[0] = uInt8(out[0] + text[0]);
}

// A string cut to `n` characters, ending in "..." when cut.
void CutTo(PStr s, int32 n) {
  if (s[0] <= n) return;
  s[0] = uInt8(n);
  if (n >= 3) std::memcpy(s + 1 + n - 3, "...", 3);
}

}  // namespace

Bool32 VINameInCallers(InstrHandle vi, ConstPStr name) {
  if (!vi || !name) return 0;
  std::vector<InstrHandle> seen;
  return NameInCallers(vi, name, &seen);
}

void VIWindowTitle(InstrHandle vi, int32 type, PStr out) {
  InstrRec *r = Rec(vi);
  uInt8 title[512] = {};
  // The title is a DS handle (as the loader and VISetWindowTitle make it).
  const int32 titleSize = !r->title ? 0 : AZIsValidHandle(r->title) ? AZGetHandleSize(r->title)
                                                                     : DSGetHandleSize(r->title);
  if (titleSize > 0 && (*r->title)[0]) {
    uInt8 t[256], n[256];
    std::memcpy(t, *r->title, size_t((*r->title)[0]) + 1);
    std::memcpy(n, r->name, size_t(r->name[0]) + 1);
    if (r->state & kStateRunMode) {
      CutTo(n, 32);
      CutTo(t, std::max(0, 197 - n[0]));
      uInt8 fmt[16];
      CToPStr("%p [%p]", fmt);
      PPrintfp(title, fmt, t, n);
    } else {
      std::memcpy(title, t, size_t(t[0]) + 1);
    }
  } else {
    std::memcpy(title, r->name, size_t(r->name[0]) + 1);
  }
  CutTo(title, 200);
  std::memcpy(out, title, size_t(title[0]) + 1);
  uInt8 part[256] = {};
  if (auto *suffix = SaveNeighbourHooks().titleSuffix) {
    suffix(type, part);
    Append(out, part);
  }
  if (Settings().key[kCfgSaveCompact] && !(r->flags & kVIFlagNoDiagram))
    if (auto *status = SaveNeighbourHooks().statusText) {
      part[0] = 0;
      status(vi, part);
      Append(out, part);
    }
  if (VIHasTemplateMark(vi)) {
    part[0] = 0;
    if (auto *suffix = SaveNeighbourHooks().titleSuffix) suffix(-1, part);
    Append(out, part);
  }
  const uInt32 run = r->execState & kVIStateMask;
  const bool busy = run == viActive || run == viActiveReserved || run == viActiveRunningReserved ||
                    run == viRunning || run == viIdleRunningReserved || run == viReserved || run == viIdleReserved;
  const bool changes = r->viType != kVITypeProbe && r->viType != kVITypeHierarchy &&
                       r->viType != kVITypeProxyCaller && r->docMods != 0;
  if (changes && !(type != 1 && type != 2 && busy)) {
    LoadListText(kViewTitleList, 14, " *", part);
    Append(out, part);
  }
}

void VIUpdateWindowTitles(InstrHandle vi) {
  if (!vi) return;
  uInt8 t[256];
  if (OHeap bd = Rec(vi)->bdHeap)
    if (Wind w = HeapWindow(bd)) {
      VIWindowTitle(vi, 1, t);
      WSetTitle(w, t);
    }
  if (auto *history = SaveNeighbourHooks().setHistoryTitle) {
    VIWindowTitle(vi, 2, t);
    history(vi, t);
  }
  if (OHeap fp = Rec(vi)->fpHeap)
    if (Wind w = HeapWindow(fp)) {
      int32 type = 0;
      if (Rec(vi)->viType == kVITypeControl)
        type = (Rec(vi)->flags & kVIFlagStrictTypedef) ? 3 : (Rec(vi)->flags & kVIFlagTypedef) ? 4 : 5;
      VIWindowTitle(vi, type, t);
      WSetTitle(w, t);
    }
}

// ---- SaveInstrument ----

namespace {

bool Quiet(int32 options) { return (options & kSaveQuiet) != 0; }

// The VI's extension text (".vi", ".ctl").
void FileExtension(int32 fileType, PStr out) {
  out[0] = 0;
  PStrAppendRezExt(out, fileType);
}

// Whether the VI's own file (or library member) holds a resource of the VI.
bool FileHasResource(InstrHandle vi, int32 type) {
  Path path = Rec(vi)->viPath;
  if (!path) return false;
  ResFileRefNum rf = 0;
  int32 fileType = 0;
  MgErr err = (Rec(vi)->flags2 & kVI2FromArchive) ? ArchiveExtractMember(path, nullptr, &rf, &fileType, nullptr)
                                                  : ROpenFile(path, openReadOnly, &rf, nullptr, nullptr);
  if (err) return false;
  Bool32 present = 0;
  RHasResource(rf, type, Rec(vi)->resID, &present);
  RCloseFile(rf);
  return present != 0;
}

// Loads what a save needs; 0, 1012, 1013 or 1016.
MgErr PrepareHeaps(InstrHandle vi, int32 options) {
  InstrRec *r = Rec(vi);
  const bool diagram = (options & kSaveDiagram) != 0;
  const bool diagramAvailable = !(r->flags & kVIFlagNoDiagram);
  MgErr err = mgNoErr;
  const char *part = "";
  if (!r->fpHeap && r->viPath && LoadFPHeap(vi) != mgNoErr && FileHasResource(vi, kFPHP)) {
    err = kSaveErrPanel;
    part = "panel";
  }
  if (!err && diagram && diagramAvailable && !Rec(vi)->bdHeap) {
    if (LoadVIHeaps(vi) != mgNoErr || !Rec(vi)->bdHeap) {
      err = kSaveErrDiagram;
      part = "diagram";
    }
  }
  if (!err && diagram && diagramAvailable && VITypeHasHistory(Rec(vi)->viType) && !Rec(vi)->historyInfo) {
    err = kSaveErrHistory;
    part = "history";
  }
  if (!err) {
    if (auto *types = SaveNeighbourHooks().finishTypes) types(vi);
    return mgNoErr;
  }
  if (!Quiet(options)) {
    uInt8 f[256], what[256], text[256];
    LoadListText(kSaveLoadFailList, 4, "The %p of \"%p\" could not be loaded for saving.", f);
    CToPStr(part, what);
    PPrintfp(text, f, what, Rec(vi)->name);
    LoadAlert(text);
  }
  return err;
}

// A template's proposed name: unless it has the template extension of its
// kind already, its resource extension (when it has one) dropped, the rest
// cut to 250 characters and the template extension appended.
void TemplateName(PStr name, int16 viType) {
  if (HasTemplateExtension(name, viType)) return;
  if (PStrHasRezExt(name))
    for (int32 i = name[0]; i > 0; --i)
      if (name[i] == '.') {
        name[0] = uInt8(i - 1);
        break;
      }
  if (name[0] > 250) name[0] = 250;
  uInt8 ext[8];
  CToPStr(viType == kVITypeControl ? ".ctt" : ".vit", ext);
  Append(name, ext, 255);
}

}  // namespace

MgErr SavePrepare(InstrHandle vi, int32 options) {
  if (!vi || !*vi) return mgArgErr;
  if (Rec(vi)->viType != kVITypeNormal) options |= kSaveDiagram;
  return PrepareHeaps(vi, options | kSaveQuiet);
}

namespace {

// The save dialog: a target that passes the check in *target (a new path).
// `intended` (may be null) is the target the caller gave: the dialog starts
// from it, and the VI's own file is then never taken without the user
// choosing it (a save meant for elsewhere must not land on it unasked).
MgErr AskTarget(InstrHandle vi, int32 options, Path intended, Path *target, bool *library) {
  if (MgErr err = PrepareHeaps(vi, options)) return err;
  InstrRec *r = Rec(vi);
  Path current = r->viPath && FIsAPath(r->viPath) ? r->viPath : nullptr;
  const int32 fileType = VITypeFileType(r->viType);
  bool failed = intended != nullptr, first = true;
  for (;;) {
    PathOwner proposal;
    if (current && !failed && !(options & kSaveAskTarget)) {
      proposal.reset(NewPathCopy(current));
    } else {
      auto *dialog = LoadNeighbourHooks().fileDialog;
      uInt8 prompt[256], f[256], name[256];
      const int32 kind = r->viType;
      const int32 item = kind == kVITypeControl ? ((options & kSaveCopy) ? 23 : current ? 22 : 21)
                                                : ((options & kSaveCopy) ? 18 : current ? 17 : 7);
      LoadListText(kSavePromptList, item, "Save \"%p\" as:", f);
      PPrintfp(prompt, f, r->name);
      std::memcpy(name, r->name, size_t(r->name[0]) + 1);
      if (!current && first && !PStrHasRezExt(name) && !VIHasTemplateMark(vi)) {
        LoadListText(kViewTitleList, 2, "Untitled", name);
        uInt8 ext[256];
        FileExtension(fileType, ext);
        Append(name, ext, 255);
      }
      if (VIHasTemplateMark(vi)) TemplateName(name, r->viType);
      const bool fromIntended = intended && first;
      first = false;
      if (!dialog) return kSaveErrCancelled;
      // The proposal: the name in the VI's folder, or the name alone.
      proposal.reset(FNotAPath(nullptr));
      if (!proposal) return mFullErr;
      if (fromIntended) {
        FPathCpy(proposal.get(), intended);
      } else if (current && (options & kSaveDialogInFolder)) {
        FPathCpy(proposal.get(), current);
        FDirName(proposal.get(), proposal.get());
        FAppendName(proposal.get(), name);
      } else {
        // FMakePath takes the handle and gives back the one it made of it.
        proposal.reset(FMakePath(proposal.release(), kRelPath, name, static_cast<ConstPStr>(nullptr)));
        if (!proposal) return mFullErr;
      }
      if (dialog(prompt, 0, 207, proposal.get()) != 1) return kSaveErrCancelled;
    }
    if (!proposal) return mFullErr;
    if (CheckTargetPath(vi, proposal.get(), Quiet(options), library) == 0) {
      *target = proposal.release();
      return mgNoErr;
    }
    proposal.reset();
    if (Quiet(options) && !LoadNeighbourHooks().fileDialog) return kSaveErrCancelled;
    failed = true;
  }
}

// Never-saved sub-VIs (callees without a path): 0 or 1019.
MgErr SaveNewSubVIs(InstrHandle vi, int32 options) {
  auto unsaved = [&](std::vector<InstrHandle> *out) {
    out->clear();
    UHandle callees = Rec(vi)->callees;
    for (int32 i = 0; i < VIListCount(callees); ++i) {
      InstrHandle c = VIListAt(Rec(vi)->callees, i);
      if (c && (!Rec(c)->viPath || !FIsAPath(Rec(c)->viPath))) out->push_back(c);
    }
  };
  std::vector<InstrHandle> subs;
  unsaved(&subs);
  if (subs.empty()) return mgNoErr;
  if (options & kSaveQuiet) return kSaveErrUnsavedSubVIs;
  if (!(options & kSaveSubVIsFirst)) {
    uInt8 text[256];
    LoadListText(kSaveSubVIList, 14, "Some sub-VIs of this VI have never been saved. Save them now?", text);
    auto *ask = LoadNeighbourHooks().twoButtonAlert;
    if (!ask || ask(text) != 1) return kSaveErrUnsavedSubVIs;
  }
  for (int32 round = 0; round < 2 && !subs.empty(); ++round) {
    for (InstrHandle c : subs) SaveInstrument(c, kSaveSubVIOptions, nullptr);
    unsaved(&subs);
    if (!subs.empty() && (options & kSaveSubVIsFirst)) return kSaveErrUnsavedSubVIs;
  }
  return subs.empty() ? MgErr(mgNoErr) : MgErr(kSaveErrUnsavedSubVIs);
}

// The sub-VIs below a VI (each once, at any depth) that have changes to
// save.
int32 ChangedSubVIs(InstrHandle vi) {
  std::vector<InstrHandle> seen{vi}, todo{vi};
  int32 changed = 0;
  while (!todo.empty()) {
    InstrHandle v = todo.back();
    todo.pop_back();
    for (int32 i = 0; i < VIListCount(Rec(v)->callees); ++i) {
      InstrHandle c = VIListAt(Rec(v)->callees, i);
      if (!c || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      seen.push_back(c);
      todo.push_back(c);
      if (Rec(c)->docMods) ++changed;
    }
  }
  return changed;
}

// The history entry of a save (step 5).
void RecordHistory(InstrHandle vi, int32 options, Path target, Path oldPath) {
  InstrRec *r = Rec(vi);
  UHandle hist = r->historyInfo;
  if (!hist) return;
  const int32 F = HistoryOf(hist)->flags;
  const int32 prefs = EngineHistoryOptions();
  const bool global = (F & kHistUsePrefs) != 0;
  const bool location = global ? (prefs & 0x8) != 0 : (F & kHistRecordLocation) != 0;
  const int32 E = global ? (prefs & 0x7) : (F & kHistOwnOptions);
  const bool massCompile = SaveNeighbourHooks().massCompiling && SaveNeighbourHooks().massCompiling();
  std::vector<std::vector<uInt8>> lines;
  int32 marks = 0;
  auto pathLine = [](Path p) {
    std::vector<uInt8> line;
    LStrHandle h = nullptr;
    if (p && FPathToAZString(p, &h) == mgNoErr && h) {
      line.assign((*h)->str, (*h)->str + (*h)->cnt);
      AZDisposeHandle(reinterpret_cast<UHandle>(h));
    }
    return line;
  };
  if (location && (!oldPath || FPathCmp(oldPath, target) != 0)) {
    lines.insert(lines.begin(), pathLine(target));
    lines.push_back(pathLine(oldPath));
    marks |= 2;
  }
  if (location || (massCompile && (E & 0x6))) {
    if (r->docMods & (1u << 6)) marks |= 4;
    if (r->docMods & (1u << 16)) marks |= 8;
    if (r->docMods & (1u << 2)) {
      marks |= 16;
      uInt8 v[64];
      VIVersionText(r->kxVers, v);
      lines.emplace_back(v + 1, v + 1 + v[0]);
      VIVersionText(kEngineVersion, v);
      lines.emplace_back(v + 1, v + 1 + v[0]);
    }
  }
  r->flags |= kVIFlagAllowDocMods;
  UHandle comment = nullptr;
  const bool serverSaving = SaveNeighbourHooks().viServerSaving && SaveNeighbourHooks().viServerSaving();
  if (!serverSaving && !massCompile && (((E & 4) && (F & kHistPendingComment)) ||
                                         ((E & 2) && (F & kHistPendingEntry) && (options & kSaveHistoryPrompt))))
    if (auto *ask = SaveNeighbourHooks().historyComment)
      if (ask(vi, (options & kSaveHistoryPrompt) ? ChangedSubVIs(vi) : -1, &comment) != 1) comment = nullptr;
  if (!comment)
    if (auto *window = SaveNeighbourHooks().historyWindowComment) comment = window(vi);
  if (auto *add = SaveNeighbourHooks().addHistoryEntry) {
    if (comment || (!(options & kSaveNoAutoHistory) && (E & 1)) || marks) add(vi, comment, lines, marks);
  }
  if (comment) AZDisposeHandle(comment);
  Rec(vi)->flags &= ~kVIFlagAllowDocMods;
}

// A runnable VI that keeps its breakpoints sees again whether any node of
// its data space's debug table (past the VI's own entry) has one.
void RecheckBreakpoints(InstrHandle vi) {
  InstrRec *r = Rec(vi);
  if (!(r->execState & kVIStateMask) || !(r->state & kStateKeepsBreakpoints)) return;
  bool any = false;
  if (DataSpace *ds = r->ds ? DSOf(r->ds) : nullptr)
    for (int32 i = 1; i < ds->debugTableSize && !any; ++i)
      if (const uInt8 *entry = NodeDebugEntry(ds, i)) any = (entry[kDbgFlagsByte] & (kDbgWireBreak | kDbgNodeBreak)) != 0;
  if (any) r->state |= kStateBreakpoints;
  else r->state &= ~kStateBreakpoints;
}

// A history record copied with its text and index (restored after a copy or
// a failure).
struct HistoryCopy {
  std::vector<uInt8> rec;
  std::vector<uInt8> text, index;
  bool any = false;
};
void HandleBytes(UHandle h, std::vector<uInt8> *out) {
  out->clear();
  if (!h) return;
  const int32 size = DSIsValidHandle(h) ? DSGetHandleSize(h) : AZIsValidHandle(h) ? AZGetHandleSize(h) : 0;
  out->assign(*h, *h + size);
}
void TakeHistory(InstrHandle vi, HistoryCopy *c) {
  UHandle h = Rec(vi)->historyInfo;
  if (!h) return;
  c->any = true;
  HandleBytes(h, &c->rec);
  if (c->rec.size() >= sizeof(HistoryRec)) {
    HistoryRec rec;
    std::memcpy(&rec, c->rec.data(), sizeof rec);
    HandleBytes(LiveHandle(rec.textBuffer), &c->text);
    HandleBytes(LiveHandle(rec.binary), &c->index);
  }
}
void PutBack(UHandle h, const std::vector<uInt8> &bytes) {
  if (!h || bytes.empty()) return;
  const bool ds = DSIsValidHandle(h);
  if ((ds ? DSSetHandleSize(h, int32(bytes.size())) : AZSetHandleSize(h, int32(bytes.size()))) == mgNoErr)
    std::memcpy(*h, bytes.data(), bytes.size());
}
void RestoreHistory(InstrHandle vi, const HistoryCopy &c) {
  UHandle h = Rec(vi)->historyInfo;
  if (!c.any || !h) return;
  // The record's handles stay the VI's; their contents come back.
  UHandle text = LiveHandle(HistoryOf(h)->textBuffer), index = LiveHandle(HistoryOf(h)->binary);
  PutBack(text, c.text);
  PutBack(index, c.index);
  std::vector<uInt8> bytes = c.rec;
  if (bytes.size() >= sizeof(HistoryRec)) {
    HistoryRec rec;
    std::memcpy(&rec, bytes.data(), sizeof rec);
    rec.textBuffer = int32(reinterpret_cast<intptr_t>(text));
    rec.binary = int32(reinterpret_cast<intptr_t>(index));
    std::memcpy(bytes.data(), &rec, sizeof rec);
  }
  PutBack(h, bytes);
}

// The kind word of the reports: text 2 (VI), 3 (custom control), 5 (menu)
// or 6 of list 14549.
void KindWord(int32 fileType, PStr out) {
  const int32 item = fileType == kKXIN ? 2 : fileType == kKXCC ? 3 : fileType == kx::FourCC("RMNU") ? 5 : 6;
  static const char *const kWords[] = {"", "", "VI", "custom control", "", "run-time menu", "file"};
  LoadListText(kSaveKindList, item, kWords[item], out);
}

// Writes `size` bytes to a new file at `path`: fDupPath when something is
// there already (nothing is ever written through), the file flushed when
// `flush`. A file that a failure left half-written is removed.
MgErr WriteNewFile(Path path, const uInt8 *bytes, int32 size, bool flush) {
  FileDesc fd = nullptr;
  if (MgErr err = FCreate(&fd, path, FGetDefPerm(0666), openWriteOnly, denyNeither, nullptr)) return err;
  int32 wrote = 0;
  MgErr err = size > 0 ? FMWrite(fd, size, &wrote, bytes) : mgNoErr;
  if (!err && flush) err = FFlush(fd);
  const MgErr closed = FMClose(fd);
  if (!err) err = closed;
  if (err) FRemove(path);
  return err;
}

// The written bytes as a file in the temporary folder ("kxvi" and the
// process number, with the type's extension), for a caller that takes a
// file: one left there by an earlier save goes first. *temp is a new path.
MgErr WriteTempFile(UHandle written, int32 fileType, Path *temp) {
  uInt8 ext[256];
  FileExtension(fileType, ext);
  // At most 16 bytes of the extension follow the stem.
  const std::string format = "kxvi%ld" + std::string(reinterpret_cast<const char *>(ext + 1),
                                                      std::min<size_t>(ext[0], 16));
  *temp = FNotAPath(nullptr);
  MgErr err = *temp ? VITempFilePath(format.c_str(), *temp) : mFullErr;
  if (!err) err = WriteNewFile(*temp, *written, AZGetHandleSize(written), false);
  if (err == fDupPath) {
    FRemove(*temp);
    err = WriteNewFile(*temp, *written, AZGetHandleSize(written), false);
  }
  if (err) DBPrintf("SaveInstrument: error creating file");
  if (err && *temp) {
    FDisposePath(*temp);
    *temp = nullptr;
  }
  return err;
}

// The target's file as the save left it, when the save was told: 0 for a
// date it was not told.
struct Placed {
  uInt32 date = 0;
  Bool32 readOnly = 0;
};

// Puts the written bytes in the target's place.
MgErr PlaceFile(UHandle written, Path target, Placed *placed) {
  const uInt8 *bytes = *written;
  const int32 size = AZGetHandleSize(written);
  *placed = Placed{};
  if (auto *place = SaveNeighbourHooks().placeFile) return place(bytes, size, target);
  return ReplaceFileWith(bytes, size, target, &placed->date, &placed->readOnly);
}

// The rescue's names after "rescued": "rescued2" up to this number.
constexpr int32 kRescueNames = 999;

// Puts the written file (its bytes) at the target; *where is where it ended
// up (a new path), *placed what the file there is when the placing told it.
// 0, or the error when it could not be placed anywhere. `intoLibrary`: the
// target's folder is a VI library (as the file was written for).
MgErr MoveToTarget(InstrHandle vi, UHandle written, Path target, int32 fileType, bool quiet, bool intoLibrary,
                   Path *where, Placed *placed) {
  *where = nullptr;
  *placed = Placed{};
  uInt8 name[256] = {};
  FNamePtr(target, name);
  if (intoLibrary) {
    // A library takes its members from files: the bytes go to a temporary
    // file first, removed once it is added.
    PathOwner folder(NewPathCopy(target)), temp;
    if (folder) FDirName(folder.get(), folder.get());
    ResFileRefNum lib = 0;
    MgErr err = folder ? WriteTempFile(written, fileType, temp.receive()) : mFullErr;
    if (!err) err = ArchiveOpen(folder.get(), &lib, 0, nullptr, nullptr);
    if (!err) {
      int32 id = 0;
      err = ArchiveAddMember(lib, temp.get(), name, fileType, kEngineVersion, &id, 0);
      MgErr closed = ArchiveClose(lib);
      if (!err) err = closed;
    }
    if (temp) FRemove(temp.get());
    if (!err) *where = NewPathCopy(target);
    return err;
  }
  // The target is replaced in one step: it keeps its old contents until the
  // new ones are complete, and is never removed first.
  PathOwner dest(NewPathCopy(target));
  MgErr err = dest ? PlaceFile(written, dest.get(), placed) : mFullErr;
  bool asked = false;
  while (err && dest && !quiet) {
    DBPrintf("SaveInstrument: error calling FMove %ld", long(err));
    uInt8 kind[256], f[256], prompt[256];
    KindWord(fileType, kind);
    g.step = 48;
    ReportStep(vi, err);
    auto *dialog = LoadNeighbourHooks().fileDialog;
    if (!dialog) break;
    LoadListText(kSavePromptList, 28, "Choose another folder for the %p \"%p\":", f);
    PPrintfp(prompt, f, kind, name);
    asked = true;
    PathOwner chosen(FNotAPath(nullptr));
    if (!chosen || dialog(prompt, 0, 338, chosen.get()) != 1) break;
    FPathCpy(dest.get(), chosen.get());
    chosen.reset();
    FAppendName(dest.get(), name);
    err = PlaceFile(written, dest.get(), placed);
  }
  if (!err) {
    *where = dest.release();
    return mgNoErr;
  }
  if (err) DBPrintf("SaveInstrument: error calling FMove %ld", long(err));
  // The rescue: the file is kept in the temporary folder under the target's
  // name, else as "rescued" with the type's extension. A file already there
  // is never replaced (an earlier rescue may be another VI's only file):
  // "rescued2", "rescued3"... follow. As the VI's only file it is flushed.
  (void)asked;
  PathOwner rescue;
  PathOwner tempFolder(FNotAPath(nullptr));
  if (tempFolder && VITempFolder(tempFolder.get()) == mgNoErr) {
    uInt8 ext[256];
    FileExtension(fileType, ext);
    MgErr rerr = fDupPath;
    for (int32 n = 0; !rescue && n <= kRescueNames && (n < 2 || rerr == fDupPath); ++n) {
      uInt8 leaf[256];
      if (n == 0) {
        std::memcpy(leaf, name, size_t(name[0]) + 1);
      } else {
        char base[24] = "rescued";
        if (n > 1) std::snprintf(base, sizeof base, "rescued%ld", long(n));
        CToPStr(base, leaf);
        Append(leaf, ext, 255);
      }
      PathOwner place(NewPathCopy(tempFolder.get()));
      rerr = place ? FAppendName(place.get(), leaf) : mFullErr;
      if (!rerr) rerr = WriteNewFile(place.get(), *written, AZGetHandleSize(written), true);
      if (!rerr) rescue = std::move(place);
    }
  }
  tempFolder.reset();
  if (!rescue) {
    // Kept nowhere: the save failed (the VI keeps its file and its
    // changes); never a success naming a file that the end of the save
    // removes.
    DBPrintf("SaveInstrument: the written file could not be kept: error %ld", long(err));
    return err;
  }
  if (!quiet) {
    uInt8 kind[256], f[256], text[512], place[256] = {}, more[256];
    KindWord(fileType, kind);
    if (AZHandleOwnerOf<LStrHandle> owned; FPathToAZString(rescue.get(), owned.receive()) == mgNoErr && owned) {
      const LStrHandle ph = owned.get();
      const int32 n = (*ph)->cnt;
      const int32 room = 255;
      if (n <= room) {
        place[0] = uInt8(n);
        std::memcpy(place + 1, (*ph)->str, size_t(n));
      } else {
        place[0] = uInt8(room);
        std::memcpy(place + 1, "...", 3);
        std::memcpy(place + 4, (*ph)->str + n - (room - 3), size_t(room - 3));
      }
    }
    LoadListText(kSaveKindList, 1, "The %p was saved as \"%p\".", f);
    PPrintfp(text, f, kind, place);
    LoadListText(kSaveKindList, 7, "\nThe %p is not where it should be; move it there yourself. ", f);
    PPrintfp(more, f, kind);
    Append(text, more, 255);
    LoadAlert(text);
  }
  *where = rescue.release();
  return mgNoErr;
}

// One save of a VI from step to step: what the steps find and change, and
// what is put back when the save fails or makes a copy.
struct SaveRun {
  SaveRun(InstrHandle vi, int32 options) : vi(vi), options(options), quiet(Quiet(options)) {}

  InstrHandle vi;
  int32 options;
  bool quiet;
  // The VI as it was, put back after a failure or a copy.
  uInt32 savedDocMods = 0, savedVers = 0, savedFlags2Bit = 0;
  OHeap heaps[2] = {};
  int32 word88[2] = {};
  HistoryCopy history;
  PathOwner oldPath;
  uInt8 oldName[256] = {}, newName[256] = {};
  PathOwner target;
  bool renamed = false, copy = false, wrote = false;
  // Whether the target's folder is a VI library, as the target check found.
  bool intoLibrary = false;
  int32 fileType = 0;
  ResFileRefNum rf = 0;
  UHandle written = nullptr;  // the file's bytes, given back by its close
};

// Step 1: notes what a failed save puts back, ends editing in the heaps and
// keeps the VI's old path and name.
void BeginSave(SaveRun &s) {
  InstrHandle vi = s.vi;
  InstrRec *r = Rec(vi);
  s.savedDocMods = r->docMods;
  s.savedVers = r->kxVers;
  s.savedFlags2Bit = r->flags2 & kFlags2Bit1;
  if (r->viType != kVITypeNormal) s.options |= kSaveDiagram;
  if (auto *focus = SaveNeighbourHooks().endFocus) {
    if (r->bdHeap) focus(r->bdHeap);
    if (Rec(vi)->fpHeap) focus(Rec(vi)->fpHeap);
  }
  Busy(1);
  s.oldPath.reset(NewPathCopy(Rec(vi)->viPath));
  std::memcpy(s.oldName, Rec(vi)->name, 256);
  std::memcpy(s.newName, Rec(vi)->name, 256);
}

// Step 3: the target, as given when it passes the check, else as the user
// chooses it; the VI's new name is the target's unless it is a copy.
MgErr ChooseTarget(SaveRun &s, Path targetPath) {
  InstrHandle vi = s.vi;
  const int32 options = s.options;
  MgErr err = mgNoErr;
  const bool given = targetPath && FIsAPath(targetPath);
  if (given && !(options & kSaveAskTarget) && CheckTargetPath(vi, targetPath, s.quiet, &s.intoLibrary) == 0) {
    s.target.reset(NewPathCopy(targetPath));
    if (!s.target) err = mFullErr;
    else {
      if (!(options & kSaveCopy)) FNamePtr(s.target.get(), s.newName);
      err = PrepareHeaps(vi, options);
    }
  } else if (!s.quiet || (!targetPath && Rec(vi)->viPath && FIsAPath(Rec(vi)->viPath))) {
    int32 dialogOptions = options;
    if (s.quiet) dialogOptions &= ~kSaveAskTarget;
    // A given target that was refused (or is to be confirmed) is what the
    // dialog proposes; the VI's own file is taken only when the user
    // chooses it there.
    err = AskTarget(vi, dialogOptions, given ? targetPath : nullptr, s.target.receive(), &s.intoLibrary);
    if (!err && !(options & kSaveCopy)) FNamePtr(s.target.get(), s.newName);
  } else {
    err = kSaveErrCancelled;
  }
  return err;
}

// Step 4: the heaps' word 88 and the history, as a failed save or a copy
// puts them back.
void KeepHeapWordsAndHistory(SaveRun &s) {
  s.heaps[0] = Rec(s.vi)->fpHeap;
  s.heaps[1] = Rec(s.vi)->bdHeap;
  for (int32 i = 0; i < 2; ++i)
    if (s.heaps[i]) s.word88[i] = kx::OHeapWord(s.heaps[i], OHeapRoot(s.heaps[i]) + kRootWord88);
  TakeHistory(s.vi, &s.history);
}

// Steps 5 and 6: the history and the breakpoints as the file keeps them,
// and a pending revision counted (with the checkout's time).
void UpdateHistory(SaveRun &s) {
  InstrHandle vi = s.vi;
  if (s.options & kSaveDiagram) {
    RecordHistory(vi, s.options, s.target.get(), s.oldPath.get());
    RecheckBreakpoints(vi);
  } else if (UHandle h = Rec(vi)->historyInfo) {
    HistoryOf(h)->flags = 0;
    Rec(vi)->state &= ~kStateBreakpoints;
  }
  if (UHandle h = Rec(vi)->historyInfo) {
    HistoryRec *rec = HistoryOf(h);
    if (rec->flags & kHistPendingComment) {
      rec->flags &= ~kHistPendingComment;
      ++rec->revision;
      if (UHandle co = Rec(vi)->checkout) CheckoutOf(co)->changeTime = TimeInSecs();
    }
  }
}

// Step 7: the file is made in memory and written whole at its close. Its
// bytes reach the disk through the platform's replacement of the target,
// which writes and flushes them beside it before the rename; a file in the
// temporary folder is written only for a library, which takes its members
// from files, and for the rescue.
MgErr CreateMemoryFile(SaveRun &s) {
  if (s.intoLibrary) Rec(s.vi)->flags2 |= kFlags2Bit1;
  else Rec(s.vi)->flags2 &= ~kFlags2Bit1;
  const MgErr err = RCreateMemoryFile(kKSTX, s.fileType, &s.rf);
  if (err) DBPrintf("SaveInstrument: error creating file");
  return err;
}

// d. The VI takes the target's name and path (through the linker when it
// is known there); saved to its own file, a copy is no copy.
void TakeNewName(SaveRun &s) {
  InstrHandle vi = s.vi;
  const bool samePlace =
      s.oldPath && FPathCmp(s.oldPath.get(), s.target.get()) == 0 && std::memcmp(s.oldName, s.newName, s.oldName[0] + 1) == 0;
  if (samePlace) s.options &= ~kSaveCopy;
  s.copy = (s.options & kSaveCopy) != 0;
  if (!samePlace && LinkPublicValue(s.oldName, LinkVIClassCode(vi))) {
    LinkRenameVI(vi, s.newName, s.target.get(), 0);
    s.renamed = true;
  } else if (!samePlace) {
    SetVIName(vi, s.newName);
    SetVIPathCopy(vi, s.target.get());
    s.renamed = true;
  }
}

// e. A renamed custom control whose connector type changed marks itself
// and its callers changed.
void NoteConnTypeChange(const SaveRun &s) {
  InstrHandle vi = s.vi;
  if (s.renamed && !s.copy && Rec(vi)->viType == kVITypeControl)
    if (auto *changed = SaveNeighbourHooks().connTypeChanged; changed && changed(vi)) {
      Rec(vi)->flags |= kVIFlagCtlEditChanged;
      for (int32 i = 0; i < VIListCount(Rec(vi)->callers); ++i) kx::VIDocMod(VIListAt(Rec(vi)->callers, i), 0x10010000);
    }
}

// f. The VI is written in edit mode: a custom control leaves its
// customizing, a running-mode VI that is not broken switches to editing.
// True when it switched.
bool EnterEditMode(const SaveRun &s) {
  InstrHandle vi = s.vi;
  if (Rec(vi)->viType == kVITypeControl) {
    if (auto *cm = SaveNeighbourHooks().customizeMode) cm(vi, 1);
  } else if (!(Rec(vi)->flags & kVIBrokenMask) && (Rec(vi)->state & kStateRunMode)) {
    if (auto *mode = VIManagerHooks().setRunMode) mode(vi, 0);
    else Rec(vi)->state &= ~kStateRunMode;
    Rec(vi)->state |= kStateEditSwitched;
    return true;
  }
  return false;
}

// h. Back from f: a VI switched to editing runs again unless it was saved
// (with its diagram, and not as a copy) without failing.
void LeaveEditMode(const SaveRun &s, bool switched, MgErr err) {
  InstrHandle vi = s.vi;
  if (Rec(vi)->viType == kVITypeControl) {
    if (auto *cm = SaveNeighbourHooks().customizeMode) cm(vi, 0);
  } else if (switched && (err || (s.options & (kSaveDiagram | kSaveCopy)))) {
    if (auto *mode = VIManagerHooks().setRunMode) mode(vi, 1);
    else Rec(vi)->state |= kStateRunMode;
    Rec(vi)->state &= ~kStateEditSwitched;
  }
}

// d to h: the VI under its new name written into the memory file.
MgErr WriteInstrument(SaveRun &s) {
  Rec(s.vi)->rf = uInt32(s.rf);
  TakeNewName(s);
  NoteConnTypeChange(s);
  const bool switched = EnterEditMode(s);
  // g.
  const MgErr err = AddInstrument(s.vi, 0, s.options, s.rf);
  if (err) DBPrintf("SaveInstrument: AddInstrument returned error %ld", long(err));
  s.wrote = !err;
  LeaveEditMode(s, switched, err);
  return err;
}

// i. The close writes the file whole and gives back its bytes; a failed
// close (the first error of the save) leaves the file unchanged.
MgErr CloseMemoryFile(SaveRun &s, MgErr err) {
  if (!s.rf) return err;
  MgErr closed = RCloseFileImage(s.rf, &s.written);
  if (closed) {
    if (!err) err = closed;
    int32 attrs = 0;
    RGetFileAttrs(s.rf, &attrs);
    RSetFileAttrs(s.rf, attrs & ~mapChanged);
    RCloseFile(s.rf);
  }
  s.rf = 0;
  Rec(s.vi)->rf = 0;
  return err;
}

// The VI takes back its old name and path (through the linker when it is
// known there under the new name).
void TakeOldName(const SaveRun &s) {
  InstrHandle vi = s.vi;
  if (LinkPublicValue(Rec(vi)->name, LinkVIClassCode(vi))) LinkRenameVI(vi, s.oldName, s.oldPath.get(), 0);
  else {
    SetVIName(vi, s.oldName);
    SetVIPathCopy(vi, s.oldPath.get());
  }
}

// j. A copy written under another name: the VI is itself again, and what
// the new name changed is rebuilt.
void UndoCopyName(SaveRun &s) {
  InstrHandle vi = s.vi;
  TakeOldName(s);
  s.renamed = false;
  if (Rec(vi)->viType == kVITypeControl)
    if (auto *rebuild = SaveNeighbourHooks().rebuildConnType) rebuild(vi);
  for (int32 i = 0; i < VIListCount(Rec(vi)->callers); ++i) UnloadWindowlessHeaps(VIListAt(Rec(vi)->callers, i));
}

// k. The written file in the target's place; the VI (not a copy) takes the
// path where it ended up and that file's date.
MgErr PlaceWrittenFile(SaveRun &s) {
  InstrHandle vi = s.vi;
  Path where = nullptr;
  Placed placed;
  const MgErr err = MoveToTarget(vi, s.written, s.target.get(), s.fileType, s.quiet, s.intoLibrary, &where, &placed);
  if (!err && !s.copy && where) {
    if (Rec(vi)->viPath) FPathCpy(Rec(vi)->viPath, where);
    else Rec(vi)->viPath = NewPathCopy(where);
  }
  if (where) FDisposePath(where);
  if (!err && !s.copy && placed.date && !(Rec(vi)->flags2 & kVI2FromArchive)) {
    // The replacement told what the file is now: no need to look.
    SetVIRsrcModDate(vi, placed.date, placed.readOnly);
  } else if (!err && !s.copy) {
    MgErr merr = RecordVIRsrcModDate(vi, Rec(vi)->viPath);
    if (merr) DBPrintf("SaveInstrument: error calling RecordVIRsrcModDate %ld", long(merr));
  }
  return err;
}

// A VI saved under its kind's template extension is a template from now
// on, one saved under another name no longer is.
void UpdateTemplateFlag(InstrHandle vi) {
  if (HasTemplateExtension(Rec(vi)->name, Rec(vi)->viType)) Rec(vi)->flags2 |= kVI2TemplateMask;
  else Rec(vi)->flags2 &= ~kVI2TemplateMask;
}

// After a failure or a copy the VI is as it was before the save.
void RestoreUnsaved(const SaveRun &s) {
  InstrHandle vi = s.vi;
  Rec(vi)->docMods = s.savedDocMods;
  Rec(vi)->kxVers = s.savedVers;
  Rec(vi)->flags2 = (Rec(vi)->flags2 & ~kFlags2Bit1) | s.savedFlags2Bit;
  for (int32 i = 0; i < 2; ++i)
    if (s.heaps[i] && (s.heaps[i] == Rec(vi)->fpHeap || s.heaps[i] == Rec(vi)->bdHeap))
      kx::OHeapWord(s.heaps[i], OHeapRoot(s.heaps[i]) + kRootWord88) = s.word88[i];
  RestoreHistory(vi, s.history);
}

void ReportNotSaved(const SaveRun &s, MgErr err) {
  uInt8 f[256], kind[256], text[256];
  KindWord(s.fileType, kind);
  LoadListText(kSaveKindList, 9, "The %p \"%p\" was not saved.", f);
  PPrintfp(text, f, kind, Rec(s.vi)->name);
  ErrorAlert(err, text);
}

// Saved without its diagram: the VI goes on without it, locked.
void GoOnWithoutDiagram(InstrHandle vi) {
  if (Rec(vi)->bdHeap) {
    Rec(vi)->state |= kStateEditSwitched;
    Rec(vi)->flags |= kVIFlagNoDiagram | kVIFlagLocked;
    Rec(vi)->flags &= ~(kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
    if (auto *gone = SaveNeighbourHooks().diagramGone) gone(vi);
    OHeap bd = Rec(vi)->bdHeap;
    if (HeapWindow(bd)) CloseHeapWindow(bd);
    DisposeHeap(bd);
  } else {
    Rec(vi)->flags |= kVIFlagNoDiagram | kVIFlagLocked;
    Rec(vi)->state |= kStateEditSwitched;
  }
}

}  // namespace

MgErr SaveInstrument(InstrHandle vi, int32 options, Path targetPath) {
  if (!vi || !*vi) return mgArgErr;
  SaveRun s(vi, options);
  BeginSave(s);
  // Step 2.
  MgErr err = SaveNewSubVIs(vi, s.options);
  if (!err) err = ChooseTarget(s, targetPath);
  KeepHeapWordsAndHistory(s);
  if (!err) UpdateHistory(s);
  s.fileType = VITypeFileType(Rec(vi)->viType);
  if (!err) err = CreateMemoryFile(s);
  if (!err) err = WriteInstrument(s);
  err = CloseMemoryFile(s, err);
  if (s.copy && !(s.options & kSaveCopyKeepLinks) && s.renamed) UndoCopyName(s);
  if (!err && s.wrote && !s.written) err = mFullErr;
  if (!err && s.wrote) err = PlaceWrittenFile(s);
  // Step 8.
  if (err && s.renamed && !s.copy) TakeOldName(s);
  if (!err) UpdateTemplateFlag(vi);
  if (s.written) AZDisposeHandle(s.written);
  if (err || s.copy) {
    RestoreUnsaved(s);
  } else {
    Rec(vi)->docMods = 0;
    Rec(vi)->kxVers = kEngineVersion;
  }
  VIUpdateWindowTitles(vi);
  if (err && err != kSaveErrCancelled && !s.quiet) ReportNotSaved(s, err);
  if (!err && !(s.options & (kSaveDiagram | kSaveCopy))) GoOnWithoutDiagram(vi);
  Busy(0);
  return err;
}
