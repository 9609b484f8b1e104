// The object callback registry: periods in whole ticks, unique entries,
// the heap masks, Flash methods that change the registry while the tick
// walks, entries that follow compaction and go with their heap, objects
// removed behind the registry's back, and the table's growth.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "failurelog.h"
#include "kxcallbacks.h"
#include "kxclasses.h"
#include "debugger.h"
#include "kxobjmsg.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "wtimer.h"

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

constexpr int32 kFlashClass = kClassCosmetic;
constexpr int32 kMask = kCBHeapMask;

struct Flashed {
  OHeap heap;
  int32 obj;
};
std::vector<Flashed> gFlashed;
// What a Flash method does besides being recorded.
void (*gOnFlash)(OHeap heap, int32 obj) = nullptr;

int32 FlashMethod(OHeap heap, int32 obj) {
  gFlashed.push_back({heap, obj});
  if (gOnFlash) gOnFlash(heap, obj);
  return 0;
}

int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

class Callbacks : public testing::Test {
 protected:
  void SetUp() override {
    InitObjClassTable();
    saved_ = ObjClassRecByIndex(kFlashClass)->methods[61];
    ObjSetMethod<61>(kFlashClass, FlashMethod);
    ASSERT_EQ(CBInit(), 0);
    a_ = NewOHeap(1000, kOHeapKindBDHP, 0, 0);
    b_ = NewOHeap(1000, kOHeapKindBDHP, 0, 0);
    gFlashed.clear();
    gOnFlash = nullptr;
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    WKillTimer(kAppWind, kCBTimerId);
    CBDispose();
    DisposeOHeap(a_);
    DisposeOHeap(b_);
    ObjSetMethodAny(kFlashClass, 61, saved_);
    gOnFlash = nullptr;
  }
  int32 Obj(OHeap h) { return NewOHeapObj(h, 36, kFlashClass); }
  static int32 Mask(OHeap h) { return reinterpret_cast<OHeapHdr *>(*h)->flags & kMask; }
  static int32 Period(int32 i) { return CBEntryAt(i) ? CBEntryAt(i)->period : -1; }
  // The number of Flash messages each object got over `ticks` ticks.
  static int Flashes(OHeap heap, int32 obj, int ticks) {
    gFlashed.clear();
    for (int i = 0; i < ticks; ++i) CBTick();
    int n = 0;
    for (const Flashed &f : gFlashed) n += f.heap == heap && f.obj == obj;
    return n;
  }
  OHeap a_ = nullptr, b_ = nullptr;
  ObjMethodAny saved_ = nullptr;
};

TEST_F(Callbacks, PeriodsAreWholeTicksRoundedHalvesUpAtLeastOne) {
  const struct {
    int32 ms, ticks;
  } rows[] = {{0, 1}, {1, 1}, {49, 1}, {149, 1}, {150, 2}, {249, 2}, {250, 3}, {500, 5}, {-400, 1},
              {0x7FFFFFFF, 0x7FFF}};
  for (const auto &r : rows) {
    const int32 o = Obj(a_);
    ASSERT_EQ(CBRegister(a_, o, r.ms), 0) << r.ms;
    const int32 at = CBCount() - 1;
    EXPECT_EQ(Period(at), r.ticks) << r.ms;
    EXPECT_EQ(CBEntryAt(at)->ticksLeft, r.ticks) << r.ms;
  }
  // Over six ticks: every tick, every second and every third.
  CBDispose();
  ASSERT_EQ(CBInit(), 0);
  const int32 one = Obj(a_), two = Obj(a_), three = Obj(a_);
  CBRegister(a_, one, 100);
  CBRegister(a_, two, 150);
  CBRegister(a_, three, 250);
  gFlashed.clear();
  for (int i = 0; i < 6; ++i) CBTick();
  int n[3] = {};
  for (const Flashed &f : gFlashed) n[f.obj == one ? 0 : f.obj == two ? 1 : 2]++;
  EXPECT_EQ(n[0], 6);
  EXPECT_EQ(n[1], 3);
  EXPECT_EQ(n[2], 2);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Callbacks, EntriesAreUniqueAndUnregisteringWhatIsNotThereChangesNothing) {
  // Offsets are per heap: the same number names objects of both heaps.
  const int32 o = Obj(a_), q = Obj(a_), p = Obj(b_);
  ASSERT_EQ(o, p);
  ASSERT_EQ(CBRegister(a_, o, 500), 0);
  ASSERT_EQ(CBRegister(a_, o, 100), 0);
  EXPECT_EQ(CBCount(), 1);
  EXPECT_EQ(Period(0), 5) << "the first period is kept";
  EXPECT_EQ(CBUnregister(a_, q), 0);
  EXPECT_EQ(CBUnregister(b_, p), 0);
  EXPECT_EQ(CBCount(), 1);
  EXPECT_EQ(Mask(a_), kMask);
  EXPECT_EQ(Mask(b_), 0) << "a heap with no entry keeps a clear mask";
}

