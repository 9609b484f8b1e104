// Pool, interrupt levels and spin locks, events, time, strings, debug
// output, the event log and the registry as kernel code sees them.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kernelfixture.h"
#include "registry.h"

namespace kerneltest {
namespace {

using kxkernel::Fault;

using PoolTest = KernelTest;

TEST_F(PoolTest, BlocksAreCountedByTagAndFilledSoForgottenClearsShow) {
  const ULONG tag = kxkernel::PoolTag("Test");
  const LONG before = kxkernel::PoolLiveBlocks(tag);
  auto *a = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, 100, tag));
  auto *b = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, 28, tag));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(kxkernel::PoolLiveBlocks(tag), before + 2);
  // The bytes are the sizes asked for, 100 + 28, without any overhead of the pool.
  EXPECT_EQ(kxkernel::PoolLiveBytes(tag), 128u);
  // New blocks hold 0xCD instead of zeros, so code that forgets to clear its memory reads obvious
  // rubbish.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0xCD);
  ExFreePoolWithTag(a, tag);
  ExFreePool(b);
  EXPECT_EQ(kxkernel::PoolLiveBlocks(tag), before);
  EXPECT_TRUE(FaultKinds().empty());
}

TEST_F(PoolTest, MisuseOfABlockIsAPoolFault) {
  const ULONG tag = kxkernel::PoolTag("Test");
  auto *a = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, 16, tag));
  ExFreePool(a);
  ExFreePool(a);  // twice
  // FaultKinds hands over the faults since it was last asked and starts afresh, so each check here
  // sees just the one misuse before it.
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Pool});
  auto *b = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPool, 16, tag));
  // Index 16 is the first byte after the block. The write itself goes unnoticed; the fault is
  // reported when the block is freed.
  b[16] = 1;  // past its end
  ExFreePool(b);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Pool});
  auto *c = ExAllocatePoolWithTag(NonPagedPool, 16, tag);
  ExFreePoolWithTag(c, kxkernel::PoolTag("Else"));  // with another tag
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Pool});
  // The count is exact after all three misuses: the second free didn't lower it again, and the
  // damaged and wrongly tagged blocks were still released.
  EXPECT_EQ(kxkernel::PoolLiveBlocks(tag), 0);
}

TEST_F(PoolTest, AllocationsFailWhenATestSaysSo) {
  const ULONG tag = kxkernel::PoolTag("Fail");
  // One more allocation with this tag succeeds and those after it fail. Other tags are not
  // affected, as the "Else" block shows.
  kxkernel::PoolFailAfter(tag, 1);
  void *first = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, tag), nullptr);
  void *other = ExAllocatePoolWithTag(NonPagedPool, 8, kxkernel::PoolTag("Else"));
  EXPECT_NE(other, nullptr);
  // Tag 0 with -1 lifts the limit, so it doesn't reach into later tests.
  kxkernel::PoolFailAfter(0, -1);
  void *again = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
  EXPECT_NE(again, nullptr);
  ExFreePool(first);
  ExFreePool(other);
  ExFreePool(again);
}

TEST_F(PoolTest, LookasideEntriesComeFromTheTaggedPool) {
  NPAGED_LOOKASIDE_LIST list;
  const ULONG tag = kxkernel::PoolTag("Look");
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 12, tag, 0);
  void *e = ExAllocateFromNPagedLookasideList(&list);
  EXPECT_EQ(kxkernel::PoolLiveBytes(tag), 12u);
  ExFreeToNPagedLookasideList(&list, e);
  // The count is checked only after the list is deleted, because a lookaside list may keep freed
  // entries for reuse until then.
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(kxkernel::PoolLiveBlocks(tag), 0);
}

using LevelTest = KernelTest;

