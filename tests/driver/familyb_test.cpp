// Family B acquisition (functions 12 and 13) on simulated 2874, 2872 and
// 2861 boards: host mode through channel 1's chain (tagged or not) and the
// copy ring of channel 3, memory mode into on-board memory, the chains'
// layout, the refusals, and the interrupt routine on a shared
// level-triggered line.
#include "familybfixture.h"

namespace drivertest {
namespace {

TEST_F(FamilyBTest, ASequenceInHostModeLandsLineByLineAndEndsAtTheStopEntry) {
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
    PlugBoard();
    const size_t board = boards_.size() - 1;
    Plan plan;
    plan.bottomUp = bottomUp;
    Prepare(plan);
    const Reply r = Configure(board, plan);
    ASSERT_EQ(r.Word(0), 0u);
    EXPECT_EQ(r.Word(2), 2u);  // a stop entry
    EXPECT_EQ(r.Word(4), 3u);
    EXPECT_EQ(r.Word(6), 3u);
    ASSERT_EQ(Start(board, entries_[0].chainStartPhys), 0);
    EXPECT_EQ(Attribute(board, kAttrRunning), 1u);
    Board(board).RunFrames(3);
    for (size_t i = 0; i < 3; ++i) ExpectFrame(i, static_cast<ULONG>(i), plan);
    EXPECT_EQ(Attribute(board, kAttrDone), 1u);
    EXPECT_EQ(Board_(board).lastFrame, 2);
    EXPECT_EQ(Board_(board).pollBounds, 0u);
    EXPECT_FALSE(Board(board).InterruptAsserted());
    EXPECT_EQ(Unclaimed(board), 0u);
  }
}

TEST_F(FamilyBTest, TheCopyRingKeepsChannel3AheadAndRestartsItWhenTheHostCatchesUp) {
  PlugBoard();
  Plan plan;
  plan.commands = {kListNext, kListNext, kListNext, kListLoop};
  plan.frames = 2;  // the memory holds two frames: channel 3 holds at ring slot 2
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  EXPECT_EQ(Board_(0).ringStart, 2u);
  EXPECT_EQ(Board_(0).copyRingOff, 0u);
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  // Frames one at a time: the host keeps up and no frame is lost.
  Board(0).RunFrames(1);
  Board(0).RunFrames(1);
  ExpectFrame(0, 0, plan);
  ExpectFrame(1, 1, plan);
  EXPECT_EQ(Board_(0).lastFrame, 1);
  EXPECT_EQ(Board_(0).historyCount, 0u);
  // Three at once before the interrupt: the ring is full after two, the
  // third video frame finds channel 3 held and is lost; the interrupt opens
  // the ring and starts channel 3 again where it held.
  Board(0).RunFrames(3);
  EXPECT_EQ(Board_(0).historyCount, 1u);
  EXPECT_EQ(Board_(0).dmaPaused, 0u);
  ExpectFrame(2, 2, plan);
  ExpectFrame(3, 3, plan);
  Board(0).RunFrames(1);
  ExpectFrame(0, 5, plan);  // the loop closes back to the first buffer
  EXPECT_EQ(Board_(0).lastFrame, 4);
  EXPECT_EQ(Attribute(0, kAttrRunning), 1u);
  Attribute(0, kAttrStop);
  EXPECT_FALSE(Board(0).InterruptAsserted());
  EXPECT_EQ(Unclaimed(0), 0u);
}

TEST_F(FamilyBTest, MemoryModeStoresTheFramesOnTheBoardAndEndsWhenChannel3Stops) {
  PlugBoard();
  Plan plan;
  plan.memoryMode = 1;
  plan.frames = 3;
  Prepare(plan);
  const Reply r = Configure(0, plan);
  ASSERT_EQ(r.Word(0), 0u);
  EXPECT_EQ(r.Word(2), 2u);
  EXPECT_EQ(entries_[0].chainStartPhys, 0u);
  ASSERT_EQ(Start(0, 0), 0);
  Board(0).RunFrames(3);
  EXPECT_EQ(Attribute(0, kAttrDone), 1u);
  EXPECT_EQ(Board_(0).lastFrame, 2);
  // Asking for the last frame adds what channel 3 counted since the frame
  // ends were served (nothing), and loses nothing counted before.
  EXPECT_EQ(Attribute(0, 34), 2u);
  EXPECT_EQ(Board_(0).lastFrame, 2);
  const ULONG frameBytes = Board_(0).frameBytes;
  ASSERT_EQ(frameBytes, plan.width * plan.lines);
  for (ULONG k = 0; k < 3; ++k)
    for (ULONG l = 0; l < plan.lines; ++l)
      for (ULONG x = 0; x < plan.width; x += 7)
        ASSERT_EQ(Board(0).OnboardMemoryByte(0, k * frameBytes + l * plan.width + x), TestPatternByte(k, l, x))
            << "frame " << k << " line " << l;
  // Nothing went to the host.
  std::vector<UCHAR> got(BufferBytes(plan));
  process_->Read(buffers_[0], got.data(), static_cast<ULONG>(got.size()));
  EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size()));
}

