// The device-control interface: transport, function switch, refusals, the
// board information record and the watch requests.
#include "driverstate.h"

namespace drivertest {
namespace {

class IoctlTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }
};

TEST_F(IoctlTest, FunctionOneCountsDevicesWithoutABoardButNotForAFreeRecord) {
  kxkernel::PlugOptions bare;
  bare.withoutResources = true;
  Plug(BoardFor(0x2874, 4), bare);  // board 0: added, not started
  Plug(BoardFor(0x2861, 4));        // board 1: started
  ULONG h;
  Process &p = Client(&h, u"\\Device\\pcivyra1");
  const Reply none = Function(p, h, kVyraCountDevices, Words({kVyraNoBoard}));
  EXPECT_EQ(none.status, STATUS_SUCCESS);
  EXPECT_EQ(none.returned, kVyraMaxOutput);
  EXPECT_EQ(none.Word(0), 2u);
  EXPECT_EQ(none.Word(1), 0u);  // the rest of the record is zero
  EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({0})).status, STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(Function(p, h, kVyraCountDevices, Words({1})).Word(0), 2u);
}

TEST_F(IoctlTest, RefusedRequestsGetTheirStatusAndLeaveTheOutputAlone) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  struct Case {
    const char *what;
    ULONG code;
    std::vector<UCHAR> input;
    ULONG outputLength;
  };
  const auto board0 = Words({0, 0, 0, kVyraMaxOutput});
  std::vector<UCHAR> shortWrite = RegisterRecord(0, 2, 0x40, 4, 1);
  shortWrite.pop_back();
  const std::vector<Case> cases = {
      {"function 0", VyraControlCode(0), board0, 16},
      {"function 9", VyraControlCode(9), board0, 16},
      {"function 14", VyraControlCode(14), board0, 16},
      {"function 19", VyraControlCode(19), board0, 16},
      {"function 20", VyraControlCode(20), board0, 16},
      {"function 34", VyraControlCode(34), board0, 16},
      {"function 35", VyraControlCode(35), board0, 16},
      {"function 36", VyraControlCode(36), board0, 16},
      {"function 43", VyraControlCode(43), board0, 16},
      {"function 2047", VyraControlCode(2047), board0, 16},
      {"output of 1149 bytes", VyraControlCode(kVyraBoardInfo), board0, kVyraMaxOutput + 1},
      {"board 32", VyraControlCode(kVyraBoardInfo), Words({32, 0, 0, kVyraMaxOutput}), 16},
      {"board 5, never added", VyraControlCode(kVyraBoardInfo), Words({5, 0, 0, kVyraMaxOutput}), 16},
      {"a board function without a board", VyraControlCode(kVyraBoardInfo), Words({kVyraNoBoard, 0, 0, kVyraMaxOutput}),
       16},
      {"function 2 with 1147", VyraControlCode(kVyraBoardInfo), Words({0, 0, 0, kVyraMaxOutput - 1}), kVyraMaxOutput},
      {"input shorter than the record", VyraControlCode(kVyraBoardInfo), Words({0, 0, 0}), 16},
      {"no input at all", VyraControlCode(kVyraCountDevices), {}, 16},
      {"register write of 23 bytes", VyraControlCode(kVyraRegisterWrite), shortWrite, 16},
      // Records travel only in the buffered method's system buffer: with a
      // direct method it holds the input alone, too short for the output.
      {"direct method", VyraControlCode(kVyraCountDevices) | METHOD_OUT_DIRECT, Words({kVyraNoBoard}), 16},
      {"direct method, input", VyraControlCode(kVyraCountDevices) | METHOD_IN_DIRECT, Words({kVyraNoBoard}), 16},
      {"neither method", VyraControlCode(kVyraCountDevices) | METHOD_NEITHER, Words({kVyraNoBoard}), 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = Ioctl(p, h, c.code, c.input, c.outputLength);
    EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(r.returned, 0u);
    EXPECT_EQ(r.out, std::vector<UCHAR>(c.outputLength, 0x5A));
  }
}