TEST_F(Callbacks, EachHeapsMaskFollowsItsOwnEntries) {
  const int32 o1 = Obj(a_), o2 = Obj(a_), p = Obj(b_);
  CBRegister(a_, o1, 100);
  CBRegister(a_, o2, 100);
  CBRegister(b_, p, 100);
  EXPECT_EQ(Mask(a_), kMask);
  EXPECT_EQ(Mask(b_), kMask);
  CBUnregister(a_, o1);
  EXPECT_EQ(Mask(a_), kMask) << "another entry still names the heap";
  CBUnregister(a_, o2);
  EXPECT_EQ(Mask(a_), 0);
  EXPECT_EQ(Mask(b_), kMask);
  EXPECT_EQ(CBCount(), 1);
}

// A Flash method that unregisters its own object and registers it again
// with another period: it was flashed in this walk, the registry stayed as
// it was during the walk, and the removal ran before the registration.
TEST_F(Callbacks, AFlashThatUnregistersItselfIsAppliedAfterTheWalkRemovalsFirst) {
  const int32 self = Obj(a_), other = Obj(a_);
  CBRegister(a_, self, 100);
  CBRegister(a_, other, 100);
  static int32 counts[3];
  gOnFlash = [](OHeap heap, int32 obj) {
    if (obj != CBEntryAt(0)->object) return;
    EXPECT_TRUE(CBBusy());
    EXPECT_EQ(CBUnregister(heap, obj), 0);
    EXPECT_EQ(CBRegister(heap, obj, 300), 0);
    counts[0] = CBCount();
    counts[1] = CBPendingCount(1);
    counts[2] = CBPendingCount(0);
  };
  CBTick();
  EXPECT_EQ(counts[0], 2) << "the registry is not changed during the walk";
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
  ASSERT_EQ(gFlashed.size(), 2u) << "both flashed in the walk";
  EXPECT_EQ(gFlashed[0].obj, self);
  EXPECT_FALSE(CBBusy());
  EXPECT_EQ(CBPendingCount(0) + CBPendingCount(1), 0);
  ASSERT_EQ(CBCount(), 2);
  EXPECT_EQ(CBEntryAt(0)->object, other);
  EXPECT_EQ(CBEntryAt(1)->object, self);
  EXPECT_EQ(Period(1), 3) << "removed first, then registered anew";
  EXPECT_EQ(Mask(a_), kMask);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Callbacks, EntriesFollowCompactionAndGoWithTheirHeap) {
  const int32 gap = Obj(a_), moved = Obj(a_), kept = Obj(b_);
  CBRegister(a_, moved, 100);
  CBRegister(b_, kept, 100);
  DisposeOHeapObj(a_, gap);
  CompactOHeap(a_, CBFixOffsets);
  ASSERT_EQ(CBCount(), 2);
  const int32 now = CBEntryAt(0)->object;
  EXPECT_NE(now, moved) << "the object moved down into the gap";
  EXPECT_EQ(OHeapObjClass(a_, now), kFlashClass);
  EXPECT_EQ(CBEntryAt(1)->object, kept) << "another heap's entry is left alone";
  EXPECT_EQ(Flashes(a_, now, 1), 1);

  CBRegister(a_, Obj(a_), 100);
  CBRegister(a_, Obj(a_), 100);
  CBForgetHeap(a_);
  ASSERT_EQ(CBCount(), 1) << "every entry of the heap, none skipped";
  EXPECT_EQ(CBEntryAt(0)->heap, reinterpret_cast<int32>(b_));
  EXPECT_EQ(Asserts(), 0);
}

