// The driver framework: entry, devices and names, Plug and Play, power.
#include <atomic>
#include <thread>

#include "driverstate.h"

namespace drivertest {
namespace {

using FrameworkTest = DriverTest;

ULONG BufferSlots(DriverTest &t) {
  ULONG h;
  Process &p = t.Client(&h);
  return t.Function(p, h, kVyraBufferSlotCount, Words({kVyraNoBoard})).Word(0);
}

TEST_F(FrameworkTest, BufferSlotCountComesFromTheServiceKeyWhenItIsASensibleNumber) {
  struct Case {
    const char *what;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    ULONG expected;
  };
  auto dword = [](std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const std::vector<Case> cases = {
      {"missing", 0, {}, 50},
      {"80", kxplat::kRegDword, dword(80), 80},
      {"1", kxplat::kRegDword, dword(1), 1},
      {"32767", kxplat::kRegDword, dword(32767), 32767},
      {"0", kxplat::kRegDword, dword(0), 50},
      {"32768", kxplat::kRegDword, dword(32768), 50},
      {"all ones", kxplat::kRegDword, dword(0xFFFFFFFF), 50},
      {"a text", kxplat::kRegSz, {'8', '0', 0}, 50},
      {"binary", kxplat::kRegBinary, dword(80), 50},
      {"two bytes", kxplat::kRegDword, {80, 0}, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.type) SetBufferValue(c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
    EXPECT_EQ(BufferSlots(*this), c.expected);
    processes_.clear();
    nodes_.clear();
    ASSERT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
    driver_ = nullptr;
  }
}

TEST_F(FrameworkTest, TablesThatCannotBeAllocatedFailTheLoadAndLeaveNothing) {
  // The third of the four tables cannot get its descriptor.
  kxkernel::PoolFailAfter(kxkernel::PoolTag("Mdl "), 2);
  EXPECT_EQ(Load(), STATUS_UNSUCCESSFUL);
  kxkernel::PoolFailAfter(0, -1);
  EXPECT_EQ(driver_, nullptr);
  EXPECT_TRUE(HasEvent(u"Memory allocation error", STATUS_UNSUCCESSFUL, static_cast<NTSTATUS>(0xC004000B)));
  EXPECT_EQ(kxkernel::NonCachedBlocks(), 0);
  // And the driver loads afterwards.
  EXPECT_EQ(Load(), STATUS_SUCCESS);
}

TEST_F(FrameworkTest, TenBoardsGetInstancesZeroToNineAndTheEleventhIsRefused) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  for (int i = 0; i < 10; ++i) {
    kxkernel::DeviceNode &n = Plug(BoardFor(0x2874, 4, 100 + i));
    EXPECT_EQ(n.AddStatus(), STATUS_SUCCESS);
    EXPECT_EQ(n.StartStatus(), STATUS_SUCCESS);
    const std::u16string name = u"\\Device\\pcivyra" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    EXPECT_EQ(kxkernel::LookUpDevice(name), Node(i).Top()) << i;
  }
  kxkernel::DeviceNode &eleventh = Plug(BoardFor(0x2874, 4, 111));
  EXPECT_EQ(eleventh.AddStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(eleventh.Removed());
  EXPECT_NE(DebugText().find("VYRAAddDevice: No interface instances available for use. ERROR!\n"), std::string::npos);
  EXPECT_NE(DebugText().find("GetDeviceIndex: No interface instances available for use. ERROR!\n"), std::string::npos);
  // Only the first device has the link.
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"\\Device\\pcivyra0");
  // Function 1 counts the devices added, the refused one not among them.
  ULONG h;
  Process &p = Client(&h);
  EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({kVyraNoBoard})).Word(0), 10u);
}

TEST_F(FrameworkTest, TheLinkMovesToARemainingDeviceAndGoesWithTheLast) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4, 1));
  Plug(BoardFor(0x2852, 2, 2));
  Plug(BoardFor(0x2861, 4, 3));
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"\\Device\\pcivyra0");
  ASSERT_EQ(Node(0).Remove(), STATUS_SUCCESS);
  // The link now names a device that is still there; every board stays
  // reachable through it by its index.
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"\\Device\\pcivyra1");
  ULONG h;
  Process &p = Client(&h);
  EXPECT_EQ(Function(p, h, kVyraBoardInfo, Words({2, 0, 0, kVyraMaxOutput})).Word(1), 3u);
  EXPECT_EQ(Function(p, h, kVyraBoardInfo, Words({0, 0, 0, kVyraMaxOutput})).status, STATUS_NOT_IMPLEMENTED);
  ASSERT_EQ(Node(1).Remove(), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"\\Device\\pcivyra2");
  ASSERT_EQ(Node(2).Remove(), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"");
  // A new device takes the link and the first free instance.
  Plug(BoardFor(0x2874, 4, 4));
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\pcivyra0"), u"\\Device\\pcivyra0");
}