TEST_F(FamilyBTest, MemoryModeCountsTheBuffersOfAListWithoutEnd) {
  PlugBoard();
  Plan plan;
  plan.memoryMode = 1;
  plan.commands = {kListNext, kListNext, kListNext};
  Prepare(plan);
  const Reply r = Configure(0, plan);
  EXPECT_EQ(r.Word(0), 0u);
  EXPECT_EQ(r.Word(2), 0x99u);
  EXPECT_EQ(r.Word(6), 3u);
  EXPECT_EQ(Board_(0).bufferCount, 3u);
  EXPECT_EQ(Board_(0).endKind, 0x99u);
}

// The channels' set-up sets their bits in ZARO 0x470 over what the board's
// start left there, in host and memory mode alike.
TEST_F(FamilyBTest, ConfigurationKeepsTheOtherBitsOfZaro0x470) {
  PlugBoard();
  for (ULONG memoryMode : {0u, 1u}) {
    SCOPED_TRACE(memoryMode);
    Plan plan;
    plan.memoryMode = memoryMode;
    Prepare(plan);
    Board(0).MmioWrite(0, 0x470, 4, 0x5A5A5A5A);
    ASSERT_EQ(Configure(0, plan).Word(0), 0u);
    EXPECT_EQ(Board(0).ZaroRegister(0x470), memoryMode ? 0x5A5A5A5Au : 0x5A5A5B7Bu);
  }
}

// A memory copy block is one register list of 64 bytes with the words of a
// copy block's frame addresses: the four tap starts moved on by whole
// frames, then the latch pulse, each latch word as a copy block writes it.
TEST_F(FamilyBTest, AMemoryCopyBlockSetsTheFrameAddressesAsACopyBlockDoes) {
  PlugBoard();
  Plan plan;
  plan.memoryMode = 1;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  const VYRA_BOARD &b = Board_(0);
  ASSERT_NE(b.copyStart, nullptr);
  for (ULONG k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    std::vector<ULONG> d(3);
    ASSERT_TRUE(kxkernel::PhysicalRead(b.copyStart[k], d.data(), 12));
    EXPECT_EQ(d[0], 0xFFFFFFFFu);
    EXPECT_EQ(d[1] & 3, 3u);
    EXPECT_EQ(d[1] & ~3u, b.copyStart[k] + 12);
    EXPECT_EQ(d[2], b.copyStart[k] + 64);  // the copy block follows
    std::vector<ULONG> list(13);
    ASSERT_TRUE(kxkernel::PhysicalRead(d[1] & ~3u, list.data(), 52));
    const ULONG off = b.frameBytes * k >> 3;
    EXPECT_EQ(list, (std::vector<ULONG>{0x07000400, b.tapStart[0] + off, 0x07000410, b.tapStart[1] + off, 0x07000420,
                                        b.tapStart[2] + off, 0x07000430, b.tapStart[3] + off, 0x0700046C, 0x01010101,
                                        0x0700046C, 0, 0xFFFFFFFF}));
  }
}

