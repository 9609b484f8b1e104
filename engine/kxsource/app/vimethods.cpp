// ThisApp's VI methods (see kxvimethods.h).
#include "kxvimethods.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxbreakpts.h"
#include "kxclose.h"
#include "kxctlaction.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxfpdata.h"
#include "kxfpexec.h"
#include "kxgnrclist.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxpasswd.h"
#include "kxpubfun.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxserver.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "kxvirecord.h"
#include "mgcookie.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "sync.h"

namespace {

// Carries out numbered VI methods on behalf of a VI reference. ThisApp_VIDoMethod checks the
// selector and the VI's kind, loads the heaps the method needs, puts temporary marks on the VI,
// lets Dispatch pick the work by selector, and takes the marks off again. Arguments arrive as an
// array of slots, with slot 0 holding the result of methods that return one. Control values travel
// as flattened data, found by label and checked against type descriptors. A waited-for run
// outlives its call: a shared, locked table of clean-up procedures completes it when the VI goes
// idle or is reset.
VIMethodNeighbours &H() { return VIMethodHooks(); }

// ---- Method arguments ----

// Slot i's data, or null when it is not wired (or not there).
void *Arg(int32 argCount, MethodArgSlot *args, int32 i) {
  // Each typed reader below goes through this bounds check, so a method may ask for a slot beyond
  // what the caller passed and simply gets its default.
  return args && i >= 0 && i < argCount ? args[i].data : nullptr;
}
bool BoolArg(int32 n, MethodArgSlot *a, int32 i, bool dflt) {
  // A boolean is a single byte in the slot, and any non-zero value counts as true.
  const void *p = Arg(n, a, i);
  return p ? *static_cast<const uInt8 *>(p) != 0 : dflt;
}
int32 I32Arg(int32 n, MethodArgSlot *a, int32 i, int32 dflt) {
  const void *p = Arg(n, a, i);
  int32 v = dflt;
  // Copied bytewise, so the slot's data need not be aligned for an int32.
  if (p) std::memcpy(&v, p, 4);
  return v;
}
Path PathArg(int32 n, MethodArgSlot *a, int32 i) {
  // The slot points at the caller's path variable; the path itself stays the caller's and must not
  // be disposed here. Null means either an unwired slot or a wired null path. The string and
  // handle readers below follow the same rule.
  const void *p = Arg(n, a, i);
  return p ? *static_cast<Path const *>(p) : nullptr;
}
LStrHandle StrArg(int32 n, MethodArgSlot *a, int32 i) {
  const void *p = Arg(n, a, i);
  return p ? *static_cast<LStrHandle const *>(p) : nullptr;
}
UHandle HandleArg(int32 n, MethodArgSlot *a, int32 i) {
  const void *p = Arg(n, a, i);
  return p ? *static_cast<UHandle const *>(p) : nullptr;
}

// A path argument that names a file: not a "not a path" and not empty.
bool IsFilePath(Path p) { return p && FDepth(p) > 0; }

// The text of a long string (empty for null or damaged handles).
std::string LText(LStrHandle s) {
  // The handle must at least hold the four-byte count before that count is read.
  if (!s || !*s || DSGetHandleSize(reinterpret_cast<UHandle>(s)) < 4) return {};
  const int32 n = (*s)->cnt;
  // The count has to fit in the bytes after itself: a handle of 10 bytes may claim up to 6
  // characters, and a claim of 7 gives an empty string instead of a read past the end.
  if (n < 0 || n > DSGetHandleSize(reinterpret_cast<UHandle>(s)) - 4) return {};
  return std::string(reinterpret_cast<const char *>((*s)->str), size_t(n));
}

// Sets the error text: the format with %P the label (a long string).
void SetText(PStr errText, const char *format, const std::string &label) {
  // A caller that wants no text passes null, so the methods can report errors without testing for
  // it themselves.
  if (!errText) return;
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 'P') {
      // The label is appended as it is and not scanned again, so a label that itself contains %P
      // is harmless to the formatting.
      out += label;
      ++p;
    } else {
      out += *p;
    }
  }
  // The result is a Pascal string whose length lives in one byte, hence the cut at 255. The buffer
  // must have room for 256 bytes.
  const size_t n = out.size() > 255 ? 255 : out.size();
  errText[0] = uInt8(n);
  std::memcpy(errText + 1, out.data(), n);
}

// ---- Clean-up procedures of VI runs ----

struct CleanupItem {
  // One registered procedure. Mode 2 entries run when the VI is found idle, mode 3 entries when
  // its run is reset; value is handed to the procedure and also serves as the key for removing the
  // entry.
  InstrHandle vi;
  VICleanupProc proc;
  void *value;
  int32 mode;
};
struct CleanupTable {
  kxplat::PlainMutex lock;
  std::vector<CleanupItem> items KX_GUARDED_BY(lock);
};
CleanupTable &Cleanups() {
  static CleanupTable t;
  return t;
}

// Runs (and forgets) the VI's procedures of a mode, one at a time, so that
// a procedure may remove others.
void RunCleanups(InstrHandle vi, int32 mode) {
  // The search starts over from the beginning after each call, because the procedure may have
  // added or erased entries and left an iterator stale. The loop ends once no entry matches both
  // the VI and the mode.
  for (;;) {
    CleanupItem item{};
    {
      CleanupTable &t = Cleanups();
      kxplat::PlainLock g(t.lock);
      auto it = t.items.begin();
      while (it != t.items.end() && !(it->vi == vi && it->mode == mode)) ++it;
      if (it == t.items.end()) return;
      // The entry is copied and erased before its procedure runs, so it runs once. The inner block
      // ends first to release the lock: the procedure calls RTSetCleanupProcFor, which takes the
      // same lock.
      item = *it;
      t.items.erase(it);
    }
    item.proc(item.vi, item.value);
  }
}

// ---- Run VI ----

void FinishRunVI(InstrHandle vi, AsyncRef *a, MgErr err, const char *text) {
  // Removes whatever entries still carry this record. A waited run registers two, one for mode 2
  // and one for mode 3; whichever fires first must take the other away, or that one would later
  // run with a disposed record.
  RTSetCleanupProcFor(vi, nullptr, a, 0);
  if (a->apro) UnlinkAsyncRef(&a->apro->asyncList, a);
  a->error = err;
  const size_t n = text ? std::strlen(text) : 0;
  a->errorText[0] = uInt8(n);
  if (n) std::memcpy(a->errorText + 1, text, n);
  // Error and text are filled in before this call so that the completion can read them. The record
  // is disposed right afterwards, so a completion must not keep the pointer.
  if (a->completion) a->completion(a);
  DisposeAsyncRef(a);
}
void RunVIDoneProc(InstrHandle vi, void *value) { FinishRunVI(vi, static_cast<AsyncRef *>(value), mgNoErr, nullptr); }
void RunVIAbortProc(InstrHandle vi, void *value) {
  FinishRunVI(vi, static_cast<AsyncRef *>(value), kSrvAborted, "VI was aborted");
}

// Returns the data space through one dereference of the VI's handle, or null when the handle is
// missing or empty. The pointer is only as good as the handle's current block, so fetch it again
// instead of storing it.
DataSpace *OwnDSOf(InstrHandle vi) {
  UHandle ds = Rec(vi)->ds;
  return ds && *ds ? reinterpret_cast<DataSpace *>(*ds) : nullptr;
}

