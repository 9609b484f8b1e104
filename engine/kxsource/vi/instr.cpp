// The VI manager: the list of loaded VIs, creating and naming VIs, the holder
// VIs, run mode and the execution options of data spaces, window titles and
// the names of VIs that run without a window.
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "bigendian.h"
#include "mainchain.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxexec.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxkernel.h"
#include "kxcode.h"
#include "kxlinker.h"
#include "kxuserevents.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "kxvidatalog.h"
#include "kxpasswd.h"
#include "kxsave.h"
#include "kxsettings.h"
#include "mgfile.h"
#include "mgbyteorder.h"
#include "mgimage.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "kxconpane.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"

namespace {


// The datalog-retrieval record of an ordinary VI.
constexpr int32 kRetrieveRecSize = 22;

// The list itself is the chain from head through each record's nextInstr; prev and byName mirror
// it. A VI is listed exactly when prev has an entry for it, and InsertVIInList and
// RemoveVIFromList change chain, map and index together, so none of them may be edited alone.
struct VIManagerState {
  InstrHandle head = nullptr;   // the loaded-VI list
  struct Listed {
    InstrHandle prev;  // null for the head
    uInt32 nameKey;    // the key of the name it is indexed under in byName
  };
  // Each listed VI's predecessor: membership and removal without walking
  // the list, which purging relies on.
  std::unordered_map<InstrHandle, Listed> prev;
  // The listed VIs by the key of their names (see NameKey): a lookup by name
  // looks at the VIs whose names share the key instead of walking the list.
  // Every name change of a listed VI goes through SetVIName, which moves the
  // VI to its new key. When the index could not be kept for want of memory,
  // lookups walk the list until the list is empty again.
  std::unordered_multimap<uInt32, InstrHandle> byName;
  // False after an insertion into byName ran out of memory. FindVIInList then walks the list and
  // nobody touches byName, until RemoveVIFromList empties the list and sets this back to true.
  bool byNameWhole = true;
  uInt32 generation = 0;        // counts every insertion and removal
  // Holds only the handle value and is not cleared later, so it tells which VI left the list last,
  // not that the VI still exists.
  InstrHandle lastRemoved = nullptr;
  // Indexed by VI kind; a kind outside 0 to 9 shares slot 2, see MakeUntitledVIName.
  int16 untitled[10] = {};      // counters by kind
  int32 templates = 0;          // renaming passes of template copies
  InstrHandle holders[3] = {};  // clipboard VI, second holder, hierarchy VI
  struct Hidden {
    std::string name;
    int32 uses;
  };
  // An entry exists only while its use count is at least 1; the release that brings it to 0 erases
  // it.
  std::vector<Hidden> hidden;   // RunningHiddenVIList
};
VIManagerState gM;

// Names are Pascal strings, so the length byte decides first and the loop can trust it for both.
// Only A to Z are folded: "Add.vi" equals "ADD.VI", but bytes above 127 must match exactly. A null
// name equals nothing, not even another null.
bool SameName(ConstPStr a, ConstPStr b) {
  if (!a || !b || a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i) {
    uInt8 x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = uInt8(x + 32);
    if (y >= 'A' && y <= 'Z') y = uInt8(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A hash of a name as SameName compares it (ASCII letters without case):
// names that are the same have the same key.
uInt32 NameKey(ConstPStr name) {
  // This is 32-bit FNV-1a, relying on unsigned wraparound. Any change to the folding here must be
  // matched in SameName, or equal names would land under different keys and lookups would miss
  // them.
  uInt32 h = 2166136261u;
  for (int32 i = 0; i <= name[0]; ++i) {
    uInt8 c = name[i];
    // Byte 0 is the length, not a letter, so it is hashed unfolded.
    if (i > 0 && c >= 'A' && c <= 'Z') c = uInt8(c + 32);
    h = (h ^ c) * 16777619u;
  }
  return h;
}

// Returns the first match in list order, which is what settles the choice when two listed VIs
// share a name.
InstrHandle WalkForName(ConstPStr name) {
  for (InstrHandle v = gM.head; v; v = reinterpret_cast<InstrHandle>(Rec(v)->nextInstr))
    if (SameName(Rec(v)->name, name)) return v;
  return nullptr;
}

// Takes the VI out of the index of names (it is indexed under `key`).
void UnindexName(InstrHandle vi, uInt32 key) {
  // The caller passes the key stored in prev, not one computed from the present name, because
  // SetVIName has overwritten the name by then. Several VIs can share a key, so the entry is
  // picked by handle.
  auto range = gM.byName.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == vi) {
      gM.byName.erase(it);
      return;
    }
}

bool IsCallee(InstrHandle vi, InstrHandle candidate) {
  UHandle callees = Rec(vi)->callees;
  for (int32 i = 0; i < VIListCount(callees); ++i)
    if (VIListAt(callees, i) == candidate) return true;
  return false;
}
bool IsCaller(InstrHandle vi, InstrHandle candidate) {
  UHandle callers = Rec(vi)->callers;
  for (int32 i = 0; i < VIListCount(callers); ++i)
    if (VIListAt(callers, i) == candidate) return true;
  return false;
}

// Decides only whether NewVICore reports a missing name; whether a VI really joins the list is
// settled there by its own set of kinds.
bool KindListed(int32 viType) {
  return viType == 2 || viType == 4 || viType == 6 || viType == 7 || viType == 8 || viType == 9;
}
bool KindHasHeaps(int32 viType) { return viType != kVITypeProxyCaller && viType != kVITypeProxy; }

// The texts of string list 301 when the main resource file has none.
const char *DefaultListText(int32 listId, int32 item) {
  if (listId == 301) {
    // The position is the item number and must not shift: MakeUntitledVIName uses the VI kind as
    // the item, so kind 2 yields "Untitled", and CreateHolderVIs asks for items 3, 5 and 13.
    static const char *k301[] = {"Dialog",    "Probe",     "Untitled", "Clipboard", "SubVI",  "Hierarchy", "Control",
                                 "Document",  "Caller",    "Proxy",    "",          "",       "",          "Holder"};
    if (item >= 0 && item < 14) return k301[item];
  }
  if (listId == 12100 && item == 13) return " (running)";
  return "";
}

void ListText(int32 listId, int32 item, PStr out) {
  out[0] = 0;
  // An empty resource text counts as a missing one and falls through to the built-in text, so a
  // name is not left blank just because the resource is.
  if (MainResChain() && GetMainResString(listId, item, out) == mgNoErr && out[0]) return;
  const char *t = DefaultListText(listId, item);
  out[0] = uInt8(std::strlen(t));
  std::memcpy(out + 1, t, out[0]);
}

// ---- Heaps of a new VI ----

OHeap NewVIHeap(InstrHandle vi, int32 kind, int32 size) {
  OHeap heap = NewOHeap(size, kind, kRootSize, kClassHdrExtension);
  if (!heap) return nullptr;
  // The caller gets a heap with its focus path or nothing at all, so a failure here gives the heap
  // back before returning.
  UHandle focus = AZNewHClr(kFocusPathSize);
  if (!focus) {
    DisposeOHeap(heap);
    return nullptr;
  }
  int32 root = OHeapRoot(heap);
  // Handles are kept in the heap as 32-bit words, which requires a build whose pointers are 32
  // bits wide.
  kx::OHeapWord(heap, root + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
  kx::OHeapWord(heap, root + 4 * kRootPathWord) = reinterpret_cast<int32>(focus);
  return heap;
}

int32 NewEmptyList(OHeap heap) {
  int32 list = NewOHeapObj(heap, 8, kClassList);
  if (list) kx::OHeapWord(heap, list) = 0;
  return list;
}

// The top object of a heap: made by class name, sent Init when its class
// has an Init method; the object Init yields (or the new one) is the top.
bool MakeTopObject(OHeap heap, const char *className) {
  // Room for a class name of at most 31 characters; the two names passed in this code are "Front
  // Panel" and "Diagram".
  uInt8 name[32];
  name[0] = uInt8(std::strlen(className));
  std::memcpy(name + 1, className, name[0]);
  int32 obj = ObjNew(heap, name, 0);
  if (!obj) return false;
  int32 top = obj;
  int32 cls = OHeapObjClass(heap, obj);
  if (!ObjSlotIsErrorMethod(cls, 5) && !ObjSlotIsNullMethod(cls, 5)) {
    int32 made = ObjSendInit(heap, obj);
    // A result of zero or below keeps the object that was made first, so a failed Init does not
    // make MakeTopObject fail.
    if (made > 0) top = made;
  }
  int32 root = OHeapRoot(heap);
  kx::OHeapWord(heap, root + 4 * kRootTopWord) = top;
  int32 sel = NewEmptyList(heap);
  if (!sel) return false;
  // The root is looked up again here because NewEmptyList has just allocated in the heap.
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootSelListWord) = sel;
  return true;
}

void SetRootStyle(OHeap heap, int16 style, int16 parts) {
  if (!heap) return;
  int32 root = OHeapRoot(heap);
  // The two fields sit at byte offsets inside the heap block, so they are copied bytewise instead
  // of through an int16 pointer that might be misaligned.
  std::memcpy(*heap + root + kRootWinStyleByte, &style, 2);
  std::memcpy(*heap + root + kRootWinPartsByte, &parts, 2);
}

// The parts value is used twice by NewVICore: in the heap roots and, even for kinds without heaps,
// as rtInstrStyle.
struct KindRow {
  int16 style, parts, buttHid;
};
// Kinds without a case of their own, such as 2, 7, 8 and 9, take the default row. Style and parts
// reach only heaps that exist, while buttHid is stored for each kind.
KindRow KindSettings(int32 kind) {
  switch (kind) {
    case 0: return {13, 0, 0};
    case 1: return {14, 0, 0};
    case 3: return {60, 3, 0};
    case 4: return {60, 31, 188};
    case 5: return {60, 27, 189};
    case 6: return {60, 31, 188};
    default: return {60, 31, 0};
  }
}

// The connector type of a VI without a panel builder: an empty cluster.
UHandle DefaultConnType() {
  UHandle h = DSNewHClr(6);
  if (!h) return nullptr;
  // The first word is the descriptor's own length in bytes, 6 for three words; then come the
  // cluster code 0x50 and an element count of 0.
  const int16 words[3] = {6, 0x50, 0};
  std::memcpy(*h, words, 6);
  return h;
}

// The datalog record of a new ordinary VI: no log file chosen, the engine's
// default record type (a void descriptor) and two empty handles.
UHandle NewDataLogRecord() {
  UHandle rec = AZNewHClr(int32(sizeof(DataLogRec)));
  if (!rec) return nullptr;
  Path none = FNotAPath(nullptr);
  // The descriptor handle is not cleared because its four bytes are written in full below, while
  // the other two must start as zeros.
  UHandle fptd = AZNewHandle(4), data = AZNewHClr(4), map = AZNewHClr(2);
  // Either the whole record is returned or nothing: whichever parts were obtained are given back,
  // the record itself included.
  if (!none || !fptd || !data || !map) {
    if (none) FDisposePath(none);
    for (UHandle h : {fptd, data, map, rec})
      if (h) AZDisposeHandle(h);
    return nullptr;
  }
  const int16 voidTD[2] = {4, 0};
  std::memcpy(*fptd, voidTD, 4);
  auto *dl = reinterpret_cast<DataLogRec *>(*rec);
  dl->logPath = none;
  dl->fptd = fptd;
  dl->fpData = data;
  dl->conPaneMap = map;
  return rec;
}

// The record owns its path and its three handles, so they go first, while the record can still be
// read. Null is accepted, since ReleasePartial may come here before a record was made.
void DisposeDataLogRecord(UHandle rec) {
  if (!rec) return;
  auto *dl = reinterpret_cast<DataLogRec *>(*rec);
  if (dl->logPath) FDisposePath(dl->logPath);
  for (UHandle h : {dl->fptd, dl->fpData, dl->conPaneMap})
    if (h) AZDisposeHandle(h);
  AZDisposeHandle(rec);
}

}  // namespace

int32 VIKindIconID(int32 viType, int32 n) {
  if (n < 0) return 0;
  // Picks the n-th icon of a row and stays on the last one beyond its end: for a normal VI, n = 1
  // gives 5502, n = 9 gives 5510, and n = 10 or more gives 5511.
  auto counted = [n](int32 first, int32 last) { return first + n < last ? first + n : last; };
  switch (viType) {
    case kVITypeNormal: return counted(5501, 5511);
    case kVITypeHolder: return 5468;
    case kVITypeInDiagram: return counted(5521, 5531);
    case kVITypeControl: return counted(5511, 5521);
    case kVITypeProxyCaller: return 5532;
    case kVITypeProxy: return 5533;
    default: return 5500;
  }
}

MgErr ForgetHiddenRunOfVI(int32 vi) {
  InstrHandle h = reinterpret_cast<InstrHandle>(vi);
  if (!h || !*h) return mgArgErr;
  uInt8 name[256];
  // The name is passed from a local copy, which is never null; a null name with add = 0 would
  // empty the whole hidden list instead of dropping one use.
  std::memcpy(name, Rec(h)->name, 256);
  return RunningHiddenVIList(name, 0);
}

MgErr CloseWindowAfterRun(int32 window) {
  WEvent e{};
  // The window is not closed here. The request is posted as an event, so the window is still open
  // when this returns and closes only once the event is handled.
  e.kind = weCloseRequest;
  e.window = reinterpret_cast<Wind>(window);
  return WPostEvent(&e, 0, 0);
}

// One shared set of hooks for the whole program, created on first use and so independent of the
// order of static initialisation. A hook may be null, which is why the code here tests each one
// before calling it.
VIManagerNeighbours &VIManagerHooks() {
  static VIManagerNeighbours hooks;
  return hooks;
}

// ---- The list ----

InstrHandle FirstVIInList() { return gM.head; }
// Gives direct access to the head. Writing through it bypasses the predecessor map, the name index
// and the generation count, so changes belong in InsertVIInList and RemoveVIFromList.
InstrHandle *VIListHeadPlace() { return &gM.head; }
InstrHandle NextVIInList(InstrHandle vi) { return vi ? reinterpret_cast<InstrHandle>(Rec(vi)->nextInstr) : nullptr; }

// Looks up the handle value without reading through it, so it can also be asked about a handle
// whose VI may already be gone.
Bool32 IsVIInList(InstrHandle vi) { return vi && gM.prev.count(vi) != 0; }

// A caller that remembers this number can tell whether the list changed. One insertion can raise
// it by more than one: moving a single caller adds a removal and a further insertion, making 3.
uInt32 VIListGeneration() { return gM.generation; }
InstrHandle VIListLastRemoved() { return gM.lastRemoved; }

InstrHandle FindVIInList(ConstPStr name) {
  if (!name) return nullptr;
  if (!gM.byNameWhole) return WalkForName(name);
  const uInt32 key = NameKey(name);
  InstrHandle found = nullptr;
  int32 matches = 0;
  bool stale = false;
  auto range = gM.byName.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    // Different names can share a key, so a hit in the index still has to be confirmed by
    // comparing the names.
    if (SameName(Rec(it->second)->name, name)) {
      found = it->second;
      ++matches;
    } else if (NameKey(Rec(it->second)->name) != key) {
      // The entry's present name no longer hashes to the key it is filed under, so it was written
      // without SetVIName and the index can't be relied on for this lookup.
      stale = true;
    }
  }
  // Two VIs of one name: the one the list holds first.
  if (matches > 1) return WalkForName(name);
#ifdef NDEBUG
  // This check sees only entries filed under the key being asked for; a VI whose new name has
  // another key is not noticed by a lookup of that new name. Hence the rule that names change only
  // through SetVIName.
  if (stale) {
    DBPrintf("FindVIInList: a listed VI's name changed without SetVIName");
    return WalkForName(name);
  }
#else
  // Debug builds prove the index against the list: a listed VI's name
  // written past SetVIName shows here.
  if (InstrHandle walked = WalkForName(name); stale || walked != found) {
    DBAssert(__FILE__, __LINE__, "FindVIInList: a listed VI's name changed without SetVIName");
    return walked;
  }
#endif
  return found;
}

// Also serves VIs that are not listed yet: NewVICore names a VI this way before insertion, and
// then only the record is written. The index entry is made later by InsertVIInList from the name
// the VI has at that time.
void SetVIName(InstrHandle vi, ConstPStr name) {
  if (!vi || !name) return;
  std::memcpy(Rec(vi)->name, name, size_t(name[0]) + 1);
  auto it = gM.prev.find(vi);
  if (it == gM.prev.end() || !gM.byNameWhole) return;
  const uInt32 key = NameKey(name);
  // A change of letter case only, such as "add.vi" to "Add.vi", keeps the key, so the index needs
  // no move.
  if (key == it->second.nameKey) return;
  UnindexName(vi, it->second.nameKey);
  it->second.nameKey = key;
  try {
    // The old entry is already gone, so on failure this VI is missing from byName; clearing
    // byNameWhole makes lookups walk the list and still find it.
    gM.byName.emplace(key, vi);
  } catch (const std::bad_alloc &) {
    gM.byNameWhole = false;
  }
}

// Places a VI directly behind the last of its callees in the list, or at the head when none is
// listed, so that callees come before callers. Callers that now stand too early are taken out and
// inserted again. With the list C A B, where V calls B and C calls V, inserting V gives C A B V,
// and moving C then gives A B V C.
void InsertVIInList(InstrHandle vi) {
  if (!vi) return;
  if (IsVIInList(vi)) {
    DBAssert(__FILE__, __LINE__, "InsertVIInList: the VI is listed already");
    return;
  }
  InstrHandle after = nullptr;
  bool callerBefore = false, callerSeen = false;
  for (InstrHandle v = gM.head; v; v = NextVIInList(v)) {
    if (IsCaller(vi, v)) callerSeen = true;
    if (IsCallee(vi, v)) {
      after = v;
      if (callerSeen) callerBefore = true;
    }
  }
  InstrHandle next = after ? reinterpret_cast<InstrHandle>(Rec(after)->nextInstr) : gM.head;
  const uInt32 key = NameKey(Rec(vi)->name);
  try {
    // The map entry comes first because the list can't do without it. If memory runs out here,
    // nothing has been linked and the list is as it was; a failure of the name index below is only
    // a loss of speed.
    gM.prev[vi] = {after, key};
  } catch (const std::bad_alloc &) {
    DBAssert(__FILE__, __LINE__, "InsertVIInList: no memory for the list's index");
    return;
  }
  if (gM.byNameWhole) {
    try {
      gM.byName.emplace(key, vi);
    } catch (const std::bad_alloc &) {
      gM.byNameWhole = false;
    }
  }
  Rec(vi)->nextInstr = next;
  if (after) Rec(after)->nextInstr = vi;
  else gM.head = vi;
  // The follower is listed and so has an entry already; this updates it and allocates nothing.
  if (next) gM.prev[next].prev = vi;
  ++gM.generation;
  if (callerBefore) {
    std::vector<InstrHandle> callers;
    for (int32 i = 0; i < VIListCount(Rec(vi)->callers); ++i) callers.push_back(VIListAt(Rec(vi)->callers, i));
    for (InstrHandle c : callers) {
      // Callers may be VIs that are not in the list. Without this test the removal would do
      // nothing and the insertion would add them.
      if (!IsVIInList(c)) continue;
      RemoveVIFromList(c);
      InsertVIInList(c);
    }
  }
}

// Needs no walk, because the map gives the predecessor. A null or unlisted VI is ignored, so it
// may be called twice.
void RemoveVIFromList(InstrHandle vi) {
  auto it = vi ? gM.prev.find(vi) : gM.prev.end();
  if (it == gM.prev.end()) return;
  InstrHandle before = it->second.prev;
  InstrHandle next = reinterpret_cast<InstrHandle>(Rec(vi)->nextInstr);
  // Must come before the erase below, which would destroy the stored key that finds the index
  // entry.
  if (gM.byNameWhole) UnindexName(vi, it->second.nameKey);
  gM.prev.erase(it);
  if (before) Rec(before)->nextInstr = next;
  else gM.head = next;
  if (next) gM.prev[next].prev = before;
  Rec(vi)->nextInstr = nullptr;
  ++gM.generation;
  gM.lastRemoved = vi;
  // Moving callers in InsertVIInList does not trigger this, because the VI just inserted is still
  // in the list at that time.
  if (!gM.head) {
    // An empty list has a whole (empty) index again.
    gM.byName.clear();
    gM.byNameWhole = true;
    ResetStaggering();
  }
}

// ---- Names ----

int32 MakeUntitledVIName(int32 viType, ConstPStr given, PStr out) {
  uInt8 base[256];
  // The result is also the icon number for NewVICore, so the number in a new VI's name and the
  // icon picked for it go together.
  ListText(301, viType, base);
  int16 &counter = gM.untitled[(viType >= 0 && viType < 10) ? viType : 2];
  // Numbers whose name is taken are skipped: with the counter at 0 and "Untitled 1" loaded, kind 2
  // gets "Untitled 2" and the counter stays at 2. This is also why ResetUntitledCounters can start
  // again from 0 without producing a duplicate.
  do {
    ++counter;
    // A probe shows the given name behind its number, such as "[3] Sum", and falls back to the
    // kind's text when no name is given.
    if (viType == kVITypeProbe) {
      PPrintf(out, "[%d] %p", int(counter), (given && given[0]) ? given : base);
    } else {
      PPrintf(out, "%p %d", base, int(counter));
    }
  } while (FindVIInList(out));
  // Adds a closing zero for use as a C string where it fits. A name of 255 characters fills a
  // 256-byte buffer completely and goes without one.
  if (out[0] < 255) out[out[0] + 1] = 0;
  return counter;
}

void ResetUntitledCounters() {
  for (int16 &c : gM.untitled) c = 0;
  gM.templates = 0;
}

Bool32 VIHasTemplateMark(InstrHandle vi) { return vi && (Rec(vi)->flags2 & kVI2TemplateMask) != 0; }

// All templates renamed in one call share the same pass number. In the third pass a base of
// "Report" becomes "Report 3" plus its extension, or "Report 3-2" plus the extension if that name
// is already loaded.
void RenameTemplateVIs() {
  ++gM.templates;
  for (InstrHandle v = gM.head; v; v = NextVIInList(v)) {
    // A marked VI that has a path keeps both its name and its mark.
    if (!VIHasTemplateMark(v) || Rec(v)->viPath) continue;
    uInt8 base[256];
    std::memcpy(base, Rec(v)->name, 256);
    // Without its resource extension, cut to 196 characters; the copy takes
    // the extension registered for its file type.
    PStrStripRezExt(base, 0);
    // Leaves 59 of the 255 characters for the numbers and the extension that are added below.
    if (base[0] > 196) base[0] = 196;
    const int32 fileType = Rec(v)->viType == kVITypeControl ? kx::FourCC("KXCC") : kx::FourCC("KXIN");
    uInt8 name[256];
    for (int32 attempt = 1;; ++attempt) {
      if (attempt == 1) PPrintf(name, "%p %d", base, int(gM.templates));
      else PPrintf(name, "%p %d-%d", base, int(gM.templates), int(attempt));
      // Before the engine's extension tables are read, the documents' own.
      if (PStrAppendRezExt(name, fileType) != mgNoErr)
        PStrCat(name, reinterpret_cast<ConstPStr>(fileType == kx::FourCC("KXCC") ? "\x04.ctl" : "\x03.vi"));
      if (!FindVIInList(name)) break;
    }
    // The mark goes away with the renaming; otherwise the next pass would rename the same VI
    // again.
    Rec(v)->flags2 &= ~kVI2TemplateMask;
    LinkRenameVI(v, name, nullptr, 0);
    Rec(v)->docMods |= 0x10000200;
    LinkRefreshVI(v);
    // Open windows show the new name, each in its own form.
    VIUpdateWindowTitles(v);
  }
}

// ---- Creating ----

MgErr NewStubDataSpace(InstrHandle vi) {
  // A cluster of one fixed block of 528 bytes: the header and nothing else.
  UHandle tm = DSNewHClr(14);
  if (!tm) return mFullErr;
  // The outer descriptor is 14 bytes long: three words, which are its length, the cluster code and
  // one element, and then a nested descriptor of 8 bytes, made of two words and the 32-bit block
  // size written behind them.
  const int16 td[5] = {14, 0x50, 1, 8, 0x60};
  const int32 blockSize = kDataSpaceHeaderSize;
  std::memcpy(*tm, td, 10);
  std::memcpy(*tm + 10, &blockSize, 4);
  // The header fields are written into this block below, so it must never be smaller than the
  // header, whatever size the descriptor yields.
  int32 size = DataSize(reinterpret_cast<ConstTDPtr>(*tm));
  if (size < kDataSpaceHeaderSize) size = kDataSpaceHeaderSize;
  UHandle dsh = DSNewHClr(size);
  if (!dsh) {
    DSDisposeHandle(tm);
    return mFullErr;
  }
  // Default data is written over the block first; the header fields set further down would be lost
  // if this came after them.
  if (InflateDefData(reinterpret_cast<ConstTDPtr>(*tm), *dsh) != mgNoErr) {
    DSDisposeHandle(dsh);
    DSDisposeHandle(tm);
    return mFullErr;
  }
  // The VI takes ownership only now that all has succeeded. Up to here each failure frees the
  // local handles and leaves the record unchanged, so ReleasePartial does not meet them a second
  // time.
  Rec(vi)->dsTM = tm;
  Rec(vi)->ds = dsh;
  DataSpace *ds = DSOf(dsh);
  ds->dsSize = size;
  ds->dsTMap = tm;
  ds->vi = vi;
  return mgNoErr;
}

namespace {

void ReleasePartial(InstrHandle vi, bool listed) {
  // Once listed, the VI is known to the list and possibly the hierarchy, so the full disposal has
  // to undo it; the steps below cover only a VI that is still private to NewVICore.
  if (listed) {
    DisposeVI(vi, 1);
    return;
  }
  // Not yet listed: what was made, in reverse order.
  InstrRec *r = Rec(vi);
  uInt8 name[256];
  std::memcpy(name, r->name, 256);
  int32 p = 0;
  if (LinkerStarted()) {
    // Another VI may hold the public of this name and class. The entry is removed only when it
    // refers to this very VI.
    if (LinkLookupPublic(name, LinkVIClassCode(vi), &p) && LinkRecAt(p)->block == reinterpret_cast<int32>(vi))
      LinkRemovePublic(name, LinkVIClassCode(vi));
  }
  if (Rec(vi)->bdHeap) DisposeHeap(reinterpret_cast<OHeap>(Rec(vi)->bdHeap));
  if (Rec(vi)->fpHeap) DisposeHeap(reinterpret_cast<OHeap>(Rec(vi)->fpHeap));
  if (Rec(vi)->ds) DisposeDataSpace(Rec(vi)->ds, 0);
  // A failure can come before the type manager was told of the VI, so its registration is checked
  // first.
  if (TypeHeap() && TMIsVIRegistered(vi)) TMDisposeVI(vi);
  r = Rec(vi);
  if (r->icon) IRelease(r->icon);
  DisposeDataLogRecord(r->dataLog);
  r = Rec(vi);
  if (r->passwordRec) AZDisposeHandle(r->passwordRec);
  r = Rec(vi);
  // These handles came from the DS allocator and go back to it, whereas the password record and
  // the VI record itself belong to the AZ one. Parts never made are still null and are skipped.
  for (UHandle h : {r->connTM, r->desc, r->callers, r->callees, r->retrievers, r->retrieve, r->dsTM, r->historyInfo})
    if (h) DSDisposeHandle(h);
  AZDisposeHandle(vi);
}

}  // namespace

// Builds a VI in a fixed order: record and name, heaps, styles, lists and connector, linker
// publics, list entry, then data space or first compile by kind, and last the type list. Each part
// is stored in the record as soon as it exists, so that a failure at any later step can release
// it. Returns null on failure.
InstrHandle NewVICore(ConstPStr name, int32 viType, int32 iconNumber) {
  if (!VITypeIsValid(viType)) {
    DBAssert(__FILE__, __LINE__, "NewVICore: no such VI kind");
    return nullptr;
  }
  if ((!name || !name[0]) && KindListed(viType))
    DBPrintf("NewVICore: name was NULL... You wanted the window opened??");
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  if (!vi) {
    DBPrintf("NewVICore Failed");
    return nullptr;
  }
  if (name) SetVIName(vi, name);
  Rec(vi)->viType = int16(viType);
  Rec(vi)->priority = 1;
  // Captured by reference in fail, so setting it after the insertion switches the cleanup from
  // ReleasePartial's own steps to DisposeVI.
  bool listed = false;
  auto fail = [&]() -> InstrHandle {
    DBPrintf("NewVICore Failed");
    ReleasePartial(vi, listed);
    return nullptr;
  };
  VIManagerNeighbours &h = VIManagerHooks();
  if (KindHasHeaps(viType)) {
    OHeap fp = NewVIHeap(vi, kOHeapKindFPHP, kFPHeapSize);
    if (!fp) return fail();
    Rec(vi)->fpHeap = fp;
    // A dialog has a panel but no diagram, which is why later steps test bdHeap instead of
    // assuming it.
    if (viType != kVITypeDialog) {
      OHeap bd = NewVIHeap(vi, kOHeapKindBDHP, kBDHeapSize);
      if (!bd) return fail();
      Rec(vi)->bdHeap = bd;
      // Each root names the other heap, so panel and diagram can reach each other without going
      // through the VI.
      kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd);
      kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp);
    }
    if (!MakeTopObject(fp, "Front Panel")) return fail();
    if (viType == kVITypeNormal) {
      OHeap fpHeap = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
      int32 blink = NewEmptyList(fpHeap);
      if (!blink) return fail();
      kx::OHeapWord(fpHeap, OHeapRoot(fpHeap) + 4 * kRootBlinkListWord) = blink;
    }
    if (Rec(vi)->bdHeap && !MakeTopObject(reinterpret_cast<OHeap>(Rec(vi)->bdHeap), "Diagram")) return fail();
  } else if (viType < 8) {
    // unreachable: kinds below 8 always have heaps
  }
  const KindRow row = KindSettings(viType);
  if (viType > 7 && Rec(vi)->fpHeap) {
    DBAssert(__FILE__, __LINE__, "NewVICore: a proxy kind with a panel heap");
    return fail();
  }
  // The kind's icon from the main resource file (none without one).
  if (const int32 iconID = VIKindIconID(viType, iconNumber); iconID && MainResChain()) {
    ImageID icon = 0;
    // A missing icon is no failure; the VI simply keeps none.
    if (IGet(MainResChain(), kIconGroupImage, iconID, &icon, 1) == mgNoErr) Rec(vi)->icon = icon;
  }
  SetRootStyle(reinterpret_cast<OHeap>(Rec(vi)->fpHeap), row.style, row.parts);
  SetRootStyle(reinterpret_cast<OHeap>(Rec(vi)->bdHeap), row.style, row.parts);
  Rec(vi)->rtInstrStyle = row.parts;
  for (UHandle heap : {Rec(vi)->fpHeap, Rec(vi)->bdHeap})
    if (heap && h.selectMenuBar) h.selectMenuBar(reinterpret_cast<OHeap>(heap));
  if (VITypeHasHistory(viType)) {
    UHandle hist = DSNewHClr(kHistoryRecSize);
    if (!hist) return fail();
    Rec(vi)->historyInfo = hist;
  }
  // Only these kinds get caller and callee lists, a connector type and linker publics. The others
  // skip the block and are merely marked idle.
  const bool full = viType == 2 || viType == 3 || viType == 4 || viType == 6 || viType == 7 || viType == 8 ||
                    viType == 9;
  if (full) {
    UHandle callers = DSNewHClr(8), callees = DSNewHClr(8), desc = DSNewHClr(4);
    Rec(vi)->callers = callers;
    Rec(vi)->callees = callees;
    Rec(vi)->desc = desc;
    // Tested only after all three are stored in the record, so that fail also frees those that
    // were obtained.
    if (!callers || !callees || !desc) return fail();
    Rec(vi)->prefExecSystem = -1;
    if (viType == kVITypeNormal) {
      UHandle retrievers = DSNewHClr(8);
      Rec(vi)->retrievers = retrievers;
      UHandle retrieve = DSNewHClr(kRetrieveRecSize);
      Rec(vi)->retrieve = retrieve;
      UHandle dataLog = NewDataLogRecord();
      Rec(vi)->dataLog = dataLog;
      if (!retrievers || !retrieve || !dataLog) return fail();
      PasswdSetEmpty(vi);
      if (!Rec(vi)->passwordRec) return fail();
    }
    Rec(vi)->state = 0x200;
    Rec(vi)->execState = viIdle;
    UHandle conn = nullptr;
    if (VIHasConnector(vi)) conn = MakeVIConnType(vi, 0);
    // Covers both a kind without a connector and a connector type that could not be made.
    if (!conn) conn = DefaultConnType();
    if (!conn) return fail();
    Rec(vi)->connTM = conn;
    // The publics, all under the VI's name.
    uInt8 n[256];
    std::memcpy(n, Rec(vi)->name, 256);
    if (LinkerStarted()) {
      int32 index = 0;
      if (Rec(vi)->fpHeap &&
          LinkAddPublic(int32(reinterpret_cast<intptr_t>(Rec(vi)->fpHeap)), n, nullptr, kLinkCodeFPHP, nullptr, &index))
        return fail();
      if (Rec(vi)->bdHeap &&
          LinkAddPublic(int32(reinterpret_cast<intptr_t>(Rec(vi)->bdHeap)), n, nullptr, kLinkCodeBDHP, nullptr, &index))
        return fail();
      if (LinkAddPublic(int32(reinterpret_cast<intptr_t>(vi)), n, nullptr, LinkVIClassCode(vi), nullptr, &index) ||
          !index)
        return fail();
    }
    // A holder VI is built and linked like the rest but stays out of the list, so FindVIInList
    // does not return it; it is reached through HolderVI.
    if (viType != kVITypeHolder) {
      InsertVIInList(vi);
      // Set before the hierarchy hook runs, because a refusal there must already be undone by
      // DisposeVI.
      listed = true;
      if (h.hierAddVI && h.hierAddVI(vi) != mgNoErr) return fail();
    }
  } else {
    Rec(vi)->execState = viIdle;
  }
  switch (viType) {
    case kVITypeDialog:
    case kVITypeHolder:
    case kVITypeHierarchy:
      Rec(vi)->prefExecSystem = 0;
      if (NewStubDataSpace(vi) != mgNoErr) return fail();
      // Needs the data space from NewStubDataSpace, which has set its VI; the two initialising
      // calls then work on the header filled here.
      VISyncExecFlags(Rec(vi)->ds);
      ExecInitDSCodePtrs(DSOf(Rec(vi)->ds));
      ExecInitDS(DSOf(Rec(vi)->ds));
      break;
    case kVITypeProxyCaller:
      Rec(vi)->flags |= kVIFlagParallel;
      break;
    case kVITypeProxy:
      Rec(vi)->prefExecSystem = 0;
      break;
    default:
      Rec(vi)->state |= 0x3000;
      if (h.compileVI) h.compileVI(vi);
      // Cleared after the compile hook, so that changes made while building and compiling don't
      // count as edits and a new VI starts unmodified.
      for (UHandle heap : {Rec(vi)->fpHeap, Rec(vi)->bdHeap})
        if (heap) kx::OHeapWord(reinterpret_cast<OHeap>(heap), OHeapRoot(reinterpret_cast<OHeap>(heap)) + 4 * kRootHeapModsWord) = 0;
      Rec(vi)->docMods = 0;
  }
  Rec(vi)->buttHid = row.buttHid;
  // The VI's type list (with the type manager running).
  if (TypeHeap() && TMNewVI(vi) != mgNoErr) return fail();
  return vi;
}

