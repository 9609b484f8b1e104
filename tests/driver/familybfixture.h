// The family B acquisition fixture: simulated 2874 (2872, 2861) boards, a
// process with buffers locked and a buffer list, the configuration and
// start records of functions 12 and 13 built from a plan, and a check of
// the test pattern in a buffer.
#pragma once

#include <cstring>
#include <map>

#include "driverstate.h"

namespace drivertest {

using vyraboard::RegisterWrite;
using vyraboard::TestPatternByte;

// Buffers are locked under this tag and the list header carries the same one.
constexpr ULONG kTag = 0x5A5A;

// The defaults describe a small acquisition into three buffers that ends at a stop entry. Rows are
// 80 pixels for a line of 64, so at 8 bits each row has 16 bytes behind the line that must stay
// untouched, and a buffer takes 80 * 16 = 1280 bytes.
struct Plan {
  ULONG width = 64;  // pixels
  ULONG lines = 16;
  ULONG bits = 8;
  ULONG rowPixels = 80;
  ULONG frames = 4;   // frames the on-board memory holds
  ULONG passes = 1;
  ULONG ringSize = 0;  // 0: one slot per buffer
  ULONG memoryMode = 0;
  ULONG transferList = 0;
  ULONG tagged = 0;
  ULONG noCopyRing = 0;
  ULONG bottomUp = 0;
  ULONG waitForLock = 0;
  ULONG tapMask = 1;
  ULONG expectedBuffers = 0;  // 0: the number of buffer entries
  bool listMissing = false;
  bool listReadOnly = false;  // the process may read its list but not write it
  ULONG perBufferTrigger = 0;
  // One entry for each buffer that Prepare allocates.
  std::vector<ULONG> commands = {kListNext, kListNext, kListStop};
};

// Tests fill this by position, so the order of the fields counts: {5, 0, 0, 0, 0, 0, 1} is a skip
// of 5 with resetOutputs set.
struct StartPlan {
  ULONG skip = 0;
  ULONG lineOffsetA = 0;
  ULONG lineOffsetB = 0;
  ULONG fieldMode = 0;
  ULONG halveA = 0;
  ULONG oddStart = 0;
  ULONG resetOutputs = 0;
  ULONG decoderImage = 0;
};

// The usual order is PlugBoard, Prepare, Configure, Start. Prepare builds the buffers and the list
// in the process, and Configure reads the list back into entries_, where a host mode test finds
// the chainStartPhys it passes to Start.
class FamilyBTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }

  void PlugBoard(const BoardConfig &config = BoardFor(0x2874, 4)) {
    Plug(config);
    // The process opens the first board's device once. Further boards are reached through the same
    // handle by the board number in each record.
    if (!process_) process_ = &Client(&handle_);
  }

  // Depths are rounded up to 1, 2 or 4 bytes: 10 bits take 2, 24 bits take 4.
  ULONG BytesPerPixel(const Plan &p) const { return p.bits <= 8 ? 1 : p.bits <= 16 ? 2 : 4; }
  ULONG BufferBytes(const Plan &p) const { return p.rowPixels * BytesPerPixel(p) * p.lines; }

  // Makes new buffers and a new list on each call; those of an earlier call stay allocated and
  // locked.
  void Prepare(const Plan &plan) {
    Process &p = *process_;
    buffers_.clear();
    for (size_t i = 0; i < plan.commands.size(); ++i) {
      const ULONG address = p.Allocate(BufferBytes(plan) + PAGE_SIZE);
      buffers_.push_back(address);
      // The lock names no board, so the same buffers serve whichever board is configured next. Its
      // result is in word 1 of the reply, not word 0.
      const Reply r = Function(p, handle_, kVyraLockBuffer, Words({kVyraNoBoard, 0, address, kTag, 0, BufferBytes(plan)}));
      ASSERT_EQ(r.Word(1), 0u);
    }
    // Starts from zeroed entries, so no chain address of an earlier configuration survives.
    entries_.assign(plan.commands.size(), VYRA_BUFFER_ENTRY{});
    for (size_t i = 0; i < plan.commands.size(); ++i) {
      entries_[i].command = plan.commands[i];
      entries_[i].bufferAddress = buffers_[i];
      entries_[i].videoInput = 0xFFFFFFFF;
      entries_[i].available = 1;
    }
    VYRA_BUFFER_LIST_HEADER h{};
    h.tag = kTag;
    h.entryCount = static_cast<ULONG>(entries_.size());
    const ULONG listBytes = sizeof h + h.entryCount * sizeof(VYRA_BUFFER_ENTRY);
    list_ = p.Allocate(listBytes);
    p.Write(list_, &h, sizeof h);
    p.Write(list_ + sizeof h, entries_.data(), h.entryCount * sizeof(VYRA_BUFFER_ENTRY));
    // Protected only after the writes above, which the process makes itself.
    if (plan.listReadOnly) p.Protect(list_, listBytes, kxkernel::Access::Read);
  }

  // entries_ is only a copy: what the driver writes into the list later, such as actualLines,
  // shows up after another call.
  void ReadList() {
    process_->Read(list_ + sizeof(VYRA_BUFFER_LIST_HEADER), entries_.data(),
                   static_cast<ULONG>(entries_.size() * sizeof(VYRA_BUFFER_ENTRY)));
  }

  std::vector<UCHAR> Record(size_t board, const Plan &plan) {
    VYRA_FAMILY_B_CONFIG c{};
    // Offsets are in bytes and the record is an array of words, so offset 40 lands in word 10.
    // Words not set here stay zero.
    auto put = [&c](ULONG offset, ULONG value) { c.word[offset / 4] = value; };
    ULONG buffers = 0;
    // Pass entries are not counted as buffers. The count is the default for both the expected
    // buffers and the ring size.
    for (ULONG command : plan.commands) buffers += command != kListPass;
    put(0, static_cast<ULONG>(board));
    put(4, plan.listMissing ? 0 : list_);
    put(40, plan.width);
    put(44, plan.lines);
    put(48, plan.expectedBuffers ? plan.expectedBuffers : buffers);
    put(56, plan.frames);
    put(60, plan.passes);
    put(64, plan.ringSize ? plan.ringSize : buffers);
    put(72, 1);
    put(76, 1);
    put(84, plan.bits);
    put(184, plan.tapMask);
    put(244, plan.bottomUp);
    put(252, plan.memoryMode);
    put(272, 1);
    put(320, plan.rowPixels);
    put(676, plan.waitForLock);
    put(680, plan.transferList);
    put(684, plan.noCopyRing);
    put(688, plan.tagged);
    put(692, plan.perBufferTrigger);
    std::vector<UCHAR> bytes(sizeof c);
    std::memcpy(bytes.data(), &c, sizeof c);
    return bytes;
  }

  // A refusal comes back in word 0 while the request itself succeeds, so the status is checked
  // here and the caller checks the word. The list is read back in both cases.
  Reply Configure(size_t board, const Plan &plan) {
    const Reply r = Function(*process_, handle_, kVyraConfigureFamilyB, Record(board, plan));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    ReadList();
    return r;
  }

  // Gives word 0 as a signed number: 0 when started, negative when refused. Memory mode has no
  // host chain and passes 0 as the first descriptor.
  LONG Start(size_t board, ULONG firstDescriptor, const StartPlan &s = {}) {
    const Reply r = Function(*process_, handle_, kVyraStartFamilyB,
                             Words({static_cast<ULONG>(board), s.skip, s.lineOffsetA, s.lineOffsetB, s.fieldMode,
                                    s.halveA, firstDescriptor, s.oddStart, 0, s.resetOutputs, s.decoderImage}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return static_cast<LONG>(r.Word(0));
  }

  // Some sub-codes read state, such as kAttrRunning, and others act, such as kAttrStop.
  ULONG Attribute(size_t board, ULONG subCode) {
    return Function(*process_, handle_, kVyraAttribute, Words({static_cast<ULONG>(board), subCode})).Word(0);
  }

  // The buffer holds video frame `frame`, its lines in rows top-down (or
  // bottom-up).
  void ExpectFrame(size_t buffer, ULONG frame, const Plan &plan) {
    // The gap check relies on fresh process memory reading as zero, so it holds only for bytes
    // that nothing has written since Prepare.
    const ULONG b = BytesPerPixel(plan), lineBytes = plan.width * b, rowBytes = plan.rowPixels * b;
    std::vector<UCHAR> got(BufferBytes(plan));
    ASSERT_TRUE(process_->Read(buffers_[buffer], got.data(), static_cast<ULONG>(got.size())));
    for (ULONG l = 0; l < plan.lines; ++l) {
      const ULONG row = plan.bottomUp ? plan.lines - 1 - l : l;
      for (ULONG x = 0; x < lineBytes; ++x)
        ASSERT_EQ(got[row * rowBytes + x], TestPatternByte(frame, l, x))
            << "buffer " << buffer << " row " << row << " byte " << x;
      // Between the line's end and the next row nothing is written.
      for (ULONG x = lineBytes; x < rowBytes; ++x) ASSERT_EQ(got[row * rowBytes + x], 0) << "row " << row;
    }
  }

  // The driver's own record of the board, whereas Board() gives the simulated hardware.
  const VYRA_BOARD &Board_(size_t board) { return VyraData.boards[board]; }
  ULONG Unclaimed(size_t board) {
    return kxkernel::UnclaimedDeliveriesOn(Board_(board).interruptVector - kxkernel::LineVector(0));
  }

  // Owned by processes_ in the base class and null until the first PlugBoard.
  Process *process_ = nullptr;
  ULONG handle_ = 0;
  // Process addresses, in the order of the plan's commands; entries_ uses the same index.
  std::vector<ULONG> buffers_;
  std::vector<VYRA_BUFFER_ENTRY> entries_;
  ULONG list_ = 0;
};

}  // namespace drivertest