TEST_F(LevelTest, SpinLocksRaiseToDispatchLevelAndCatchMisuse) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  // A second acquisition by the holder would hang a processor for good.
  KIRQL again;
  // The fault is reported and the call returns instead of spinning. It takes no second hold: the
  // single release further down frees the lock, using the level saved by the first acquisition.
  KeAcquireSpinLock(&lock, &again);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::SpinLock});
  // Waiting and paged memory are not for this level.
  KEVENT e;
  // The event starts out set, so the wait has no reason to block. What is at fault is waiting
  // without a time limit at dispatch level.
  KeInitializeEvent(&e, NotificationEvent, TRUE);
  KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
  void *paged = ExAllocatePoolWithTag(PagedPool, 4, kxkernel::PoolTag("Page"));
  EXPECT_EQ(FaultKinds(), (std::vector<Fault>{Fault::Irql, Fault::Irql}));
  ExFreePool(paged);
  // Passing the level saved at the first acquisition is what brings the thread back to passive
  // level.
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // Released by a thread that does not hold it.
  KeAcquireSpinLock(&lock, &old);
  // The new thread never acquired the lock, so its release is a fault. This thread still holds the
  // lock and releases it itself below.
  std::thread([&] { KeReleaseSpinLockFromDpcLevel(&lock); }).join();
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::SpinLock});
  KeReleaseSpinLock(&lock, old);
}

TEST_F(LevelTest, ASpinLockKeepsOtherProcessorsOut) {
  // Zero is the free state of a spin lock, the same as after KeInitializeSpinLock.
  KSPIN_LOCK lock = 0;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      const int c = counter;
      // Yielding between the read and the write gives the other thread every chance to step in.
      // Without exclusion both would write the same c + 1, and the total would fall short of 2 x
      // 2000.
      std::this_thread::yield();
      counter = c + 1;
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 4000);
}

TEST_F(LevelTest, EventsWakeTheirWaiters) {
  KEVENT notification, synchronization;
  KeInitializeEvent(&notification, NotificationEvent, FALSE);
  KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero;
  // A zero timeout only tests the state and never blocks, so an unset event gives a timeout at
  // once.
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  std::thread setter([&] {
    KeSetEvent(&notification, 0, FALSE);
    KeSetEvent(&synchronization, 0, FALSE);
  });
  // Without a timeout these waits end only when the setter thread sets the events; either order of
  // the threads works, since a set event stays set until a wait takes it or it is reset.
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
  // A notification event stays set; a synchronization event releases one.
  EXPECT_EQ(KeReadStateEvent(&notification), 1);
  EXPECT_EQ(KeReadStateEvent(&synchronization), 0);
  // KeResetEvent returns the state from before the reset, hence 1.
  EXPECT_EQ(KeResetEvent(&notification), 1);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

using TimeTest = KernelTest;

// The clock moves only when it is read or told to, so differences can be compared exactly. By
// default a reading adds 10 us, which is 100 units of 100 ns.
TEST_F(TimeTest, EachReadingOfTheSystemTimeMovesTheTestClockOn) {
  LARGE_INTEGER a, b;
  KeQuerySystemTime(&a);
  KeQuerySystemTime(&b);
  EXPECT_EQ(b.QuadPart - a.QuadPart, 100);  // 10 us in 100 ns units
  kxkernel::SetTimeReadingStepUs(1000);
  KeQuerySystemTime(&a);
  // The step in force at the later reading counts: 1000 us is 10000 units.
  EXPECT_EQ(a.QuadPart - b.QuadPart, 10000);
  kxkernel::SetTimeReadingStepUs(10);
  const std::int64_t before = kxplat::MonotonicUs();
  KeStallExecutionProcessor(250);
  // Exactly 250 also shows that MonotonicUs, unlike KeQuerySystemTime, doesn't move the clock by
  // being read.
  EXPECT_EQ(kxplat::MonotonicUs() - before, 250);
  // 1601 to the test clock's wall time (5 s after 1970).
  KeQuerySystemTime(&a);
  // 11644473600 is the number of seconds from 1601 to 1970. Dividing by ten million units a second
  // drops the fraction that the readings and the stall above added.
  EXPECT_EQ(a.QuadPart / 10000000, 11644473600LL + 5);
}

TEST_F(TimeTest, TimedWaitsEndOnTheTestClock) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  // -1 marks a wait that hasn't returned; it is neither of the two results expected here.
  std::atomic<NTSTATUS> result{-1};
  std::thread waiter([&] {
    LARGE_INTEGER timeout;
    // A negative timeout is relative to now, in 100 ns units: -200000 is 20 ms.
    timeout.QuadPart = -20 * 10000;  // 20 ms
    result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
  });
  // However long it really takes, the wait is still on until the test clock
  // has moved 20 ms past the moment it began.
  kxplat::AdvanceFakeClock(1000);
  // 30 ms of real time is more than the timeout, while the test clock has moved by 1 ms only. A
  // wait that followed real time would have ended by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), -1);
  // The waiter may begin late, and its 20 ms count from that moment, so no fixed advance is sure
  // to be enough. The clock is moved in 5 ms steps until the wait returns.
  while (result.load() == -1) {
    kxplat::AdvanceFakeClock(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  // Set before the wait, a synchronization event is taken at once.
  KeSetEvent(&event, 0, FALSE);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -20 * 10000;
  // The clock isn't moved here, so the success comes from the event alone, and the wait resets it.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

using TextTest = KernelTest;

TEST_F(TextTest, CountedStringsAndKernelFormats) {
  WCHAR buffer[16];
  // The fields are the used length, the capacity and the buffer, with both sizes in bytes: 16
  // characters make a capacity of 32. The text need not be terminated, so readers must go by
  // Length / 2.
  UNICODE_STRING s{0, sizeof buffer, buffer};
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"dev"), STATUS_SUCCESS);
  WCHAR digits[8];
  UNICODE_STRING d{0, sizeof digits, digits};
  EXPECT_EQ(RtlIntegerToUnicodeString(907, 10, &d), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeStringToString(&s, &d), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"dev907");
  // The conversion overwrites the string from its start, so nothing of "907" is left. Hex digits
  // come out in upper case and without a prefix.
  EXPECT_EQ(RtlIntegerToUnicodeString(0xBEEF, 16, &d), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(d.Buffer, d.Length / 2), u"BEEF");
  // "dev907" uses 12 bytes and the 11 new characters need 22, which makes 34 against a capacity of
  // 32. The append fails as a whole and leaves the length at 12, with no partial copy.
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"01234567890"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.Length, 12);
  UNICODE_STRING upper, lower;
  RtlInitUnicodeString(&upper, u"\\DEVICE\\X");
  RtlInitUnicodeString(&lower, u"\\device\\x");
  EXPECT_TRUE(RtlEqualUnicodeString(&upper, &lower, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&upper, &lower, FALSE));

  // %ws takes wide text, %wZ a pointer to a counted string and %hs narrow text, whichever kind the
  // rest of the format uses.
  DbgPrint("PCIVYRA: %ws=%wZ %hs 0x%08x %d%%\n", u"name", &upper, "narrow", 0xABCu, -5);
  EXPECT_EQ(Debug(), "PCIVYRA: name=\\DEVICE\\X narrow 0x00000abc -5%\n");
}

