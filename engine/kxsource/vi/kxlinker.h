// The linker: the engine's one table of named things that loaded VIs refer
// to by name. Everything named that is in memory (a VI, its data space, its
// panel and diagram heaps, a custom control, a code module, a shared-library
// function, a resource handle) is a public; every place that refers to a
// named thing is recorded in an extern. Publics and externs meet through a
// hash of the name in whatever order they arrive: an extern that names
// something not loaded yet waits unresolved until a public of that name is
// added, and is then resolved and its places patched.
//
// Records are named by index, never by pointer, so the table may grow by
// reallocation; any pointer into the table or the two heaps is re-read after
// a call that may allocate. Nothing here takes a lock: the linker is used on
// the user-interface thread only.
#pragma once

#include "hooktable.h"

#include "bigendian.h"
#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// ---- Link classes ----

// Indexes of the link-class table; they are stored in link records and never
// change. `NONE` names no class.
enum : int32 {
  kLinkKXIN = 0,
  kLinkVIDS = 1,
  kLinkFPHP = 2,
  kLinkKXSB = 3,
  kLinkGENH = 4,
  kLinkBDHP = 5,
  kLinkKXCC = 6,
  kLinkXFun = 7,
  kLinkKXPR = 8,
  kLinkClassCount = 9,
  kLinkNONE = 9
};
constexpr int32 kLinkCodeKXIN = kx::FourCC("KXIN"), kLinkCodeVIDS = kx::FourCC("VIDS"),
                kLinkCodeFPHP = kx::FourCC("FPHP"), kLinkCodeKXSB = kx::FourCC("KXSB"),
                kLinkCodeGENH = kx::FourCC("GENH"), kLinkCodeBDHP = kx::FourCC("BDHP"),
                kLinkCodeKXCC = kx::FourCC("KXCC"), kLinkCodeXFun = kx::FourCC("XFun"),
                kLinkCodeKXPR = kx::FourCC("KXPR"), kLinkCodeNONE = kx::FourCC("NONE");

// patch: make the places of an extern point at the public's value (place:
// one index into the extern's place list, or -1 for all); unpatch: clear
// what patch wrote; load: bring a named thing into memory and add its public,
// answering a load result (0 not found, 1 found elsewhere than recorded, 2
// found as recorded, 5 cancelled, 6 stop looking for missing files).
typedef void (*LinkPatchProc)(int32 publicIndex, int32 externIndex, int32 place);
typedef void (*LinkUnpatchProc)(int32 externIndex, int32 place);
typedef int32 (*LinkLoadProc)(ConstPStr name, Path referrerPath, Path recordedPath, int32 referrerClassCode,
                              const void *descriptor, int32 flags);

struct LinkClassRec {
  uInt8 code[4];  // in reading order
  LinkPatchProc patch;
  LinkLoadProc load;
  LinkUnpatchProc unpatch;
  int32 flags;  // kLinkClassHasBlock
};
static_assert(sizeof(LinkClassRec) == 20, "a link class is five words");
enum : int32 { kLinkClassHasBlock = 0x1 };

// ---- Link records ----

struct LinkRec {
  int32 flags;      // class index in bits 24-31, then kLinkFlag... bits
  int32 name;       // name record in the name heap
  int32 block;      // public: its value (alias: the aliased public); extern: its owner public
  int32 list;       // public with a block: the block in the link heap; extern: its place list
  int32 descr;      // type-descriptor copy in the name heap, or 0
  int32 refdBy;     // public: first extern resolved to it; extern: next one resolved to the same public
  int32 myExterns;  // public: first extern it owns; extern: next one of the same owner
  int32 next;       // next in the bucket; a resolved extern: the public it is resolved to
  Path path;        // public: the file it came from; extern: the path recorded for the target
};
static_assert(sizeof(LinkRec) == 36, "a link record is nine words");