// A hidden VI gets the running text added to its name and no windows; otherwise both windows must
// open or the VI is disposed and null is returned.
InstrHandle NewVI(Bool32 hidden) {
  uInt8 name[257];
  const int32 n = MakeUntitledVIName(kVITypeNormal, nullptr, name);
  if (hidden) {
    uInt8 extra[256];
    ListText(12100, 13, extra);
    // The suffix is added only if the whole name stays within the 255 characters a length byte can
    // express; otherwise the plain untitled name is used.
    if (name[0] + extra[0] <= 255) {
      std::memcpy(name + 1 + name[0], extra + 1, extra[0]);
      name[0] = uInt8(name[0] + extra[0]);
    }
  }
  InstrHandle vi = NewVICore(name, kVITypeNormal, n);
  if (!vi) {
    PostWakeUpEvent();
    return nullptr;
  }
  VISetRunMode(vi, 1);
  if (!hidden) {
    if (!OpenDiagramWindow(vi) || !OpenFrontPanel(vi)) {
      DisposeVI(vi, 1);
      PostWakeUpEvent();
      return nullptr;
    }
  }
  if (auto *update = CloseNeighbourHooks().hierUpdate) update(vi);
  InstrRec *r = Rec(vi);
  if (r->helpPath) FDisposePath(r->helpPath);
  if (r->helpTag) DSDisposeHandle(r->helpTag);
  if (r->rtMenuPath) FDisposePath(r->rtMenuPath);
  r = Rec(vi);
  r->helpPath = nullptr;
  r->helpTag = nullptr;
  r->rtMenuPath = nullptr;
  r->rtMenuBar = nullptr;
  r->rtMenuMode = 4;
  return vi;
}

