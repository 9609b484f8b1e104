// Buffer slots, second regions and memory slots (functions 3 to 6, 15 and
// 16): locking a process's memory, the page lists, and who may unlock.
#include <atomic>
#include <set>
#include <thread>

#include "driverstate.h"

namespace drivertest {
namespace {

using Entry = std::pair<ULONG, ULONG>;  // physical address, byte count

class BuffersTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
  }

  // Reloads the driver with a number of buffer slots.
  void ReloadWithSlots(std::uint32_t slots) {
    processes_.clear();
    nodes_.clear();
    ASSERT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
    driver_ = nullptr;
    SetBufferValue(kxplat::kRegDword, &slots, 4);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
  }

  LONG Lock(Process &p, ULONG h, ULONG address, ULONG tag, ULONG length) {
    return static_cast<LONG>(Function(p, h, kVyraLockBuffer, Words({kVyraNoBoard, 0, address, tag, 0, length})).Word(1));
  }
  LONG Unlock(Process &p, ULONG h, ULONG address, ULONG tag) {
    return static_cast<LONG>(Function(p, h, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, address, tag})).Word(1));
  }
  LONG LockRegion(Process &p, ULONG h, ULONG address, ULONG tag, ULONG region, ULONG length) {
    return static_cast<LONG>(
        Function(p, h, kVyraLockRegion2, Words({kVyraNoBoard, 0, address, tag, 0, 0, 0, 0, 0, region, length})).Word(1));
  }
  LONG UnlockRegion(Process &p, ULONG h, ULONG region, ULONG tag) {
    return static_cast<LONG>(
        Function(p, h, kVyraUnlockRegion2, Words({kVyraNoBoard, 0, 0, tag, 0, 0, 0, 0, 0, region})).Word(1));
  }
  struct SlotLock {
    ULONG slot;
    LONG result;
  };
  SlotLock LockSlot(Process &p, ULONG h, ULONG address, ULONG length) {
    const Reply r = Function(p, h, kVyraLockMemorySlot, Words({0, address, length}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return {r.Word(3), static_cast<LONG>(r.Word(4))};
  }
  void UnlockSlot(Process &p, ULONG h, ULONG slot) {
    const Reply r = Function(p, h, kVyraUnlockMemorySlot, Words({0, 0, 0, slot}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.Word(4), 0u);
  }

  static VYRA_BUFFER_SLOT &Slot(ULONG i) { return VyraData.tables.slots[i]; }
  static VYRA_MEMORY_SLOT &MemorySlot(ULONG i) { return VyraData.boards[0].memorySlots[i]; }
  // The physical address of a byte of locked memory.
  static ULONG Physical(ULONG address) {
    const void *p = reinterpret_cast<const void *>(static_cast<ULONG_PTR>(address));
    return (kxkernel::FrameOfPage(PAGE_ALIGN(p)) << PAGE_SHIFT) + BYTE_OFFSET(p);
  }
  static std::vector<Entry> Entries(const ULONG *list, ULONG n) {
    std::vector<Entry> e;
    for (ULONG i = 0; i < n; ++i) e.emplace_back(list[2 * i], list[2 * i + 1]);
    return e;
  }
  static ULONG U16(const UCHAR *block, ULONG offset) {
    USHORT v;
    std::memcpy(&v, block + offset, 2);
    return v;
  }
  static ULONG U32(const UCHAR *block, ULONG offset) {
    ULONG v;
    std::memcpy(&v, block + offset, 4);
    return v;
  }
  static ULONG SlotsInUse() {
    ULONG n = 0;
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) n += Slot(i).userAddress != 0;
    return n;
  }
  bool Printed(const std::string &text) { return DebugText().find(text) != std::string::npos; }
};

// The first entry runs from the buffer's first byte to the end of its page,
// whole pages follow, the last holds the rest; the list reserves
// (length >> 12) + 2 entries, the ones not needed stay zero.
TEST_F(BuffersTest, ABufferIsListedPageByPageFromItsFirstByte) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG base = p.Allocate(4 * PAGE_SIZE);
  const struct {
    ULONG offset, length;
    std::vector<ULONG> counts;
  } cases[] = {
      {100, 10000, {3996, 4096, 1908}}, {0, 8192, {4096, 4096}}, {0, 8193, {4096, 4096, 1}},
      {4000, 100, {96, 4}},             {4095, 2, {1, 1}},       {7, 1, {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    const ULONG address = base + c.offset;
    ASSERT_EQ(Lock(p, h, address, 0x77, c.length), 0);
    const VYRA_BUFFER_SLOT &s = Slot(0);
    EXPECT_EQ(s.userAddress, address);
    EXPECT_EQ(s.tag, 0x77u);
    EXPECT_EQ(s.locked, 1u);
    EXPECT_EQ(s.owner, p.Id());
    EXPECT_EQ(s.pageCount, (c.length >> 12) + 2);
    EXPECT_EQ(U32(s.sgBlock, 0), c.length);
    EXPECT_EQ(U32(s.sgBlock, 4), address);
    EXPECT_EQ(U16(s.sgBlock, 12), s.pageCount);
    EXPECT_EQ(s.pageList, reinterpret_cast<PULONG>(s.sgBlock + 16));
    std::vector<Entry> expected;
    ULONG at = address;
    for (ULONG n : c.counts) {
      expected.emplace_back(Physical(at), n);
      at += n;
    }
    expected.resize(s.pageCount, Entry{0, 0});
    EXPECT_EQ(Entries(s.pageList, s.pageCount), expected);
    EXPECT_EQ(U32(s.sgBlock, 16 + 8 * s.pageCount), 0u);  // the word after the list
    EXPECT_EQ(Unlock(p, h, address, 0x77), 0);
    EXPECT_EQ(Slot(0).userAddress, 0u);
    EXPECT_EQ(Slot(0).sgBlock, nullptr);
    EXPECT_EQ(kxkernel::FrameOfPage(reinterpret_cast<void *>(static_cast<ULONG_PTR>(base))), 0u);
  }
}

// A slot keeps its scatter-gather block for its next lock of the same size
// (the list above shows it cleared); another size gets a block of its own
// size, and the driver's end frees what is kept (the fixture's check).
TEST_F(BuffersTest, ABufferLockedAgainTakesNoNewNonCachedMemory) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG a = p.Allocate(8 * PAGE_SIZE);
  const LONG before = kxkernel::NonCachedBlocks();
  for (ULONG length : {3 * PAGE_SIZE, 3 * PAGE_SIZE, 3 * PAGE_SIZE + 1, 7 * PAGE_SIZE, 100u}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(Lock(p, h, a, 3, length), 0);
    EXPECT_EQ(kxkernel::NonCachedBlocks(), before + 1);
    EXPECT_EQ(Entries(Slot(0).pageList, 1), (std::vector<Entry>{{Physical(a), length < PAGE_SIZE ? length : PAGE_SIZE}}));
    ASSERT_EQ(Unlock(p, h, a, 3), 0);
    EXPECT_EQ(kxkernel::NonCachedBlocks(), before + 1);
  }
}

TEST_F(BuffersTest, LockingOneBufferTwiceUsesOneSlotAndOneUnlockFreesIt) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG a = p.Allocate(PAGE_SIZE);
  EXPECT_EQ(Lock(p, h, a, 1, PAGE_SIZE), 0);
  EXPECT_EQ(Lock(p, h, a, 1, PAGE_SIZE), 0);
  EXPECT_EQ(SlotsInUse(), 1u);
  // The same address with another tag is another buffer.
  EXPECT_EQ(Lock(p, h, a, 2, PAGE_SIZE), 0);
  EXPECT_EQ(SlotsInUse(), 2u);
  EXPECT_EQ(Unlock(p, h, a, 1), 0);
  EXPECT_EQ(Unlock(p, h, a, 1), -1);
  EXPECT_EQ(Unlock(p, h, a, 3), -1);
  EXPECT_EQ(Unlock(p, h, a + 4, 2), -1);
  EXPECT_EQ(SlotsInUse(), 1u);
  EXPECT_EQ(Unlock(p, h, a, 2), 0);
}

