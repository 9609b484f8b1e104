// On-board memory transfers (functions 28 and 29) on simulated 2874 boards:
// frames and rectangles that an acquisition in memory mode stored come back
// as the test pattern, the copy chain goes on afterwards, a FIFO that
// stays empty ends the transfer, and every request that names something
// outside the frame, the memory or the caller's memory is refused before
// the board is touched.
#include <algorithm>

#include "familybfixture.h"

namespace drivertest {
namespace {

using vyraboard::RegisterFault;

constexpr UCHAR kFill = 0xA5;
constexpr ULONG kZaro3Command = zaro::kChannel3Command;

struct Rect {
  ULONG rowPixels, bytesPerPixel, firstRow, firstColumn, width, rows, frame;
};

class MemoryTransferTest : public FamilyBTest {
 protected:
  // A memory-mode acquisition of `frames` frames into on-board memory.
  void Acquire(Plan &plan, ULONG frames) {
    plan.memoryMode = 1;
    Prepare(plan);
    ASSERT_EQ(Configure(0, plan).Word(0), 0u);
    ASSERT_EQ(Start(0, 0), 0);
    Board(0).RunFrames(frames);
  }

  // A destination in the process, filled with kFill.
  ULONG Destination(ULONG bytes) {
    const ULONG at = process_->Allocate(bytes);
    const std::vector<UCHAR> fill(bytes, kFill);
    process_->Write(at, fill.data(), bytes);
    return at;
  }
  std::vector<UCHAR> Bytes(ULONG at, ULONG n) {
    std::vector<UCHAR> got(n);
    EXPECT_TRUE(process_->Read(at, got.data(), n));
    return got;
  }