using EventLogTest = KernelTest;

// Loading a driver needs an entry routine; this one only reports success, as the test needs
// nothing but a driver object to log from.
NTSTATUS EmptyEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

TEST_F(EventLogTest, EntriesKeepTheirCodesAndStrings) {
  kxkernel::ClearEventLog();
  PDRIVER_OBJECT driver;
  ASSERT_EQ(kxkernel::LoadDriver(u"logger", EmptyEntry, &driver), STATUS_SUCCESS);
  EXPECT_EQ(IoAllocateErrorLogEntry(driver, 47), nullptr);   // below the fixed part
  EXPECT_EQ(IoAllocateErrorLogEntry(driver, 241), nullptr);  // above the maximum
  // The strings follow the 48-byte fixed part. "Abcd" with its terminator is five characters of
  // two bytes, hence 10 more.
  auto *e = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, 48 + 10));
  ASSERT_NE(e, nullptr);
  e->ErrorCode = static_cast<NTSTATUS>(0xC004000B);
  e->FinalStatus = STATUS_UNSUCCESSFUL;
  e->NumberOfStrings = 1;
  // The offset counts from the start of the entry, so the first string lies right behind the fixed
  // part.
  e->StringOffset = 48;
  std::memcpy(reinterpret_cast<UCHAR *>(e) + 48, u"Abcd", 10);
  IoWriteErrorLogEntry(e);
  // A string without its end is refused at the entry's end.
  auto *bad = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, 50));
  bad->NumberOfStrings = 1;
  bad->StringOffset = 48;
  // The entry has just 2 bytes after the fixed part, and "Z" fills them without a terminator. A
  // reader looking for the end would run out of the entry.
  std::memcpy(reinterpret_cast<UCHAR *>(bad) + 48, u"Z", 2);
  IoWriteErrorLogEntry(bad);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Object});
  const auto log = kxkernel::EventLog();
  // The faulty entry is logged all the same, but without its string.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, u"logger");
  EXPECT_EQ(log[0].errorCode, static_cast<NTSTATUS>(0xC004000B));
  EXPECT_EQ(log[0].finalStatus, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(log[0].strings, std::vector<std::u16string>{u"Abcd"});
  EXPECT_TRUE(log[1].strings.empty());
  EXPECT_EQ(kxkernel::UnloadDriver(driver), STATUS_SUCCESS);
}