TEST_F(FrameworkTest, CreateBeforeTheFirstStartIsRefused) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  kxkernel::PlugOptions failing;
  failing.busFailsStart = true;
  kxkernel::DeviceNode &n = Plug(BoardFor(0x2874, 4), failing);
  EXPECT_EQ(n.AddStatus(), STATUS_SUCCESS);
  EXPECT_EQ(n.StartStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_NE(DebugText().find("VYRAPnp: IoCallDriver() for START fails! 0xc0000001 \n"), std::string::npos);
  Process &p = NewProcess();
  ULONG h;
  EXPECT_EQ(p.Open(u"\\\\.\\pcivyra0", &h), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(p.OpenHandles(), 0);
}

TEST_F(FrameworkTest, AStartWithoutResourcesFailsAndServesNothing) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  kxkernel::PlugOptions bare;
  bare.withoutResources = true;
  kxkernel::DeviceNode &n = Plug(BoardFor(0x2874, 4), bare);
  EXPECT_EQ(n.StartStatus(), STATUS_UNSUCCESSFUL);
  EXPECT_NE(DebugText().find("SHOW STOPPER ... resource lists are NULL ... driver should fail to load.\n"),
            std::string::npos);
  EXPECT_EQ(Extension(Node(0))->State, STATE_NEVER_STARTED);
  // The start request was seen, so the device opens; requests are refused.
  ULONG h;
  Process &p = Client(&h);
  EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({kVyraNoBoard})).status, STATUS_UNSUCCESSFUL);
}

TEST_F(FrameworkTest, AStoppedBoardServesNothingUntilItStartsAgain) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4, 7));
  Plug(BoardFor(0x2861, 4, 8));
  ULONG h;
  Process &p = Client(&h);
  const auto info = Words({0, 0, 0, kVyraMaxOutput});
  ASSERT_EQ(Function(p, h, kVyraBoardInfo, info).Word(1), 7u);
  ASSERT_EQ(Node(0).Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Extension(Node(0))->State, STATE_STOPPED);
  EXPECT_EQ(kxkernel::MappedWindowCount(&Board(0)), 0);
  EXPECT_EQ(kxkernel::ConnectedInterrupts(Node(0).InterruptLineNumber()), 0);
  // Its own device refuses requests; through another device its record
  // reads as free.
  EXPECT_EQ(Function(p, h, kVyraBoardInfo, info).status, STATUS_UNSUCCESSFUL);
  ULONG h1;
  Process &q = Client(&h1, u"\\Device\\pcivyra1");
  EXPECT_EQ(Function(q, h1, kVyraBoardInfo, info).status, STATUS_NOT_IMPLEMENTED);
  // Started again, the board is rebuilt from scratch.
  ASSERT_EQ(Node(0).Start(), STATUS_SUCCESS);
  EXPECT_EQ(Extension(Node(0))->State, STATE_STARTED);
  EXPECT_EQ(Function(p, h, kVyraBoardInfo, info).Word(1), 7u);
}

