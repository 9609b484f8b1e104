/*
 * Tests the handle and pointer allocator of the DS and AZ zones, both through its functions and by
 * reading zone records, handle headers and master pointers directly. A global environment starts
 * the managers once, and the fixture resets the pending memory-full record and the mode switches
 * around its tests. Shortage is provoked either by making the pool fail or by asking for an
 * impossible size, then judged by the result, the pending record and the raised-failure log. Zones
 * keep their blocks from test to test, so later counts are compared with values read inside the
 * same test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "failurelog.h"
#include "managers.h"
#include "memzone.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"
#include "winmain.h"

using kx::RaisedFailure;

namespace {

// The zones are process-wide: they are started once, and what the start left
// behind is kept for the test that checks it.
struct StartState {
  // Both arrays are indexed by MemZoneKind, which SetUp walks as 0 and 1.
  int32 blocks[2];
  int32 freeMasters[2];
  MgErr result;
};
StartState gStart;

class ZonesEnvironment : public testing::Environment {
  void SetUp() override {
    // The tests raise failures on purpose and then read the log of them, so raising one must
    // return to the caller.
    kx::SetContinueAfterFailure(true);
    // The window classes the process entry registers before the start.
    ASSERT_TRUE(WRegisterWindowClasses(0));
    gStart.result = InitManagers(0, nullptr);
    for (int z = 0; z < 2; ++z) {
      MemZone *zone = MemZoneRecord(static_cast<MemZoneKind>(z));
      gStart.blocks[z] = zone->nBlocks;
      gStart.freeMasters[z] = zone->nFree;
    }
  }
};
// Registration happens while statics are initialised, before the tests are run. Google Test takes
// ownership of the environment, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// The header occupies the 16 bytes before the data. The address is read through the master
// pointer, so h must be live, and the result goes stale as soon as a resize moves the data.
HandleHeader *Header(UHandle h) { return reinterpret_cast<HandleHeader *>(*h - 16); }
MemZone *DS() { return MemZoneRecord(kDSZone); }
MemZone *AZ() { return MemZoneRecord(kAZZone); }
int ManagerErrors3() { return kx::CountRaised(RaisedFailure::ManagerError, mZoneErr); }

// Makes every pool allocation from now on fail, for the scope.
class PoolExhausted {
 public:
  // The count is how many allocations may still succeed; 0 refuses the very next one. The
  // destructor's -1 lifts the limit altogether, so scopes of this class must not be nested: the
  // inner one would end the shortage for the outer one too.
  explicit PoolExhausted(int32 allowed = 0) { kxplat::PoolFailAfter(kxplat::PoolDefault(), allowed); }
  ~PoolExhausted() { kxplat::PoolFailAfter(kxplat::PoolDefault(), -1); }
};

class Memory : public testing::Test {
 protected:
  // Only the first shortage is kept until it is cleared or reported, so one left over from an
  // earlier test would hide the size that the next test looks for.
  void SetUp() override {
    ClearMemFull();
    SetMemFullStrings(nullptr);
  }
  // This also runs after a fatal assertion has cut a test short, so checking mode and debugging
  // cannot leak into the next test.
  void TearDown() override {
    SetMemChecking(false);
    kx::SetDebugging(false);
    ClearMemFull();
  }
};

TEST_F(Memory, StartMakesBothZonesAndTheStartupBuffers) {
  EXPECT_EQ(gStart.result, mgNoErr);
  EXPECT_TRUE(MemZonesStarted());
  // A block carries 2000 master pointers: 5 blocks make the AZ zone's 10,000 and 2 blocks the DS
  // zone's 4,000.
  EXPECT_EQ(gStart.blocks[kAZZone], 5);
  EXPECT_EQ(gStart.blocks[kDSZone], 2);
  // 10,000 and 4,000 master pointers; the start-up's empty AZ handle and the
  // managers started after the zones took a few of them.
  EXPECT_LT(gStart.freeMasters[kAZZone], 10000);
  EXPECT_GT(gStart.freeMasters[kAZZone], 10000 - 100);
  // This bound includes 4000 because no DS handle is known to have been taken, whereas the empty
  // handle has certainly used up one AZ master pointer.
  EXPECT_LE(gStart.freeMasters[kDSZone], 4000);
  EXPECT_GT(gStart.freeMasters[kDSZone], 4000 - 100);
  for (MemZone *zone : {DS(), AZ()}) {
    EXPECT_EQ(std::memcmp(zone->tag, "BRUC", 4), 0);
    EXPECT_EQ(zone->pool, kxplat::PoolDefault());
  }
  kxplat::PoolInfo info;
  ASSERT_TRUE(kxplat::PoolGetInfo(kxplat::PoolDefault(), &info));
  EXPECT_EQ(info.blockSizeThreshold, 65535);

  const StartupBuffers &b = MemStartupBuffers();
  struct {
    UPtr p;
    int32 size;
  } buffers[] = {{b.linkerNames, 3004}, {b.linkerClasses, 180}, {b.menuTables[0], 4000},
                 {b.menuTables[1], 4000}, {b.cursorTable, 268}, {b.classTable, 179 * 4},
                 {b.transactionTable, 4000}};
  for (auto &buf : buffers) {
    ASSERT_NE(buf.p, nullptr);
    for (int32 i = 0; i < buf.size; ++i) ASSERT_EQ(buf.p[i], 0) << buf.size << " at " << i;
  }
  EXPECT_EQ(AZGetHandleSize(b.emptyHandle), 0);
}

TEST_F(Memory, HandleHeaderHoldsSizeStateAndBackLink) {
  // The sizes step around the 16 bytes of the header, and 100000 lies beyond the pool's block
  // threshold of 65535, so small and large blocks must carry the same header.
  const int32 sizes[] = {0, 1, 15, 16, 17, 4096, 100000};
  for (int32 size : sizes) {
    for (UHandle h : {DSNewHandle(size), AZNewHClr(size)}) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(Header(h)->size, size);
      EXPECT_EQ(Header(h)->state, 0);
      EXPECT_EQ(Header(h)->backLink, h);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(*h) % 4, 0u);
    }
  }
  UHandle d = DSNewHandle(24), a = AZNewHClr(24);
  EXPECT_EQ(DSGetHandleSize(d), 24);
  EXPECT_EQ(AZGetHandleSize(a), 24);
  for (int i = 0; i < 24; ++i) EXPECT_EQ((*a)[i], 0);
  EXPECT_EQ(DSRecoverHandle(*d), d);
  EXPECT_EQ(AZRecoverHandle(*a), a);

  // Growing and shrinking move the data but keep the handle and its link.
  ASSERT_EQ(DSSetHandleSize(d, 200000), mgNoErr);
  // Header is evaluated again here because growing may have moved the data; the back link must
  // have travelled with it, or recovering the handle from its data would fail.
  EXPECT_EQ(Header(d)->size, 200000);
  EXPECT_EQ(Header(d)->backLink, d);
  ASSERT_EQ(DSSetHandleSize(d, 3), mgNoErr);
  EXPECT_EQ(DSGetHandleSize(d), 3);

  // The state word keeps every bit; lock and unlock touch only bit 0.
  AZHSetState(a, 0x7F00F0);
  EXPECT_EQ(AZHGetState(a), 0x7F00F0);
  EXPECT_EQ(AZHLock(a), mgNoErr);
  EXPECT_EQ(AZHGetState(a), 0x7F00F1);
  EXPECT_EQ(AZHUnlock(a), mgNoErr);
  EXPECT_EQ(AZHGetState(a), 0x7F00F0);
  // Both calls only have to accept a live handle; the state word is not read again after them.
  EXPECT_EQ(AZHPurge(a), mgNoErr);
  EXPECT_EQ(AZHNoPurge(a), mgNoErr);
  EXPECT_EQ(DSDisposeHandle(d), mgNoErr);
  EXPECT_EQ(AZDisposeHandle(a), mgNoErr);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(Memory, FreshBlockServes2000HandlesThenAnotherIsAdded) {
  // Using up the free chain first forces the next request to add a block, so the order and the
  // counts below belong to that one fresh block.
  std::vector<UHandle> taken;
  while (DS()->nFree > 0) taken.push_back(DSNewHandle(4));
  int32 blocks = DS()->nBlocks;

  UHandle first = DSNewHandle(4);
  taken.push_back(first);
  EXPECT_EQ(DS()->nBlocks, blocks + 1);
  EXPECT_EQ(DS()->nFree, 1999);
  // A block opens with a 4-byte link word, and its first master pointer follows at offset 4. The
  // newest block is at the head of the zone's list.
  EXPECT_EQ(reinterpret_cast<UPtr>(first), reinterpret_cast<UPtr>(DS()->blocks) + 4);
  for (int i = 1; i < 2000; ++i) {
    UHandle h = DSNewHandle(4);
    EXPECT_EQ(h, first + i);  // a fresh block hands out its master pointers in order
    taken.push_back(h);
  }
  EXPECT_EQ(DS()->nBlocks, blocks + 1);
  EXPECT_EQ(DS()->nFree, 0);
  taken.push_back(DSNewHandle(4));  // the 2001st
  EXPECT_EQ(DS()->nBlocks, blocks + 2);
  EXPECT_EQ(DS()->nFree, 1999);

  // Disposal returns master pointers to the chain but never removes a block. With k handles
  // drained at the start, taken holds k + 2001 entries, and the free count goes from 1999 to k +
  // 4000.
  int32 freeBefore = DS()->nFree;
  for (UHandle h : taken) ASSERT_EQ(DSDisposeHandle(h), mgNoErr);
  EXPECT_EQ(DS()->nFree, freeBefore + static_cast<int32>(taken.size()));
  // This adds a block even though the chain is far from empty, hence the third one.
  EXPECT_EQ(DSMoreMasters(), mgNoErr);
  EXPECT_EQ(DS()->nBlocks, blocks + 3);
  EXPECT_EQ(DSHeapCheck(0), mgNoErr);
}

TEST_F(Memory, SetHSzClrClearsOnlyTheGrowth) {
  struct Zone {
    MgErr (*setClr)(UHandle, int32);
    UHandle (*newH)(int32);
    int32 (*size)(UHandle);
    MgErr (*dispose)(UHandle);
  } zones[] = {{DSSetHSzClr, DSNewHandle, DSGetHandleSize, DSDisposeHandle},
               {AZSetHSzClr, AZNewHandle, AZGetHandleSize, AZDisposeHandle}};
  for (auto [setClr, newH, size, dispose] : zones) {
    UHandle h = newH(10);
    std::memset(*h, 0xAB, 10);
    EXPECT_EQ(setClr(h, 10), mgNoErr);  // same size: nothing touched
    EXPECT_EQ((*h)[9], 0xAB);
    ASSERT_EQ(setClr(h, 20), mgNoErr);
    EXPECT_EQ(size(h), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ((*h)[i], 0xAB) << i;
    for (int i = 10; i < 20; ++i) EXPECT_EQ((*h)[i], 0) << i;
    // Filling all 20 bytes leaves 0xCD in bytes 4 to 11, which the shrink to 4 puts outside the
    // handle. Growing to 12 must clear them again rather than assume that bytes beyond the size
    // are zero.
    std::memset(*h, 0xCD, 20);
    ASSERT_EQ(setClr(h, 4), mgNoErr);
    ASSERT_EQ(setClr(h, 12), mgNoErr);  // regrown bytes are cleared, not the old contents
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*h)[i], 0xCD);
    for (int i = 4; i < 12; ++i) EXPECT_EQ((*h)[i], 0);
    EXPECT_EQ(dispose(h), mgNoErr);
  }
}

// A handle given room grows within it without moving, in many small steps,
// with its logical size and the cleared growth as before; a reservation that
// memory cannot give changes nothing. Handles of both zones; a handle of
// the other zone is refused.
TEST_F(Memory, ReservedRoomLetsAHandleGrowInPlace) {
  const struct Zone {
    const char *name;
    UHandle (*make)(int32);
    MgErr (*grow)(UHandle, int32);
    int32 (*size)(UHandle);
    MgErr (*dispose)(UHandle);
    MgErr (*reserve)(UHandle, int32);
    MgErr (*otherReserve)(UHandle, int32);
  } zones[] = {
      {"AZ", AZNewHandle, AZSetHSzClr, AZGetHandleSize, AZDisposeHandle, ReserveHandleRoom, DSReserveHandleRoom},
      {"DS", DSNewHandle, DSSetHSzClr, DSGetHandleSize, DSDisposeHandle, DSReserveHandleRoom, ReserveHandleRoom},
  };
  for (const Zone &z : zones) {
    SCOPED_TRACE(z.name);
    UHandle h = z.make(100);
    std::memset(*h, 0x5A, 100);
    ASSERT_EQ(z.reserve(h, 10000), mgNoErr);
    EXPECT_EQ(z.size(h), 100);
    EXPECT_EQ((*h)[99], 0x5A);
    // The address is taken after the reservation, since making room may itself move the data; from
    // here on it has to hold.
    const UPtr data = *h;
    // These are 99 steps, from 200 to 10000. The last one uses the reserved room exactly, so it
    // must not move the data either.
    for (int32 size = 200; size <= 10000; size += 100) {
      ASSERT_EQ(z.grow(h, size), mgNoErr);
      ASSERT_EQ(*h, data) << size;
      EXPECT_EQ((*h)[size - 1], 0) << size;
    }
    EXPECT_EQ((*h)[99], 0x5A);
    // A reservation within the room is no allocation, even with no memory.
    kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
    EXPECT_EQ(z.reserve(h, 5000), mgNoErr);
    // 1 << 20 is 1,048,576 bytes, beyond the 10,000 reserved, so this request has to go to the
    // pool and is refused.
    EXPECT_EQ(z.reserve(h, 1 << 20), mFullErr);
    kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
    EXPECT_EQ(*h, data);
    EXPECT_EQ(z.size(h), 10000);
    // A refused reservation answers mFullErr but leaves nothing pending, unlike a failed resize.
    // It is a hint the caller can do without, so no shortage is to be shown to the user.
    EXPECT_FALSE(MemFullPending(nullptr));
    // The address of gStart lies in static storage and in no block of master pointers, so it
    // stands for an arbitrary wrong address.
    EXPECT_EQ(z.reserve(reinterpret_cast<UHandle>(&gStart), 10), mZoneErr);
    EXPECT_EQ(z.otherReserve(h, 20000), mZoneErr);
    EXPECT_EQ(z.dispose(h), mgNoErr);
  }
}

TEST_F(Memory, SizeArgumentsOutsideTheRange) {
  UHandle d = DSNewHandle(8), a = AZNewHandle(8);
  // A negative size is a bad argument and leaves nothing pending, while a size too large to serve
  // counts as a shortage. INT32_MAX - 15 is the smallest size that overflows with the header:
  // 2147483632 + 16 = 2147483648, one more than an int32 holds.
  struct Case {
    MgErr (*set)(UHandle, int32);
    UHandle h;
    int32 size;
    MgErr expected;
    bool memFull;
  } cases[] = {
      {DSSetHandleSize, d, -1, mgArgErr, false},
      {AZSetHandleSize, a, -1, mgArgErr, false},
      {DSSetHSzClr, d, INT32_MIN, mgArgErr, false},
      {AZSetHSzClr, a, -5, mgArgErr, false},
      {AZSetHandleSize, nullptr, -1, mgArgErr, false},  // the sign is tested before the handle
      {DSSetHandleSize, d, INT32_MAX - 15, mFullErr, true},
      {AZSetHSzClr, a, INT32_MAX, mFullErr, true},
  };
  for (const Case &c : cases) {
    ClearMemFull();
    EXPECT_EQ(c.set(c.h, c.size), c.expected) << c.size;
    EXPECT_EQ(MemFullPending(nullptr), c.memFull) << c.size;
  }
  EXPECT_EQ(DSGetHandleSize(d), 8);
  EXPECT_EQ(AZGetHandleSize(a), 8);
  // No case was reported as a bad handle, not even the null handle, because its negative size had
  // already ended the call.
  EXPECT_EQ(ManagerErrors3(), 0);

  // New handles and pointers: null; memory full only for what cannot be had.
  ClearMemFull();
  EXPECT_EQ(DSNewHandle(-1), nullptr);
  EXPECT_EQ(AZNewHClr(-100), nullptr);
  EXPECT_EQ(DSNewPtr(-1), nullptr);
  EXPECT_FALSE(MemFullPending(nullptr));
  EXPECT_EQ(AZNewHandle(INT32_MAX - 15), nullptr);
  MemFullRec rec;
  EXPECT_TRUE(MemFullPending(&rec));
  // A failed new handle records the size as it was asked for, without the header.
  EXPECT_EQ(rec.failedSize, INT32_MAX - 15);

  // Appending and copying bytes reject negative counts.
  UPtr bytes = DSNewPtr(4);
  // The variable starts with a value that is not null, so finding null afterwards proves that the
  // refused call wrote to it.
  UHandle made = reinterpret_cast<UHandle>(1);
  EXPECT_EQ(DSPtrAndHand(bytes, d, -1), mgArgErr);
  EXPECT_EQ(AZPtrToXHand(bytes, a, -1), mgArgErr);
  EXPECT_EQ(DSPtrToHand(bytes, &made, -1), mgArgErr);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(DSPtrAndHand(nullptr, d, 4), mgArgErr);
  DSDisposePtr(bytes);
  DSDisposeHandle(d);
  AZDisposeHandle(a);
}

TEST_F(Memory, ZeroBytePointerIsUsable) {
  UPtr p = DSNewPtr(0);
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  EXPECT_EQ(DSCheckPtr(p), mgNoErr);
  // Null is refused with different codes: mZoneErr from the check, mgArgErr from the disposal
  // below.
  EXPECT_EQ(AZCheckPtr(nullptr), mZoneErr);
  // Pointer blocks, unlike handles, are not tied to a zone: one made by DS may be disposed of
  // through AZ, and the other way round below.
  EXPECT_EQ(AZDisposePtr(p), mgNoErr);
  EXPECT_EQ(DSDisposePtr(nullptr), mgArgErr);
  UPtr c = AZNewPClr(64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(c[i], 0);
  EXPECT_EQ(DSDisposePtr(c), mgNoErr);
}

TEST_F(Memory, ValidityTest) {
  UHandle d = DSNewHandle(4), a = AZNewHandle(4);
  UHandle taken = DSNewHandle(4);
  // The data address is kept so that the master pointer can be restored; while it is null, the
  // entry is neither free nor a valid handle.
  UPtr takenData = *taken;
  *taken = nullptr;  // taken from the free chain, no data yet
  UHandle freed = DSNewHandle(4);
  DSDisposeHandle(freed);
  UPtr p = DSNewPtr(16);
  UPtr fake = *d;  // a variable holding a live data address is not a master pointer
  // This is the start of the newest DS block: its link word at offset 0, master pointers from 4 to
  // 8000, and its end at 4 + 2000 * 4 = 8004. The table tries both the link word and the end.
  UPtr block = reinterpret_cast<UPtr>(DS()->blocks);
  struct {
    const char *what;
    UHandle h;
    bool ds, az;
  } cases[] = {
      {"live DS handle", d, true, false},
      {"live AZ handle", a, false, true},
      {"null", nullptr, false, false},
      {"between master pointers", reinterpret_cast<UHandle>(reinterpret_cast<UPtr>(d) + 2), false, false},
      {"block link word", reinterpret_cast<UHandle>(block), false, false},
      {"past the last master pointer", reinterpret_cast<UHandle>(block + 8004), false, false},
      {"taken, no data", taken, false, false},
      {"disposed", freed, false, false},
      {"pointer block", reinterpret_cast<UHandle>(p), false, false},
      {"stack variable", &fake, false, false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(DSIsValidHandle(c.h) != 0, c.ds) << c.what;
    EXPECT_EQ(AZIsValidHandle(c.h) != 0, c.az) << c.what;
    EXPECT_EQ(DSCheckHandle(c.h), c.ds ? mgNoErr : mZoneErr) << c.what;
    EXPECT_EQ(AZCheckHandle(c.h), c.az ? mgNoErr : mZoneErr) << c.what;
  }
  EXPECT_TRUE(kx::RaisedFailures().empty());  // the check functions report nothing
  *taken = takenData;
  // The saved address had to go back first, because the zone does not accept a handle whose master
  // pointer is null.
  DSDisposeHandle(taken);
  DSDisposeHandle(d);
  AZDisposeHandle(a);
  DSDisposePtr(p);
}

TEST_F(Memory, StaleAndDoubleDisposedHandlesAreReported) {
  UHandle d = DSNewHandle(4), a = AZNewHandle(4);
  ASSERT_EQ(DSDisposeHandle(d), mgNoErr);
  ASSERT_EQ(AZDisposeHandle(a), mgNoErr);
  // For a stale handle the AZ size call answers -1, while the DS one gives the error code in place
  // of the size. Callers of the two zones therefore need different tests.
  struct {
    const char *what;
    int32 (*call)(UHandle);
    int32 expected;
  } cases[] = {
      {"DSDisposeHandle", DSDisposeHandle, mZoneErr},
      {"DSGetHandleSize", DSGetHandleSize, mZoneErr},
      {"AZGetHandleSize", AZGetHandleSize, -1},
      {"AZDisposeHandle", AZDisposeHandle, mZoneErr},
      {"AZHPurge", AZHPurge, mZoneErr},
  };
  for (auto &c : cases) {
    kx::ClearRaisedFailures();
    // The first letter of the name selects the stale handle of the matching zone, so the refusal
    // is due to the disposal and not to a foreign zone.
    EXPECT_EQ(c.call(c.what[0] == 'D' ? d : a), c.expected) << c.what;
    auto raised = kx::RaisedFailures();
    ASSERT_EQ(raised.size(), 2u) << c.what;  // the manager error and its alert
    EXPECT_EQ(raised[0].kind, RaisedFailure::ManagerError);
    EXPECT_EQ(raised[0].code, mZoneErr);
    EXPECT_EQ(raised[0].file, "memory.cpp");
  }
  kx::ClearRaisedFailures();
  EXPECT_EQ(DSSetHandleSize(d, 10), mZoneErr);
  EXPECT_EQ(AZHGetState(a), 0);
  AZHSetState(a, 5);
  // The count of 0 leaves nothing to copy, yet the target handle is still checked and reported.
  EXPECT_EQ(DSPtrToXHand(*MemStartupBuffers().emptyHandle, d, 0), mZoneErr);
  EXPECT_EQ(AZHandAndHand(a, MemStartupBuffers().emptyHandle), mZoneErr);
  // One report for each of the five calls above, including the state setter, which returns nothing
  // that could show the refusal.
  EXPECT_EQ(ManagerErrors3(), 5);
  // Lock and unlock answer 3 without a report.
  kx::ClearRaisedFailures();
  EXPECT_EQ(AZHLock(a), mZoneErr);
  EXPECT_EQ(AZHUnlock(nullptr), mZoneErr);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(Memory, HandleCopiesAndAppends) {
  const uint8 abc[] = {'a', 'b', 'c'};
  UHandle a = nullptr, b = nullptr;
  ASSERT_EQ(AZPtrToHand(const_cast<UPtr>(abc), &a, 3), mgNoErr);
  ASSERT_EQ(AZPtrToHand(const_cast<UPtr>(abc), &b, 2), mgNoErr);
  ASSERT_EQ(AZHandAndHand(a, b), mgNoErr);
  EXPECT_EQ(AZGetHandleSize(a), 3);  // the source is unchanged
  ASSERT_EQ(AZGetHandleSize(b), 5);
  EXPECT_EQ(std::memcmp(*b, "ababc", 5), 0);
  // Growing b may move its data, so the source address has to be read after the resize; an address
  // taken before it could point to released memory.
  ASSERT_EQ(AZHandAndHand(b, b), mgNoErr);  // appending a handle to itself
  ASSERT_EQ(AZGetHandleSize(b), 10);
  EXPECT_EQ(std::memcmp(*b, "ababcababc", 10), 0);
  // The source lies inside the handle being grown. Offset 8 of "ababcababc" holds "bc", which must
  // still be found after a move, giving 12 bytes.
  ASSERT_EQ(AZPtrAndHand(*b + 8, b, 2), mgNoErr);  // bytes from its own tail
  EXPECT_EQ(std::memcmp(*b, "ababcababcbc", 12), 0);

  // The call replaces the handle in the variable with the new one, so it works on a second
  // variable and a stays known for the comparison.
  UHandle copy = a;
  ASSERT_EQ(AZHandToHand(&copy), mgNoErr);
  EXPECT_NE(copy, a);
  EXPECT_EQ(std::memcmp(*copy, "abc", 3), 0);
  ASSERT_EQ(AZPtrToXHand(const_cast<UPtr>(abc) + 1, copy, 2), mgNoErr);
  EXPECT_EQ(AZGetHandleSize(copy), 2);
  EXPECT_EQ(std::memcmp(*copy, "bc", 2), 0);

  // The old AZ handle stays in copy, because the call overwrites moved with the DS handle and
  // disposes of the original.
  UHandle moved = copy;
  ASSERT_EQ(AZHandToDSHand(&moved), mgNoErr);
  EXPECT_TRUE(DSIsValidHandle(moved));
  EXPECT_FALSE(AZIsValidHandle(copy));  // the AZ handle is gone
  EXPECT_EQ(DSGetHandleSize(moved), 2);
  EXPECT_EQ(std::memcmp(*moved, "bc", 2), 0);

  UHandle dcopy = moved;
  ASSERT_EQ(DSHandToHand(&dcopy), mgNoErr);
  ASSERT_EQ(DSHandAndHand(moved, dcopy), mgNoErr);
  EXPECT_EQ(std::memcmp(*dcopy, "bcbc", 4), 0);

  // An invalid handle: the AZ copy clears the variable, the DS copy keeps it.
  UHandle staleA = a, staleD = moved;
  AZDisposeHandle(a);
  DSDisposeHandle(moved);
  EXPECT_EQ(AZHandToHand(&staleA), mZoneErr);
  EXPECT_EQ(staleA, nullptr);
  EXPECT_EQ(DSHandToHand(&staleD), mZoneErr);
  EXPECT_EQ(staleD, moved);
  UHandle gone = a;
  EXPECT_EQ(AZHandToDSHand(&gone), mgArgErr);
  // The three refused calls leave three zone errors between them, although the last one returned
  // mgArgErr to its caller.
  EXPECT_EQ(ManagerErrors3(), 3);
  AZDisposeHandle(b);
  DSDisposeHandle(dcopy);
}

TEST_F(Memory, RecoverHandleFollowsOnlyItsOwnBackLinks) {
  UHandle d = DSNewHandle(8);
  EXPECT_EQ(DSRecoverHandle(*d), d);
  EXPECT_EQ(AZRecoverHandle(*d), nullptr);  // a DS handle is not the AZ zone's
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  // d + 1 is the neighbouring master pointer. Recovery must compare both directions, since a
  // header alone could name a handle that belongs to other data. The link is put back before the
  // disposal.
  Header(d)->backLink = d + 1;  // a master pointer that does not point back
  EXPECT_EQ(DSRecoverHandle(*d), nullptr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  Header(d)->backLink = d;
  EXPECT_EQ(DSRecoverHandle(nullptr), nullptr);
  // Null is reported as a manager error, whereas the two mismatches above were assertions.
  EXPECT_EQ(ManagerErrors3(), 1);
  DSDisposeHandle(d);
}

TEST_F(Memory, FirstFailureStaysPendingUntilReported) {
  kx::SetDebugging(true);
  UHandle h = DSNewHandle(16);
  {
    // Three requests fail in a row, but only the first is recorded: 100 stays, and neither 200 nor
    // the resize to 5000 replaces it.
    PoolExhausted full;
    EXPECT_EQ(DSNewHandle(100), nullptr);
    EXPECT_EQ(AZNewPtr(200), nullptr);
    EXPECT_EQ(DSSetHandleSize(h, 5000), mFullErr);
  }
  EXPECT_EQ(DSGetHandleSize(h), 16);  // unchanged by the failed resize
  // The nines show that every field is really written, the zeros included.
  MemFullRec rec{9, 9, 9, 9};
  EXPECT_TRUE(MemFullPending(&rec));
  EXPECT_EQ(rec.value, 0);
  EXPECT_EQ(rec.failedSize, 100);
  EXPECT_EQ(rec.zero1, 0);
  EXPECT_EQ(rec.zero2, 0);

  ReportMemFull(0, 7);
  auto raised = kx::RaisedFailures();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].kind, RaisedFailure::DebugLine);
  EXPECT_EQ(raised[0].text, "Not enough memory to complete this operation.");
  EXPECT_EQ(raised[1].kind, RaisedFailure::Alert);
  EXPECT_EQ(raised[1].text, raised[0].text);
  EXPECT_FALSE(MemFullPending(&rec));
  // With nothing pending the record is still filled in, so the earlier 100 does not survive in it.
  EXPECT_EQ(rec.failedSize, 0);
  ReportMemFull(0, 7);  // nothing pending: nothing shown
  EXPECT_EQ(kx::RaisedFailures().size(), 2u);

  // A failed resize notes the size with the header; a failed zero-byte
  // request is pending too.
  {
    PoolExhausted full;
    EXPECT_EQ(AZSetHSzClr(MemStartupBuffers().emptyHandle, 50), mFullErr);
  }
  EXPECT_TRUE(MemFullPending(&rec));
  // A resize counts the whole block: 50 bytes of data plus the 16-byte header make 66.
  EXPECT_EQ(rec.failedSize, 66);
  ClearMemFull();
  {
    PoolExhausted full;
    EXPECT_EQ(AZNewHandle(0), nullptr);
  }
  EXPECT_TRUE(MemFullPending(nullptr));
  DSDisposeHandle(h);
}

TEST_F(Memory, ReportUsesTheRegisteredListAndItsFlags) {
  kx::SetDebugging(true);
  // Count 3, then "one", "two", "three".
  const uint8 list[] = {3, 0, 0, 0, 3, 'o', 'n', 'e', 3, 't', 'w', 'o', 5, 't', 'h', 'r', 'e', 'e'};
  UHandle h = nullptr;
  ASSERT_EQ(AZPtrToHand(const_cast<UPtr>(list), &h, sizeof list), mgNoErr);
  reinterpret_cast<CPStr *>(*h)->cnt = 3;
  SetMemFullStrings(reinterpret_cast<CPStrHandle>(h));
  // Flag 1 shows an alert and flag 2 writes a debugger line, so 3 does both. Flag 4 alone shows
  // nothing, yet the condition is cleared as in the other cases. Indexes start at 0, and one past
  // the end falls back to the standard text.
  struct {
    int32 index, flags;
    int alerts, lines;
    const char *text;
  } cases[] = {
      {0, 1, 1, 0, "one"},
      {2, 2, 0, 1, "three"},
      {1, 3, 1, 1, "two"},
      {3, 1, 1, 0, "Not enough memory to complete this operation."},  // no such entry
      {1, 4, 0, 0, ""},
  };
  for (auto &c : cases) {
    kx::ClearRaisedFailures();
    // An impossible size makes a shortage pending without touching the pool, so the report itself
    // still has memory to work with.
    DSNewHandle(INT32_MAX);
    ReportMemFull(c.index, c.flags);
    EXPECT_EQ(kx::CountRaised(RaisedFailure::Alert), c.alerts) << c.index;
    EXPECT_EQ(kx::CountRaised(RaisedFailure::DebugLine), c.lines) << c.index;
    for (auto &r : kx::RaisedFailures()) EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(MemFullPending(nullptr));
  }

  // Bad arguments are asserted; the assertion's own report shows the
  // condition (entry 0) first and clears it.
  for (auto [index, flags] : {std::pair{0, 8}, {-1, 1}}) {
    // 8 lies outside the flag bits 1, 2 and 4, and -1 is below the first index. An index past the
    // end, such as 3 above, is no bad argument.
    kx::ClearRaisedFailures();
    DSNewHandle(INT32_MAX);
    ReportMemFull(index, flags);
    auto raised = kx::RaisedFailures();
    // The pending entry is shown and logged (flags 7), then the assertion
    // with its alert and its debugger line.
    ASSERT_EQ(raised.size(), 5u);
    EXPECT_EQ(raised[0].text, "one");
    EXPECT_EQ(raised[2].kind, RaisedFailure::Assertion);
    EXPECT_FALSE(MemFullPending(nullptr));
  }
  // The list is unregistered before its handle goes, or the next shortage report would read a
  // disposed handle.
  SetMemFullStrings(nullptr);
  AZDisposeHandle(h);
}

TEST_F(Memory, FailureReportsShowThePendingConditionFirst) {
  for (bool assertion : {false, true}) {
    kx::ClearRaisedFailures();
    DSNewHandle(INT32_MAX);
    if (assertion) DBAssert("x.cpp", 1, "check");
    else DBMgErr("x.cpp", 1, 3, nullptr);
    auto raised = kx::RaisedFailures();
    // Debugging is off here, so no debugger lines appear: the alert for the shortage, the failure
    // itself and its own alert make three. The previous test gets five with debugging on.
    ASSERT_EQ(raised.size(), 3u);
    EXPECT_EQ(raised[0].kind, RaisedFailure::Alert);
    EXPECT_EQ(raised[0].text, "Not enough memory to complete this operation.");
    EXPECT_EQ(raised[1].kind, assertion ? RaisedFailure::Assertion : RaisedFailure::ManagerError);
    EXPECT_FALSE(MemFullPending(nullptr));
  }
}

TEST_F(Memory, MoreMastersFailsCleanlyWhenMemoryIsFull) {
  int32 blocks = AZ()->nBlocks, freeCount = AZ()->nFree;
  {
    PoolExhausted full;
    EXPECT_EQ(AZMoreMasters(), mFullErr);
  }
  // A failed extension must leave the block count and the free count as they were, since the heap
  // check compares the block count with the list.
  EXPECT_EQ(AZ()->nBlocks, blocks);
  EXPECT_EQ(AZ()->nFree, freeCount);
  MemFullRec rec;
  EXPECT_TRUE(MemFullPending(&rec));
  // The size of a whole block: a 4-byte link word and 2000 master pointers of 4 bytes each.
  EXPECT_EQ(rec.failedSize, 8004);

  // A handle whose data cannot be had gives its master pointer back.
  ClearMemFull();
  {
    PoolExhausted full;
    EXPECT_EQ(AZNewHClr(10), nullptr);
  }
  EXPECT_EQ(AZ()->nFree, freeCount);
  EXPECT_EQ(AZHeapCheck(0), mgNoErr);
}

TEST_F(Memory, HeapCheckAndStatistics) {
  kx::SetDebugging(true);
  MemStatRec rec;
  // The 0x55 pattern marks fields the call does not write; the same trick below shows that
  // reserved was left alone.
  std::memset(&rec, 0x55, sizeof rec);
  ASSERT_EQ(DSMemStats(&rec), mgNoErr);
  EXPECT_GT(rec.totAllocSize, 0);
  EXPECT_EQ(rec.totFreeSize, 0);
  EXPECT_EQ(rec.nLockedHdls, 0);
  EXPECT_EQ(rec.reserved, -1);
  EXPECT_EQ(rec.zone, static_cast<int32>(reinterpret_cast<uintptr_t>(DS())));
  // Collecting statistics prints nothing by itself; the heap check with argument 1 below writes
  // the three lines.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::DebugLine), 0);

  ASSERT_EQ(AZHeapCheck(1), mgNoErr);
  auto raised = kx::RaisedFailures();
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_EQ(raised[0].text, "Free: totSize 0, maxSize 0, nBlocks 0");
  EXPECT_EQ(raised[1].text.rfind("Allocated: totSize ", 0), 0u);
  EXPECT_EQ(raised[2].text, "    nPointers 0, nUnlockedHdls 0, nLockedHdls 0");

  gExecThreading = 1;
  std::memset(&rec, 0x55, sizeof rec);
  EXPECT_EQ(AZMemStats(&rec), mgNoErr);
  EXPECT_EQ(rec.reserved, 0x55555555);  // not filled while the engine runs threads
  gExecThreading = 0;
  EXPECT_EQ(AZMemStats(&rec), mgNoErr);
  EXPECT_EQ(rec.zone, static_cast<int32>(reinterpret_cast<uintptr_t>(AZ())));

  // Damaged bookkeeping: a block count that the list does not have, and (in
  // checking mode) a free count that the chain does not have.
  kx::ClearRaisedFailures();
  // The damage is undone by the same amount after the checks, because the zone goes on serving the
  // following tests.
  DS()->nBlocks += 1;
  EXPECT_EQ(DSHeapCheck(0), mCorruptErr);
  EXPECT_EQ(DSMemStats(&rec), mCorruptErr);
  DS()->nBlocks -= 1;
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
  AZ()->nFree -= 1;
  EXPECT_EQ(AZHeapCheck(0), mgNoErr);  // the chain is only walked in checking mode
  SetMemChecking(true);
  EXPECT_EQ(AZHeapCheck(0), mCorruptErr);
  AZ()->nFree += 1;
  EXPECT_EQ(AZHeapCheck(0), mgNoErr);
  // Two assertions came from the wrong block count and one from the wrong free count; the check
  // without checking mode added none.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 3);
}

TEST_F(Memory, CheckingModeVerifiesEveryAllocation) {
  kx::SetDebugging(true);
  ToggleMemChecking();
  EXPECT_TRUE(MemCheckingOn());
  UHandle h = AZNewHandle(12);
  UPtr p = AZNewPtr(12);
  EXPECT_EQ(AZCompact(), mgNoErr);  // prints the statistics in checking mode
  ToggleMemChecking();
  EXPECT_FALSE(MemCheckingOn());
  auto raised = kx::RaisedFailures();
  // One line for switching on, three of statistics from the compaction and one for switching off.
  // The two allocations are verified silently.
  ASSERT_EQ(raised.size(), 5u);
  EXPECT_EQ(raised[0].text, "turning memory checking on");
  EXPECT_EQ(raised[1].text.rfind("Free: ", 0), 0u);
  EXPECT_EQ(raised[4].text, "turning memory checking off");
  EXPECT_EQ(AZCompact(), mgNoErr);
  EXPECT_EQ(kx::RaisedFailures().size(), 5u);

  // A broken free chain is caught when the next master pointer is taken.
  ToggleMemChecking();
  kx::ClearRaisedFailures();
  // A free master pointer holds the address of the next free one with bit 0 set. Live data
  // addresses are multiples of 4, so that bit tells the two apart; masking it off gives the second
  // entry of the chain.
  UPtr *second = reinterpret_cast<UPtr *>(reinterpret_cast<uintptr_t>(*AZ()->freeHead) & ~1u);
  UPtr saved = *second;
  *second = nullptr;  // looks live: the chain stops being a chain
  UHandle g = AZNewHandle(4);
  EXPECT_GE(kx::CountRaised(RaisedFailure::Assertion), 1);
  *second = saved;
  // The chain is whole again by now, so the disposals below can link their master pointers into
  // it.
  ToggleMemChecking();
  AZDisposeHandle(g);
  AZDisposeHandle(h);
  AZDisposePtr(p);
  EXPECT_EQ(AZHeapCheck(0), mgNoErr);
}

TEST_F(Memory, CompactionRequestAndMemFullProcedure) {
  EXPECT_FALSE(AZCompactRequested());
  AZScheduleCompact();
  EXPECT_TRUE(AZCompactRequested());
  AZClearCompactRequest();
  EXPECT_FALSE(AZCompactRequested());

  // The variable is static so that the lambda can use it without a capture; only a lambda without
  // captures converts to a plain function pointer.
  static int called = 0;
  MemFullProc proc = [] { ++called; };
  // The setter answers with the procedure just installed.
  EXPECT_EQ(DSSetMemFullProc(proc), proc);
  EXPECT_EQ(DS()->memFullProc, proc);
  EXPECT_EQ(AZSetMemFullProc(proc), proc);
  DSNewHandle(INT32_MAX);
  EXPECT_EQ(called, 0);  // failures never call it
  EXPECT_EQ(DSMaxMem(), 0);
  EXPECT_EQ(AZMaxMem(), 0);
  DSSetMemFullProc(nullptr);
  AZSetMemFullProc(nullptr);
}

TEST(SwapBlock, ExchangesTheBytes) {
  struct {
    int offA, offB, n;
  } cases[] = {{0, 0, 16}, {0, 0, 0}, {0, 0, 6}, {1, 0, 8}, {0, 2, 3}, {3, 1, 1}, {0, 0, -4}};
  // Unequal offsets give the two blocks different alignment. For {3, 1, 1}, a[3] becomes 100 + 3 -
  // 3 + 1 = 101, the old b[1], and b[1] becomes 3. Counts of 0 and -4 put no index in range, so
  // both arrays must stay unchanged.
  for (auto &c : cases) {
    alignas(4) uint8 a[32], b[32];
    for (int i = 0; i < 32; ++i) a[i] = static_cast<uint8>(i), b[i] = static_cast<uint8>(100 + i);
    SwapBlock(a + c.offA, b + c.offB, c.n);
    for (int i = 0; i < 32; ++i) {
      bool inA = i >= c.offA && i < c.offA + c.n;
      bool inB = i >= c.offB && i < c.offB + c.n;
      EXPECT_EQ(a[i], inA ? 100 + i - c.offA + c.offB : i) << c.n << " a" << i;
      EXPECT_EQ(b[i], inB ? i - c.offB + c.offA : 100 + i) << c.n << " b" << i;
    }
  }
}

TEST_F(Memory, ThreadsAllocateAndDisposeTogether) {
  int32 freeBefore[2] = {DS()->nFree, AZ()->nFree};
  int32 blocksBefore[2] = {DS()->nBlocks, AZ()->nBlocks};
  // Each thread alternates between the zones, and the seed shifts the turn so that neighbouring
  // threads start in different ones. That is 1500 handles per zone and thread, up to 6000 at once
  // in a zone, so blocks may be added while other threads allocate.
  auto work = [](int seed) {
    std::vector<UHandle> mine;
    for (int i = 0; i < 3000; ++i) {
      bool az = (i + seed) & 1;
      UHandle h = az ? AZNewHandle(i % 64) : DSNewHandle(i % 64);
      ASSERT_NE(h, nullptr);
      mine.push_back(h);
      if (i % 3 == 0) {
        // The vector mixes handles of both zones, so the validity test decides which zone's
        // function may be called.
        UHandle old = mine[mine.size() / 2];
        ASSERT_EQ(AZIsValidHandle(old) ? AZSetHandleSize(old, 100) : DSSetHandleSize(old, 100), 0);
      }
    }
    for (UHandle h : mine) ASSERT_EQ(AZIsValidHandle(h) ? AZDisposeHandle(h) : DSDisposeHandle(h), 0);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (auto &t : threads) t.join();
  // Every master pointer came back, beside those of the blocks added.
  MemZone *zones[2] = {DS(), AZ()};
  for (int z = 0; z < 2; ++z)
    EXPECT_EQ(zones[z]->nFree, freeBefore[z] + (zones[z]->nBlocks - blocksBefore[z]) * 2000);
  // Checking mode makes the heap check walk the free chain, which would reveal links lost between
  // threads even where the counters agree.
  SetMemChecking(true);
  EXPECT_EQ(DSHeapCheck(0), mgNoErr);
  EXPECT_EQ(AZHeapCheck(0), mgNoErr);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST(Managers, MemoryZonesStartFirstAndStopLast) {
  ASSERT_TRUE(MemZonesStarted());
  ExitManagers();
  EXPECT_FALSE(MemZonesStarted());
  ExitManagers();  // nothing started: returns at once
  // The zones and their blocks outlive the stop; a new start only brings the
  // mutexes back.
  UHandle h = DSNewHandle(4);
  // Handles can be made and tested between the stop and the new start; no other thread is running
  // at this point.
  EXPECT_TRUE(DSIsValidHandle(h));
  int32 blocks = AZ()->nBlocks;
  // The order is that of the first start: window classes first, then the managers. The test leaves
  // the managers running, as it found them.
  ASSERT_TRUE(WRegisterWindowClasses(0));
  EXPECT_EQ(InitManagers(0, nullptr), mgNoErr);
  EXPECT_TRUE(MemZonesStarted());
  // An unchanged block count shows that the second start did not build the zones again.
  EXPECT_EQ(AZ()->nBlocks, blocks);
  EXPECT_EQ(DSDisposeHandle(h), mgNoErr);
}

}  // namespace
