// Cookie jars. A jar's entries live in pages of 64 that never move; the free
// entries form a chain through their link words, and a cookie carries the
// slot of its entry and the generation that the entry was given, so a stale
// cookie is refused after its slot is reused.
#include <climits>
#include <cstring>

#include "clock.h"
#include "mgcookie.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"

namespace {

constexpr int32 kPageShift = 6;
constexpr int32 kEntriesPerPage = 1 << kPageShift;
constexpr int32 kSlotMask = kEntriesPerPage - 1;
constexpr int32 kMaxSlots = 65536;
constexpr int32 kHeaderBytes = 6;
// Largest info size whose page of 64 entries still has an int32 size.
constexpr int32 kMaxInfoSize = INT32_MAX / kEntriesPerPage - kHeaderBytes - 3;

// The head of an entry; the caller's info follows it.
#pragma pack(push, 1)
struct Entry {
  int16 generation;  // 0 while free
  int32 link;        // -1 in use, else the next free slot
  UPtr Info() { return reinterpret_cast<UPtr>(this) + kHeaderBytes; }
};
#pragma pack(pop)
static_assert(sizeof(Entry) == kHeaderBytes, "an entry's head is 6 bytes");

inline Entry *EntryOf(const MagicCookieJarRec *j, int32 slot) {
  return reinterpret_cast<Entry *>(j->pageTable[slot >> kPageShift] +
                                   (slot & kSlotMask) * j->entrySize);
}

// Chains the entries of a fresh page: entry i links to the slot after it,
// so the last one links to the first slot of the next (not yet made) page.
void ChainPage(MagicCookieJarRec *j, UPtr page, int32 firstSlot) {
  for (int32 i = 0; i < kEntriesPerPage; ++i)
    reinterpret_cast<Entry *>(page + i * j->entrySize)->link = firstSlot + i + 1;
}

// The cookie's entry, or null when the cookie is not valid in the jar:
// a zero generation is never issued, and the entry must be in use with the
// same generation. Constant time: a shift, a page-table read and two tests.
inline Entry *Validate(MagicCookieJar jar, MagicCookie cookie) {
  if (!jar) return nullptr;
  const MagicCookieJarRec *j = *jar;
  int32 slot = cookie & 0xFFFF;
  int16 gen = static_cast<int16>(static_cast<uInt32>(cookie) >> 16);
  if (gen == 0 || (slot >> kPageShift) >= j->pageCount) return nullptr;
  Entry *e = EntryOf(j, slot);
  if (e->link >= 0 || e->generation != gen) return nullptr;
  return e;
}

// Infos are mostly a few words (an occurrence, a handler, a refnum's
// record); those move as words in line, since a library call would cost
// more than the copy itself. Larger or odd sizes go through MoveBlock.
// The calls out are kept apart so the short paths need no call set-up.
constexpr int32 kInlineInfo = 32;

__attribute__((noinline)) void MoveInfo(const void *src, void *dst, int32 n) {
  MoveBlock(src, dst, n);
}

__attribute__((noinline)) void ClearLargeInfo(void *dst, int32 n) { ClearMem(dst, n); }

inline void CopyInfo(const void *src, void *dst, int32 n) {
  if (n <= kInlineInfo && (n & 3) == 0) {
    for (int32 i = 0; i < n; i += 4)
      std::memcpy(static_cast<uInt8 *>(dst) + i, static_cast<const uInt8 *>(src) + i, 4);
    return;
  }
  MoveInfo(src, dst, n);
}

inline void ClearInfo(void *dst, int32 n) {
  if (n <= kInlineInfo && (n & 3) == 0) {
    for (int32 i = 0; i < n; i += 4) std::memset(static_cast<uInt8 *>(dst) + i, 0, 4);
    return;
  }
  ClearLargeInfo(dst, n);
}

int32 SlotOf(MagicCookie cookie) { return cookie & 0xFFFF; }

MagicCookie CookieOf(int16 gen, int32 slot) {
  return static_cast<MagicCookie>(static_cast<uInt32>(static_cast<uInt16>(gen)) << 16 |
                                  static_cast<uInt32>(slot));
}

// Makes the page that `slot` opens, with a page table one longer, and takes
// the slot's entry from the free chain; null, with the jar unchanged, when
// memory is short.
__attribute__((noinline)) Entry *AddPage(MagicCookieJarRec *j, int32 slot) {
  int32 pageIndex = slot >> kPageShift;
  // The free head reaches a page only as its first slot, right after the
  // last page made.
  if (pageIndex != j->pageCount || (slot & kSlotMask) != 0) {
    DBAssert(__FILE__, __LINE__, "cookie jar free list is damaged");
    return nullptr;
  }
  auto *table = reinterpret_cast<UPtr *>(DSNewPtr((pageIndex + 1) * int32(sizeof(UPtr))));
  UPtr page = DSNewPClr(kEntriesPerPage * j->entrySize);
  if (!table || !page) {
    DSDisposePtr(page);
    DSDisposePtr(reinterpret_cast<UPtr>(table));
    return nullptr;  // nothing kept: page count and free head as they were
  }
  MoveBlock(j->pageTable, table, j->pageCount * int32(sizeof(UPtr)));
  table[pageIndex] = page;
  DSDisposePtr(reinterpret_cast<UPtr>(j->pageTable));
  j->pageTable = table;
  j->pageCount = pageIndex + 1;
  ChainPage(j, page, slot);
  Entry *e = EntryOf(j, slot);
  j->freeHead = e->link;
  return e;
}

int32 CountInUse(const MagicCookieJarRec *j) {
  int32 n = 0;
  for (int32 s = 0; s < j->pageCount * kEntriesPerPage; ++s)
    if (EntryOf(j, s)->link < 0) ++n;
  return n;
}

}  // namespace