TEST_F(FrameworkTest, StopRemoveAndPowerAreRefusedWhileAnAcquisitionRuns) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4));
  VyraData.boards[0].acqRunning = 1;
  EXPECT_EQ(Node(0).Stop(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Extension(Node(0))->State, STATE_STARTED);
  EXPECT_EQ(Node(0).Remove(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Extension(Node(0))->State, STATE_STARTED);
  EXPECT_EQ(Node(0).SendPower(IRP_MN_QUERY_POWER), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Node(0).SendPower(IRP_MN_SET_POWER), STATUS_SUCCESS);
  VyraData.boards[0].acqRunning = 0;
  EXPECT_EQ(Node(0).SendPower(IRP_MN_QUERY_POWER), STATUS_SUCCESS);
  EXPECT_EQ(Node(0).Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Node(0).Start(), STATUS_SUCCESS);
  EXPECT_EQ(Node(0).Remove(), STATUS_SUCCESS);
  EXPECT_TRUE(Node(0).Removed());
  EXPECT_EQ(Extension(Node(0)), nullptr);
}

TEST_F(FrameworkTest, CancelledStopAndRemoveReturnToStarted) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4));
  const struct {
    UCHAR query, cancel;
    ULONG pending;
  } cases[] = {{IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, STATE_STOP_PENDING},
               {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE, STATE_REMOVE_PENDING}};
  ULONG h;
  Process &p = Client(&h);
  for (const auto &c : cases) {
    ASSERT_EQ(Node(0).SendPnp(c.query), STATUS_SUCCESS);
    EXPECT_EQ(Extension(Node(0))->State, c.pending);
    // Pending a stop or removal, the board takes no requests.
    EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({kVyraNoBoard})).status, STATUS_UNSUCCESSFUL);
    ASSERT_EQ(Node(0).SendPnp(c.cancel), STATUS_SUCCESS);
    EXPECT_EQ(Extension(Node(0))->State, STATE_STARTED);
    EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({kVyraNoBoard})).status, STATUS_SUCCESS);
  }
  EXPECT_EQ(Extension(Node(0))->OutstandingIo, 0);
  // Requests the table does not name pass down unchanged.
  EXPECT_EQ(Node(0).SendPnp(IRP_MN_QUERY_CAPABILITIES), STATUS_NOT_SUPPORTED);
  EXPECT_NE(DebugText().find("VYRAPnp: Default case: Just pass it along...\n"), std::string::npos);
  EXPECT_NE(DebugText().find("VYRAPnp: *** PNP Minor Function is IRP_MN_QUERY_CAPABILITIES (0x9)\n"),
            std::string::npos);
}

TEST_F(FrameworkTest, AfterASurpriseRemovalNoRequestReachesTheBoard) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  ASSERT_EQ(Node(0).SendPnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(Extension(Node(0))->State, STATE_SURPRISE_REMOVED);
  Board(0).ClearTrace();
  const auto reads = Board(0).Reads();
  EXPECT_EQ(Function(p, h, kVyraRegisterRead, RegisterRecord(0, kSpaceZaro, 0x300, 4, 0)).status,
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Board(0).Reads(), reads);
  EXPECT_TRUE(Board(0).Trace().empty());
  // The removal that follows switches the acquisition interrupts off,
  // disconnects and unmaps before the device goes.
  ASSERT_EQ(Node(0).SendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  const auto trace = Board(0).Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), (vyraboard::RegisterWrite{0, 0x2008, 1, 0}));
  EXPECT_EQ(kxkernel::MappedWindowCount(&Board(0)), 0);
  EXPECT_NE(DebugText().find("PCIVYRA: Interrupt disconnect\n"), std::string::npos);
  // The handle still open gets nothing but refusals, and closes cleanly.
  EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({kVyraNoBoard})).status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
}

TEST_F(FrameworkTest, ARemovalInAnyStateTakesTheDeviceDown) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  kxkernel::PlugOptions failing;
  failing.busFailsStart = true;
  Plug(BoardFor(0x2874, 4, 1), failing);  // never started
  Plug(BoardFor(0x2874, 4, 2));
  ASSERT_EQ(Node(1).Stop(), STATUS_SUCCESS);  // stopped
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Node(i).SendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS) << i;
    EXPECT_TRUE(Node(i).Removed()) << i;
  }
  EXPECT_EQ(VyraData.instancesInUse, 0);
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\Device\\pcivyra0"), nullptr);
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\Device\\pcivyra1"), nullptr);
  // The instances are free again.
  EXPECT_EQ(Plug(BoardFor(0x2874, 4, 3)).StartStatus(), STATUS_SUCCESS);
  EXPECT_NE(kxkernel::LookUpDevice(u"\\Device\\pcivyra0"), nullptr);
}