TEST_F(FamilyBTest, TaggedDescriptorsCarryTheBufferAndLineAndTheRingStartsAtSeven) {
  PlugBoard();
  Plan plan;
  plan.commands = std::vector<ULONG>(9, kListNext);
  plan.commands.push_back(kListLoop);
  plan.frames = 8;
  plan.ringSize = 10;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  EXPECT_EQ(Board_(0).ringStart, 8u);
  EXPECT_EQ(Board_(0).tagged, 0u);  // no tags without the transfer list
  plan.transferList = 1;
  plan.tagged = 1;
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  EXPECT_EQ(Board_(0).ringStart, 7u);
  EXPECT_EQ(Board_(0).tagged, 1u);
  for (ULONG i : {0u, 1u, 9u}) {
    std::vector<ULONG> d(4);
    ASSERT_TRUE(kxkernel::PhysicalRead(entries_[i].chainStartPhys, d.data(), 16));
    EXPECT_TRUE(d[0] > 0 && d[0] <= plan.width);
    EXPECT_EQ(d[2], i << 20 | 1) << "the tag of buffer " << i << "'s first line";
  }
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  Board(0).RunFrames(3);
  for (size_t i = 0; i < 3; ++i) ExpectFrame(i, static_cast<ULONG>(i), plan);
  Attribute(0, kAttrStop);
}

TEST_F(FamilyBTest, ConfigurationRefusalsGiveTheirCodes) {
  BoardConfig early = BoardFor(0x2872, 0);  // its memory controller needs its image
  PlugBoard();
  Plug(early);
  struct Case {
    const char *name;
    size_t board;
    std::function<void(Plan &)> change;
    ULONG word0;
  };
  const Case cases[] = {
      {"memory-controller image not loaded", 1, [](Plan &) {}, 0xBFF6004C},
      {"three taps", 0, [](Plan &p) { p.tapMask = 7; }, 0xBFF6003A},
      {"a buffer count other than expected", 0, [](Plan &p) { p.expectedBuffers = 5; }, static_cast<ULONG>(-2)},
      {"no ring", 0, [](Plan &p) { p.ringSize = 0xFFFFF; }, static_cast<ULONG>(-3)},
      {"no pass of the list", 0, [](Plan &p) { p.passes = 0; }, static_cast<ULONG>(-3)},
      {"no buffer list", 0, [](Plan &p) { p.listMissing = true; }, static_cast<ULONG>(-2)},
      {"per-buffer trigger without a list", 0, [](Plan &p) { p.listMissing = true; p.perBufferTrigger = 1; },
       0xBFF6003E},
      {"more blocks than ring slots", 0, [](Plan &p) { p.passes = 3; p.ringSize = 2; }, static_cast<ULONG>(-3)},
      // The interrupt routine writes line counts into the list: one the
      // process cannot write is not mapped.
      {"a transfer list that cannot be mapped", 0, [](Plan &p) { p.transferList = 1; p.listReadOnly = true; },
       0xBFF60010},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan;
    c.change(plan);
    Prepare(plan);
    Board(c.board).ClearTrace();
    const Reply r = Configure(c.board, plan);
    EXPECT_EQ(r.Word(0), c.word0);
    if (c.word0 != static_cast<ULONG>(-2) || plan.expectedBuffers == 0) {
      // Refused before anything changed: no register written.
      EXPECT_TRUE(Board(c.board).Trace().empty());
    }
    EXPECT_EQ(Start(c.board, entries_[0].chainStartPhys), -1);
  }
  // A buffer that is not locked.
  Plan plan;
  Prepare(plan);
  Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, buffers_[1], kTag}));
  EXPECT_EQ(Configure(0, plan).Word(0), static_cast<ULONG>(-2));
}