// Slot 1 says whether to wait, true when unwired. Without waiting, the start command's result is
// the whole answer and no record is made. With waiting, the call returns ncInProgress and the
// completion follows from FinishRunVI. The completion and asyncOut are required in both cases.
MgErr RunVI(VIRefObj *ref, InstrHandle vi, int32 n, MethodArgSlot *args, AsyncCompletion completion,
            AsyncRef **asyncOut) {
  if (!completion || !asyncOut) return 1;
  const bool wait = BoolArg(n, args, 1, true);
  if (!wait) return DoRunCommand(vi, 0);
  // The record and its procedures are in place before the VI starts, so
  // that a run that ends at once still finds them.
  AsyncRef *a = NewAsyncRef(completion, kAsyncVIDoMethodOp, ref->apro, ref);
  if (!a) return mFullErr;
  a->sel = 1003;
  a->nParams = n;
  // The record holds the pointer to the caller's slots, not a copy of them.
  a->parms = args;
  RTSetCleanupProcFor(vi, RunVIDoneProc, a, 2);
  RTSetCleanupProcFor(vi, RunVIAbortProc, a, 3);
  AppendAsyncRef(&ref->apro->asyncList, a);
  if (MgErr err = DoRunCommand(vi, 0)) {
    // The table entries and the list link both refer to the record, so they go before it is
    // disposed. The start error is returned directly here, without calling the completion.
    RTSetCleanupProcFor(vi, nullptr, a, 0);
    UnlinkAsyncRef(&ref->apro->asyncList, a);
    DisposeAsyncRef(a);
    return err;
  }
  *asyncOut = a;
  return ncInProgress;
}

// ---- Panel controls ----

int32 PanelList(OHeap fp) {
  // Follows the root's top object to its list of display objects, checking at each step that the
  // offset is set and the object is large enough. Zero means that there is no usable list, which
  // GetAllControlValues treats as a panel without controls.
  if (!fp) return 0;
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  if (!top || !kx::ObjBodyFits(fp, top, kClusterDdoList + 4)) return 0;
  const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
  return list && ObjListIsValid(fp, list) ? list : 0;
}

// Offsets come out of heap data, so the object must be large enough for the record before ObjRec
// is used on it.
bool IsDDO(OHeap fp, int32 obj) {
  return obj && kx::ObjBodyFits(fp, obj, int32(sizeof(DataDisplayObjectRec)));
}

// The display object an entry of the panel's list stands for.
int32 ListedCtl(OHeap fp, int32 entry) {
  // An entry may be a data controller, which leads to its display object, or the display object
  // itself. Anything else gives 0, and the caller skips it.
  if (entry && OHeapObjClass(fp, entry) == kClassFPDataController &&
      kx::ObjBodyFits(fp, entry, int32(sizeof(FrontPanelDataControllerRec)))) {
    const int32 ddo = kx::ObjRec<FrontPanelDataControllerRec>(fp, entry)->ddo;
    return IsDDO(fp, ddo) ? ddo : 0;
  }
  return IsDDO(fp, entry) ? entry : 0;
}

// The data controller of a control (0 when it has none).
int32 ControllerOf(OHeap fp, int32 ctl) {
  // The link is the owner field of the part header: a control belongs to its controller. An owner
  // of another class, or one too small for the record, counts as no controller.
  const int32 owner = kx::PartHdr(fp, ctl)->owner;
  return owner && OHeapObjClass(fp, owner) == kClassFPDataController &&
                 kx::ObjBodyFits(fp, owner, int32(sizeof(FrontPanelDataControllerRec)))
             ? owner
             : 0;
}

// A control whose controller keeps no transfer buffers (a panel without
// compiled controller tables): its value lies at the controller's offset
// of the data space shown, as a call by path finds it; null when it does
// not fit there.
UPtr ControllerData(OHeap fp, int32 ctl, ConstTDPtr td) {
  const int32 dco = ControllerOf(fp, ctl);
  DataSpace *ds = HeapGetCurrentDS(fp);
  if (!dco || !ds || !td) return nullptr;
  const int32 offset = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->dsOffset;
  const int32 size = DataSize(td);
  UHandle h = ds->dsHandle;
  // When the data space's handle points back at this very block, the handle's real size is the
  // bound; otherwise the recorded dsSize is used.
  const int32 limit = h && *h == reinterpret_cast<UPtr>(ds) ? DSGetHandleSize(h) : ds->dsSize;
  // The value may neither overlap the header nor run past the end. The limit is compared with the
  // size already subtracted, which avoids overflow in offset + size: with a limit of 1000 and a
  // size of 8, offset 992 still fits and 993 does not.
  if (offset < kDataSpaceHeaderSize || size < 0 || offset > limit - size) return nullptr;
  return reinterpret_cast<UPtr>(ds) + offset;
}

// Bit 0 of the controller's flags marks an indicator. A control without a controller is reported
// as not an indicator, so it is treated as settable.
bool IsIndicator(OHeap fp, int32 ctl) {
  const int32 dco = ControllerOf(fp, ctl);
  return dco && (kx::ObjRec<DataControllerRec>(fp, dco)->flags & 1);
}

