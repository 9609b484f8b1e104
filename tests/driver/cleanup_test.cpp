// The per-process clean-up: what a process leaves behind (locked buffers,
// second regions, memory slots, a running acquisition) goes when it ends,
// closes its handle or cancels its watch request, and nothing of another
// process is touched.
#include "driverstate.h"

namespace drivertest {
namespace {

using Entry = std::pair<ULONG, ULONG>;
using vyraboard::RegisterWrite;

class CleanupTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    std::uint32_t slots = 2;
    SetBufferValue(kxplat::kRegDword, &slots, 4);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
  }

  LONG Lock(Process &p, ULONG h, ULONG address, ULONG tag, ULONG length) {
    return static_cast<LONG>(Function(p, h, kVyraLockBuffer, Words({kVyraNoBoard, 0, address, tag, 0, length})).Word(1));
  }
  LONG LockRegion(Process &p, ULONG h, ULONG address, ULONG tag, ULONG region, ULONG length) {
    return static_cast<LONG>(
        Function(p, h, kVyraLockRegion2, Words({kVyraNoBoard, 0, address, tag, 0, 0, 0, 0, 0, region, length})).Word(1));
  }
  LONG LockSlot(Process &p, ULONG h, ULONG address, ULONG length) {
    return static_cast<LONG>(Function(p, h, kVyraLockMemorySlot, Words({0, address, length})).Word(4));
  }

  // The process starts an acquisition on board 0: it owns it and the
  // board's DMA channel 1 runs.
  void StartAcquisition(Process &p, ULONG h) {
    VyraData.boards[0].acqRunning = 1;
    VyraData.boards[0].acqDone = 0;
    VyraData.boards[0].acqOwner = p.Id();
    ASSERT_EQ(Function(p, h, kVyraRegisterWrite, RegisterRecord(0, kSpaceZaro, 0x500, 4, 1)).status, STATUS_SUCCESS);
  }

  // What the board's channel 1 does while it runs: it writes a frame into
  // the pages of the buffer. Into pages nobody holds any more that is a
  // physical-memory fault, which fails the test.
  void DmaWhileRunning(const std::vector<Entry> &pages) {
    if (!(Board(0).ZaroRegister(0x500) & 1)) return;
    for (const Entry &e : pages) {
      const std::vector<UCHAR> frame(e.second, 0xA5);
      kxkernel::PhysicalWrite(e.first, frame.data(), e.second);
    }
  }

  static std::vector<Entry> PagesOfSlot(ULONG i) {
    const VYRA_BUFFER_SLOT &s = VyraData.tables.slots[i];
    std::vector<Entry> e;
    for (ULONG k = 0; k < s.pageCount && s.pageList[2 * k + 1]; ++k) e.emplace_back(s.pageList[2 * k], s.pageList[2 * k + 1]);
    return e;
  }

  static bool NothingLocked() {
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) {
      if (VyraData.tables.slots[i].userAddress || VyraData.tables.slots[i].region2Address) return false;
      if (VyraData.tables.regionLocks[i].mdl) return false;
    }
    for (const VYRA_MEMORY_SLOT &m : VyraData.boards[0].memorySlots)
      if (m.inUse) return false;
    return true;
  }

  // The abort of a 2874's acquisition whose channel 1 runs: the channel is
  // aborted and the acquisition logic reset before both channels are.
  static std::vector<RegisterWrite> AbortWrites() {
    return {{0, 0x10, 4, 0x40110000}, {0, 0x500, 4, 0x100}, {0, 0x200C, 1, 0},   {0, 0x2008, 1, 0},
            {0, 0x500, 4, 0x08},      {0, 0x2004, 1, 0x80}, {0, 0x2000, 1, 0x01}, {0, 0x500, 4, 0x10},
            {0, 0x700, 4, 0x10},      {0, 0x2004, 1, 0x80}};
  }
};

TEST_F(CleanupTest, AProcessThatEndsLeavesEverySlotFreeAndItsAcquisitionStopped) {
  ULONG h;
  Process &p = Client(&h);
  kxkernel::AsyncIo watch;
  ASSERT_EQ(Ioctl(p, h, VyraControlCode(kVyraWatchProcess), Words({kVyraNoBoard}), 0, &watch).status, STATUS_PENDING);
  const ULONG memory = p.Allocate(6 * PAGE_SIZE);
  ASSERT_EQ(Lock(p, h, memory + 100, 1, 10000), 0);
  ASSERT_EQ(Lock(p, h, memory + 3 * PAGE_SIZE, 2, PAGE_SIZE), 0);
  ASSERT_EQ(LockRegion(p, h, memory + 3 * PAGE_SIZE, 2, memory + 4 * PAGE_SIZE, PAGE_SIZE), 0);
  ASSERT_EQ(LockSlot(p, h, memory + 5 * PAGE_SIZE, PAGE_SIZE), 0);
  const std::vector<Entry> pages = PagesOfSlot(0);
  StartAcquisition(p, h);
  // While the acquisition runs the board fills the buffer.
  DmaWhileRunning(pages);
  UCHAR seen = 0;
  p.Read(memory + 100, &seen, 1);
  EXPECT_EQ(seen, 0xA5);

  Board(0).ClearTrace();
  p.Exit();
  EXPECT_EQ(watch.status, STATUS_CANCELLED);
  EXPECT_EQ(Board(0).Trace(), AbortWrites());
  const VYRA_BOARD &b = VyraData.boards[0];
  EXPECT_EQ(b.acqRunning, 0u);
  EXPECT_EQ(b.acqDone, 1u);
  EXPECT_EQ(b.acqOwner, 0u);
  EXPECT_TRUE(NothingLocked());
  // The channel is stopped: the board writes nothing into memory that is
  // no longer the process's.
  DmaWhileRunning(pages);
  // A new process gets every slot.
  ULONG h2;
  Process &q = Client(&h2);
  const ULONG other = q.Allocate(2 * PAGE_SIZE);
  EXPECT_EQ(Lock(q, h2, other, 1, PAGE_SIZE), 0);
  EXPECT_EQ(Lock(q, h2, other + PAGE_SIZE, 1, PAGE_SIZE), 0);
}