enum : int32 {
  kLinkFlagPublic = 0x80,
  kLinkFlagAlias = 0x01,
  kLinkFlagExtern = 0x40,
  kLinkFlagUnresolved = 0x20,
  kLinkFlagIncomplete = 0x08,
};
constexpr uInt32 kLinkHeaderFlags = 0xFE000000u, kLinkFreeFlags = 0xFF000000u;
constexpr int32 kLinkInitialRecords = 1000, kLinkGrowBy = 40, kLinkBuckets = 751;
constexpr int32 kLinkNameHeapSize = 16382, kLinkHeapSize = 32766;

inline int32 LinkClassOf(const LinkRec &r) { return int32(uInt32(r.flags) >> 24); }
inline bool LinkInUse(const LinkRec &r) { return uInt32(r.flags) < kLinkFreeFlags; }

// ---- Stores (4.120) ----

// Creates the class table, the two heaps, the record table of 1000 records
// and the buckets. 0, or 2 when memory is short.
MgErr InitLinker();
// Frees every store again (the engine's shut-down and the tests).
void ExitLinker();
Bool32 LinkerStarted();

// The stores, for the patch procedures and the tests.
const LinkClassRec *LinkClassTable();
LinkRec *LinkRecAt(int32 index);  // re-read after anything that may allocate
int32 LinkRecCapacity();
int32 LinkFreeCount();
int32 LinkNextFree();
OHeap LinkNameHeap();
OHeap LinkListHeap();
int32 LinkBucketHead(int32 bucket);

int32 LinkNameHash(ConstPStr name);
// 0-8, 9 for NONE, -1 for a code not in the table.
int32 LinkClassIndex(int32 code);
int32 LinkClassCode(int32 index);
// Finds or inserts the name record; the bucket index.
int32 LinkInternName(ConstPStr name, int32 *nameOffset);
// The text and use count of a name record.
ConstPStr LinkNameText(int32 nameOffset);
int32 LinkNameUseCount(int32 nameOffset);
// Whether any name record of this text exists (without creating one).
Bool32 LinkNameExists(ConstPStr name);
int32 LinkFindPublic(int32 bucket, int32 classIndex, int32 nameOffset);
Bool32 LinkLookupPublic(ConstPStr name, int32 code, int32 *index);
int32 LinkNewRecord();
void LinkFreeRecord(int32 index);
// Renumbers what the linker holds into a compacted heap (panel, diagram,
// link or name heap). Installed as the compactor's linker holder.
void FixLOExtLinks(OHeap heap);
// Diagnostic listings into a text-edit record.
void LinkDumpVI(TRec text, InstrHandle vi);
void LinkDumpPublic(TRec text, ConstPStr name, int32 code);

// The place list and block helpers (object lists in the link heap).
int32 LinkListCount(int32 list);
int32 LinkListEntry(int32 list, int32 index);
// A type-descriptor copy (null when none).
const void *LinkDescr(int32 descrOffset);

// The object layer's linker hooks (class lookup, externs of linked
// classes, VI names, the compactor's linker holder); InitLinker installs them.
void InstallLinkerObjHooks();

// ---- Operations (4.121) ----

