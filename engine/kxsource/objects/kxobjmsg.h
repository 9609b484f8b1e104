// The class table and message dispatch. Every object of an object heap has
// a class index in the word before its body; the class record of that index
// holds the class's name, parent, instance size, family codes and 80 method
// slots. A message is a slot number: sending it calls the function in that
// slot of the object's class record.
//
// Each slot has one C++ signature: the heap, the object and as many ObjArg
// words as the slot's message takes at most (kObjMsgArgs). Subsystems fill
// the slots of their classes from their own files with ObjSetMethod<slot>,
// which checks the function's signature at compile time; a class inherits
// every slot it does not fill from its parent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bigendian.h"
#include "kxclasses.h"
#include "mgbyteorder.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The messages (method slots).
enum ObjMsg : int32 {
  kMsgDump, kMsgStandardize, kMsgFixLinks, kMsgFixCrossLinks, kMsgSanity, kMsgInit, kMsgReplace,
  kMsgHitTest, kMsgDoit, kMsgSaveScript, kMsgCompTerms, kMsgCtrlOp, kMsgLoad, kMsgUnload, kMsgSave,
  kMsgDispose, kMsgAdopt, kMsgDisavow, kMsgDraw, kMsgSetColor, kMsgInvalInRect, kMsgMarkOverlap,
  kMsgInval, kMsgGetBounds, kMsgGetTermSpot, kMsgSetBounds, kMsgOffset, kMsgCopy, kMsgSelectInRect,
  kMsgTrackSelect, kMsgDragFrame, kMsgSelectWhole, kMsgHiliteError, kMsgFindHilite, kMsgFind,
  kMsgGetTypeID, kMsgGetDirFlag, kMsgGetTermDir, kMsgHelp, kMsgDisplayVal, kMsgSetType,
  kMsgGetDataPtr, kMsgPrintParts, kMsgSetDirFlag, kMsgPopup, kMsgPropType, kMsgShowTypeChanges,
  kMsgPrintItem, kMsgCompKind, kMsgCompAddUses, kMsgBackUpParts, kMsgCompInitBK, kMsgCompMark,
  kMsgCompInPlace, kMsgAlloc, kMsgAllocPass2, kMsgAllocPass3, kMsgGenCopy, kMsgGenCode,
  kMsgGetDSOffset, kMsgGetDSTypeOffset, kMsgFlash, kMsgCommit, kMsgBackUp, kMsgRestoreLinks,
  kMsgGetBackUpData, kMsgBackUpData, kMsgSwapBackUpData, kMsgDisposeBackUpData,
  kMsgCheckBackUpData, kMsgDumpBackUpData, kMsgMakeRecipe, kMsgDFMatch, kMsgDataOp, kMsgCompare,
  kMsgSaveVHDL, kMsgContainerOp, kMsgRecipeOwner,
  kObjMsgCount  // 78; slot 78 holds ErrorMethod, slot 79 is null
};

constexpr int kObjMethodSlots = 80;
// Room for classes that the linker supplies beyond the fixed table.
constexpr int32 kObjClassTableMax = 4096;

// Arguments each slot's methods take after (heap, object): the most that
// any meaning of the slot takes; a sender of a meaning with fewer passes 0
// for the rest and a method ignores what it does not use.
constexpr int8 kObjMsgArgs[kObjMsgCount] = {
    2, 1, 0, 1, 2, 3, 3, 3, 3, 3,  // 0..9
    1, 3, 0, 0, 0, 0, 2, 1, 3, 5,  // 10..19
    1, 3, 1, 2, 2, 2, 1, 3, 3, 2,  // 20..29
    3, 0, 0, 1, 1, 3, 2, 3, 2, 2,  // 30..39
    3, 3, 1, 2, 1, 2, 0, 3, 3, 3,  // 40..49
    3, 0, 2, 3, 1, 0, 0, 2, 3, 1,  // 50..59
    0, 0, 0, 1, 1, 1, 2, 2, 3, 4,  // 60..69
    4, 4, 4, 1, 3, 2, 1, 2};       // 70..77

// One argument word of a message: an int32 or a pointer, 32 bits either way.
class ObjArg {
 public:
  constexpr ObjArg() : w_(0) {}
  constexpr ObjArg(int32 v) : w_(static_cast<uintptr_t>(static_cast<uint32_t>(v))) {}
  constexpr ObjArg(std::nullptr_t) : w_(0) {}
  template <class T>
  ObjArg(T *p) : w_(reinterpret_cast<uintptr_t>(p)) {}
  constexpr int32 Int() const { return static_cast<int32>(w_); }
  template <class T>
  T *Ptr() const {
    return reinterpret_cast<T *>(w_);
  }

 private:
  uintptr_t w_;
};
static_assert(sizeof(ObjArg) == 4, "a message argument is one 32-bit word");

template <int N>
struct ObjMethodArity;
template <>
struct ObjMethodArity<0> {
  using type = int32 (*)(OHeap, int32);
};
template <>
struct ObjMethodArity<1> {
  using type = int32 (*)(OHeap, int32, ObjArg);
};
template <>
struct ObjMethodArity<2> {
  using type = int32 (*)(OHeap, int32, ObjArg, ObjArg);
};
template <>
struct ObjMethodArity<3> {
  using type = int32 (*)(OHeap, int32, ObjArg, ObjArg, ObjArg);
};
template <>
struct ObjMethodArity<4> {
  using type = int32 (*)(OHeap, int32, ObjArg, ObjArg, ObjArg, ObjArg);
};
template <>
struct ObjMethodArity<5> {
  using type = int32 (*)(OHeap, int32, ObjArg, ObjArg, ObjArg, ObjArg, ObjArg);
};
// The signature of slot S's methods.
template <int S>
using ObjMethodFor = typename ObjMethodArity<kObjMsgArgs[S]>::type;
// A slot as stored in a class record.
using ObjMethodAny = void (*)();

// The class families.
constexpr int32 kGroupOBDP = kx::FourCC("OBDP"), kGroupKXCT = kx::FourCC("KXCT"), kGroupKXND = kx::FourCC("KXND"),
                kGroupBKUP = kx::FourCC("BKUP");

struct ObjClassRec {
  uInt8 name[32];         // Str31
  uInt8 parentName[32];   // Str31; empty for a root class
  int32 parentIndex;      // -1 for a root class
  int32 instanceSize;     // body size of a new object
  int32 methodCount;      // 78 (0 for the placeholder)
  int32 groupCode;        // 'OBDP', 'KXCT', 'KXND', 'BKUP'
  int32 kindCode;         // 'GNRC', 'LIST', 'COSM', 'DCO ', 'DDO ', ...
  int32 defaultTypeWord;  // high half: type code of a data controller's default type
  ObjMethodAny methods[kObjMethodSlots];
};
static_assert(sizeof(ObjClassRec) == 32 + 32 + 6 * 4 + 80 * 4, "class record layout");

// The class table: records by index and the count word (kObjClassTableSize).
struct ObjClassTable {
  int32 count;
  const ObjClassRec *recs[kObjClassTableMax];
};
extern ObjClassTable gObjClassTable;

// ---- Class queries and objects ----

const ObjClassRec *ObjClassRecByIndex(int32 index);
// Builds the table of the engine's classes with the methods of this layer
// (link fix-up) on first call; the areas above register their classes'
// methods after it. Until then every message is the error method.
void InitObjClassTable();
int32 ObjClassIndexOfName(ConstPStr name);
Bool32 ObjIsA(OHeap heap, int32 obj, int32 classIndex);
int32 ObjNew(OHeap heap, ConstPStr className, int32 groupCode);
int32 ObjCopyToHeap(OHeap source, int32 obj, OHeap destination);
MgErr ObjDispose(OHeap heap, int32 obj);
MgErr ObjCheckHeapRef(OHeap heap, int32 offset);

// The method of messages a class does not understand: prints a debug line
// naming class, VI, heap kind and offset, then answers the default-method
// hook's result, or asserts and answers 0.
int32 ErrorMethod(OHeap heap, int32 obj);
typedef int32 (*DefaultMethodHook)(OHeap heap, int32 obj);
void SetDefaultMethodHook(DefaultMethodHook hook);
void ClearDefaultMethodHook(void);