TEST_F(BuffersTest, WhenTheSlotsRunOutALockIsRefusedAndAFreedSlotIsTakenAgain) {
  ReloadWithSlots(2);
  ULONG h;
  Process &p = Client(&h);
  const ULONG a = p.Allocate(3 * PAGE_SIZE);
  EXPECT_EQ(Lock(p, h, a, 1, 100), 0);
  EXPECT_EQ(Lock(p, h, a + PAGE_SIZE, 1, 100), 0);
  EXPECT_EQ(Lock(p, h, a + 2 * PAGE_SIZE, 1, 100), -3);
  EXPECT_EQ(Unlock(p, h, a, 1), 0);
  EXPECT_EQ(Lock(p, h, a + 2 * PAGE_SIZE, 1, 100), 0);
  EXPECT_EQ(Slot(0).userAddress, a + 2 * PAGE_SIZE);
}

// The debug text names the exception; nothing stays allocated or claimed.
TEST_F(BuffersTest, MemoryTheProcessCannotWriteIsRefusedWithTheExceptionsText) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG readOnly = p.Allocate(2 * PAGE_SIZE, kxkernel::Access::Read);
  const ULONG hidden = p.Allocate(PAGE_SIZE, kxkernel::Access::None);
  const ULONG gone = p.Allocate(PAGE_SIZE);
  p.Free(gone);
  const ULONG partly = p.Allocate(2 * PAGE_SIZE);
  p.Protect(partly + PAGE_SIZE, PAGE_SIZE, kxkernel::Access::Read);
  const LONG blocks = kxkernel::NonCachedBlocks();
  const LONG descriptors = kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl "));
  for (ULONG address : {readOnly, hidden, gone, partly, 0u}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(Lock(p, h, address, 5, 2 * PAGE_SIZE), -2);
    EXPECT_TRUE(Printed("PCIVYRA: ACCESS VIOLATION - Cannot ProbeAndLock Input Buffer!\n"));
    EXPECT_EQ(SlotsInUse(), 0u);
    EXPECT_EQ(kxkernel::NonCachedBlocks(), blocks);
    EXPECT_EQ(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl ")), descriptors);
  }
  // No descriptor for 0 bytes or more than the system describes at once.
  const ULONG a = p.Allocate(PAGE_SIZE);
  EXPECT_EQ(Lock(p, h, a, 5, 0), -1);
  EXPECT_EQ(Lock(p, h, a, 5, 0x7FFFFFFF), -1);
  EXPECT_EQ(SlotsInUse(), 0u);
}