extern "C" {

MagicCookieJar MCNewBigJar(int32 infoSize) {
  if (infoSize < 0 || infoSize > kMaxInfoSize) return nullptr;
  int32 entrySize = (infoSize + kHeaderBytes + 3) & ~3;

  // Everything is allocated before anything is kept, so a shortage anywhere
  // gives null and leaves nothing behind.
  auto jar = reinterpret_cast<MagicCookieJar>(DSNewHClr(sizeof(MagicCookieJarRec)));
  if (!jar) return nullptr;
  MgMutex *mutex = nullptr;
  auto *table = reinterpret_cast<UPtr *>(DSNewPtr(sizeof(UPtr)));
  UPtr page = DSNewPClr(kEntriesPerPage * entrySize);
  if (!table || !page || ThMutexCreate(&mutex, "JarRights") != mgNoErr) {
    DSDisposePtr(page);
    DSDisposePtr(reinterpret_cast<UPtr>(table));
    DSDisposeHandle(reinterpret_cast<UHandle>(jar));
    return nullptr;
  }

  MagicCookieJarRec *j = *jar;
  j->mutex = mutex;
  j->generation = static_cast<int16>(kxplat::TickCountMs() & 0xFFFF);
  if (j->generation == 0) j->generation = 1;
  j->pageCount = 1;
  j->infoSize = infoSize;
  j->entrySize = entrySize;
  j->pageTable = table;
  table[0] = page;
  ChainPage(j, page, 0);
  j->freeHead = 0;
  return jar;
}

MagicCookieJar MCNewJar(void) { return MCNewBigJar(4); }

MgErr MCDisposeJar(MagicCookieJar jar) {
  if (!jar) return mgNoErr;
  MagicCookieJarRec *j = *jar;
  ThMutexDestroy(j->mutex);
  for (int32 p = 0; p < j->pageCount; ++p) DSDisposePtr(j->pageTable[p]);
  DSDisposePtr(reinterpret_cast<UPtr>(j->pageTable));
  DSDisposeHandle(reinterpret_cast<UHandle>(jar));
  return mgNoErr;
}

MagicCookie MCNewCookie(MagicCookieJar jar, const void *info) {
  if (!jar) return 0;
  MagicCookieJarRec *j = *jar;
  int32 slot = j->freeHead;
  if (slot < 0 || slot >= kMaxSlots) return 0;
  int32 pageIndex = slot >> kPageShift;
  Entry *e;
  if (pageIndex < j->pageCount) {
    e = EntryOf(j, slot);
    j->freeHead = e->link;
  } else {
    e = AddPage(j, slot);
    if (!e) return 0;
  }
  int16 gen = j->generation;
  int16 next = static_cast<int16>(static_cast<uInt16>(gen) + 1);
  j->generation = next ? next : 1;
  e->link = -1;
  e->generation = gen;
  if (info) CopyInfo(info, e->Info(), j->infoSize);
  return CookieOf(gen, slot);
}

MgErr MCDisposeCookie(MagicCookieJar jar, MagicCookie cookie, void *infoOut) {
  Entry *e = Validate(jar, cookie);
  if (!e) return mgArgErr;
  MagicCookieJarRec *j = *jar;
  if (infoOut) CopyInfo(e->Info(), infoOut, j->infoSize);
  e->generation = 0;
  e->link = j->freeHead;
  ClearInfo(e->Info(), j->infoSize);
  j->freeHead = SlotOf(cookie);
  return mgNoErr;
}

MgErr MCSetCookieInfo(MagicCookieJar jar, MagicCookie cookie, const void *info) {
  Entry *e = Validate(jar, cookie);
  if (!e) return mgArgErr;
  if (info) CopyInfo(info, e->Info(), (*jar)->infoSize);
  return mgNoErr;
}

MgErr MCGetCookieInfo(MagicCookieJar jar, MagicCookie cookie, void *infoOut) {
  Entry *e = Validate(jar, cookie);
  if (!e) return mgArgErr;
  if (infoOut) CopyInfo(e->Info(), infoOut, (*jar)->infoSize);
  return mgNoErr;
}

MgErr MCGetCookieInfoPtr(MagicCookieJar jar, MagicCookie cookie, UPtr *infoPtr) {
  Entry *e = Validate(jar, cookie);
  if (infoPtr) *infoPtr = e ? e->Info() : nullptr;
  return e ? mgNoErr : mgArgErr;
}

Bool32 MCIsACookie(MagicCookieJar jar, MagicCookie cookie) { return Validate(jar, cookie) != nullptr; }

MgErr MCJarSize(MagicCookieJar jar, int32 *count) {
  if (!count) return mgArgErr;
  if (!jar) {
    *count = 0;
    return mgArgErr;
  }
  *count += CountInUse(*jar);
  return mgNoErr;
}

MgErr MCGetCookieList(MagicCookieJar jar, UHandle *list) {
  if (!list) return mgArgErr;
  int32 count = jar ? CountInUse(*jar) : 0;
  int32 size = 4 + 4 * count;
  if (!*list) {
    *list = AZNewHandle(size);
    if (!*list) return mFullErr;
  } else if (MgErr err = AZSetHandleSize(*list, size)) {
    return err;
  }
  auto *out = reinterpret_cast<int32 *>(**list);
  out[0] = count;
  if (!jar) return mgNoErr;
  const MagicCookieJarRec *j = *jar;
  int32 n = 0;
  for (int32 s = 0; s < j->pageCount * kEntriesPerPage; ++s) {
    const Entry *e = EntryOf(j, s);
    if (e->link < 0) out[1 + n++] = CookieOf(e->generation, s);
  }
  return mgNoErr;
}

}  // extern "C"