// An object that undo removed without a Dispose (so without unregistering)
// is dropped at the next check with a debug line: no consistency failure,
// no Flash to a dead object.
TEST_F(Callbacks, AnEntryNamingARemovedObjectIsDroppedNotFatal) {
  const int32 gone = Obj(a_), live = Obj(a_);
  CBRegister(a_, gone, 100);
  CBRegister(a_, live, 100);
  DisposeOHeapObj(a_, gone);
  std::vector<std::string> lines;
  kxplat::SetDebugOutputSink(
      [](std::string_view text, void *to) { static_cast<std::vector<std::string> *>(to)->emplace_back(text); },
      &lines);
  kx::SetDebugging(true);
  SetFileDebuggingMode(0);
  CBTick();
  kx::SetDebugging(false);
  SetFileDebuggingMode(1);
  kxplat::SetDebugOutputSink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("CBSanityCheck: invalid h,o=", 0), 0u) << lines[0];
  EXPECT_EQ(Asserts(), 0);
  ASSERT_EQ(CBCount(), 1);
  EXPECT_EQ(CBEntryAt(0)->object, live);
  ASSERT_EQ(gFlashed.size(), 1u);
  EXPECT_EQ(gFlashed[0].obj, live);
  DisposeOHeapObj(a_, live);
  EXPECT_EQ(CBSanityCheck(), 0);
  EXPECT_EQ(CBCount(), 0);
  EXPECT_EQ(Mask(a_), 0) << "the heap's last entry went";
  // A heap disposed of without its notice: its entries go the same way,
  // and the freed heap is never read.
  OHeap c = NewOHeap(500, kOHeapKindBDHP, 0, 0);
  CBRegister(c, NewOHeapObj(c, 36, kFlashClass), 100);
  DisposeOHeap(c);
  CBTick();
  EXPECT_EQ(CBCount(), 0);
  EXPECT_EQ(Asserts(), 0);
}

// A Flash method that disposes of another registered object: that object
// gets no message in the same walk.
TEST_F(Callbacks, AnObjectDisposedDuringTheWalkIsNotFlashed) {
  const int32 first = Obj(a_), second = Obj(a_);
  CBRegister(a_, first, 100);
  CBRegister(a_, second, 100);
  gOnFlash = [](OHeap heap, int32 obj) {
    if (obj == CBEntryAt(0)->object) DisposeOHeapObj(heap, CBEntryAt(1)->object);
  };
  CBTick();
  ASSERT_EQ(gFlashed.size(), 1u);
  EXPECT_EQ(gFlashed[0].obj, first);
  gOnFlash = nullptr;
  CBTick();
  EXPECT_EQ(CBCount(), 1);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Callbacks, TheTableGrowsFourEntriesAtATime) {
  for (int i = 0; i < 9; ++i) ASSERT_EQ(CBRegister(a_, Obj(a_), 100), 0);
  EXPECT_EQ(CBCount(), 9);
  EXPECT_EQ(CBSanityCheck(), 0);
  for (int i = 0; i < 9; ++i) CBUnregister(a_, CBEntryAt(0)->object);
  EXPECT_EQ(CBCount(), 0);
  EXPECT_EQ(Mask(a_), 0);
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace
