// Reads of a diagram heap that check before they read, for the walks over
// heaps read from files: a stored diagram may name offsets that are not
// objects of the size its class says, or link an object into its own
// content.
#pragma once

#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgobjheap.h"

namespace diagcheck {

// The record of `obj` as T, null when no object of that size is there.
template <class T>
T *Rec(OHeap heap, int32 obj) {
  return obj > 0 && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(T))) ? kx::ObjRec<T>(heap, obj) : nullptr;
}
inline int32 ClassOf(OHeap heap, int32 obj) {
  return obj > 0 && kx::ObjBodyFits(heap, obj, 4) ? OHeapObjClass(heap, obj) : -1;
}
// Whether the object's class has a method of its own (or inherited) in
// `slot`, neither the error nor the empty one.
inline bool Answers(OHeap heap, int32 obj, int slot) {
  const int32 cls = ClassOf(heap, obj);
  return cls >= 0 && ObjClassRecByIndex(cls) && !ObjSlotIsErrorMethod(cls, slot) && !ObjSlotIsNullMethod(cls, slot);
}
inline int32 Count(OHeap heap, int32 list) {
  return list > 0 && kx::ObjBodyFits(heap, list, 4) ? ObjListCount(heap, list) : 0;
}
inline int32 Entry(OHeap heap, int32 list, int32 i) { return ObjListEntry(heap, list, i); }

// The walks stop this deep.
constexpr int kMaxDepth = 64;
// One level of a walk; each walk (a type of its own per file) keeps its
// own count per thread.
template <class Walk>
struct WalkDepth {
  static inline thread_local int depth = 0;
  WalkDepth() { ++depth; }
  ~WalkDepth() { --depth; }
  WalkDepth(const WalkDepth &) = delete;
  WalkDepth &operator=(const WalkDepth &) = delete;
  bool TooDeep() const { return depth > kMaxDepth; }
};

}  // namespace diagcheck