  Reply Frame(ULONG destination, ULONG frame, size_t board = 0) {
    const Reply r = Function(*process_, handle_, kVyraReadMemoryFrame,
                             Words({static_cast<ULONG>(board), destination, 0, 0, 0, 0, 0, 0, frame}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r;
  }
  Reply Rectangle(ULONG destination, const Rect &c) {
    const Reply r = Function(*process_, handle_, kVyraReadMemoryRectangle,
                             Words({0, destination, c.rowPixels, c.bytesPerPixel, c.firstRow, c.firstColumn, c.width,
                                    c.rows, c.frame}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r;
  }

  // The destination holds the rectangle's rows of video frame `video`
  // (lines of `lineBytes`) and nothing else changed.
  void ExpectRectangle(ULONG at, const Rect &c, ULONG video, ULONG lineBytes) {
    const ULONG b = c.bytesPerPixel, stride = c.rowPixels * b;
    const ULONG span = (c.rows - 1) * stride + c.width * b;
    const std::vector<UCHAR> got = Bytes(at, span + 64);
    for (ULONG i = 0; i < got.size(); ++i) {
      const ULONG row = i / stride, x = i % stride;
      if (row < c.rows && x < c.width * b) {
        const ULONG lineByte = c.firstColumn * b + x;
        ASSERT_LT(lineByte, lineBytes);
        ASSERT_EQ(got[i], TestPatternByte(video, c.firstRow + row, lineByte)) << "row " << row << " byte " << x;
      } else {
        ASSERT_EQ(got[i], kFill) << "outside the rectangle at " << i;
      }
    }
  }
};

TEST_F(MemoryTransferTest, FramesStoredInMemoryModeComeBackWholeAndTheDestinationEndsWithThem) {
  for (const ULONG bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    PlugBoard();
    const size_t board = boards_.size() - 1;
    Plan plan;
    plan.bits = bits;
    plan.memoryMode = 1;
    Prepare(plan);
    ASSERT_EQ(Configure(board, plan).Word(0), 0u);
    ASSERT_EQ(Start(board, 0), 0);
    Board(board).RunFrames(3);
    const ULONG frameBytes = Board_(board).frameBytes;
    ASSERT_EQ(frameBytes, plan.width * plan.lines * BytesPerPixel(plan));
    for (ULONG k = 0; k < 3; ++k) {
      const ULONG at = Destination(frameBytes + 64);
      EXPECT_EQ(Frame(at, k, board).Word(0), 0u);
      const std::vector<UCHAR> got = Bytes(at, frameBytes + 64);
      const ULONG lineBytes = plan.width * BytesPerPixel(plan);
      for (ULONG i = 0; i < frameBytes; ++i)
        ASSERT_EQ(got[i], TestPatternByte(k, i / lineBytes, i % lineBytes)) << "frame " << k << " byte " << i;
      for (ULONG i = frameBytes; i < got.size(); ++i) ASSERT_EQ(got[i], kFill) << "past the frame at " << i;
    }
    EXPECT_EQ(Board_(board).pollBounds, 0u);
  }
}

TEST_F(MemoryTransferTest, RectanglesOfEveryPixelSizeComeBackRowByRow) {
  PlugBoard();
  Plan plan;
  plan.bits = 16;  // 128-byte lines
  Acquire(plan, 3);
  const ULONG lineBytes = plan.width * 2;
  const Rect cases[] = {
      // rowPixels, bytes per pixel, first row, first column, width, rows, frame
      {10, 1, 3, 5, 7, 4, 1},     // starts inside a memory word, ends inside another
      {40, 2, 0, 3, 5, 16, 2},    // two pixels a word, an odd number of them
      {32, 4, 15, 0, 32, 1, 0},   // the last line, whole
      {128, 1, 2, 0, 128, 3, 2},  // whole lines as bytes, no gap between rows
      {9, 2, 7, 60, 4, 2, 1},     // the end of a line
  };
  for (const Rect &c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.firstColumn << " width " << c.width << " x" << c.bytesPerPixel);
    const ULONG at = Destination(c.rows * c.rowPixels * c.bytesPerPixel + 64);
    EXPECT_EQ(Rectangle(at, c).Word(0), 0u);
    ExpectRectangle(at, c, c.frame, lineBytes);
  }
  // An empty rectangle reads nothing and touches nothing.
  Board(0).ClearTrace();
  const ULONG at = Destination(64);
  EXPECT_EQ(Rectangle(at, {10, 1, 0, 0, 0, 3, 0}).Word(0), 0u);
  EXPECT_TRUE(Board(0).Trace().empty());
}

TEST_F(MemoryTransferTest, TheCopyChainGoesOnWhereItWasPausedAndTheTapStartsComeBack) {
  // One buffer in a loop: every frame goes to the same place, and the
  // transfer puts the tap starts back for the next one.
  PlugBoard();
  Plan plan;
  plan.commands = {kListLoop};
  Acquire(plan, 2);
  ASSERT_EQ(Board_(0).endKind, 1u);
  ASSERT_EQ(Board(0).ZaroRegister(kZaro3Command) & 1, 1u);  // channel 3 runs, waiting for a frame
  const ULONG position = Board(0).ZaroRegister(0x724);
  const ULONG frameBytes = Board_(0).frameBytes;
  ULONG at = Destination(frameBytes);
  Board(0).ClearTrace();
  EXPECT_EQ(Frame(at, 0).Word(0), 0u);
  EXPECT_EQ(Bytes(at, 1)[0], TestPatternByte(1, 0, 0));
  // Paused, then resumed at the position it had.
  const std::vector<RegisterWrite> trace = Board(0).Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front(), (RegisterWrite{0, kZaro3Command, 4, 0x200}));
  EXPECT_EQ(trace.back(), (RegisterWrite{0, kZaro3Command, 4, 0x100}));
  EXPECT_EQ(Board(0).ZaroRegister(kZaro3Command) & 1, 1u);
  EXPECT_EQ(Board(0).ZaroRegister(0x724), position);
  EXPECT_EQ(Board(0).MemoryControllerRegister(0x00), Board_(0).tapStart[0]);
  // The next frame lands where the chain puts it.
  Board(0).RunFrames(1);
  at = Destination(frameBytes);
  EXPECT_EQ(Frame(at, 0).Word(0), 0u);
  const std::vector<UCHAR> got = Bytes(at, frameBytes);
  for (ULONG i = 0; i < frameBytes; ++i) ASSERT_EQ(got[i], TestPatternByte(2, i / plan.width, i % plan.width)) << i;
}

TEST_F(MemoryTransferTest, ATransferBeforeAHostModeStartLeavesChannel1AsConfigured) {
  PlugBoard();
  Plan plan;
  Prepare(plan);
  ASSERT_EQ(Configure(0, plan).Word(0), 0u);
  const ULONG mode = Board(0).ZaroRegister(0x504);
  const ULONG at = Destination(Board_(0).frameBytes);
  EXPECT_EQ(Frame(at, 0).Word(0), 0u);
  EXPECT_EQ(Board(0).ZaroRegister(0x504), mode);
  ASSERT_EQ(Start(0, entries_[0].chainStartPhys), 0);
  Board(0).RunFrames(3);
  for (size_t i = 0; i < 3; ++i) ExpectFrame(i, static_cast<ULONG>(i), plan);
  // While the host-mode acquisition runs, channel 1 is its own.
  PlugBoard();
  Prepare(plan);
  ASSERT_EQ(Configure(1, plan).Word(0), 0u);
  ASSERT_EQ(Start(1, entries_[0].chainStartPhys), 0);
  Board(1).ClearTrace();
  EXPECT_EQ(Frame(at, 0, 1).Word(0), static_cast<ULONG>(kVyraChannelInUse));
  EXPECT_TRUE(Board(1).Trace().empty());
}

TEST_F(MemoryTransferTest, AFifoThatStaysEmptyEndsTheTransferAfterAThousandLooks) {
  PlugBoard();
  Plan plan;
  Acquire(plan, 1);
  RegisterFault empty;
  empty.stuckLow = 0xFF;  // the FIFO's count reads 0
  Board(0).SetRegisterFault(0, 0x540, empty);
  const ULONG frameBytes = Board_(0).frameBytes;
  const ULONG at = Destination(frameBytes);
  Board(0).ClearTrace();
  const std::uint64_t before = Board(0).Reads();
  EXPECT_EQ(Frame(at, 0).Word(0), 0u);  // the transfer is given up, not refused
  EXPECT_LT(Board(0).Reads() - before, 1100u);
  EXPECT_GE(Board(0).Reads() - before, 1000u);
  // The channel was stopped and the copy chain resumed.
  const std::vector<RegisterWrite> trace = Board(0).Trace();
  const auto abort = std::find(trace.begin(), trace.end(), RegisterWrite{0, 0x500, 4, 0x08});
  ASSERT_NE(abort, trace.end());
  ASSERT_NE(abort + 1, trace.end());
  EXPECT_EQ(*(abort + 1), (RegisterWrite{0, 0x500, 4, 0x80000000u}));
  EXPECT_EQ(trace.back(), (RegisterWrite{0, kZaro3Command, 4, 0x100}));
  EXPECT_EQ(Board(0).ZaroRegister(0x500) & 1, 0u);
  // Nothing arrived, so nothing was written.
  const std::vector<UCHAR> got = Bytes(at, frameBytes);
  EXPECT_EQ(std::count(got.begin(), got.end(), kFill), static_cast<long>(frameBytes));
  // A rectangle ends at its first row.
  EXPECT_EQ(Rectangle(at, {64, 1, 0, 0, 8, 4, 0}).Word(0), 0u);
  Board(0).ClearRegisterFaults();
  EXPECT_EQ(Rectangle(at, {64, 1, 0, 0, 8, 4, 0}).Word(0), 0u);
  ExpectRectangle(at, {64, 1, 0, 0, 8, 4, 0}, 0, plan.width);
}

TEST_F(MemoryTransferTest, RequestsNamingWhatIsNotThereAreRefusedBeforeTheBoardIsTouched) {
  PlugBoard();                        // 0: the acquisition below
  PlugBoard();                        // 1: never configured
  BoardConfig bare = BoardFor(0x2874, 4);
  bare.memoryBanks[0] = bare.memoryBanks[1] = bare.memoryBanks[2] = 0;
  PlugBoard(bare);                    // 2: no memory fitted
  PlugBoard(BoardFor(0x2852, 2));     // 3: no on-board memory at all
  PlugBoard(BoardFor(0x2861, 4));     // 4: family B without the memory path
  Plan plan;
  plan.memoryMode = 1;
  Prepare(plan);
  ASSERT_EQ(Configure(2, plan).Word(0), 0u);
  ASSERT_EQ(Board_(2).memorySize, 0u);
  Acquire(plan, 3);
  const ULONG frameBytes = Board_(0).frameBytes;
  const ULONG lastFrame = Board_(0).memorySize / frameBytes - 1;
  const ULONG good = Destination(4 * PAGE_SIZE);
  const ULONG readOnly = process_->Allocate(PAGE_SIZE, kxkernel::Access::Read);
  const ULONG hidden = process_->Allocate(PAGE_SIZE, kxkernel::Access::None);
  const ULONG freed = process_->Allocate(PAGE_SIZE);
  process_->Free(freed);
  const ULONG nearEnd = good + 4 * PAGE_SIZE - frameBytes + 1;  // runs one byte past the range

  struct Case {
    const char *what;
    ULONG function;
    std::vector<ULONG> record;
    ULONG board;
    ULONG result;  // or a transport refusal (~0)
  };
  constexpr ULONG kTransport = ~0u;
  const ULONG F = kVyraReadMemoryFrame, R = kVyraReadMemoryRectangle;
  const std::vector<Case> cases = {
      {"a 2852", F, {3, good, 0, 0, 0, 0, 0, 0, 0}, 3, kTransport},
      {"a 2861", R, {4, good, 64, 1, 0, 0, 8, 1, 0}, 4, kTransport},
      {"a short record", F, {0, good, 0, 0, 0, 0, 0, 0}, 0, kTransport},
      {"no layout yet", F, {1, good, 0, 0, 0, 0, 0, 0, 0}, 1, kVyraOutOfRange},
      {"no memory fitted", F, {2, good, 0, 0, 0, 0, 0, 0, 0}, 2, kVyraBadModel},
      {"the frame past the memory", F, {0, good, 0, 0, 0, 0, 0, 0, lastFrame + 1}, 0, kVyraOutOfRange},
      {"frame 0xFFFFFFFF", R, {0, good, 64, 1, 0, 0, 8, 1, 0xFFFFFFFFu}, 0, kVyraOutOfRange},
      {"a null destination", F, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, kVyraBadRecord},
      {"a read-only destination", F, {0, readOnly, 0, 0, 0, 0, 0, 0, 0}, 0, kVyraBadRecord},
      {"a hidden destination", R, {0, hidden, 64, 1, 0, 0, 8, 1, 0}, 0, kVyraBadRecord},
      {"a freed destination", F, {0, freed, 0, 0, 0, 0, 0, 0, 0}, 0, kVyraBadRecord},
      {"a destination one byte short", F, {0, nearEnd, 0, 0, 0, 0, 0, 0, 0}, 0, kVyraBadRecord},
      {"a destination that wraps", R, {0, 0xFFFFFF00u, 64, 1, 0, 0, 64, 8, 0}, 0, kVyraBadRecord},
      {"rows whose gaps reach past the destination", R, {0, good, 0x10000, 1, 0, 0, 8, 2, 0}, 0, kVyraBadRecord},
      {"0 bytes per pixel", R, {0, good, 64, 0, 0, 0, 8, 1, 0}, 0, kVyraOutOfRange},
      {"3 bytes per pixel", R, {0, good, 64, 3, 0, 0, 8, 1, 0}, 0, kVyraOutOfRange},
      {"8 bytes per pixel", R, {0, good, 64, 8, 0, 0, 4, 1, 0}, 0, kVyraOutOfRange},
      {"a column past the line", R, {0, good, 64, 1, 0, 60, 5, 1, 0}, 0, kVyraOutOfRange},
      {"a width past the line", R, {0, good, 80, 2, 0, 0, 33, 1, 0}, 0, kVyraOutOfRange},
      {"a huge column", R, {0, good, 64, 4, 0, 0x40000000u, 8, 1, 0}, 0, kVyraOutOfRange},
      {"rows past the frame", R, {0, good, 64, 1, 10, 0, 8, 7, 0}, 0, kVyraOutOfRange},
      {"a huge row count", R, {0, good, 64, 1, 1, 0, 8, 0xFFFFFFFFu, 0}, 0, kVyraOutOfRange},
      {"destination rows shorter than the width", R, {0, good, 4, 1, 0, 0, 8, 2, 0}, 0, kVyraOutOfRange},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UCHAR> record(c.record.size() * 4);
    std::memcpy(record.data(), c.record.data(), record.size());
    Board(c.board).ClearTrace();
    const Reply r = Function(*process_, handle_, c.function, record);
    if (c.result == kTransport) {
      EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
    } else {
      EXPECT_EQ(r.status, STATUS_SUCCESS);
      EXPECT_EQ(r.Word(0), c.result);
    }
    EXPECT_TRUE(Board(c.board).Trace().empty());
  }
  const std::vector<UCHAR> got = Bytes(good, 4 * PAGE_SIZE);
  EXPECT_EQ(std::count(got.begin(), got.end(), kFill), static_cast<long>(got.size()));
  // The last frame the memory holds is still read.
  EXPECT_EQ(Frame(good, lastFrame).Word(0), 0u);
}

}  // namespace
}  // namespace drivertest