Bool32 LinkAddPublic(int32 value, ConstPStr name, const void *descriptor, int32 code, Path path, int32 *index);
// Removes a public. A code module is unloaded, a library function's record
// freed and a resource handle ('GENH') disposed with it, as when their last
// referrer goes: the linker owns those values.
void LinkRemovePublic(ConstPStr name, int32 code);
Bool32 LinkerClassIndexByName(ConstPStr name, int32 code, int32 *result);
extern "C" {
int32 AddExtern(int32 ownerValue, int32 place, ConstPStr ownerName, int32 ownerCode, ConstPStr targetName,
                const void *descriptor, int32 targetCode, Path loadArg, Path recordedPath);
int32 RemExtern(int32 ownerValue, int32 place, ConstPStr ownerName, int32 ownerCode, ConstPStr targetName,
                int32 targetCode);
}
void LinkResolve(int32 bucket, int32 publicIndex);
void LinkRefreshVI(InstrHandle vi);
void LinkRenameVI(InstrHandle vi, ConstPStr newName, Path newPath, Bool32 markCallers);
void LinkMoveVI(InstrHandle vi, ConstPStr newName);
void LinkRelinkDataSpace(InstrHandle vi, Bool32 reentrant);
typedef int32 (*LinkReferrerProc)(OHeap diagram, int32 node, void *argument);
int32 LinkForEachReferrer(InstrHandle vi, LinkReferrerProc procedure, void *argument);
Bool32 LinkIsVIReferenced(InstrHandle vi);
Bool32 LinkGetExternName(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode, PStr name);
int32 LinkGetExternTarget(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode);
const void *LinkGetExternDescr(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode);
Bool32 LinkHasExtern(ConstPStr ownerName, int32 ownerCode, ConstPStr targetName, int32 targetCode);
Path LinkPublicPath(ConstPStr name, int32 code);
Bool32 LinkCodeModuleShared(OHeap diagram, int32 node);

// The public's value (its `block`) of a name and class; 0 when none.
int32 LinkPublicValue(ConstPStr name, int32 code);
// The VI's own public class: KXCC for a custom control, KXIN otherwise.
int32 LinkVIClassCode(InstrHandle vi);

// ---- Link-information resources ----
//
// A saved VI keeps, per public ('LIvi' its own, 'LIfp' and 'LIbd' its heaps,
// 'LIds' its data space, 'LIsb' each code module), the externs that public
// owns: tag 1, class, padded name, a descriptor word, a count of entries,
// each entry (tag 2, class, padded name, places, descriptor, flattened
// path), tag 3. All numbers are big-endian.

// A link-information resource that does not hold together (wrong tag,
// count or class, an entry running past the end, a descriptor that does
// not fit, a public that already exists): the reader answers this instead
// of a load result and leaves the linker as it was.
constexpr int32 kLinkInfoDamaged = -1;

// Builds the resource of the public of that name and class into a new AZ
// handle (null when there is no such public). 0, or 2 when memory is short.
MgErr LinkWriteInfo(ConstPStr name, int32 code, UHandle *info);
// Re-creates the public (`value`, of class `expectedCode`, its path a copy
// of `viPath`) and its externs from the resource, loading missing targets.
// The last load result (1 when nothing had to be loaded), 5 or 6 when a
// load was stopped, or kLinkInfoDamaged. The whole resource is checked
// before anything is created.
int32 LinkReadInfo(int32 value, UHandle info, Path viPath, int32 expectedCode);
// Hands each entry's file and the file-type number of that file
// (FileTypeToTypeEnum of the target's file type and the public's class:
// 0 a VI) to the lister; entries of classes that name no file are not
// handed. The lister's last result, 0 when no entry had a file, or
// kLinkInfoDamaged.
typedef int32 (*LinkFileLister)(Path path, int32 typeNumber, void *arg);
int32 LinkListInfoFiles(UHandle info, void *arg, LinkFileLister lister);
// Rewrites the entries whose target names an old name of the table: the
// name becomes the new file's name and the path the new file made relative
// to the owner's new location. 0, 2 when memory is short, or
// kLinkInfoDamaged (the handle is left as it was).
struct LinkRenameEntry {
  ConstPStr oldName;  // compared without letter case
  Path newPath;
};
int32 LinkRedirectInfo(UHandle info, Path ownerNewPath, const LinkRenameEntry *table, int32 count,
                       Bool32 *changed);
// Replaces the public's name in the resource; 0, 2, or kLinkInfoDamaged.
int32 LinkRenameInfo(UHandle info, ConstPStr newName);

// ---- Patch procedures (4.126) ----