TEST_F(FamilyBTest, AStartThatCannotRunStartsNoChannel) {
  BoardConfig noClock = BoardFor(0x2874, 4);
  noClock.pixelClock = false;
  PlugBoard();
  Plug(noClock);
  // A copy ring with no start slot: one frame of memory and a loop.
  Plan ring;
  ring.commands = {kListLoop};
  ring.frames = 1;
  Prepare(ring);
  ASSERT_EQ(Configure(0, ring).Word(0), 0u);
  ASSERT_EQ(Board_(0).ringStart, 0u);
  Board(0).ClearTrace();
  EXPECT_EQ(Start(0, entries_[0].chainStartPhys), -7);
  EXPECT_TRUE(Board(0).Trace().empty());
  // A start outside the chain, and no pixel clock.
  Plan plan;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  Board(0).ClearTrace();
  EXPECT_EQ(Start(0, entries_[0].chainStartPhys + 4), -1);
  EXPECT_TRUE(Board(0).Trace().empty());
  plan.waitForLock = 1;
  Prepare(plan);
  ASSERT_EQ(Configure(1, plan).Word(0), 0u);
  Board(1).ClearTrace();
  EXPECT_EQ(Start(1, entries_[0].chainStartPhys), -5);
  for (const RegisterWrite &w : Board(1).Trace())
    EXPECT_FALSE((w.offset == 0x500 || w.offset == 0x700) && (w.value & 1)) << "a channel started";
  EXPECT_EQ(Attribute(1, kAttrRunning), 0u);
}

TEST_F(FamilyBTest, TheLineOffsetsGiveRegister0x2C) {
  PlugBoard();
  struct Case {
    StartPlan start;
    UCHAR value;
  };
  const Case cases[] = {
      {{0, 1, 1, 0, 0, 0, 0}, 0x82},
      {{0, 1, 1, 0, 0, 1, 0}, 0xC2},
      {{0, 2, 1, 0, 0, 0, 0}, 0x00},
      {{0, 4, 0, 1, 1, 0, 0}, 0x84},  // halved, 2 + 0 is below 3; the value takes the whole A
      {{0, 2, 0, 1, 1, 0, 0}, 0x82},
      {{5, 0, 0, 0, 0, 0, 1}, 0x80},
  };
  for (const Case &c : cases) {
    Plan plan;
    Prepare(plan);
    ASSERT_EQ(Configure(0, plan).Word(0), 0u);
    ASSERT_EQ(Start(0, entries_[0].chainStartPhys, c.start), 0);
    EXPECT_EQ(Board(0).AcquisitionRegister(0x2C), c.value);
    EXPECT_EQ(Board(0).AcquisitionRegister(0x28), c.start.skip);
    if (c.start.resetOutputs) {
      EXPECT_EQ(Board(0).AcquisitionRegister(0xC8), 0xFF);
    }
    Attribute(0, kAttrStop);
  }
}

TEST_F(FamilyBTest, ASourceWithoutWorkIsMaskedAndClaimedSoTheLineDrops) {
  BoardConfig stray = BoardFor(0x2874, 4);
  stray.strayFamilyBSources = 0x04;
  PlugBoard(stray);
  Plan plan;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  // Something enabled source bit 2 of register 0x08, which no work serves.
  VyraData.boards[0].intEnableShadow = 0x04;
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  Board(0).RunFrames(3);
  EXPECT_TRUE(TakeFaults().empty()) << "an interrupt storm";
  EXPECT_FALSE(Board(0).InterruptAsserted());
  for (size_t i = 0; i < 3; ++i) ExpectFrame(i, static_cast<ULONG>(i), plan);
  EXPECT_EQ(Attribute(0, kAttrDone), 1u);
}