InstrHandle NewSubVIForDiagram(OHeap heap, int32 obj) {
  uInt8 name[257];
  const int32 n = MakeUntitledVIName(kVITypeInDiagram, nullptr, name);
  InstrHandle vi = NewVICore(name, kVITypeInDiagram, n);
  if (!vi) return nullptr;
  VISetRunMode(vi, 1);
  // Without a heap, or with one that has no VI, the new VI is still returned, only without the
  // references from a node.
  InstrHandle owner = heap ? kx::HeapVI(heap) : nullptr;
  if (owner) {
    // The node refers to the new VI and to its diagram.
    uInt8 ownerName[256];
    std::memcpy(ownerName, Rec(owner)->name, 256);
    AddExtern(reinterpret_cast<int32>(heap), obj, ownerName, kLinkCodeBDHP, name, nullptr, kLinkCodeKXIN, nullptr,
              nullptr);
    AddExtern(reinterpret_cast<int32>(heap), obj, ownerName, kLinkCodeBDHP, name, nullptr, kLinkCodeBDHP, nullptr,
              nullptr);
  }
  return vi;
}

// Can be called repeatedly: filled slots are skipped, so ClearHolderVI uses it to replace just the
// VI it has disposed of.
void CreateHolderVIs() {
  struct Holder {
    int32 kind, text, slot;
  };
  // Each row gives the kind, the item of string list 301 used as the name, and the slot in
  // holders. Two rows share a kind, so only the slot tells those VIs apart.
  static const Holder kHolders[] = {{kVITypeHierarchy, 5, 2}, {kVITypeHolder, 3, 0}, {kVITypeHolder, 13, 1}};
  for (const Holder &hd : kHolders) {
    if (gM.holders[hd.slot]) continue;
    uInt8 name[256];
    ListText(301, hd.text, name);
    InstrHandle vi = NewVICore(name, hd.kind, 0);
    // The slot stays null and the remaining holders are still made, so users of HolderVI must
    // expect null.
    if (!vi) {
      DBAssert(__FILE__, __LINE__, "CreateHolderVIs: a holder VI cannot be made");
      continue;
    }
    gM.holders[hd.slot] = vi;
    if (hd.kind == kVITypeHierarchy) {
      // Its help is the engine's main help file, at the topic of its name.
      UHandle tag = DSNewHClr(name[0] + 1);
      if (!tag) DBAssert(__FILE__, __LINE__, "CreateHolderVIs: no memory for the hierarchy VI's help tag");
      else std::memcpy(*tag, name, name[0] + 1);
      Rec(vi)->helpTag = tag;
      if (auto *help = VIManagerHooks().mainHelpPath) {
        // The path passes to the VI only when the hook has filled it in; after an error it is
        // disposed of here.
        Path path = FEmptyPath(nullptr);
        if (!path) DBAssert(__FILE__, __LINE__, "CreateHolderVIs: no memory for the hierarchy VI's help path");
        else if (help(path) != mgNoErr) FDisposePath(path);
        else Rec(vi)->helpPath = path;
      }
    } else {
      VISetRunMode(vi, 1);
      if (hd.slot == 0) {
        if (auto *add = VIManagerHooks().hierAddVI) add(vi);
        Rec(vi)->flags |= kVIFlagLocked;
        if (auto *import = VIManagerHooks().importClipImage) import(1);
      }
    }
  }
}