// Classes beyond the fixed table, supplied by the linker from a public that
// ClassIndexByName found: their record is registered under their index.
MgErr ObjRegisterLinkedClass(int32 index, const ObjClassRec *record);

// ---- Filling slots ----

// A null method gives the slot back to inheritance.
void ObjSetMethodAny(int32 classIndex, int slot, ObjMethodAny method);
template <int S>
inline void ObjSetMethod(int32 classIndex, ObjMethodFor<S> method) {
  static_assert(S >= 0 && S < kObjMsgCount, "a message slot");
  ObjSetMethodAny(classIndex, S, reinterpret_cast<ObjMethodAny>(method));
}
// The shared method that does nothing and answers 0, for one slot of a class.
void ObjSetNullMethod(int32 classIndex, int slot);
// The error method in one slot of a class: it does not understand the
// message, whatever its parent does.
void ObjSetErrorMethod(int32 classIndex, int slot);
// Whether the slot of a class holds its error method (it does not
// understand the message).
bool ObjSlotIsErrorMethod(int32 classIndex, int slot);
bool ObjSlotIsNullMethod(int32 classIndex, int slot);

// ---- Dispatch ----

namespace kx {
// The common body of every dispatch entry: two table reads, one comparison
// and a call. A class word outside the table reaches ErrorMethod as a
// message past the method count does.
template <int S, class... A>
inline int32 ObjDispatch(OHeap heap, int32 obj, A... args) {
  int32 cls = *reinterpret_cast<const int32 *>(*heap + obj - 4);
  if (static_cast<uint32_t>(cls) >= static_cast<uint32_t>(gObjClassTable.count)) return ErrorMethod(heap, obj);
  const ObjClassRec *rec = gObjClassTable.recs[cls];
  if constexpr (S >= kObjMsgCount) {
    return reinterpret_cast<ObjMethodArity<0>::type>(rec->methods[rec->methodCount])(heap, obj);
  } else {
    if (S >= rec->methodCount)
      return reinterpret_cast<ObjMethodArity<0>::type>(rec->methods[rec->methodCount])(heap, obj);
    return reinterpret_cast<ObjMethodFor<S>>(rec->methods[S])(heap, obj, args...);
  }
}
}  // namespace kx

// The entries are defined here, inline, so that a send costs the class
// look-up and one indirect call where it is made.
#define KX_OBJSEND_0(name, slot) \
  inline int32 ObjSend##name(OHeap heap, int32 obj) { return kx::ObjDispatch<slot>(heap, obj); }
#define KX_OBJSEND_1(name, slot)                                    \
  inline int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1 = {}) { \
    return kx::ObjDispatch<slot>(heap, obj, a1);                      \
  }
#define KX_OBJSEND_2(name, slot)                                                    \
  inline int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1 = {}, ObjArg a2 = {}) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2);                                  \
  }
#define KX_OBJSEND_3(name, slot)                                                                    \
  inline int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1 = {}, ObjArg a2 = {}, ObjArg a3 = {}) { \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3);                                              \
  }
#define KX_OBJSEND_4(name, slot)                                                                  \
  inline int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1 = {}, ObjArg a2 = {}, ObjArg a3 = {}, \
                             ObjArg a4 = {}) {                                                    \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3, a4);                                      \
  }
#define KX_OBJSEND_5(name, slot)                                                                  \
  inline int32 ObjSend##name(OHeap heap, int32 obj, ObjArg a1 = {}, ObjArg a2 = {}, ObjArg a3 = {}, \
                             ObjArg a4 = {}, ObjArg a5 = {}) {                                    \
    return kx::ObjDispatch<slot>(heap, obj, a1, a2, a3, a4, a5);                                  \
  }
#include "kxobjsend.inc"
#undef KX_OBJSEND_0
#undef KX_OBJSEND_1
#undef KX_OBJSEND_2
#undef KX_OBJSEND_3
#undef KX_OBJSEND_4
#undef KX_OBJSEND_5

// Inval sent only to an object whose class understands it (a part class
// without the method would report the message as an error); 0 otherwise.
int32 ObjSendInvalIfUnderstood(OHeap heap, int32 obj, ObjArg what = {});
