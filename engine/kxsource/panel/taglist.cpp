// The process's tag list: one handle kept for the engine's life under one
// mutex. An installation copies a checked snapshot of the caller's list into
// it; a failure empties it (count 0) and keeps the handle, so that a Tag's
// list word never names a disposed handle.
#include "kxtaglist.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdeferred.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxuserevents.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgthread.h"

namespace {

constexpr int32 kEntrySize = 5, kEmptyListSize = 9, kMarkedFlags = 0x21, kPartListButton = 79;

MgMutex *gMutex = nullptr;
UHandle gList = nullptr;  // the one list handle, or null when it could not be made
std::atomic<int32> gInvalPending{0};

// The case folding of the code page, byte by byte.
struct Fold {
  uInt8 lower[256];
  Fold() {
    for (int32 c = 0; c < 256; ++c) lower[c] = static_cast<uInt8>(ToLower(c) & 0xFF);
  }
};
const Fold &Folding() {
  static const Fold f;
  return f;
}

int32 Get32(const uInt8 *p) {
  int32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uInt8 *p, int32 v) { std::memcpy(p, &v, 4); }

UHandle HandleOfWord(int32 w) { return reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(w))); }
int32 WordOfHandle(UHandle h) { return static_cast<int32>(static_cast<uInt32>(reinterpret_cast<uintptr_t>(h))); }

// The size of a handle of either zone; -1 when it is not a live handle.
int32 SizeOfAnyHandle(UHandle h) {
  if (AZIsValidHandle(h)) return AZGetHandleSize(h);
  if (DSIsValidHandle(h)) return DSGetHandleSize(h);
  return -1;
}