InstrHandle HolderVI(int32 n) { return (n >= 0 && n < 3) ? gM.holders[n] : nullptr; }

void DisposeClipboardVI() {
  // The hierarchy is cleared before the clipboard VI is disposed of, and also when there is no
  // clipboard VI.
  if (auto *clear = VIManagerHooks().hierClear) clear();
  if (gM.holders[0]) {
    DisposeVI(gM.holders[0], 1);
    gM.holders[0] = nullptr;
  }
}

// Clearing means replacing: the VI is disposed of and a new one made, so the old handle is dead
// afterwards and callers must ask HolderVI again. The hierarchy VI is not of the holder kind and
// is left alone.
void ClearHolderVI(InstrHandle vi) {
  if (!vi) return;
  for (int32 slot = 0; slot < 3; ++slot) {
    if (gM.holders[slot] != vi || Rec(vi)->viType != kVITypeHolder) continue;
    if (slot == 0) {
      DisposeClipboardVI();
    } else {
      DisposeVI(vi, 1);
      gM.holders[slot] = nullptr;
    }
    CreateHolderVIs();
    return;
  }
}

void DisposeHolderVIs() {
  // Leaves slot 0 null, so the loop below handles only the remaining holders.
  DisposeClipboardVI();
  for (InstrHandle &h : gM.holders)
    if (h) {
      DisposeVI(h, 1);
      h = nullptr;
    }
}

