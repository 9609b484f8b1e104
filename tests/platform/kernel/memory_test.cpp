// Simulated processes' user memory, probes, locked pages and their frames,
// non-cached memory and physical access.
#include <cstring>
#include <memory>
#include <set>

#include "kernelfixture.h"

namespace kerneltest {
namespace {

using kxkernel::Access;
using kxkernel::Fault;
using kxkernel::Process;

using MemoryTest = KernelTest;

NTSTATUS Probe(bool write, ULONG address, ULONG length) {
  try {
    auto *p = reinterpret_cast<void *>(static_cast<ULONG_PTR>(address));
    if (write) ProbeForWrite(p, length, 1);
    else ProbeForRead(p, length, 1);
  } catch (const SehException &e) {
    return e.Code();
  }
  return STATUS_SUCCESS;
}

TEST_F(MemoryTest, ProbesAcceptOnlyTheCurrentProcesssMemoryWithItsAccess) {
  Process a("a"), b("b");
  const ULONG rw = a.Allocate(8192);
  const ULONG ro = a.Allocate(4096, Access::Read);
  const ULONG other = b.Allocate(4096);
  ASSERT_TRUE(rw && ro && other);
  EXPECT_EQ(rw % 4096, 0u);
  {
    Process::Scope acting(a);
    const struct {
      bool write;
      ULONG address, length;
      NTSTATUS expected;
    } cases[] = {
        {false, rw, 8192, STATUS_SUCCESS},       {true, rw + 100, 50, STATUS_SUCCESS},
        {false, rw + 8000, 193, STATUS_ACCESS_VIOLATION},  // runs past the range
        {false, ro, 4096, STATUS_SUCCESS},       {true, ro, 1, STATUS_ACCESS_VIOLATION},
        {false, other, 4, STATUS_ACCESS_VIOLATION},  // another process's
        {false, 0, 4, STATUS_ACCESS_VIOLATION},  {false, 0x10, 0, STATUS_SUCCESS},  // nothing to probe
        {false, 0xFFFFFFF0, 0x20, STATUS_ACCESS_VIOLATION},
    };
    for (const auto &c : cases)
      EXPECT_EQ(Probe(c.write, c.address, c.length), c.expected) << std::hex << c.address << " " << c.length;
    // Pages made inaccessible are so for the probes too.
    EXPECT_TRUE(a.Protect(rw + 4096, 4096, Access::None));
    EXPECT_EQ(Probe(false, rw, 8192), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(Probe(false, rw, 4096), STATUS_SUCCESS);
  }
  // The system (no process) has no user memory.
  EXPECT_EQ(Probe(false, rw, 4), STATUS_ACCESS_VIOLATION);
  EXPECT_TRUE(FaultKinds().empty());
}

TEST_F(MemoryTest, TouchingUserMemoryAboveApcLevelIsAFault) {
  Process a;
  const ULONG rw = a.Allocate(4096);
  Process::Scope acting(a);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(Probe(false, rw, 4), STATUS_SUCCESS);
  PMDL mdl = IoAllocateMdl(reinterpret_cast<void *>(static_cast<ULONG_PTR>(rw)), 16, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
  KeLowerIrql(old);
  EXPECT_EQ(FaultKinds(), (std::vector<Fault>{Fault::UserMemory, Fault::UserMemory}));
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

TEST_F(MemoryTest, LockedPagesGetScatteredFramesThatDmaReaches) {
  Process a;
  const ULONG base = a.Allocate(16 * 4096);
  Process::Scope acting(a);
  auto *va = reinterpret_cast<void *>(static_cast<ULONG_PTR>(base + 100));
  PMDL mdl = IoAllocateMdl(va, 10 * 4096, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlByteOffset(mdl), 100u);
  const ULONG held = kxkernel::FramesHeld();
  MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
  EXPECT_EQ(kxkernel::FramesHeld(), held + 11);  // 100 + 40960 bytes span eleven pages
  PFN_NUMBER *frames = MmGetMdlPfnArray(mdl);
  std::set<PFN_NUMBER> distinct;
  for (int i = 0; i < 11; ++i) {
    EXPECT_GE(frames[i], kxkernel::kFirstFrame);
    EXPECT_LT(frames[i], kxkernel::kFirstFrame + kxkernel::kFrameCount);
    distinct.insert(frames[i]);
    if (i) {
      EXPECT_NE(frames[i], frames[i - 1] + 1) << "neighbouring pages must not be neighbouring frames";
    }
  }
  EXPECT_EQ(distinct.size(), 11u);
  // A device writes through the frames into the process's memory.
  const char text[] = "frame test";
  const ULONGLONG phys = (static_cast<ULONGLONG>(frames[3]) << PAGE_SHIFT) + 7;
  EXPECT_TRUE(kxkernel::PhysicalWrite(phys, text, sizeof text));
  char back[sizeof text] = {};
  a.Read(static_cast<ULONG>((base & ~4095u) + 3 * 4096 + 7), back, sizeof back);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(MmGetPhysicalAddress(va).QuadPart, (static_cast<LONGLONG>(frames[0]) << PAGE_SHIFT) + 100);
  // The same pages locked twice keep their frames until both locks go.
  PMDL second = IoAllocateMdl(va, 4096, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(second, UserMode, IoReadAccess);
  EXPECT_EQ(MmGetMdlPfnArray(second)[0], frames[0]);
  MmUnlockPages(mdl);
  EXPECT_EQ(kxkernel::FramesHeld(), held + 2);
  // DMA into a page no longer locked is a physical-memory fault that
  // writes nothing.
  EXPECT_FALSE(kxkernel::PhysicalWrite(phys, text, sizeof text));
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::PhysicalMemory});
  MmUnlockPages(second);
  IoFreeMdl(second);
  IoFreeMdl(mdl);
  EXPECT_EQ(kxkernel::FramesHeld(), held);
}

TEST_F(MemoryTest, LockingMemoryTheProcessDoesNotOwnRaisesAndLocksNothing) {
  Process a;
  const ULONG ro = a.Allocate(4096, Access::Read);
  Process::Scope acting(a);
  const ULONG held = kxkernel::FramesHeld();
  PMDL mdl = IoAllocateMdl(reinterpret_cast<void *>(static_cast<ULONG_PTR>(ro)), 4096, FALSE, FALSE, nullptr);
  NTSTATUS code = STATUS_SUCCESS;
  try {
    MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
  } catch (const SehException &e) {
    code = e.Code();
  }
  EXPECT_EQ(code, STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(kxkernel::FramesHeld(), held);
  MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
  // Freeing a descriptor with its pages locked, or unlocking twice.
  MmUnlockPages(mdl);
  MmUnlockPages(mdl);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::LockedPages});
  IoFreeMdl(mdl);
}

// A range in the first page of the address space (a small number passed as a
// buffer address) is refused like any memory the process does not own.
TEST_F(MemoryTest, ARangeInTheFirstPageIsRefused) {
  Process a;
  Process::Scope acting(a);
  PMDL mdl = IoAllocateMdl(reinterpret_cast<void *>(static_cast<ULONG_PTR>(17)), 8000, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  EXPECT_EQ(MmGetMdlVirtualAddress(mdl), reinterpret_cast<void *>(static_cast<ULONG_PTR>(17)));
  NTSTATUS code = STATUS_SUCCESS;
  try {
    MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
  } catch (const SehException &e) {
    code = e.Code();
  }
  EXPECT_EQ(code, STATUS_ACCESS_VIOLATION);
  IoFreeMdl(mdl);
}

TEST_F(MemoryTest, AProcessEndsByRevokingItsMemory) {
  auto a = std::make_unique<Process>("leaker");
  const ULONG base = a->Allocate(8192);
  const ULONG held = kxkernel::FramesHeld();
  PFN_NUMBER frame;
  {
    Process::Scope acting(*a);
    PMDL mdl = IoAllocateMdl(reinterpret_cast<void *>(static_cast<ULONG_PTR>(base)), 8192, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    frame = MmGetMdlPfnArray(mdl)[1];
    // The driver "forgets" the descriptor: its memory goes with the test.
    ExFreePool(mdl);
  }
  a->Exit();
  // Pages left locked are reported, and their frames are taken back, so a
  // device still writing there is caught.
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::LockedPages});
  EXPECT_EQ(kxkernel::FramesHeld(), held);
  const char byte = 1;
  EXPECT_FALSE(kxkernel::PhysicalWrite(static_cast<ULONGLONG>(frame) << PAGE_SHIFT, &byte, 1));
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::PhysicalMemory});
  // Nothing of it can be read or allocated any more.
  char c;
  EXPECT_FALSE(a->Read(base, &c, 1));
  EXPECT_EQ(a->Allocate(4096), 0u);
  EXPECT_TRUE(a->Exited());
}

TEST_F(MemoryTest, NonCachedMemoryHoldsItsFramesUntilFreed) {
  const ULONG held = kxkernel::FramesHeld();
  auto *block = static_cast<UCHAR *>(MmAllocateNonCachedMemory(5000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(block) % 4096, 0u);
  EXPECT_EQ(kxkernel::NonCachedBlocks(), 1);
  EXPECT_EQ(kxkernel::FramesHeld(), held + 2);
  PMDL mdl = IoAllocateMdl(block, 5000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), block);
  const PFN_NUMBER second = MmGetMdlPfnArray(mdl)[1];
  EXPECT_EQ(MmGetPhysicalAddress(block + 4096 + 5).QuadPart, (static_cast<LONGLONG>(second) << PAGE_SHIFT) + 5);
  const ULONG word = 0x12345678;
  EXPECT_TRUE(kxkernel::PhysicalWrite((static_cast<ULONGLONG>(second) << PAGE_SHIFT) + 8, &word, 4));
  ULONG back;
  std::memcpy(&back, block + 4096 + 8, 4);
  EXPECT_EQ(back, word);
  IoFreeMdl(mdl);
  MmFreeNonCachedMemory(block, 5000);
  EXPECT_EQ(kxkernel::NonCachedBlocks(), 0);
  EXPECT_EQ(kxkernel::FramesHeld(), held);
  MmFreeNonCachedMemory(block, 5000);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Pool});
}

}  // namespace
}  // namespace kerneltest