TEST_F(BuffersTest, WhatCannotBeAllocatedFailsTheLockAndEachExceptionIsNamed) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG a = p.Allocate(PAGE_SIZE);
  // The scatter-gather block cannot get its descriptor.
  kxkernel::PoolFailAfter(kxkernel::PoolTag("Mdl "), 0);
  EXPECT_EQ(Lock(p, h, a, 1, PAGE_SIZE), -1);
  kxkernel::PoolFailAfter(0, -1);
  EXPECT_EQ(SlotsInUse(), 0u);
  EXPECT_EQ(ExceptionFilter(STATUS_WORKING_SET_QUOTA), 1u);
  EXPECT_TRUE(Printed("PCIVYRA: Overflowed working set - Cannot ProbeAndLock Input Buffer!\n"));
  EXPECT_EQ(ExceptionFilter(static_cast<NTSTATUS>(0xC0000017)), 1u);
  EXPECT_TRUE(Printed("PCIVYRA: Unknown Exception - (0xc0000017)!\n"));
}

// A buffer belongs to the process that locked it: another process can
// neither take it over by naming its address and tag, nor unlock it, its
// second region or a memory slot of its own.
TEST_F(BuffersTest, AnotherProcessCanNeitherTakeNorFreeAProcesssMemory) {
  ULONG ha, hb;
  Process &a = Client(&ha);
  Process &b = Client(&hb);
  const ULONG buffer = a.Allocate(4 * PAGE_SIZE);
  ASSERT_EQ(Lock(a, ha, buffer, 9, PAGE_SIZE), 0);
  ASSERT_EQ(LockRegion(a, ha, buffer, 9, buffer + 2 * PAGE_SIZE, PAGE_SIZE), 0);
  const SlotLock slot = LockSlot(a, ha, buffer + 3 * PAGE_SIZE, PAGE_SIZE);
  ASSERT_EQ(slot.result, 0);
  // B names A's buffer: it is not B's memory to lock, and not B's buffer.
  EXPECT_EQ(Lock(b, hb, buffer, 9, PAGE_SIZE), -2);
  EXPECT_EQ(LockRegion(b, hb, buffer, 9, buffer + 2 * PAGE_SIZE, PAGE_SIZE), -3);
  EXPECT_EQ(Unlock(b, hb, buffer, 9), -1);
  EXPECT_EQ(UnlockRegion(b, hb, buffer + 2 * PAGE_SIZE, 9), -1);
  UnlockSlot(b, hb, slot.slot);
  EXPECT_EQ(Slot(0).locked, 1u);
  EXPECT_EQ(Slot(0).owner, a.Id());
  EXPECT_EQ(VyraData.tables.regionLocks[0].owner, a.Id());
  EXPECT_EQ(MemorySlot(slot.slot).inUse, 1u);
  EXPECT_EQ(MemorySlot(slot.slot).owner, a.Id());
  // A's own requests do.
  EXPECT_EQ(UnlockRegion(a, ha, buffer + 2 * PAGE_SIZE, 9), 0);
  EXPECT_EQ(Unlock(a, ha, buffer, 9), 0);
  UnlockSlot(a, ha, slot.slot);
  EXPECT_EQ(MemorySlot(slot.slot).inUse, 0u);
}