// ---- Run mode ----

int32 VICheckRunnable(InstrHandle vi) {
  // A non-zero lock state is passed on unchanged and wins over the tests below, which refuse with
  // 2. Zero means the VI may run.
  if (auto *lock = VIManagerHooks().lockState)
    if (int32 s = lock(vi)) return s;
  InstrRec *r = Rec(vi);
  uInt32 st = r->execState & kVIStateMask;
  // A broken VI passes just as an idle one does; any other execution state refuses.
  if ((r->flags & kVIFlagNoDiagram) || (r->state & 0x400800u) || (st != viBad && st != viIdle)) return 2;
  if (auto *may = VIManagerHooks().viServerMayRun)
    if (!may(vi)) return 2;
  return 0;
}

// A result of 0 means only that nothing refused, not that the mode was switched: it is also
// returned when the settings lock run mode, for kinds that don't switch, and when the load-and-go
// flag holds back an unforced call.
int32 VISetRunMode(InstrHandle vi, Bool32 forced) {
  if (!vi) return 0;
  // With run mode locked by the settings nothing switches; the line says
  // where a VI would have been put in run mode.
  if (Settings().key[kCfgRunModeLocked]) {
    DBPrintf("make sure it's in run mode");
    return 0;
  }
  int32 lock = VIManagerHooks().lockState ? VIManagerHooks().lockState(vi) : 0;
  if (lock == 0) Rec(vi)->state &= ~0x800000u;
  int32 kind = Rec(vi)->viType;
  if (kind != kVITypeNormal && kind != kVITypeInDiagram && kind != kVITypeControl) {
    // Holder VIs are run-mode VIs from their start.
    if (kind == kVITypeHolder) Rec(vi)->state |= kVIStateRunMode;
    return 0;
  }
  if (int32 r = VICheckRunnable(vi)) return r;
  if (forced || !(Rec(vi)->flags & kVIFlagLoadAndGo)) {
    if (auto *set = VIManagerHooks().setRunMode) set(vi, 1);
    else Rec(vi)->state |= kVIStateRunMode;
  }
  return 0;
}