// Only the function number and the method count: the device type and the
// access bits are not looked at.
TEST_F(IoctlTest, TheDeviceTypeAndAccessBitsOfACodeAreNotChecked) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  for (ULONG code : {CTL_CODE(0x22, kVyraCountDevices, METHOD_BUFFERED, 0),
                     CTL_CODE(kVyraDeviceType, kVyraCountDevices, METHOD_BUFFERED, 3)}) {
    SCOPED_TRACE(code);
    const Reply r = Ioctl(p, h, code, Words({kVyraNoBoard}), 16);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.returned, 16u);
    EXPECT_EQ(r.Word(0), 1u);
  }
}

TEST_F(IoctlTest, BoardInformationIsTheWholeRecordWithoutKernelAddresses) {
  BoardConfig c = BoardFor(0x2874, 5, 0x00A1B2C3);
  c.zaroSignature = 0x00000030;
  Plug(c);
  ULONG h;
  Process &p = Client(&h);
  const Reply r = Function(p, h, kVyraBoardInfo, Words({0, 0, 0, kVyraMaxOutput}));
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  ASSERT_EQ(r.returned, kVyraMaxOutput);
  VYRA_BOARD_INFO info;
  std::memcpy(&info, r.out.data(), sizeof info);
  EXPECT_EQ(info.size, kVyraMaxOutput);
  EXPECT_EQ(info.serialNumber, 0x00A1B2C3u);
  EXPECT_EQ(info.pciId, 0x6A251E3Du);
  EXPECT_EQ(info.modelCode, 0x2874u);
  EXPECT_EQ(info.revision, 5u);
  EXPECT_EQ(info.configA, 0x0A00000Au);
  EXPECT_EQ(info.configB, 0x0A00000Bu);
  EXPECT_EQ(info.configC, 0x0A00000Cu);
  EXPECT_EQ(info.configD, 0x0A00000Du);
  EXPECT_EQ(info.interruptConnected, 1u);
  EXPECT_EQ(info.reserved, 0u);
  EXPECT_EQ(info.zaroGeneration, 1u);
  EXPECT_EQ(info.window0Length, 0x4000u);
  EXPECT_EQ(info.window1Length, 0x10000u);
  // Where kernel memory lies is nobody's business.
  EXPECT_EQ(info.window0Address, 0u);
  EXPECT_EQ(info.window0Physical, 0u);
  EXPECT_EQ(info.window1Address, 0u);
  EXPECT_EQ(info.window1Physical, 0u);
  for (ULONG a : info.blockAddresses) EXPECT_EQ(a, 0u);
  for (ULONG i = 0; i < 256; ++i) EXPECT_EQ(info.configMemory[i], i < 60 ? 0x7AB00000 + i : 0u) << i;
  // A shorter output gets the start of the record.
  const Reply part = Function(p, h, kVyraBoardInfo, Words({0, 0, 0, kVyraMaxOutput}), 8);
  EXPECT_EQ(part.returned, 8u);
  EXPECT_EQ(part.Word(1), 0x00A1B2C3u);
}

TEST_F(IoctlTest, TheStubFunctionsReportTheirFixedAnswers) {
  Plug(BoardFor(0x2852, 2));
  ULONG h;
  Process &p = Client(&h);
  const Reply r32 = Function(p, h, kVyraStub32, Words({kVyraNoBoard, 7}));
  EXPECT_EQ(r32.status, STATUS_SUCCESS);
  EXPECT_EQ(r32.Word(2), 0u);
  EXPECT_EQ(r32.Word(3) & 0xFFFF, 0xFFFFu);
  const Reply r33 = Function(p, h, kVyraStub33, Words({kVyraNoBoard, 7, 8}));
  EXPECT_EQ(r33.status, STATUS_SUCCESS);
  EXPECT_EQ(r33.Word(3) & 0xFFFF, 0u);
}