// A second region lists whole pages from its start; the tail of a region
// that is not a whole number of pages is not listed.
TEST_F(BuffersTest, ASecondRegionListsItsWholePages) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG buffer = p.Allocate(PAGE_SIZE);
  const ULONG region = p.Allocate(3 * PAGE_SIZE);
  ASSERT_EQ(Lock(p, h, buffer, 4, 64), 0);
  const struct {
    ULONG length, pages;
  } cases[] = {{8192, 2}, {10000, 2}, {3 * PAGE_SIZE, 3}, {100, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(LockRegion(p, h, buffer, 4, region, c.length), 0);
    const VYRA_BUFFER_SLOT &s = Slot(0);
    EXPECT_EQ(s.region2Address, region);
    EXPECT_EQ(s.region2Next, region + PAGE_SIZE);
    EXPECT_EQ(s.region2PageCount, c.pages);
    EXPECT_EQ(U16(s.region2SgBlock, 14), c.pages);
    std::vector<Entry> expected;
    for (ULONG i = 0; i < c.pages; ++i) expected.emplace_back(Physical(region + i * PAGE_SIZE), PAGE_SIZE);
    EXPECT_EQ(Entries(s.region2PageList, c.pages), expected);
    EXPECT_EQ(U32(s.region2SgBlock, 16 + 8 * c.pages), 0u);
    const VYRA_REGION_LOCK &l = VyraData.tables.regionLocks[0];
    EXPECT_EQ(l.region2Address, region);
    EXPECT_EQ(l.owner, p.Id());
    EXPECT_EQ(l.tag, 4u);
    EXPECT_EQ(UnlockRegion(p, h, region, 5), -1);  // another tag
    EXPECT_EQ(UnlockRegion(p, h, region, 4), 0);
    EXPECT_EQ(Slot(0).region2Address, 0u);
    EXPECT_EQ(Slot(0).region2SgBlock, nullptr);
    EXPECT_EQ(UnlockRegion(p, h, region, 4), -1);
  }
}

TEST_F(BuffersTest, ARegionNeedsALockedBufferAPageStartAndNoRegionBeforeIt) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG buffer = p.Allocate(PAGE_SIZE);
  const ULONG region = p.Allocate(4 * PAGE_SIZE);
  const ULONG readOnly = p.Allocate(PAGE_SIZE, kxkernel::Access::Read);
  EXPECT_EQ(LockRegion(p, h, buffer, 4, region, PAGE_SIZE), -3);  // no buffer yet
  ASSERT_EQ(Lock(p, h, buffer, 4, 64), 0);
  EXPECT_EQ(LockRegion(p, h, buffer, 5, region, PAGE_SIZE), -3);  // not its tag
  EXPECT_EQ(LockRegion(p, h, buffer, 4, region + 16, PAGE_SIZE), -1);
  EXPECT_EQ(LockRegion(p, h, buffer, 4, readOnly, PAGE_SIZE), -2);
  EXPECT_TRUE(Printed("ACCESS VIOLATION - Cannot ProbeAndLock Input Buffer!"));
  EXPECT_EQ(Slot(0).region2Address, 0u);
  ASSERT_EQ(LockRegion(p, h, buffer, 4, region, 2 * PAGE_SIZE), 0);
  const std::vector<Entry> first = Entries(Slot(0).region2PageList, 2);
  // A second region would overwrite the first's list while its pages stay
  // locked: refused, the first one kept.
  EXPECT_EQ(LockRegion(p, h, buffer, 4, region + 2 * PAGE_SIZE, 2 * PAGE_SIZE), -3);
  EXPECT_EQ(Slot(0).region2Address, region);
  EXPECT_EQ(Entries(Slot(0).region2PageList, 2), first);
  // Unlocking the buffer leaves its region; the region is still unlocked
  // by its own function.
  EXPECT_EQ(Unlock(p, h, buffer, 4), 0);
  EXPECT_EQ(VyraData.tables.regionLocks[0].owner, p.Id());
  EXPECT_EQ(UnlockRegion(p, h, region, 4), 0);
}