void VISyncExecFlags(UHandle dsh) {
  DataSpace *ds = DSOf(dsh);
  if (!ds || !ds->vi) {
    DBAssert(__FILE__, __LINE__, "VISyncExecFlags: a data space without its VI");
    return;
  }
  InstrHandle vi = ds->vi;
  InstrRec *r = Rec(vi);
  ds->viPriority = r->priority;
  ds->kxrtTbl = KXRTTbl();
  ds->dsHandle = dsh;
  ds->windowFlag = ds->suspendFlag = ds->updateFlag = ds->runningFlag = ds->disposedFlag = 0;
  // Bit 0x20 of the VI's state contributes 1 and bit 0x8000 contributes 2, so both together give
  // 3.
  ds->loggingFlag = int16(((r->state & 0x20) ? 1 : 0) + ((r->state & 0x8000) ? 2 : 0));
  ds->shrunkFlag = -1;
  ds->verifier = kDataSpaceTag;
  const bool subroutine = (r->flags & kVIFlagSubroutine) != 0;
  // There is no error result, so a failure is recorded by marking the VI as badly compiled, here
  // and for the queue below.
  if (InitVIEntryRec(&ds->entry, 0, subroutine) != mgNoErr) Rec(vi)->flags |= kVIFlagCompileBad;
  ds = DSOf(dsh);
  // The data space stores its own address here and in goElement, so both pointers must be set
  // again if its block ever moves.
  ds->entry.topElement.dsPtr = ds;
  ds->goElement.verifier = kQElementTag;
  ds->goElement.dsPtr = ds;
  if (auto *profile = VIManagerHooks().profileAddDS) profile(dsh);
  ds = DSOf(dsh);
  // A subroutine gets no queue, and an existing queue is kept, so syncing the same data space
  // again does not create a second one.
  if (!subroutine && !ds->ssQ) {
    ExeQueue *q = nullptr;
    if (NewExeQueue(5, &q) == mgNoErr) DSOf(dsh)->ssQ = q;
    else Rec(vi)->flags |= kVIFlagCompileBad;
  }
  ds = DSOf(dsh);
  r = Rec(vi);
  UHandle main = r->ds;
  // A VI whose main data space is not set yet has the one passed in treated as the main one.
  if (main == dsh || !main) {
    // The panel's updates reach the user-interface thread through the main
    // data space's queue, which its clones share.
    if (ExecMultiThreaded() && !ds->updateTable) {
      UpdateQueue *q = NewUpdateQueue(16);
      ds = DSOf(dsh);
      ds->updateTable = q;
    }
    // Breakpoint becomes bit 0, while 0x40 and 0x8000 are copied in place: a VI with breakpoint
    // and 0x40 set gets 0x41.
    ds->debugFlags = int16(((r->flags & kVIFlagBreakpoint) ? 1 : 0) | (r->flags & 0x8040));
    if (r->fpHeap) {
      ds->fpHeap = r->fpHeap;
      ds->viRecordingDSFlag = 1;
      OHeap fp = reinterpret_cast<OHeap>(r->fpHeap);
      ds->panelShown = HeapWindow(fp) ? 1 : 0;
    } else {
      ds->fpHeap = nullptr;
      ds->panelShown = 0;
      ds->viRecordingDSFlag = (r->flags & kVIFlagRecordDS) ? 1 : 0;
    }
  } else {
    // A clone follows the main data space and shares its execution system.
    DataSpace *m = DSOf(main);
    // The clone is linked directly behind the main data space: main, X becomes main, clone, X.
    // This may happen only once per clone; linking it again while it is still first would make it
    // point to itself, and VIOwnsDataSpace would not reach an end.
    ds->nextDS = m->nextDS;
    m->nextDS = dsh;
    ds->updateTable = m->updateTable;
    ds->dsPrefEClass = m->dsPrefEClass;
    ds->dsExecSystemIndex = m->dsExecSystemIndex;
    ds->dsESysIdxs = m->dsESysIdxs;
    ds->fpHeap = nullptr;
    ds->panelShown = 0;
    ds->recordingDSFlag = ds->viRecordingDSFlag = 0;
  }
}

