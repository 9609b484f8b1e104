// The COM basics beside the least object model of ole.h: the task
// allocator (CoTaskMemAlloc and the IMalloc object of CoGetMalloc), fresh
// GUIDs and the user's default language.
//
// Task-allocated blocks are counted, so that a test sees a leak or a double
// free of what one side allocates and the other frees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ole.h"

namespace kxplat {

constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr DWORD MEMCTX_TASK = 1;

// Blocks of the task allocator: null when no memory is left or the
// allocator is made to refuse (below). Realloc of null allocates; of a size
// 0 frees and gives null; a failed Realloc leaves the block as it was. Free
// of null does nothing; of a block not of this allocator it is refused and
// counted as a fault (never passed to the C library).
void *CoTaskMemAlloc(std::size_t bytes);
void *CoTaskMemRealloc(void *block, std::size_t bytes);
void CoTaskMemFree(void *block);

struct IMalloc : IUnknown {
  virtual void *Alloc(ULONG bytes) = 0;
  virtual void *Realloc(void *block, ULONG bytes) = 0;
  virtual void Free(void *block) = 0;
  virtual ULONG GetSize(void *block) = 0;  // (ULONG)-1 for a block not of this allocator
  virtual int DidAlloc(void *block) = 0;   // 1, 0
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
extern const IID IID_IMalloc;

// The task allocator's object (context MEMCTX_TASK only; E_INVALIDARG for
// any other, with *out null). It is process-wide; AddRef and Release count
// but never free it.
HRESULT CoGetMalloc(DWORD context, IMalloc **out);

// For tests: the live blocks, the frees of foreign blocks, and a refusal of
// every allocation after the next `allowed` ones (-1: never refuse).
int TaskMemLiveBlocks();
// The bytes from `p` to the end of the live task block that holds it; 0
// when no live block holds it. Readers of item-id lists use it to stay
// inside what the other side allocated.
std::size_t TaskMemExtent(const void *p);
int TaskMemForeignFrees();
void TaskMemRefuseAfter(int allowed);

// A fresh GUID: random (a version-4 GUID) unless a test asked for a
// sequence, where Data1 counts up from the seed and the rest is fixed, so
// that item ids made from GUIDs are the same in every run.
HRESULT CoCreateGuid(GUID *out);
void GuidSequence(std::uint32_t seed);
void GuidRandom();

// The user's default language (primary language in the low 10 bits): a
// setting, English (United States) 0x0409 unless set.
using LANGID = std::uint16_t;
LANGID GetUserDefaultLangID();
void SetUserDefaultLangID(LANGID language);
constexpr LANGID PRIMARYLANGID(LANGID language) { return static_cast<LANGID>(language & 0x3FF); }

}  // namespace kxplat