// A memory slot is locked twice: for its page list and for its system
// mapping; its address is the mapping's second page.
TEST_F(BuffersTest, AMemorySlotListsItsPagesAndIsMappedIntoSystemSpace) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG region = p.Allocate(3 * PAGE_SIZE);
  const SlotLock first = LockSlot(p, h, region, 3 * PAGE_SIZE);
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.slot, 0u);
  const VYRA_MEMORY_SLOT &m = MemorySlot(0);
  EXPECT_EQ(m.inUse, 1u);
  EXPECT_EQ(m.owner, p.Id());
  EXPECT_EQ(m.length, 3 * PAGE_SIZE);
  EXPECT_EQ(m.pageCount, 3u);
  EXPECT_EQ(m.firstPhysical, Physical(region));
  EXPECT_EQ(m.address, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(m.view.systemAddress)) + PAGE_SIZE);
  EXPECT_EQ(m.view.userAddress, region);
  EXPECT_EQ(U16(m.sgBlock, 14), 3u);
  EXPECT_EQ(Entries(m.pageList, 3), (std::vector<Entry>{{Physical(region), PAGE_SIZE},
                                                        {Physical(region + PAGE_SIZE), PAGE_SIZE},
                                                        {Physical(region + 2 * PAGE_SIZE), PAGE_SIZE}}));
  EXPECT_EQ(VyraData.boards[0].lastMemorySlot, 0u);
  const SlotLock second = LockSlot(p, h, region, PAGE_SIZE);
  EXPECT_EQ(second.slot, 1u);
  EXPECT_EQ(VyraData.boards[0].lastMemorySlot, 1u);
  UnlockSlot(p, h, 0);
  EXPECT_EQ(MemorySlot(0).inUse, 0u);
  EXPECT_EQ(MemorySlot(0).sgBlock, nullptr);
  UnlockSlot(p, h, 0);   // a free slot: nothing
  UnlockSlot(p, h, 50);  // beyond the slots: nothing
  EXPECT_EQ(MemorySlot(1).inUse, 1u);
  UnlockSlot(p, h, 1);
}

TEST_F(BuffersTest, AMemorySlotIsRefusedWithoutMemoryPageStartOrFreeSlot) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG region = p.Allocate(PAGE_SIZE);
  const ULONG readOnly = p.Allocate(PAGE_SIZE, kxkernel::Access::Read);
  EXPECT_EQ(LockSlot(p, h, readOnly, PAGE_SIZE).result, -2);
  EXPECT_EQ(LockSlot(p, h, region + 8, 64).result, -1);
  EXPECT_EQ(LockSlot(p, h, region, 0).result, -1);
  // A region shorter than a page lists nothing and has no first page.
  const SlotLock small = LockSlot(p, h, region, 64);
  ASSERT_EQ(small.result, 0);
  EXPECT_EQ(MemorySlot(small.slot).firstPhysical, 0u);
  UnlockSlot(p, h, small.slot);
  for (ULONG i = 0; i < kVyraMemorySlots; ++i) ASSERT_EQ(LockSlot(p, h, region, PAGE_SIZE).result, 0);
  EXPECT_EQ(LockSlot(p, h, region, PAGE_SIZE).result, -3);
  for (ULONG i = 0; i < kVyraMemorySlots; ++i) UnlockSlot(p, h, i);
  // Function 15 and 16 need a board.
  EXPECT_EQ(Function(p, h, kVyraLockMemorySlot, Words({kVyraNoBoard, region, PAGE_SIZE})).status,
            STATUS_NOT_IMPLEMENTED);
}

// Two threads locking memory slots of one board at once never get the same
// slot: the slot is claimed under the lock.
TEST_F(BuffersTest, MemorySlotsLockedAtOnceAreDistinct) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG region = p.Allocate(PAGE_SIZE);
  constexpr ULONG kEach = 20;
  std::vector<std::uint8_t> request(12);
  const ULONG words[3] = {0, region, PAGE_SIZE};
  std::memcpy(request.data(), words, 12);
  std::vector<ULONG> slots[2];
  std::atomic<bool> failed{false};
  auto run = [&](int t) {
    Process::Scope acting(p);
    const ULONG in = p.Allocate(12), out = p.Allocate(kVyraMaxOutput);
    p.Write(in, request.data(), 12);
    for (ULONG i = 0; i < kEach; ++i) {
      ULONG returned = 0;
      if (p.DeviceIoControl(h, VyraControlCode(kVyraLockMemorySlot), in, 12, out, kVyraMaxOutput, &returned) !=
          STATUS_SUCCESS)
        failed = true;
      ULONG result[5];
      p.Read(out, result, sizeof result);
      if (result[4] != 0) failed = true;
      slots[t].push_back(result[3]);
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_FALSE(failed);
  std::set<ULONG> all(slots[0].begin(), slots[0].end());
  all.insert(slots[1].begin(), slots[1].end());
  EXPECT_EQ(all.size(), 2 * kEach);
  for (ULONG s : all) UnlockSlot(p, h, s);
}

}  // namespace
}  // namespace drivertest