// Gives each test a registry of its own in a temporary folder, so neither the machine's real
// settings nor another test's keys come into it.
class KernelRegistryTest : public KernelTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and taken down last, so it is in place for as long as the
    // registry folder exists.
    KernelTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "kreg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KX_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    KernelTest::TearDown();
  }
  std::string root_;
};

TEST_F(KernelRegistryTest, ValuesReadInTheKernelsRecords) {
  kxplat::RegKey key;
  ASSERT_EQ(kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, "System\\CurrentControlSet\\Services\\x",
                                   kxplat::kRegAllAccess, &key, nullptr),
            0);
  const std::uint32_t v = 1234;
  kxplat::RegSetValueEx(key, "Count", kxplat::kRegDword, reinterpret_cast<const std::uint8_t *>(&v), 4);
  kxplat::RegCloseKey(key);

  UNICODE_STRING path, name, missing;
  // The same key as above in the kernel's spelling: \REGISTRY\Machine is the local machine root.
  // The case differs on purpose, which works because OBJ_CASE_INSENSITIVE is given.
  RtlInitUnicodeString(&path, u"\\REGISTRY\\Machine\\system\\CurrentControlSet\\Services\\X");
  RtlInitUnicodeString(&name, u"Count");
  RtlInitUnicodeString(&missing, u"Other");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE h;
  ASSERT_EQ(ZwOpenKey(&h, KEY_READ, &attributes), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::OpenRegistryHandles(), 1);
  // The records are read through struct pointers into this block, so it must be aligned for them.
  alignas(8) UCHAR block[64];
  ULONG got;
  ASSERT_EQ(ZwQueryValueKey(h, &name, KeyValueFullInformation, block, sizeof block, &got), STATUS_SUCCESS);
  const auto *full = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION *>(block);
  EXPECT_EQ(full->Type, REG_DWORD);
  EXPECT_EQ(full->DataLength, 4u);
  // Name lengths are in bytes without a terminator: "Count" is 5 characters of 2 bytes.
  EXPECT_EQ(full->NameLength, 10u);
  // The data starts at a multiple of 8 behind the name. The fixed fields take 20 bytes and the
  // name 10, so the first place that fits is 32, and with 4 bytes of data the whole record is 36.
  EXPECT_EQ(full->DataOffset % 8, 0u);
  EXPECT_EQ(got, full->DataOffset + 4);
  ULONG data;
  std::memcpy(&data, block + full->DataOffset, 4);
  EXPECT_EQ(data, 1234u);
  // Too small: the fixed part when it fits, and the size needed.
  EXPECT_EQ(ZwQueryValueKey(h, &name, KeyValueFullInformation, block, 24, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(full->DataLength, 4u);
  // 8 bytes can't hold even the fixed part, which is a different error from a buffer that holds it
  // but not the name and data.
  EXPECT_EQ(ZwQueryValueKey(h, &name, KeyValueFullInformation, block, 8, &got), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(ZwQueryValueKey(h, &name, KeyValuePartialInformation, block, sizeof block, &got), STATUS_SUCCESS);
  // 1234 is 0x4D2, and the low byte 0xD2 is stored first.
  EXPECT_EQ(reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION *>(block)->Data[0], 1234 & 0xFF);
  EXPECT_EQ(ZwQueryValueKey(h, &missing, KeyValueFullInformation, block, sizeof block, &got),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  // A closed handle stays invalid: closing or using it again is answered with an error.
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ZwQueryValueKey(h, &name, KeyValueFullInformation, block, sizeof block, &got), STATUS_INVALID_HANDLE);
  // The attributes hold a pointer to path, so giving path a new text is enough to aim the next
  // open at another key.
  RtlInitUnicodeString(&path, u"\\Registry\\Machine\\Nothing\\Here");
  EXPECT_EQ(ZwOpenKey(&h, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
  // The failed open must not leave a handle counted, and the second close must not have lowered
  // the count below zero.
  EXPECT_EQ(kxkernel::OpenRegistryHandles(), 0);
}

}  // namespace
}  // namespace kerneltest