// A null title removes the VI's own title. The flag changed is set only after the new title is in
// place, so an unchanged title or any error reports 0.
MgErr VISetWindowTitle(InstrHandle vi, ConstPStr title, Bool32 *changed) {
  if (changed) *changed = 0;
  UHandle old = Rec(vi)->title;
  bool same = (!old && !title) ||
              (old && title && DSGetHandleSize(old) == title[0] + 1 && std::memcmp(*old, title, title[0] + 1) == 0);
  if (same) return mgNoErr;
  // Inside an edit transaction the old title can be given back by undo.
  if ((Rec(vi)->flags & kVIFlagInTransaction) && VIManagerHooks().backupTitle)
    if (MgErr err = VIManagerHooks().backupTitle(vi)) return err;
  UHandle made = nullptr;
  if (title) {
    // The new title is complete before the old one is freed, so running out of memory leaves the
    // old title in use.
    made = DSNewHandle(title[0] + 1);
    if (!made) return mFullErr;
    std::memcpy(*made, title, title[0] + 1);
  }
  if (old) DSDisposeHandle(old);
  Rec(vi)->title = made;
  VIUpdateWindowTitles(vi);
  if (changed) *changed = 1;
  return mgNoErr;
}

Bool32 VIOwnsDataSpace(InstrHandle vi, UHandle dsh) {
  if (!vi || !dsh) return 0;
  // Starts at the main data space and follows nextDS, so clones count as owned too.
  for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS)
    if (d == dsh) return 1;
  return 0;
}