void InstPatchMethod(int32 publicIndex, int32 externIndex, int32 place);  // KXIN and KXPR
void InstPatchKXCC(int32 publicIndex, int32 externIndex, int32 place);
void InstUnpatchKXIN(int32 externIndex, int32 place);
void InstUnpatchKXCC(int32 externIndex, int32 place);
void DSPatch(int32 publicIndex, int32 externIndex, int32 place);
void DSUnpatch(int32 externIndex, int32 place);
void SubrPatch(int32 publicIndex, int32 externIndex, int32 place);
void SubrUnpatch(int32 externIndex, int32 place);
void HandlePatch(int32 publicIndex, int32 externIndex, int32 place);
void HandleUnpatch(int32 externIndex, int32 place);
void XFunPatch(int32 publicIndex, int32 externIndex, int32 place);
void XFunUnpatch(int32 externIndex, int32 place);

// The shared-function record, the value of an XFun public: a handle of
// library, function address and unit access record.
struct SharedFuncRec {
  void *library;
  void *address;
  void *unitAccess;
};
static_assert(sizeof(SharedFuncRec) == 12, "a shared-function record is three words");

// Byte offsets a place must respect.
constexpr int32 kDSPlaceMin = 528, kDSProxySlot = 176, kCodePlaceMin = 56;
// Node flags the VI patch sets.
enum : int32 { kNodeFlagRecursive = 0x40000, kNodeFlagNeedsCompile = 0x10000, kNodeFlagUnlinked = 0x80000 };
// A code interface node's first-word bit: its module is incomplete.
constexpr int32 kCINFlagIncomplete = 0x8000, kCINFlagNoUnitAccess = 0x80;
// Heap header flag word bit: the heap is being disposed, nothing to compile.
constexpr int32 kHeapFlagDisposing = 0x8000000;

// ---- What the linker needs from subsystems built later ----

struct LinkNeighbours {
  // SetVIBadAndCallers: re-evaluates a VI and its callers. Empty: nothing.
  void (*setVIBadAndCallers)(InstrHandle vi) = nullptr;
  // VIMarkNeedsCompile. Empty: state bit 0x1000 (compilation pending).
  void (*viMarkNeedsCompile)(InstrHandle vi) = nullptr;
  // The hierarchy window's notice that a VI's callers or callees changed,
  // and the profiler's unlink update. Empty: nothing.
  void (*hierarchyChanged)(InstrHandle vi) = nullptr;
  void (*profileUnlink)(InstrHandle caller, InstrHandle callee) = nullptr;
  // A one-button alert with the text. Empty: recorded as a raised alert.
  void (*alert)(ConstPStr text) = nullptr;
  // The code generator's test whether a library function needs the VI's
  // state bit 0x2000. Empty: no.
  Bool32 (*xfunNeedsStateBit)(InstrHandle vi) = nullptr;
  // Sets a subVI node's label text (rename). Empty: the label part's text.
  void (*setNodeLabel)(OHeap heap, int32 node, ConstPStr name) = nullptr;
  // The primitive table's lists of old library VIs and control files that
  // are now built in; link information of older files leaves them
  // unresolved. Empty: none.
  Bool32 (*builtInVIName)(ConstPStr name) = nullptr;
  Bool32 (*builtInControlName)(ConstPStr name) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("setVIBadAndCallers", kxplat::kHookOptional, setVIBadAndCallers);
    v("viMarkNeedsCompile", kxplat::kHookOptional, viMarkNeedsCompile);
    v("hierarchyChanged", kxplat::kHookOptional, hierarchyChanged);
    v("profileUnlink", kxplat::kHookOptional, profileUnlink);
    v("alert", kxplat::kHookOptional, alert);
    v("xfunNeedsStateBit", kxplat::kHookOptional, xfunNeedsStateBit);
    v("setNodeLabel", kxplat::kHookOptional, setNodeLabel);
    v("builtInVIName", kxplat::kHookOptional, builtInVIName);
    v("builtInControlName", kxplat::kHookOptional, builtInControlName);
  }
};
LinkNeighbours &LinkNeighbourHooks();