TEST_F(FamilyBTest, ConfiguringAgainFreesTheFormerChainsAndRingTables) {
  PlugBoard();
  Plan plan;
  plan.commands = {kListNext, kListLoop};
  Prepare(plan);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  // The pool holds one pair of ring tables (the fixture checks at the end
  // that the board's stop frees it).
  EXPECT_NE(Board_(0).ringSlots, nullptr);
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  // Two ring slots hold one frame ahead: channel 3 holds after each frame
  // and the frame's interrupt lets it on.
  for (int f = 0; f < 4; ++f) Board(0).RunFrames(1);
  ExpectFrame(0, 2, plan);
  ExpectFrame(1, 3, plan);
  EXPECT_EQ(Board_(0).historyCount, 4u);
  Attribute(0, kAttrStop);
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

TEST_F(FamilyBTest, AShortFrameIsRecordedInTheListAndChannel1SkipsTheRestOfItsBuffer) {
  PlugBoard();
  Plan plan;
  plan.transferList = 1;
  plan.tagged = 1;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  // The camera ends its first frame after 10 of 16 lines; the record that
  // tells so (tag 3, 16 - 10 - 4 lines short of the frame's count) waits in
  // the frame FIFO.
  const UCHAR record[8] = {0, 0, 0, 3, 2, 0, 0, 0};
  for (UCHAR b : record) Board(0).MmioWrite(0, 0x680, 1, b);
  Board(0).RunFrames(1, 10);
  EXPECT_EQ(Board_(0).restartCount, 1u);
  EXPECT_EQ(Board_(0).transferCount, 0);
  ReadList();
  EXPECT_EQ(entries_[0].actualLines, 10u);
  // The memory read moves to the start of the frame after the one being
  // written: the copy chain has set the next frame's place (word 128 with
  // frames of 1024 bytes), so the read goes to word 256.
  EXPECT_EQ(Board(0).MemoryControllerRegister(0x64), 2 * 1024u / 8);
  // The next frame goes to the next buffer, not the rest of the first.
  Board(0).RunFrames(1);
  ExpectFrame(1, 1, plan);
  EXPECT_EQ(Board_(0).lastFrame, 1);
  EXPECT_EQ(Board_(0).pollBounds, 0u);
  Attribute(0, kAttrStop);
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

TEST_F(FamilyBTest, AReconfigurationRewritesTheLayoutOverTheChainsThatStand) {
  PlugBoard();
  Plan plan;
  Prepare(plan);
  const auto reconfigure = [&](ULONG function, const Plan &p) {
    return Function(*process_, handle_, function, Record(0, p)).Word(0);
  };
  EXPECT_EQ(reconfigure(kVyraReconfigureFamilyB, plan), static_cast<ULONG>(-2));  // no chains yet
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  EXPECT_EQ(Board(0).MemoryControllerRegister(0x4C), 8u);
  Plan wider = plan;
  wider.bits = 16;
  EXPECT_EQ(reconfigure(kVyraReconfigureFamilyB, wider), 0u);
  EXPECT_EQ(Board(0).MemoryControllerRegister(0x4C), 16u);
  Plan threeTaps = plan;
  threeTaps.tapMask = 7;
  EXPECT_EQ(reconfigure(kVyraReconfigureFamilyB2, threeTaps), 0xBFF6003Au);
  EXPECT_EQ(reconfigure(kVyraReconfigureFamilyB2, plan), 0u);
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  EXPECT_EQ(reconfigure(kVyraReconfigureFamilyB, plan), static_cast<ULONG>(-2));  // running
  Board(0).RunFrames(3);
  for (size_t i = 0; i < 3; ++i) ExpectFrame(i, static_cast<ULONG>(i), plan);
}

}  // namespace
}  // namespace drivertest

namespace drivertest {
namespace {

TEST_F(FamilyBTest, A2861StartsOnlyOnceItsDecoderHasLocked) {
  // The lock wait reads the system time a thousand times a second.
  struct Step {
    Step() { kxkernel::SetTimeReadingStepUs(1000); }
    ~Step() { kxkernel::SetTimeReadingStepUs(10); }
  } step;
  PlugBoard(BoardFor(0x2861, 4));
  Plan plan;
  plan.waitForLock = 1;
  std::vector<UCHAR> image(58, 0);
  image[2] = 0x5F;
  image[11] = 0x11;
  image[57] = 0x57;
  StartPlan start;
  start.decoderImage = process_->Allocate(58);
  process_->Write(start.decoderImage, image.data(), 58);
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "no lock");
    Board(0).I2c(0x6F)->registers.fill(0);
    Board(0).I2c(0x6F)->registers[0] = locked ? 0x02 : 0x00;
    Prepare(plan);
    ASSERT_EQ(Configure(0, plan).Word(0), 0u);
    Board(0).ClearTrace();
    EXPECT_EQ(Start(0, entries_[0].chainStartPhys, start), locked ? 0 : -1);
    // Without the lock, register 2 got the image's byte without bit 4.
    EXPECT_EQ(Board(0).I2c(0x6F)->registers[2], locked ? 0 : 0x4F);
    bool started = false;
    for (const RegisterWrite &w : Board(0).Trace()) started |= (w.offset == 0x500 || w.offset == 0x700) && (w.value & 1);
    EXPECT_EQ(started, locked);
    Attribute(0, kAttrStop);
  }
}

}  // namespace
}  // namespace drivertest
