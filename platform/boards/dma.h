// The ZARO's DMA channel 1 and the frame FIFO of channel 2.
//
// Channel 1 follows a chain of descriptors in host memory, which it reaches
// only through physical frames (kphysmem.h). A descriptor is three words:
// - a data descriptor {byte count, physical address, link}: the next bytes
//   of the video stream go to the address;
// - a register-list descriptor {0xFFFFFFFF, list address | 3, link}: the
//   channel carries out the list's {command, data} pairs up to the word
//   0xFFFFFFFF (command = kind << 24 | offset; kind 0x01 a ZARO byte
//   register, 0x05 an acquisition-logic byte register);
// - a first word of 0 (a zero descriptor at the chain's end, or a hold
//   word written over a register-list descriptor): the channel stops there
//   and raises its end-of-chain source (status bit 17 of the chip).
// A channel set up for tagged chains reads data descriptors of four words
// {byte count, physical address, tag, link}; the tag (bits 31-20 the buffer,
// 19-0 the line) of the descriptor it works on can be read back.
// The stream arrives a frame at a time. A register list met after some of a
// frame's bytes were placed ends that frame (its other bytes are dropped:
// the buffer is full); the channel then goes on through register lists and
// waits at the next data descriptor for the next frame. A descriptor the
// channel cannot read, or a data write into memory nobody holds, stops it
// with its error bit (status bit 15) set.
//
// A channel can be paused (command bit 9) and resumed (bit 8) at the
// address its link register then holds. Its status shows bit 29 while it
// moves nothing (paused or stopped), bit 25 once it stopped, and bit 6
// while no data descriptor is half done, which, as a frame passes whole
// while the board's lock is held, a driver always sees.
//
// Channel 1 can instead read on-board memory into its FIFO (FifoReader):
// the host pops the bytes by programmed I/O.
//
// The frame FIFO holds the bytes that register lists write to ZARO 0x680
// (the buffer numbers of the chain's buffer marks); register 0x640 reads
// the fill count, a read of 0x680 takes the oldest byte (or four). More
// than 255 bytes overflow it: status register 0x63C then shows bits 10-11.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "zaroregs.h"

namespace vyraboard {

class FrameFifo {
 public:
  static constexpr std::uint32_t kDepth = 255;
  void Push(std::uint8_t byte);
  std::uint8_t Pop();
  std::uint32_t Count() const { return static_cast<std::uint32_t>(bytes_.size()); }
  bool Overflowed() const { return overflowed_; }
  void Reset();

 private:
  std::deque<std::uint8_t> bytes_;
  bool overflowed_ = false;
};

class ChainReader;

class DmaChannel {
 public:
  // Carries out one register-list pair; false for a kind the board does
  // not have (the channel then stops with its error bit).
  using ListWrite = std::function<bool(std::uint32_t kind, std::uint32_t offset, std::uint32_t value)>;

  // The command register: 1 starts at the link address, 0x08 aborts, 0x10
  // resets (clears the error), 0x200 pauses a running channel and 0x100
  // lets a paused one go on at the link address; other bits are kept.
  void Command(std::uint32_t value, std::uint32_t link);
  bool Running() const { return running_; }
  bool Paused() const { return paused_; }
  std::uint32_t Status() const {
    return (running_ ? 0 : zaro::kIdle) | (running_ || paused_ ? 0 : zaro::kStopped) | (error_ ? zaro::kError : 0) |
           zaro::kBetween;
  }
  // The address of the descriptor the channel is at.
  std::uint32_t Current() const { return current_; }

  // Tagged chains: 16-byte data descriptors (taken at the next start).
  void SetTagged(bool tagged) { taggedNext_ = tagged; }
  std::uint32_t Tag() const { return tag_; }

  // Feeds one frame's bytes; true when the channel reached the end of its
  // chain (or a hold word) on the way.
  bool Feed(const std::uint8_t *data, std::uint32_t length, const ListWrite &write);

  // A channel that moves no stream (the copy chain): runs register lists
  // until it waits at a data descriptor (true) or stops at a hold word or
  // the chain's end (false; Stopped() then tells the two apart from a
  // fault by the error bit).
  bool RunToData(const ListWrite &write);
  // Passes the data descriptor it waits at.
  void PassData();
  std::uint64_t BytesPlaced() const { return placed_; }

 private:
  bool RunList(ChainReader &reader, std::uint32_t address, const ListWrite &write);
  void Fail();

  bool running_ = false;
  bool paused_ = false;
  bool error_ = false;
  bool tagged_ = false;
  bool taggedNext_ = false;
  std::uint32_t tag_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t partial_ = 0;  // bytes of the current data descriptor placed
  std::uint64_t placed_ = 0;
};

// Channel 1 as the reader of on-board memory: started with bit 30 of its
// mode register set, it fetches the count its register 0x508 holds from the
// memory controller's read port into a FIFO of kDepth bytes, as fast as the
// host makes room; the host reads the bytes waiting at 0x540 and pops them
// four at a time at 0x580 (the last word of a count that is not a multiple
// of 4 is padded with zeros). The channel runs until its count has been
// fetched and popped, or until it is aborted or reset (the FIFO empties).
class FifoReader {
 public:
  static constexpr std::uint32_t kDepth = 128;
  void Start(std::uint32_t bytes);
  void Stop();
  bool Running() const { return left_ > 0 || !fifo_.empty(); }
  // Bytes the channel fetches next: its count's rest, as far as the FIFO
  // has room.
  std::uint32_t Room() const;
  void Fill(const std::uint8_t *data, std::uint32_t length);
  std::uint32_t Waiting() const { return static_cast<std::uint32_t>(fifo_.size()); }
  std::uint32_t PopWord();

 private:
  std::deque<std::uint8_t> fifo_;
  std::uint32_t left_ = 0;
};

}  // namespace vyraboard