// Whether data of the type holds an automation VARIANT anywhere (its
// flattened form carries the variant's raw pointers).
bool HoldsVariant(ConstTDPtr td, int32 depth = 0) {
  // Answers true when the type cannot be followed, be it a null descriptor or nesting deeper than
  // 64 levels, so that doubt leads to refusal in SetControlValueFlat. The depth limit also ends
  // the recursion on a descriptor that contains itself.
  if (!td || depth > 64) return true;
  switch (TDCode(td)) {
    case kTDExtKind:
      return true;
    case kTDArray:
    case kTDArrayView:
    case kTDWrapper:
    case kTDVoidWrapper:
    case kTDOpaque83:
      return HoldsVariant(TDArrayElem(td), depth + 1);
    case kTDNamedType:
      return HoldsVariant(TDNamedInner(td), depth + 1);
    case kTDCluster:
    case kTDUnion:
    case kTDFunction:
      // One element that holds a variant is enough to condemn the whole compound type.
      for (int32 i = 0; i < TDCount(td); ++i)
        if (HoldsVariant(TDElem(td, i), depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

// A descriptor array as given (int32 count, then count int16 words): the
// count, or -1 when the handle does not hold at least two words whose
// first (the descriptor's size) is twice the count.
int32 TDArrayWords(UHandle arr) {
  if (!arr || !*arr) return -1;
  const int32 size = DSGetHandleSize(arr);
  if (size < 4) return -1;
  int32 count = 0;
  std::memcpy(&count, *arr, 4);
  // Dividing the space left by two avoids overflow from a huge count. For example, a count of 4
  // needs a handle of at least 12 bytes, and the descriptor's first word must then be 8.
  if (count < 2 || count > (size - 4) / 2) return -1;
  int16 first = 0;
  std::memcpy(&first, *arr + 4, 2);
  return int32(first) == 2 * count ? count : -1;
}

const char *const kMalformedTD = "\"%P\" has malformed type descriptor";

// A native-order copy of a descriptor array received in transfer order,
// checked before anything is changed: the words, then every nested count
// and size within them. Null (and 1) when it does not hold.
MgErr SwappedTDArray(UHandle arr, UHandle *out) {
  *out = nullptr;
  const int32 words = TDArrayWords(arr);
  if (words < 0) return 1;
  // Work is done on a copy, so the caller's handle stays unchanged even when the check fails
  // halfway. On success the caller owns the copy and disposes it.
  UHandle copy = DSNewHandle(4 + 2 * words);
  if (!copy) return mFullErr;
  std::memcpy(*copy, *arr, size_t(4 + 2 * words));
  if (TDSwapForTransferChecked(reinterpret_cast<TDPtr>(*copy + 4), 2 * words, 0, 0) != mgNoErr) {
    DSDisposeHandle(copy);
    return 1;
  }
  *out = copy;
  return mgNoErr;
}

// A control's type and operate data (steps 3 and 4 of the lookup), with
// the given descriptor compared when there is one.
MgErr CtlOfObject(OHeap fp, int32 ctl, const std::string &name, ServerCtl *out, PStr errText,
                  ConstTDPtr given = nullptr) {
  // A type id of 0 means that the control has no type, so the type manager is not asked.
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(fp, ctl)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(fp, id) : nullptr;
  if (!td) {
    SetText(errText, "\"%P\": no type descriptor!!", name);
    return 1;
  }
  // Only an outright difference is refused, and before any data is looked up. Without a given
  // descriptor the control's own type is taken as it is.
  if (given && TDCompare(td, given) != 0) {
    SetText(errText, "\"%P\" type descriptor does not match", name);
    return 1;
  }
  auto data = static_cast<UPtr>(CtlValuePtr(fp, ctl));
  // The control's own value pointer comes first; the place in the data space is the fallback. If
  // both fail the result is 42, which a caller can tell apart from the 1 used for type problems.
  if (!data) data = ControllerData(fp, ctl, td);
  if (!data) {
    SetText(errText, "Can't get operate data for \"%P\"", name);
    return 42;
  }
  *out = {td, data, ctl};
  return mgNoErr;
}

// ---- Lock state, unlocking for an edit ----

struct Unlock {
  // Remembers a lock that was lifted for the length of one method. Restore puts the flag back only
  // if this object cleared it and the VI is still in the list, and clears unlocked so that a
  // second call does nothing.
  InstrHandle vi = nullptr;
  bool unlocked = false;
  void Restore() {
    if (unlocked && vi && IsVIInList(vi)) Rec(vi)->flags |= kVIFlagLocked;
    unlocked = false;
  }
};

// A VI with a password may be edited only through a reference marked as having given it. A VI that
// is locked without a password is refused outright. Failures return before the flag is touched, so
// the caller has nothing to restore after an error.
MgErr VIRefUnlockForEdit(VIRefObj *ref, Unlock *u) {
  InstrHandle vi = ref->targetVI;
  u->vi = vi;
  if (VIHasPassword(vi)) {
    if (!(ref->flags & kVIRefPasswordGiven)) return kSrvPasswordNeeded;
  } else if (Rec(vi)->flags & kVIFlagLocked) {
    return kSrvLocked;
  }
  // Reached with the flag set only for a password-protected VI whose password was given, since the
  // plain locked case has already returned.
  if (Rec(vi)->flags & kVIFlagLocked) {
    Rec(vi)->flags &= ~uInt32(kVIFlagLocked);
    u->unlocked = true;
  }
  return mgNoErr;
}

// The VI manager's hook takes over when it is installed, and its result is returned. The fallback
// only flips the flag and makes no use of record.
MgErr SetLocked(InstrHandle vi, bool lock, bool record) {
  if (auto *f = VIManagerHooks().setVILocked) return MgErr(f(vi, lock ? 1 : 0, record ? 1 : 0));
  if (lock)
    Rec(vi)->flags |= kVIFlagLocked;
  else
    Rec(vi)->flags &= ~uInt32(kVIFlagLocked);
  return mgNoErr;
}

// Slot 1 is the wanted state, in VILockState's numbering: 1 unlocked, 2 locked, 3
// password-protected. Slot 2 asks for a dialog, slot 3 carries the password and slot 4 is passed
// on when a new password is set. The state is required; other values than these three give error
// 1.
MgErr SetLockState(VIRefObj *ref, InstrHandle vi, int32 n, MethodArgSlot *args) {
  if (!Arg(n, args, 1)) return kSrvArgMissing;
  const int32 state = I32Arg(n, args, 1, 0);
  const bool interactive = BoolArg(n, args, 2, false);
  LStrHandle password = StrArg(n, args, 3);
  const bool passOn = BoolArg(n, args, 4, false);
  const bool record = (ref->flags & kSrvRecordMods) != 0;
  if (state <= 0 || state > 3) return 1;
  if (state == 1 || state == 2) {
    const bool lock = state == 2;
    // Going from a password to state 1 or 2 removes the password, so the current one must be
    // proved first, by the dialog or by the text in slot 3.
    if (VIHasPassword(vi)) {
      if (interactive) {
        if (!VIPasswordDialog(vi, 0)) return kSrvWrongPassword;
      } else {
        if (!password) return 1;
        std::string text = LText(password);
        const bool ok = PasswdCheckText(vi, text, nullptr);
        // The copy of the password is overwritten before the result is looked at, so it is cleared
        // on the failure path as well.
        std::fill(text.begin(), text.end(), '\0');
        if (!ok) return kSrvWrongPassword;
      }
      PasswdSetEmpty(vi);
      return SetLocked(vi, lock, record);
    }
    // A VI already in the wanted state returns early, which keeps the lock hook from being called
    // for no change.
    if (((Rec(vi)->flags & kVIFlagLocked) != 0) == lock) return mgNoErr;
    return SetLocked(vi, lock, record);
  }
  if (Rec(vi)->viType != kVITypeNormal) return kSrvWrongVIKind;
  // An existing password is not replaced directly: the caller first has to go to state 1 or 2,
  // which demands the old password, and then ask for state 3.
  if (VIHasPassword(vi)) return kSrvPasswordNeeded;
  std::string text;
  if (interactive) {
    LStrHandle asked = nullptr;
    // Starts out as cancelled, so that without a dialog hook the request ends as if the user had
    // declined.
    MgErr err = kSaveErrCancelled;
    if (H().askNewPassword) err = H().askNewPassword(vi, &asked);
    if (!err) text = LText(asked);
    // The handle from the hook is cleared and disposed here whatever the hook returned, as it may
    // have been filled in before an error.
    if (asked) {
      if (*asked) std::memset((*asked)->str, 0, size_t((*asked)->cnt > 0 ? (*asked)->cnt : 0));
      DSDisposeHandle(reinterpret_cast<UHandle>(asked));
    }
    if (err) return err;
  } else {
    if (!password) return 1;
    text = LText(password);
  }
  // An empty password is refused, whether it came from the dialog, from the slot or from a damaged
  // string that LText turned into nothing.
  if (text.empty()) return 1;
  MgErr err = PasswdSetFromText(vi, text, passOn ? 1 : 0);
  std::fill(text.begin(), text.end(), '\0');
  if (err) return err;
  // The password is in place by now. Unless slot 4 was true, the diagram is closed, and then the
  // VI is locked.
  if (!passOn) VICloseDiagramOnly(vi);
  return SetLocked(vi, true, record);
}

// ---- Saving ----

MgErr SaveMethod(InstrHandle vi, int32 n, MethodArgSlot *args) {
  // Slot 1 is the target path, slot 2 saves a copy, and slot 3 leaves the diagram out. A path that
  // names no file becomes null for SaveInstrument.
  Path target = PathArg(n, args, 1);
  int32 options = kSaveDiagram | kSaveQuiet;
  if (BoolArg(n, args, 2, false)) options |= kSaveCopy;
  if (BoolArg(n, args, 3, false)) options &= ~kSaveDiagram;
  const bool bad = (Rec(vi)->execState & kVIStateMask) == viBad;
  // A broken VI can be saved only together with its diagram. It is therefore refused when slot 3
  // drops the diagram, or when the VI has no diagram to begin with.
  if (bad && !((options & kSaveDiagram) && !(Rec(vi)->flags & kVIFlagNoDiagram))) return 1;
  UndoPurgeVI(vi);
  if (auto *compile = CloseNeighbourHooks().compileAllVIs) compile();
  if (!(options & kSaveDiagram)) ClearVIRefHeapMarks(vi);
  return SaveInstrument(vi, options, IsFilePath(target) ? target : nullptr);
}

// ---- Documentation to a file ----

// The title: the file's name, or (no file, or appending) the VI's name
// with every character a file name may not hold replaced by "_"; then
// without the VI extension.
void DocTitle(InstrHandle vi, Path file, bool append, PStr title) {
  title[0] = 0;
  if (IsFilePath(file) && !append) {
    FNamePtr(file, title);
  } else {
    std::memcpy(title, Rec(vi)->name, size_t(Rec(vi)->name[0]) + 1);
    for (int32 i = 1; i <= title[0]; ++i) {
      // Each character is tested as a one-letter Pascal string, so the validation judges it alone.
      // Control characters below 0x20 are replaced even if the validation accepts them.
      const uInt8 one[2] = {1, title[i]};
      int32 bad = 0;
      FValidateName(one, nullptr, 0, nullptr, &bad);
      if (bad || title[i] < 0x20) title[i] = '_';
    }
  }
  static const char kExt[] = ".vi";
  const int32 e = int32(sizeof kExt) - 1;
  // Strictly longer than the extension, so a name that is just ".vi" is not cut to nothing. The
  // comparison ignores case: "A.VI" has length 4, characters 2 to 4 match, and the title becomes
  // "A".
  if (title[0] > e) {
    bool same = true;
    for (int32 i = 0; i < e; ++i) {
      char c = char(title[title[0] - e + 1 + i]);
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      same = same && c == kExt[i];
    }
    if (same) title[0] = uInt8(title[0] - e);
  }
}

// The last argument tells PrintVIToFile that the file path is in slot 1; append and the later
// arguments follow from there.
MgErr PrintToFileMethod(int32 kind, InstrHandle vi, int32 n, MethodArgSlot *args) {
  uInt8 title[256];
  DocTitle(vi, PathArg(n, args, 1), BoolArg(n, args, 2, false), title);
  return PrintVIToFile(kind, vi, 0, title, n, args, 1);
}

// ---- Control values ----

MgErr SetControlValueFlat(VIRefObj *ref, OHeap fp, LStrHandle label, UHandle tdTransfer, LStrHandle flat,
                          PStr errText) {
  const std::string name = LText(label);
  UHandle tdArr = nullptr;
  if (tdTransfer) {
    if (MgErr err = SwappedTDArray(tdTransfer, &tdArr)) {
      if (err == 1) SetText(errText, kMalformedTD, name);
      return err;
    }
  }
  ServerCtl c{};
  MgErr err = FindCtlForServer(fp, label, tdArr, &c, errText);
  // The copy served only for the comparison inside the lookup. The result refers to the control's
  // own descriptor, so the copy can go at once, on success and failure alike.
  if (tdArr) DSDisposeHandle(tdArr);
  if (err) return err;
  if (IsIndicator(fp, c.ctl)) {
    SetText(errText, "\"%P\" is an indicator, not a control", name);
    return 1;
  }
  // A local caller may set such data; for others the raw pointers inside the flattened form would
  // be taken over as they stand.
  if (!(ref->flags & kSrvLocalCaller) && HoldsVariant(c.td)) {
    SetText(errText, "\"%P\" holds automation data that cannot be set from outside", name);
    return 1;
  }
  // Read into a fresh value first, so that data that does not fit leaves the
  // control as it was.
  const int32 size = DataSize(c.td);
  if (size < 0) return 1;
  // A type of size 0 still gets one byte, so that a null result can only mean lack of memory.
  UPtr fresh = DSNewPClr(size > 0 ? size : 1);
  if (!fresh) return mFullErr;
  const int32 len = flat && *flat ? (*flat)->cnt : 0;
  // The string's own count must fit its handle before the reader is given it as the limit.
  if (flat && (len < 0 || len > DSGetHandleSize(reinterpret_cast<UHandle>(flat)) - 4)) {
    DSDisposePtr(fresh);
    return 1;
  }
  const int32 used = UnFlattenDataChecked(reinterpret_cast<UHandle>(flat), 4, c.td, fresh, len, 0);
  // Needing more bytes than were given is a mismatch, while leftover bytes at the end are
  // accepted.
  if (used > len || used < 0) {
    DSDisposePtr(fresh);
    SetText(errText, "\"%P\": the data does not match its type", name);
    return 1;
  }
  // The new value takes the control's place; the old one is shown against
  // it and then freed.
  std::vector<uInt8> old(static_cast<size_t>(size));
  std::memcpy(old.data(), c.data, size_t(size));
  // The bytes are exchanged, not deep-copied, so ownership of handles inside the value moves along
  // with them. Afterwards fresh holds the old value, and deflating it frees the old sub-data while
  // the control keeps the new.
  std::memcpy(c.data, fresh, size_t(size));
  std::memcpy(fresh, old.data(), size_t(size));
  DisplayCtrlValue(fp, c.ctl, fresh, c.data);
  DeflateSubData(c.td, fresh, fresh + size);
  DSDisposePtr(fresh);
  // Done last, so that the controller's transfer buffers are written from the new value.
  if (const int32 dco = ControllerOf(fp, c.ctl)) FPWriteDCOTransfer(fp, dco);
  return mgNoErr;
}

// A long string made or resized to hold `n` bytes.
MgErr PutText(LStrHandle *place, const std::string &text) {
  const int32 n = int32(text.size());
  // Creates the handle when the place is null and otherwise resizes the one there, which the
  // place's owner keeps. The count is written only once the size has been secured, so a failed
  // resize leaves the old count.
  if (!*place) {
    *place = reinterpret_cast<LStrHandle>(DSNewHandle(4 + n));
    if (!*place) return mFullErr;
  } else if (DSSetHandleSize(reinterpret_cast<UHandle>(*place), 4 + n) != mgNoErr) {
    return mFullErr;
  }
  (**place)->cnt = n;
  if (n) std::memcpy((**place)->str, text.data(), size_t(n));
  return mgNoErr;
}

MgErr GetControlValue(OHeap fp, int32 n, MethodArgSlot *args, PStr errText) {
  void *ret = Arg(n, args, 0);
  // With nowhere to put the value there is nothing to do, and that is a success.
  if (!ret) return mgNoErr;
  LStrHandle label = StrArg(n, args, 1);
  ServerCtl c{};
  if (MgErr err = FindCtlForServer(fp, label, nullptr, &c, errText)) return err;
  // Slot 2 is optional; when it is wired, the value's type descriptor is returned there.
  auto *tdPlace = static_cast<UHandle *>(Arg(n, args, 2));
  return FlattenCtlValue(c, label, static_cast<LStrHandle *>(ret), tdPlace, errText);
}

// One element of Get All Control Values: name, descriptor, data.
struct CtlValueElem {
  // The three handles belong to the array that holds the element, and FreeValueElems disposes them
  // with it.
  LStrHandle name;
  UHandle td;
  LStrHandle flat;
};
static_assert(sizeof(CtlValueElem) == 12, "an element of the control values is three words");

// Disposes the handles inside each element but keeps the outer handle, then zeroes the count. If
// the caller's later resize fails, the array left behind is empty and not full of dangling
// handles.
void FreeValueElems(UHandle arr) {
  if (!arr || !*arr) return;
  int32 count = 0;
  std::memcpy(&count, *arr, 4);
  for (int32 i = 0; i < count; ++i) {
    CtlValueElem e{};
    std::memcpy(&e, *arr + 4 + 12 * i, 12);
    if (e.name) DSDisposeHandle(reinterpret_cast<UHandle>(e.name));
    if (e.td) DSDisposeHandle(e.td);
    if (e.flat) DSDisposeHandle(reinterpret_cast<UHandle>(e.flat));
  }
  std::memset(*arr, 0, 4);
}

MgErr GetAllControlValues(OHeap fp, int32 n, MethodArgSlot *args, PStr errText) {
  auto *ret = static_cast<UHandle *>(Arg(n, args, 0));
  if (!ret) return mgNoErr;
  const bool controls = BoolArg(n, args, 1, false);
  const int32 list = PanelList(fp);
  const int32 count = list ? ObjListCount(fp, list) : 0;
  std::vector<int32> picked;
  for (int32 i = 0; i < count; ++i) {
    const int32 ctl = ListedCtl(fp, ObjListEntry(fp, list, i));
    // True in slot 1 picks controls and false picks indicators: an entry is kept when being an
    // indicator differs from the request.
    if (ctl && IsIndicator(fp, ctl) != controls) picked.push_back(ctl);
  }
  const int32 bytes = 4 + 12 * int32(picked.size());
  if (*ret) {
    FreeValueElems(*ret);
    if (DSSetHandleSize(*ret, bytes) != mgNoErr) return mFullErr;
  } else if (!(*ret = DSNewHandle(bytes))) {
    return mFullErr;
  }
  // Zeroed at full size first, so the count reads 0 until elements are added.
  std::memset(**ret, 0, size_t(bytes));
  MgErr err = mgNoErr;
  int32 made = 0;
  for (int32 ctl : picked) {
    CtlValueElem e{};
    ConstPStr label = ObjGetLabelText(fp, ctl);
    const std::string text = label ? std::string(reinterpret_cast<const char *>(label + 1), label[0]) : "";
    err = PutText(&e.name, text);
    // The control itself, as a lookup by its label finds it (two controls
    // may share a label: the value is this one's).
    ServerCtl c{};
    if (!err) err = CtlOfObject(fp, ctl, text, &c, errText);
    if (!err) err = FlattenCtlValue(c, e.name, &e.flat, &e.td, errText);
    // The element is stored and counted even after an error, so whatever handles it did get belong
    // to the array and can be freed with it; handles that were never made stay null and are
    // skipped. The outer handle is dereferenced anew each time, after the allocations for the
    // element.
    std::memcpy(**ret + 4 + 12 * made, &e, 12);
    ++made;
    std::memcpy(**ret, &made, 4);
    if (err) break;
  }
  return err;
}

// Reading passes the control's value to the hook directly. Setting refuses indicators, and without
// the matching hook either direction is reported as a bad selector.
MgErr VariantMethod(OHeap fp, bool set, int32 n, MethodArgSlot *args, PStr errText) {
  LStrHandle label = StrArg(n, args, 1);
  void *variant = Arg(n, args, 2);
  ServerCtl c{};
  if (MgErr err = FindCtlForServer(fp, label, nullptr, &c, errText)) return err;
  if (!set) return H().valueToVariant ? H().valueToVariant(c.td, c.data, variant) : kSrvBadMethodSelector;
  if (IsIndicator(fp, c.ctl)) {
    SetText(errText, "\"%P\" is an indicator, not a control", LText(label));
    return 1;
  }
  if (!H().variantToValue) return kSrvBadMethodSelector;
  const int32 size = DataSize(c.td);
  UPtr temp = size >= 0 ? DSNewPClr(size > 0 ? size : 1) : nullptr;
  if (!temp) return mFullErr;
  // The conversion goes into a default-filled temporary, so a variant that cannot be converted
  // leaves the control as it was.
  MgErr err = InflateDefData(c.td, temp);
  if (!err) err = H().variantToValue(variant, c.td, temp);
  if (!err) {
    std::vector<uInt8> old(c.data, c.data + size);
    err = CopyData(c.td, temp, c.data);
    if (!err) {
      DisplayCtrlValue(fp, c.ctl, old.data(), c.data);
      if (const int32 dco = ControllerOf(fp, c.ctl)) FPWriteDCOTransfer(fp, dco);
    }
  }
  // CopyData has given the control its own value, so the temporary still owns its sub-data and
  // must be deflated on success and on failure.
  DeflateSubData(c.td, temp, temp + size);
  DSDisposePtr(temp);
  return err;
}

// ---- Defaults ----

MgErr DefaultsMethod(VIRefObj *ref, InstrHandle vi, bool makeDefault) {
  Unlock u;
  bool tookEdit = false;
  // Only making defaults counts as an edit and needs the unlock and the edit reservation; going
  // back to the defaults skips both.
  if (makeDefault) {
    if (MgErr err = VIRefUnlockForEdit(ref, &u)) return err;
    MgErr err = WaitVINotCompiling(vi);
    // A reservation the reference already held is left alone. tookEdit records that this call made
    // it, so that only then is it released at the end.
    if (!err && ref->res != kVIRefEditReservation) {
      err = VIRefSetReservation(ref, kVIRefEditReservation);
      tookEdit = err == mgNoErr;
    }
    if (err) {
      u.Restore();
      return err;
    }
  }
  MgErr err = mgNoErr;
  if (Rec(vi)->state & 0x400800u) {
    err = kSrvBadState;
  } else {
    if ((Rec(vi)->state & 0x2000u))
      if (auto *compile = CloseNeighbourHooks().compileAllVIs) compile();
    const int32 flags =
        HeapDoTransaction(reinterpret_cast<OHeap>(Rec(vi)->fpHeap), nullptr, makeDefault ? 0x2B : 0x2A, nullptr);
    // Bit 0x10 of the result means out of memory. Other bits are logged only, and the method still
    // reports success.
    if (flags & 0x10)
      err = mFullErr;
    else if (flags)
      DBPrintf("DoTransaction of %s returned 0x%lx", makeDefault ? "kSetAllDflts" : "kSetAllFromDflt",
               static_cast<unsigned long>(uInt32(flags)));
  }
  if (tookEdit) VIRefSetReservation(ref, kVIRefNoReservation);
  // Reached on every path after the preparation, including the bad-state one, so the lock comes
  // back even when nothing was changed.
  u.Restore();
  return err;
}

// ---- Revert ----

// Whether a reference other than ones holding nothing of the VI's own
// data space would be left on the replaced VI: a native run reservation
// (its data space is the VI's or a clone of it) or a strict type.
bool RefsPinVI(InstrHandle vi) {
  MagicCookieJar jar = VIRefJar();
  UHandle list = Rec(vi)->viRefList;
  if (!jar || !list) return false;
  int32 count = 0;
  VIHasVIRefs(vi, &count);
  for (int32 i = 0; i < count; ++i) {
    VIRefNum cookie = 0;
    GListGet(reinterpret_cast<GList>(list), &cookie, 4, i);
    VIRefObj *obj = nullptr;
    // A cookie that no longer resolves to a reference cannot hold on to the VI, and neither can
    // one already released, so both are passed over.
    if (MCGetCookieInfo(jar, static_cast<MagicCookie>(cookie), &obj) != mgNoErr || !obj) continue;
    if (obj->flags & kVIRefReleased) continue;
    if (obj->flags & kVIRefStrict) return true;
    if (obj->res == kVIRefRunReservation && (obj->flags & kSrvNativeCall)) return true;
  }
  return false;
}

// Sets replaced only on success, which tells ThisApp_VIDoMethod that the VI handle must not be
// touched again. A VI without a file path, or in one of the tested busy states, gives error 1.
MgErr RevertMethod(InstrHandle vi, bool *replaced) {
  // A reference that would be left on the replaced VI's data space first:
  // its run reservation also shows in the execution state.
  if (RefsPinVI(vi)) return kSrvBadState;
  if ((Rec(vi)->state & 0x400800u) || !IsFilePath(Rec(vi)->viPath) || (Rec(vi)->execState & 0xE)) return 1;
  // VIRevert moves the references to the new copy (MoveVIRefsToVI through
  // the closing code's retargeting).
  const MgErr err = VIRevert(vi, 0);
  *replaced = err == mgNoErr;
  return err;
}

// Selectors are tested one by one here, and several depend on an optional hook. Anything that must
// be undone afterwards is handed back through replaced and unlock, so a case may return from
// wherever it likes.
MgErr Dispatch(VIRefObj *ref, InstrHandle vi, int32 sel, int32 n, MethodArgSlot *args, PStr errText,
               AsyncCompletion completion, AsyncRef **asyncOut, bool *replaced, Unlock *unlock) {
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  switch (sel) {
    case 1000:
    case 1001: {
      if (VIHasPassword(vi))
        if (MgErr err = VIRefUnlockForEdit(ref, unlock)) return err;
      // A reference holding the edit reservation has already secured the VI. Without it, the VI
      // must be idle or broken, with no edit or run reservation held by another reference.
      if (ref->res != kVIRefEditReservation) {
        const uInt32 st = Rec(vi)->execState & kVIStateMask;
        if ((Rec(vi)->state & 0x400800u) || (st != viBad && st != viIdle) ||
            VIRefHasOtherReservation(vi, kVIRefEditReservation) ||
            VIRefHasOtherReservation(vi, kVIRefRunReservation))
          return kSrvBadState;
      }
      Path file = PathArg(n, args, 1);
      if (!IsFilePath(file)) return kSrvArgMissing;
      if (sel == 1000) {
        if (!H().exportVIStrings) return kSrvBadMethodSelector;
        Path second = PathArg(n, args, 3);
        // A second path equal to the first is dropped, so the same file is not passed for both
        // purposes.
        if (second && FPathCmp(second, file) == 0) second = nullptr;
        return H().exportVIStrings(vi, file, BoolArg(n, args, 2, false), second, BoolArg(n, args, 4, false));
      }
      if (!H().importVIStrings) return kSrvBadMethodSelector;
      return H().importVIStrings(vi, file, BoolArg(n, args, 2, false), PathArg(n, args, 3));
    }
    case 1002:
      return SaveMethod(vi, n, args);
    case 1003:
      return RunVI(ref, vi, n, args, completion, asyncOut);
    case 1004: {
      // Only a VI with this execution bit set and a data space of its own can be reset; otherwise
      // the method fails with 1.
      if (!(Rec(vi)->execState & 0x2)) return 1;
      DataSpace *ds = OwnDSOf(vi);
      if (!ds) return 1;
      ExecRemoveHiliteVI(vi);
      ExecResetVI(ds);
      return mgNoErr;
    }
    case 1005:
      if (H().printDocumentation) H().printDocumentation(vi, PrintFormatToOptions(I32Arg(n, args, 1, 0)));
      return mgNoErr;
    case 1006:
      return PrintToFileMethod(kDocHTML, vi, n, args);
    case 1007:
      return PrintToFileMethod(kDocRTF, vi, n, args);
    case 1008:
      return PrintToFileMethod(kDocText, vi, n, args);
    case 1009:
      if (MgErr err = WaitVINotCompiling(vi)) return err;
      return SetControlValueFlat(ref, fp, StrArg(n, args, 1), HandleArg(n, args, 2), StrArg(n, args, 3), errText);
    case 1010:
      if (!Arg(n, args, 0)) return mgNoErr;
      if (MgErr err = WaitVINotCompiling(vi)) return err;
      return GetControlValue(fp, n, args, errText);
    case 1011:
    case 1012:
      return DefaultsMethod(ref, vi, sel == 1011);
    case 1013:
    case 1014:
      if (MgErr err = WaitVINotCompiling(vi)) return err;
      return VariantMethod(fp, sel == 1014, n, args, errText);
    case 1016: {
      if (!H().panelImage) return kSrvBadMethodSelector;
      UHandle pixels = HandleArg(n, args, 3), colors = HandleArg(n, args, 4);
      int16 b[4] = {0, 0, 0, 0};
      // The hook gets the addresses of local copies of the handles and may replace them.
      const MgErr err = H().panelImage(vi, BoolArg(n, args, 1, true) ? 0 : 1,
                                       NormalImageDepth(I32Arg(n, args, 2, 8)), &pixels, &colors, b);
      // Written back even on an error, so the caller's variables do not keep a handle that the
      // hook has exchanged.
      if (auto *p = static_cast<UHandle *>(Arg(n, args, 3))) *p = pixels;
      if (auto *p = static_cast<UHandle *>(Arg(n, args, 4))) *p = colors;
      if (auto *r = static_cast<int16 *>(Arg(n, args, 5))) {
        // Top, left, bottom, right to the Rectangle's left, top, right, bottom.
        const int16 rect[4] = {b[1], b[0], b[3], b[2]};
        std::memcpy(r, rect, sizeof rect);
      }
      return err;
    }
    case 1018:
      return RevertMethod(vi, replaced);
    case 1019:
      return H().printPanel ? H().printPanel(vi, BoolArg(n, args, 1, false) ? 1 : 0) : kSrvBadMethodSelector;
    case 1020:
      if (!Arg(n, args, 0)) return mgNoErr;
      if (MgErr err = WaitVINotCompiling(vi)) return err;
      return GetAllControlValues(fp, n, args, errText);
    case 1021: {
      const int32 state = VILockState(vi);
      if (void *r = Arg(n, args, 0)) std::memcpy(r, &state, 4);
      // The second result is true only for a password-protected VI whose diagram is currently
      // unlocked; for states 1 and 2 it is always false.
      if (auto *b = static_cast<uInt8 *>(Arg(n, args, 1))) *b = state == 3 && VIDiagramUnlocked(vi) ? 1 : 0;
      return mgNoErr;
    }
    case 1022:
      return SetLockState(ref, vi, n, args);
    default:
      DBPrintf("ThisApp_VIDoMethod: bad selector: %ld", static_cast<long>(sel));
      return kSrvBadMethodSelector;
  }
}

}  // namespace

// One shared table for the program, made on first use. A hook that is null counts as not
// installed, so callers test it before the call.
VIMethodNeighbours &VIMethodHooks() {
  static VIMethodNeighbours hooks;
  return hooks;
}

// Modes 2 and 3 add an entry and need both a VI and a procedure; the same procedure may be added
// more than once. Mode 0 removes matching entries and succeeds even when there are none. Any other
// mode is an argument error.
MgErr RTSetCleanupProcFor(InstrHandle vi, VICleanupProc proc, void *value, int32 mode) {
  CleanupTable &t = Cleanups();
  kxplat::PlainLock g(t.lock);
  if (mode == 2 || mode == 3) {
    if (!vi || !proc) return mgArgErr;
    t.items.push_back({vi, proc, value, mode});
    return mgNoErr;
  }
  if (mode == 0) {
    // A null procedure removes every procedure of the VI with that value.
    for (auto it = t.items.begin(); it != t.items.end();) {
      if (it->vi == vi && it->value == value && (!proc || it->proc == proc))
        it = t.items.erase(it);
      else
        ++it;
    }
    return mgNoErr;
  }
  return mgArgErr;
}

uInt32 PrintFormatToOptions(int32 format) {
  // Out-of-range formats go to the nearest end: -3 is treated as 0 and 9 as 4. Only format 0 takes
  // extra bits from the custom options hook, added to a fixed base.
  if (format < 0) format = 0;
  if (format > 4) format = 4;
  switch (format) {
    case 0: {
      uInt32 custom = 0;
      if (auto *f = H().customPrintOptions) custom = f();
      return 0x4E0000u | custom;
    }
    case 1: return 0x6E0DCFu;
    case 2: return 0x4E00EDu;
    case 3: return 0x4E01A7u;
    case 4: return 0x6FEFFFu;
    default: return 0x4E0000u;
  }
}

// Unsupported depths become 8, so a request for 16 gives an 8-bit image.
int32 NormalImageDepth(int32 depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 24 ? depth : 8;
}

// Only 1 and 2 pass through; every other number becomes 0.
int32 NormalHTMLImageFormat(int32 format) { return format == 1 || format == 2 ? format : 0; }

// Does not sleep or poll: if the compile bit is set it runs the compile hook once and looks again.
// A bit that is still set gives kSrvBadState, so callers must stop before using the panel's data.
MgErr WaitVINotCompiling(InstrHandle vi) {
  if (!(Rec(vi)->state & 0x200000u)) return mgNoErr;
  if (auto *compile = CloseNeighbourHooks().compileAllVIs) compile();
  return (Rec(vi)->state & 0x200000u) ? MgErr(kSrvBadState) : MgErr(mgNoErr);
}

// A password outranks the lock flag, so a protected VI reports 3 even while the flag is cleared
// for an edit.
int32 VILockState(InstrHandle vi) {
  if (VIHasPassword(vi)) return 3;
  return (Rec(vi)->flags & kVIFlagLocked) ? 2 : 1;
}

// Looks the control up by label and returns its type, data and offset. The descriptor array is
// optional and must already be in native order. The result is emptied first and filled only on
// success, so a failed lookup leaves no half-set values behind.
MgErr FindCtlForServer(OHeap fp, LStrHandle label, UHandle tdArray, ServerCtl *out, PStr errText) {
  *out = ServerCtl{};
  const std::string name = LText(label);
  ConstTDPtr given = nullptr;
  if (tdArray) {
    const int32 words = TDArrayWords(tdArray);
    if (words < 0) {
      SetText(errText, kMalformedTD, name);
      return 1;
    }
    // Three outcomes: no findings means the descriptor is compared with the control's, only
    // tolerated findings mean it is accepted without comparison, and any other bit makes it
    // malformed.
    const int32 sane = CheckTDSaneSized(*tdArray + 4, 2 * words);
    if (sane & ~(kTDSaneSize | kTDSaneTolerated)) {
      SetText(errText, kMalformedTD, name);
      return 1;
    }
    // A descriptor with only size or tolerated oddities is not compared.
    if (!sane) given = reinterpret_cast<ConstTDPtr>(*tdArray + 4);
  }
  // A null label or a missing panel is reported the same way as a label that matches nothing.
  const int32 ctl = fp && label ? FindControlByLabel(fp, label) : 0;
  if (!ctl) {
    SetText(errText, "\"%P\" not found", name);
    return 1;
  }
  ServerCtl c{};
  if (MgErr err = CtlOfObject(fp, ctl, name, &c, errText, given)) return err;
  *out = c;
  return mgNoErr;
}

// A null *flat is allocated here and belongs to the caller, also when a later step fails. When
// tdOut is given, the descriptor goes there as a word count followed by its words.
MgErr FlattenCtlValue(const ServerCtl &c, LStrHandle label, LStrHandle *flat, UHandle *tdOut, PStr errText) {
  if (!*flat) {
    const int32 size = FlatSizeOpt(c.td, c.data, 0);
    *flat = size >= 0 && size < INT32_MAX - 4 ? reinterpret_cast<LStrHandle>(DSNewHandle(size + 4)) : nullptr;
    if (!*flat) {
      SetText(errText, "Could not allocate memory for \"%P\" data", LText(label));
      return mFullErr;
    }
  }
  if (MgErr err = FlattenToKXStr(*flat, c.td, c.data, 0)) {
    SetText(errText, "Could not allocate memory for \"%P\" data", LText(label));
    return err;
  }
  if (tdOut) {
    const int32 bytes = TDSize(c.td);
    const int32 size = 4 + bytes;
    if (*tdOut ? DSSetHandleSize(*tdOut, size) != mgNoErr : !(*tdOut = DSNewHandle(size))) return mFullErr;
    // The count is in 16-bit words: a descriptor of 8 bytes gives a handle of 12 bytes and a count
    // of 4. The copy is what gets swapped to transfer order, so the control's own descriptor stays
    // native.
    const int32 words = bytes / 2;
    std::memcpy(**tdOut, &words, 4);
    std::memcpy(**tdOut + 4, c.td, size_t(bytes));
    TDSwapForTransfer(reinterpret_cast<TDPtr>(**tdOut + 4), 1);
  }
  return mgNoErr;
}

// Arguments are read relative to first. With first at 1 the file is in slot 1, append in 2, the
// format in 3, the HTML image format in 4, the image depth in 5, the image folder in 6 and the RTF
// flag in 7.
MgErr PrintVIToFile(int32 kind, InstrHandle vi, int32 reserved, ConstPStr title, int32 n, MethodArgSlot *args,
                    int32 first) {
  Path file = PathArg(n, args, first);
  if (!IsFilePath(file)) return kSrvArgMissing;
  const bool append = BoolArg(n, args, first + 1, false);
  const uInt32 options = PrintFormatToOptions(I32Arg(n, args, first + 2, 0));
  int32 imageFormat = 0, depth = 8;
  Path imageFolder = nullptr;
  bool rtfFlag = false;
  int32 next = first + 3;
  if (kind == kDocHTML) imageFormat = NormalHTMLImageFormat(I32Arg(n, args, next, 0));
  if (kind == kDocHTML || kind == kDocRTF) {
    ++next;
    depth = NormalImageDepth(I32Arg(n, args, next, 8));
    imageFolder = PathArg(n, args, next + 1);
    if (kind == kDocRTF) rtfFlag = BoolArg(n, args, next + 2, false);
  }
  FileDesc fd = nullptr;
  MgErr err = mgNoErr;
  // Appending applies only to a file that exists. Otherwise the file is created, even if append
  // was asked for.
  if (append && FExists(file) == 1) {
    err = FMOpen(&fd, file, openWriteOnly, denyWriteOnly);
    if (!err) err = FMSeek(fd, 0, fEnd);
  } else {
    err = FCreateAlways(&fd, file, 0666, openWriteOnly, denyWriteOnly, nullptr);
  }
  if (err) {
    if (fd) FMClose(fd);
    return err;
  }
  // From here on errors are collected instead of returned, so that the file is closed and all
  // three paths are disposed on the way out.
  Path folder = FEmptyPath(nullptr), rel = FEmptyPath(nullptr), fileDir = FEmptyPath(nullptr);
  if (!folder || !rel || !fileDir) err = mFullErr;
  if (!err && FDirName(file, fileDir) != mgNoErr) err = 1;
  if (!err && (kind == kDocHTML || kind == kDocRTF)) {
    err = FPathCpy(folder, IsFilePath(imageFolder) ? imageFolder : fileDir);
    // rel tells how to reach the image folder from the document's own folder. When no relative
    // path can be formed, the full path is used in its place.
    if (!err && FRelPath(fileDir, folder, rel) != mgNoErr) err = FPathCpy(rel, folder);
  }
  if (!err) {
    if (H().writeDocumentation) {
      err = H().writeDocumentation(kind, vi, reserved, options, title, fd, imageFormat, depth, folder, rel, rtfFlag);
    } else {
      // Without the documentation printer the document is its title.
      const int32 count = title ? title[0] : 0;
      if (count) err = FMWrite(fd, count, nullptr, title + 1);
      if (!err) err = FMWrite(fd, 1, nullptr, "\n");
    }
  }
  const MgErr closeErr = FMClose(fd);
  // A failed close counts, since it may be where a write error shows up, but it does not hide an
  // earlier error.
  if (!err) err = closeErr;
  for (Path p : {folder, rel, fileDir})
    if (p) FDisposePath(p);
  return err;
}

// The entry point for all the methods. A positive selector check, the VI's kind and the heaps come
// before any mark is set, so the early returns need no undoing; after that there is a single way
// through Dispatch to the restoring code.
MgErr ThisApp_VIDoMethod(VIRefObj *ref, int32 sel, int32 n, MethodArgSlot *args, PStr errText,
                         AsyncCompletion completion, AsyncRef **asyncOut) {
  if (asyncOut) *asyncOut = nullptr;
  if (!ref || !ref->targetVI || n < 0) return mgArgErr;
  // Selectors 1015 and 1017 are refused here whatever the catalog says about them.
  if (sel == 1015 || sel == 1017 || !GetMethodInfo(kCatalogVIClass, sel)) {
    DBPrintf("ThisApp_VIDoMethod: bad selector: %ld", static_cast<long>(sel));
    return kSrvBadMethodSelector;
  }
  InstrHandle vi = ref->targetVI;
  // 1.
  const int16 kind = Rec(vi)->viType;
  // Controls and in-diagram VIs accept only the methods whose catalog entry carries the flag for
  // that kind.
  if ((kind == kVITypeControl && !MethodHasFlag(kCatalogVIClass, sel, 0x40)) ||
      (kind == kVITypeInDiagram && !MethodHasFlag(kCatalogVIClass, sel, 0x80)))
    return kSrvWrongVIKind;
  // 2.
  if (MethodHasFlag(kCatalogVIClass, sel, kCatNeedsPanel | kCatNeedsDiagram)) {
    MgErr err = mgNoErr;
    if (MethodHasFlag(kCatalogVIClass, sel, kCatNeedsPanel) && !Rec(vi)->fpHeap) err = LoadFPHeap(vi);
    // A VI flagged as having no diagram does not fail for lack of one; the load is skipped.
    if (!err && MethodHasFlag(kCatalogVIClass, sel, kCatNeedsDiagram) && !Rec(vi)->bdHeap &&
        !(Rec(vi)->flags & kVIFlagNoDiagram))
      err = LoadVIHeaps(vi);
    if (err) return err;
    Rec(vi)->flags2 |= kVI2VIRefMayNeedHeaps;
    ref->flags |= kVIRefHeapsLoaded;
  }
  // 3.
  const Bool32 backupOff = kx::SuppressBackup(vi, 1);
  // Remembers whether the bit was clear, so that a suppression set by someone else earlier
  // survives this call.
  const bool docModsWasClear = !(Rec(vi)->flags2 & kVI2SuppressDocMods);
  if (!(ref->flags & kSrvRecordMods)) Rec(vi)->flags2 |= kVI2SuppressDocMods;
  if (Rec(vi)->viServerRef)
    DBPrintf("YIKES!!! ThisApp_DoVIMethod: already has curRef set to 0x%08lx!!!",
             static_cast<unsigned long>(Rec(vi)->viServerRef));
  Rec(vi)->viServerRef = ref->selfRef;
  // 4.
  bool replaced = false;
  Unlock unlock;
  const MgErr err = Dispatch(ref, vi, sel, n, args, errText, completion, asyncOut, &replaced, &unlock);
  // After a successful revert the old VI has been replaced, so neither its lock nor its marks may
  // be put back.
  if (replaced) return err;
  unlock.Restore();
  // The method may have made the VI go away, so its record is touched only while it is still
  // listed. Each mark is undone only if this call was the one to set it.
  if (IsVIInList(vi)) {
    Rec(vi)->viServerRef = 0;
    if (docModsWasClear) Rec(vi)->flags2 &= ~uInt32(kVI2SuppressDocMods);
    if (backupOff) kx::SuppressBackup(vi, 0);
  }
  return err;
}

// Safe to call on each state change: it acts only when a listed VI is idle, and then runs the mode
// 2 procedures, which finish a waited run without error.
void VIMethodsStateChanged(InstrHandle vi) {
  if (vi && IsVIInList(vi) && (VIExecState(vi) & kVIStateMask) == viIdle) RunCleanups(vi, 2);
}

// Runs the mode 3 procedures, which finish a waited run as aborted. That also removes the mode 2
// entry, so the VI going idle afterwards does not complete the run a second time.
void VIMethodsRunReset(InstrHandle vi) {
  if (vi) RunCleanups(vi, 3);
}
