// HObjList: a counted list of 32-bit entries in an AZ handle.
//
// The handle grows and shrinks in steps of 16 bytes, so a list that gains and
// loses one entry at a time does not resize on every call. Slots past the
// count are kept zero by deletion and compaction.

#include <cstring>

#include "hlist.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgsort.h"

namespace {

constexpr int32 kEntrySize = 4;
static_assert(sizeof(void *) == kEntrySize && offsetof(HObjListRec, entries) == 4,
              "an HObjList is an int32 count followed by 32-bit entries");

inline UHandle AsHandle(HObjList list) { return reinterpret_cast<UHandle>(list); }

inline void **Entries(HObjList list) {
  return reinterpret_cast<void **>(reinterpret_cast<uint8 *>(*list) + sizeof(int32));
}

// The list's handle size and entry count. A handle too small for the count
// is an empty list; a count that does not fit the handle is damage.
struct ListState {
  int32 size = 0;
  int32 count = 0;
};

bool Inspect(HObjList list, ListState &st) {
  if (!list) {
    DBAssert(__FILE__, __LINE__, "null HObjList");
    return false;
  }
  st.size = AZGetHandleSize(AsHandle(list));
  if (st.size < (int32)sizeof(int32)) {
    st.size = st.size < 0 ? 0 : st.size;
    st.count = 0;
    return true;
  }
  st.count = *list ? (*list)->count : -1;
  if (st.count < 0 || st.count > (st.size - (int32)sizeof(int32)) / kEntrySize) {
    DBAssert(__FILE__, __LINE__, "HObjList count does not fit its handle");
    return false;
  }
  return true;
}

int32 SearchFrom(HObjList list, int32 count, void *entry) {
  void **e = Entries(list);
  for (int32 i = count - 1; i >= 0; --i)
    if (e[i] == entry) return i;
  return -1;
}

void *DeleteAt(HObjList list, const ListState &st, int32 index) {
  if (st.count == 0) return nullptr;
  if (index < 0) index = 0;
  if (index > st.count - 1) index = st.count - 1;
  void **e = Entries(list);
  void *gone = e[index];
  std::memmove(e + index, e + index + 1, (size_t)(st.count - 1 - index) * kEntrySize);
  e[st.count - 1] = nullptr;
  (*list)->count = st.count - 1;
  if (st.count * kEntrySize + 16 < st.size) {
    int32 smaller = (st.size & 15) ? (st.size & ~15) : st.size - 16;
    (void)AZSetHandleSize(AsHandle(list), smaller);  // a list that stays larger still works
  }
  return gone;
}

}  // namespace

namespace kx {

int32 HObjListCount(HObjList list) {
  if (!list) return 0;
  int32 size = AZGetHandleSize(AsHandle(list));
  if (size < (int32)sizeof(int32) || !*list) return 0;
  int32 count = (*list)->count;
  return count < 0 || count > (size - (int32)sizeof(int32)) / kEntrySize ? 0 : count;
}

}  // namespace kx

extern "C" {

MgErr HObjListInsert(HObjList list, int32 index, void *entry) {
  ListState st;
  if (!Inspect(list, st)) return list ? mCorruptErr : mgArgErr;
  if (st.size < st.count * kEntrySize + 8) {
    bool hadCount = st.size >= (int32)sizeof(int32);
    MgErr err = AZSetHSzClr(AsHandle(list), (st.size + 16) & ~15);
    if (err) return err;
    if (!hadCount) (*list)->count = 0;
  }
  if (index < 0) index = 0;
  if (index > st.count) index = st.count;
  void **e = Entries(list);
  std::memmove(e + index + 1, e + index, (size_t)(st.count - index) * kEntrySize);
  e[index] = entry;
  (*list)->count = st.count + 1;
  return mgNoErr;
}

void *HObjListDelete(HObjList list, int32 index) {
  ListState st;
  if (!Inspect(list, st)) return nullptr;
  return DeleteAt(list, st, index);
}

int32 HObjListSearch(HObjList list, void *entry) {
  ListState st;
  if (!Inspect(list, st)) return -1;
  return SearchFrom(list, st.count, entry);
}

Bool32 HObjListSearchDelete(HObjList list, void *entry) {
  ListState st;
  if (!Inspect(list, st)) return 0;
  int32 i = SearchFrom(list, st.count, entry);
  if (i < 0) return 0;
  DeleteAt(list, st, i);
  return 1;
}

Bool32 HObjListBringToFront(HObjList list, void *entry) {
  ListState st;
  if (!Inspect(list, st)) return 0;
  int32 i = SearchFrom(list, st.count, entry);
  if (i < 0) {
    DBPrintf("HObjListBringToFront: object not found!!!");
    return 0;
  }
  if (i == 0) return 0;
  void **e = Entries(list);
  std::memmove(e + 1, e, (size_t)i * kEntrySize);
  e[0] = entry;
  return 1;
}

void HCompactObjList(HObjList list) {
  ListState st;
  if (!Inspect(list, st) || st.size < (int32)sizeof(int32)) return;
  void **e = Entries(list);
  int32 kept = 0;
  for (int32 i = 0; i < st.count; ++i)
    if (e[i]) e[kept++] = e[i];
  for (int32 i = kept; i < st.count; ++i) e[i] = nullptr;
  (*list)->count = kept;
  int32 trimmed = (kept * kEntrySize + 19) & ~15;
  if (trimmed < st.size) (void)AZSetHandleSize(AsHandle(list), trimmed);
}

}  // extern "C"