// ---- Names of VIs that run without a window ----

int32 VINameListIndex(ConstPStr name) {
  // Entries were made from Pascal names, so they hold at most 255 characters and fit the buffer
  // when turned back for SameName.
  if (!name) return -1;
  for (size_t i = 0; i < gM.hidden.size(); ++i) {
    const std::string &s = gM.hidden[i].name;
    uInt8 p[256];
    p[0] = uInt8(s.size());
    std::memcpy(p + 1, s.data(), s.size());
    if (SameName(p, name)) return int32(i);
  }
  return -1;
}

Bool32 VINameNotListed(ConstPStr name) { return !name || VINameListIndex(name) < 0; }

int32 RunningHiddenCount(ConstPStr name) {
  int32 i = VINameListIndex(name);
  return i < 0 ? 0 : gM.hidden[i].uses;
}

// Keeps a use count per name: two additions need two removals before the name disappears. A null
// name with add = 0 empties the list at once, and a null name with add set is an error.
MgErr RunningHiddenVIList(ConstPStr name, Bool32 add) {
  if (!add && !name) {
    bool had = !gM.hidden.empty();
    gM.hidden.clear();
    // The wake-up goes out only when a name really left the list, not when a count merely dropped
    // or the list was empty already.
    if (had) PostWakeUpEvent();
    return mgNoErr;
  }
  if (!name) return mgArgErr;
  int32 i = VINameListIndex(name);
  if (add) {
    if (i >= 0) {
      ++gM.hidden[i].uses;
      return mgNoErr;
    }
    try {
      gM.hidden.push_back({std::string(reinterpret_cast<const char *>(name + 1), name[0]), 1});
    } catch (const std::bad_alloc &) {
      return mFullErr;
    }
    return mgNoErr;
  }
  // Removing a name that isn't listed counts as success, so callers need not check first.
  if (i < 0) return mgNoErr;
  if (--gM.hidden[i].uses <= 0) {
    gM.hidden.erase(gM.hidden.begin() + i);
    PostWakeUpEvent();
  }
  return mgNoErr;
}

void PostWakeUpEvent() { PostUserEvent(-2, kUEVIMgrWakeUp, 0, 0, 0, 0, 0, 0, 0); }