TEST_F(CleanupTest, ClosingTheHandleCleansUpWithoutAWatchRequest) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG memory = p.Allocate(2 * PAGE_SIZE);
  ASSERT_EQ(Lock(p, h, memory, 1, PAGE_SIZE), 0);
  ASSERT_EQ(LockSlot(p, h, memory + PAGE_SIZE, PAGE_SIZE), 0);
  StartAcquisition(p, h);
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
  EXPECT_TRUE(NothingLocked());
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  EXPECT_EQ(kxkernel::FrameOfPage(reinterpret_cast<void *>(static_cast<ULONG_PTR>(memory))), 0u);
  // The process goes on, and can give its memory back: no page of it is
  // still locked (that would be a locked-pages fault).
  EXPECT_TRUE(p.Free(memory));
}

TEST_F(CleanupTest, CancellingTheWatchCleansUpOnceAndTheProcessGoesOn) {
  ULONG h;
  Process &p = Client(&h);
  kxkernel::AsyncIo watch;
  Ioctl(p, h, VyraControlCode(kVyraWatchProcess), Words({kVyraNoBoard}), 0, &watch);
  const ULONG memory = p.Allocate(PAGE_SIZE);
  ASSERT_EQ(Lock(p, h, memory, 1, PAGE_SIZE), 0);
  EXPECT_EQ(Function(p, h, kVyraCancelWatch, Words({kVyraNoBoard}), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(watch.status, STATUS_CANCELLED);
  EXPECT_TRUE(NothingLocked());
  EXPECT_EQ(Lock(p, h, memory, 1, PAGE_SIZE), 0);
  // With no watch left, function 42 changes nothing.
  EXPECT_EQ(Function(p, h, kVyraCancelWatch, Words({kVyraNoBoard}), 0).status, STATUS_SUCCESS);
  EXPECT_EQ(VyraData.tables.slots[0].locked, 1u);
}

TEST_F(CleanupTest, AProcesssCleanUpLeavesAnotherProcessAlone) {
  ULONG hp, hq;
  Process &p = Client(&hp);
  Process &q = Client(&hq);
  const ULONG mp = p.Allocate(PAGE_SIZE), mq = q.Allocate(3 * PAGE_SIZE);
  ASSERT_EQ(Lock(p, hp, mp, 7, PAGE_SIZE), 0);
  ASSERT_EQ(Lock(q, hq, mq, 7, PAGE_SIZE), 0);
  ASSERT_EQ(LockRegion(q, hq, mq, 7, mq + PAGE_SIZE, PAGE_SIZE), 0);
  ASSERT_EQ(LockSlot(q, hq, mq + 2 * PAGE_SIZE, PAGE_SIZE), 0);
  StartAcquisition(q, hq);
  Board(0).ClearTrace();
  p.Exit();
  EXPECT_TRUE(Board(0).Trace().empty());
  EXPECT_EQ(VyraData.boards[0].acqOwner, q.Id());
  EXPECT_EQ(VyraData.tables.slots[0].userAddress, 0u);
  EXPECT_EQ(VyraData.tables.slots[1].owner, q.Id());
  EXPECT_EQ(VyraData.tables.regionLocks[1].owner, q.Id());
  EXPECT_EQ(VyraData.boards[0].memorySlots[0].owner, q.Id());
  q.Exit();
  EXPECT_TRUE(NothingLocked());
}

// A board that stops or goes takes its record with it: what processes have
// locked for it is unlocked then, not left locked for nobody to unlock.
TEST_F(CleanupTest, ABoardThatStopsUnlocksItsMemorySlots) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG memory = p.Allocate(PAGE_SIZE);
  ASSERT_EQ(LockSlot(p, h, memory, PAGE_SIZE), 0);
  ASSERT_EQ(Node(0).Stop(), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::FrameOfPage(reinterpret_cast<void *>(static_cast<ULONG_PTR>(memory))), 0u);
  ASSERT_EQ(Node(0).Start(), STATUS_SUCCESS);
  ASSERT_EQ(LockSlot(p, h, memory, PAGE_SIZE), 0);
  ASSERT_EQ(Node(0).SurpriseRemove(), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::FrameOfPage(reinterpret_cast<void *>(static_cast<ULONG_PTR>(memory))), 0u);
  p.Exit();
}

// While a stop or removal is only asked for, the board still stands: the
// clean-up works on it.
TEST_F(CleanupTest, AProcessEndingWhileARemovalIsAskedForIsCleanedUp) {
  ULONG h;
  Process &p = Client(&h);
  const ULONG memory = p.Allocate(PAGE_SIZE);
  ASSERT_EQ(LockSlot(p, h, memory, PAGE_SIZE), 0);
  StartAcquisition(p, h);
  VyraData.boards[0].acqRunning = 0;  // so that the query is granted
  ASSERT_EQ(Node(0).SendPnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(Extension(Node(0))->State, STATE_REMOVE_PENDING);
  p.Exit();
  EXPECT_TRUE(NothingLocked());
  EXPECT_EQ(VyraData.boards[0].acqOwner, 0u);
  ASSERT_EQ(Node(0).SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
}

}  // namespace
}  // namespace drivertest