// The mutex held for a scope (no lock before start-up).
class Held {
 public:
  Held() {
    if (gMutex) ThMutexAcquire(gMutex);
  }
  ~Held() {
    if (gMutex) ThMutexRelease(gMutex);
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

// The list's count; 0 without a list. With the mutex held.
int32 CountLocked() {
  if (!gList || !*gList || AZGetHandleSize(gList) < 4) return 0;
  return Get32(*gList);
}
UHandle TextLocked(int32 i) { return HandleOfWord(Get32(*gList + 4 + kEntrySize * i)); }

bool SameFolded(const uInt8 *a, const uInt8 *b, int32 n) {
  const uInt8 *lower = Folding().lower;
  for (int32 i = 0; i < n; ++i)
    if (a[i] != b[i] && lower[a[i]] != lower[b[i]]) return false;
  return true;
}

bool InListLocked(const uInt8 *text, int32 length) {
  const int32 n = CountLocked();
  for (int32 i = 0; i < n; ++i) {
    UHandle t = TextLocked(i);
    if (!t || !*t) {
      if (length == 0) return true;
      continue;
    }
    if (Get32(*t) != length) continue;
    if (SameFolded(*t + 4, text, length)) return true;
  }
  return false;
}

// Disposes the texts of entries from..count-1. With the mutex held.
void DropTextsLocked(int32 from, int32 count) {
  for (int32 i = from; i < count; ++i)
    if (UHandle t = TextLocked(i)) AZDisposeHandle(t);
}

// After a failure: no texts, count 0, the handle kept.
void EmptyLocked() {
  if (!gList) return;
  DropTextsLocked(0, CountLocked());
  if (AZSetHSzClr(gList, kEmptyListSize) != mgNoErr && AZGetHandleSize(gList) < 4) return;
  Put32(*gList, 0);
}

struct Entry {
  uInt8 marker = 0;
  std::string bytes;
};

// The caller's list read into a snapshot; false when it is not a list.
bool ReadSource(UHandle list, std::vector<Entry> *out) {
  out->clear();
  if (!list) return true;
  const int32 size = SizeOfAnyHandle(list);
  if (size < 4 || !*list) return false;
  const int32 n = Get32(*list);
  if (n < 0 || 4 + int64_t(kEntrySize) * n > size) return false;
  out->resize(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) {
    const uInt8 *e = *list + 4 + kEntrySize * i;
    UHandle t = HandleOfWord(Get32(e));
    (*out)[size_t(i)].marker = e[4];
    if (!t) continue;
    const int32 tsize = SizeOfAnyHandle(t);
    if (tsize < 4 || !*t) return false;
    const int32 len = Get32(*t);
    if (len < 0 || len > tsize - 4) return false;
    (*out)[size_t(i)].bytes.assign(reinterpret_cast<const char *>(*t + 4), static_cast<size_t>(len));
  }
  return true;
}

// Copies the snapshot into the list; 0 or the memory manager's error.
MgErr WriteLocked(const std::vector<Entry> &src) {
  const int32 n = static_cast<int32>(src.size());
  if (!gList) {
    gList = AZNewHClr(kEmptyListSize);
    if (!gList) return mFullErr;
  }
  const int32 old = CountLocked();
  if (n < old) DropTextsLocked(n, old);
  const int32 size = n ? 4 + kEntrySize * n : kEmptyListSize;
  if (n != old || AZGetHandleSize(gList) < size) {
    // The entries beyond the old count start cleared (no text handle).
    if (MgErr err = AZSetHSzClr(gList, std::max(size, kEmptyListSize))) {
      if (n < old) Put32(*gList, n);
      return err;
    }
    if (n > old) std::memset(*gList + 4 + kEntrySize * old, 0, size_t(kEntrySize) * size_t(n - old));
  }
  Put32(*gList, n);
  for (int32 i = 0; i < n; ++i) {
    const Entry &e = src[size_t(i)];
    const int32 len = static_cast<int32>(e.bytes.size());
    UHandle t = TextLocked(i);
    if (!t) {
      t = AZNewHandle(len + 4);
      if (!t) return mFullErr;
      Put32(*gList + 4 + kEntrySize * i, WordOfHandle(t));
    } else if (AZGetHandleSize(t) != len + 4) {
      if (MgErr err = AZSetHandleSize(t, len + 4)) return err;
    }
    Put32(*t, len);
    if (len) std::memcpy(*t + 4, e.bytes.data(), size_t(len));
    (*gList)[4 + kEntrySize * i + 4] = e.marker;
  }
  return mgNoErr;
}

// The posted invalidation: run once on the user-interface thread.
int32 PostedInval(int32) {
  gInvalPending.store(0);
  InvalTagControls();
  return 0;
}

void PostInval() {
  int32 expected = 0;
  if (!gInvalPending.compare_exchange_strong(expected, 1)) return;  // one already waits
  DeferredCallHandle h = NewDeferredCall(PostedInval, 0, 0, nullptr, nullptr, nullptr);
  if (h && PostUserEvent(-2, kUEDeferredCall, WordOfHandle(reinterpret_cast<UHandle>(h)), 0, 0, 0, 0, 0, 0) ==
               mgNoErr)
    return;
  if (h) AZDisposeHandle(reinterpret_cast<UHandle>(h));
  gInvalPending.store(0);
}

std::vector<int32> gFound;
int32 CollectTag(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) == kClassTag) gFound.push_back(obj);
  return 0;
}

// The nearest array that holds the object; 0 when none.
int32 ArrayOwnerOf(OHeap heap, int32 obj) {
  using namespace kx::panel;
  int32 owner = HasHdr(heap, obj) ? kx::PartHdr(heap, obj)->owner : 0;
  for (int32 depth = 0; owner && depth < kMaxNesting && IsDDOKind(heap, owner); ++depth) {
    if (ClassOf(heap, owner) == kClassArray) return owner;
    owner = kx::PartHdr(heap, owner)->owner;
  }
  return 0;
}

void Inval(OHeap heap, int32 obj) {
  if (obj && kx::panel::HasHdr(heap, obj) && !ObjSlotIsErrorMethod(kx::panel::ClassOf(heap, obj), kMsgInval))
    ObjSendInval(heap, obj, kInvalWhole);
}

}  // namespace