TEST_F(IoctlTest, FunctionsOfPartsAModelLacksAreRefused) {
  Plug(BoardFor(0x2852, 2));
  Plug(BoardFor(0x2861, 4));
  ULONG h;
  Process &p = Client(&h);
  // The decoder load needs the colour-space registers of family B.
  std::vector<UCHAR> decoder = Words({0, 0, 0, 0, 0});
  EXPECT_EQ(Function(p, h, kVyraLoadDecoder, decoder).status, STATUS_NOT_IMPLEMENTED);
  Board(0).ClearTrace();
  decoder[0] = 1;
  EXPECT_EQ(Function(p, h, kVyraLoadDecoder, decoder).status, STATUS_SUCCESS);
  // Function 39 has nothing to read on a 2852, which says so in its result.
  EXPECT_EQ(Function(p, h, kVyraReadConfigMemory, Words({0})).Word(0), kVyraBadModel);
  EXPECT_TRUE(Board(0).Trace().empty());
}

TEST_F(IoctlTest, WatchRequestsPendUntilCancelledByFunction42OrTheProcessEnd) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  kxkernel::AsyncIo first, second;
  EXPECT_EQ(Ioctl(p, h, VyraControlCode(kVyraWatchProcess), Words({kVyraNoBoard}), 0, &first).status, STATUS_PENDING);
  EXPECT_EQ(Ioctl(p, h, VyraControlCode(kVyraWatchProcess), Words({kVyraNoBoard}), 0, &second).status,
            STATUS_PENDING);
  EXPECT_EQ(p.PendingRequests(), 2);
  // Function 42 cancels the oldest of the process's watch requests.
  EXPECT_EQ(Function(p, h, kVyraCancelWatch, Words({kVyraNoBoard}), 0).status, STATUS_SUCCESS);
  EXPECT_TRUE(first.Completed());
  EXPECT_EQ(first.status, STATUS_CANCELLED);
  EXPECT_FALSE(second.Completed());
  // Another process's function 42 does not touch it.
  ULONG h2;
  Process &q = Client(&h2);
  EXPECT_EQ(Function(q, h2, kVyraCancelWatch, Words({kVyraNoBoard}), 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(second.Completed());
  // The process's end cancels what is left; nothing stays behind.
  p.Exit();
  EXPECT_TRUE(second.Completed());
  EXPECT_EQ(second.status, STATUS_CANCELLED);
  EXPECT_EQ(p.PendingRequests(), 0);
  // A second function 42 with nothing to cancel succeeds and does nothing.
  EXPECT_EQ(Function(q, h2, kVyraCancelWatch, Words({kVyraNoBoard}), 0).status, STATUS_SUCCESS);
}

TEST_F(IoctlTest, ClosingAHandleWithAPendingWatchClosesWhenTheWatchEnds) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  kxkernel::AsyncIo watch;
  Ioctl(p, h, VyraControlCode(kVyraWatchProcess), Words({kVyraNoBoard}), 0, &watch);
  EXPECT_EQ(Extension(Node(0))->OpenCount, 1);
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
  EXPECT_EQ(Extension(Node(0))->OpenCount, 1);  // the pending request keeps the file open
  EXPECT_EQ(p.CancelIo(h), STATUS_INVALID_HANDLE);
  p.Exit();
  EXPECT_EQ(watch.status, STATUS_CANCELLED);
  EXPECT_EQ(Extension(Node(0))->OpenCount, 0);
}

TEST_F(IoctlTest, ATooShortOrMissingBufferNeverReachesTheDriver) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  const ULONG unreadable = p.Allocate(4096, kxkernel::Access::None);
  const ULONG readOnly = p.Allocate(4096, kxkernel::Access::Read);
  ULONG returned;
  EXPECT_EQ(p.DeviceIoControl(h, VyraControlCode(kVyraCountDevices), unreadable, 4, 0, 0, &returned),
            STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(p.DeviceIoControl(h, VyraControlCode(kVyraCountDevices), 0x10, 4, 0, 0, &returned),
            STATUS_ACCESS_VIOLATION);
  const ULONG input = p.Allocate(4);
  const ULONG none = kVyraNoBoard;
  p.Write(input, &none, 4);
  EXPECT_EQ(p.DeviceIoControl(h, VyraControlCode(kVyraCountDevices), input, 4, readOnly, 4, &returned),
            STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(p.DeviceIoControl(h, VyraControlCode(kVyraCountDevices), input, 4, input, 4, &returned), STATUS_SUCCESS);
  ULONG count = 0;
  p.Read(input, &count, 4);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace drivertest