TEST_F(FrameworkTest, RemovalWaitsForARequestInFlightBeforeTheWindowsGo) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  // The register read of the request stops on its way into the board.
  std::atomic<bool> entered{false}, release{false};
  Board(0).SetAccessHook([&](int bar, std::uint32_t offset, bool write) {
    if (bar == 0 && offset == 0x300 && !write) {
      entered = true;
      while (!release) std::this_thread::yield();
    }
  });
  Reply reply;
  std::thread request([&] { reply = Function(p, h, kVyraRegisterRead, RegisterRecord(0, kSpaceZaro, 0x300, 4, 0)); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> removed{false};
  std::thread removal([&] {
    EXPECT_EQ(Node(0).SendPnp(IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    removed = true;
  });
  // The removal has begun (the device refuses new requests) but waits.
  while (Extension(Node(0)) && Extension(Node(0))->State != STATE_REMOVED) std::this_thread::yield();
  ULONG h2;
  Process &other = Client(&h2);
  EXPECT_EQ(Function(other, h2, kVyraCountDevices, Words({kVyraNoBoard})).status, STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(removed);
  EXPECT_EQ(kxkernel::MappedWindowCount(&Board(0)), 2);
  release = true;
  request.join();
  removal.join();
  Board(0).SetAccessHook(nullptr);
  EXPECT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.Word(0), 0x6A251E3Du);
  EXPECT_TRUE(removed);
  EXPECT_EQ(kxkernel::MappedWindowCount(&Board(0)), 0);
}

TEST_F(FrameworkTest, StartFailuresAreLoggedAndLeaveTheBoardFree) {
  struct Case {
    const char *what;
    BoardConfig config;
    NTSTATUS connectFailure;
    std::vector<std::u16string> messages;
    bool assertion;
  };
  BoardConfig unknown = BoardFor(0x2853, 0);
  BoardConfig small = BoardFor(0x2874, 4);
  small.bar1Length = 0x8000;
  const std::vector<Case> cases = {
      {"unknown identifier", unknown, 0, {u"B->pci_id = 0x6a351e3d is unknown", u"InitBoardHardware failed."}, false},
      {"window too small", small, 0, {u"BAR0 or BAR1 is too small", u"InitBoardHardware failed."}, true},
      {"interrupt", BoardFor(0x2874, 4), STATUS_INSUFFICIENT_RESOURCES,
       {u"Failed to Connect Intr: status c000009a\n", u"Unable to connect system IRQ"}, false},
  };
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    kxkernel::ClearEventLog();
    kxkernel::FailNextInterruptConnect(c.connectFailure);
    EXPECT_EQ(Plug(c.config).StartStatus(), STATUS_UNSUCCESSFUL);
    kxkernel::FailNextInterruptConnect(0);
    const auto log = kxkernel::EventLog();
    ASSERT_EQ(log.size(), c.messages.size());
    for (size_t m = 0; m < log.size(); ++m) {
      EXPECT_EQ(log[m].source, u"pcivyra");
      ASSERT_EQ(log[m].strings.size(), 1u);
      EXPECT_EQ(log[m].strings[0], c.messages[m]);
      EXPECT_EQ(log[m].finalStatus, STATUS_UNSUCCESSFUL);
      EXPECT_EQ(log[m].errorCode, static_cast<NTSTATUS>(m + 1 == log.size() && c.connectFailure ? 0xC0040002 : 0xC004000B));
    }
    // Nothing of the board stays mapped or connected, and its record is free.
    EXPECT_EQ(kxkernel::MappedWindowCount(&Board(i)), 0);
    EXPECT_EQ(kxkernel::ConnectedInterruptsTotal(), 0);
    EXPECT_EQ(VyraData.boards[i].initialized, 0u);
    EXPECT_EQ(Extension(Node(i))->State, STATE_NEVER_STARTED);
    const auto faults = TakeFaults();
    if (c.assertion) {
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0].first, Fault::Assertion);
    } else {
      EXPECT_TRUE(faults.empty());
    }
  }
}

TEST_F(FrameworkTest, DebugOutputFollowsTheMask) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Before a device exists the mask is clear: the entry's trace is silent.
  EXPECT_EQ(DebugText().find("DriverEntry(L)"), std::string::npos);
  Plug(BoardFor(0x2874, 4));
  EXPECT_NE(DebugText().find("PCIVYRA: DriverEntry(E)\n"), std::string::npos);
  EXPECT_NE(DebugText().find("IoCreateDevice Device name: \\Device\\pcivyra0.\n"), std::string::npos);
  EXPECT_NE(DebugText().find("VYRAPnp: Current state: STATE_NEVER_STARTED\n"), std::string::npos);
  EXPECT_NE(DebugText().find("VYRAPnp: Leaving with new state STATE_STARTED\n"), std::string::npos);
  ULONG h;
  Process &p = Client(&h);
  Ioctl(p, h, VyraControlCode(kVyraCountDevices), Words({kVyraNoBoard}), kVyraMaxOutput + 1);
  EXPECT_NE(DebugText().find("PCIVYRA: IOCTL; buffer size error: 1148\n"), std::string::npos);
  nodes_.clear();
  processes_.clear();
  ASSERT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
  driver_ = nullptr;
  EXPECT_NE(DebugText().find("PCIVYRA: VYRA_Unload(E1)\nPCIVYRA: VYRA_Unload(E2)\nPCIVYRA: VYRA_Unload(E3)\n"
                             "PCIVYRA: VYRA_Unload(L)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace drivertest