MgErr TagListInit() {
  if (!gMutex) {
    if (MgErr err = ThMutexCreate(&gMutex, "TagList")) return err;
  }
  Held held;
  if (gList) return mgNoErr;
  gList = AZNewHClr(kEmptyListSize);
  return gList ? mgNoErr : mFullErr;
}

void TagListExit() {
  {
    Held held;
    if (gList) {
      DropTextsLocked(0, CountLocked());
      AZDisposeHandle(gList);
      gList = nullptr;
    }
  }
  if (gMutex) ThMutexDestroy(gMutex), gMutex = nullptr;
}

extern "C" MgErr InstallTagList(UHandle list) {
  std::vector<Entry> src;
  MgErr err = mgNoErr;
  {
    Held held;
    if (!ReadSource(list, &src)) return mgArgErr;
    err = WriteLocked(src);
    if (err) EmptyLocked();
  }
  if (!err) PostInval();
  return err;
}

extern "C" int32 StringInTagList(LStrHandle text) {
  if (!text || !*text) return 0;
  Held held;
  const int32 n = (*text)->cnt;
  return n >= 0 && InListLocked((*text)->str, n) ? 1 : 0;
}

Bool32 TagTextInList(const uInt8 *text, int32 length) {
  if (length < 0 || (length && !text)) return 0;
  Held held;
  return InListLocked(text, length) ? 1 : 0;
}

Bool32 IsValidTagText(const uInt8 *text, int32 length) {
  bool blank = true;
  for (int32 i = 0; text && i < length && blank; ++i)
    blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
  return !blank && TagTextInList(text, length);
}

extern "C" int32 IsValidTag(OHeap heap, int32 obj, int32 textPart) {
  if (!heap || !kx::panel::HasHdr(heap, obj)) return 0;
  const int32 part = textPart ? textPart : ObjFindPart(heap, obj, kPartText, 0);
  if (!part || !kx::panel::HasHdr(heap, part)) return 0;
  TRec te = kx::panel::LiveTextRecOf(heap, part);
  LStrHandle t = te ? TGetText(te) : nullptr;
  if (!t || !*t) return 0;
  return IsValidTagText((*t)->str, (*t)->cnt);
}

extern "C" int32 TagListItemProc(OHeap, int32, int32 list, const uInt8 **text, int32 *flags, int32 index) {
  auto clear = [&] {
    if (text) *text = nullptr;
    if (flags) *flags = 0;
    return 0;
  };
  if (!list) return clear();
  Held held;
  const int32 n = CountLocked();
  if (index < 0) return n;
  if (index >= n) return clear();
  UHandle t = TextLocked(index);
  const uInt8 marker = (*gList)[4 + kEntrySize * index + 4];
  if (flags) *flags = marker ? kMarkedFlags : 0;
  if (!t || !*t) {
    if (text) *text = nullptr;
    return 0;
  }
  if (text) *text = *t + 4;
  return Get32(*t);
}

int32 TagListWord() {
  Held held;
  return WordOfHandle(gList);
}

int32 TagItemProcWord() { return WordOfHandle(reinterpret_cast<UHandle>(&TagListItemProc)); }

void InvalTagControls() {
  for (OHeap heap = OHeapListHead(); heap; heap = OHeapListNext(heap)) {
    const int32 kind = OHeapKind(heap);
    if ((kind != kOHeapKindFPHP && kind != kOHeapKindBDHP) || !kx::panel::PanelWindow(heap)) continue;
    gFound.clear();
    IterOHeapObjs(heap, CollectTag);
    const std::vector<int32> tags = gFound;
    for (int32 tag : tags) {
      if (!kx::panel::HasHdr(heap, tag)) continue;
      if (const int32 array = ArrayOwnerOf(heap, tag)) {
        Inval(heap, array);
        continue;
      }
      Inval(heap, ObjFindPart(heap, tag, kPartListButton, 0));
      Inval(heap, ObjFindPart(heap, tag, kPartText, 0));
    }
  }
  gFound.clear();
}

int32 TagInvalPending() { return gInvalPending.load(); }
