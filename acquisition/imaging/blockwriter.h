// The writers' output: bytes gathered in one block of kWriteBlockBytes and
// handed to the sink a block at a time, so that a file is never built whole
// in memory. Numbers go in the byte order the file asks for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagewriters.h"
#include "replacefile.h"

namespace vyraimaging {

class BlockWriter {
 public:
  BlockWriter(ByteSink &sink, bool little) : sink_(sink), little_(little), block_(kWriteBlockBytes) {}

  void U16(std::uint32_t v) { Number(v, 2); }
  void U32(std::uint32_t v) { Number(v, 4); }
  void Number(std::uint32_t v, int bytes) {
    std::uint8_t *to = Room(std::size_t(bytes));
    for (int i = 0; i < bytes; ++i) to[i] = static_cast<std::uint8_t>(v >> (8 * (little_ ? i : bytes - 1 - i)));
    Advance(std::size_t(bytes));
  }
  void Zeros(std::size_t n) {
    while (n && ok_) {
      const std::size_t k = std::min(n, block_.size());
      std::memset(Room(k), 0, k);
      Advance(k);
      n -= k;
    }
  }
  // Bytes as they are; a run longer than the block goes to the sink
  // directly, without a copy.
  void Raw(const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    if (n >= block_.size()) {
      Flush();
      if (ok_) ok_ = sink_.Put(p, n);
      return;
    }
    std::memcpy(Room(n), p, n);
    Advance(n);
  }
  // Room for `n` bytes (at most a block) at the end of the block, handing
  // the block on first when they do not fit; Advance(n) keeps them.
  std::uint8_t *Room(std::size_t n) {
    if (used_ + n > block_.size()) Flush();
    return block_.data() + used_;
  }
  void Advance(std::size_t n) { used_ += n; }
  // How many whole items of `size` bytes fit in the rest of the block, once
  // a full block has been handed on (at least one).
  std::size_t ItemsThatFit(std::size_t size) {
    if (block_.size() - used_ < size) Flush();
    return (block_.size() - used_) / size;
  }
  // Hands on what is gathered; false once the sink refused anything.
  bool Flush() {
    if (used_ && ok_) ok_ = sink_.Put(block_.data(), used_);
    used_ = 0;
    return ok_;
  }
  bool Ok() const { return ok_; }

 private:
  ByteSink &sink_;
  bool little_;
  std::vector<std::uint8_t> block_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Appends to a byte vector (the writers' *FileBytes forms).
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t> &out) : out_(out) {}
  bool Put(const std::uint8_t *data, std::size_t size) override {
    out_.insert(out_.end(), data, data + size);
    return true;
  }

 private:
  std::vector<std::uint8_t> &out_;
};

// The temporary of a file replacement.
class ReplacementSink : public ByteSink {
 public:
  explicit ReplacementSink(kxplat::FileReplacement &replacement) : replacement_(replacement) {}
  bool Put(const std::uint8_t *data, std::size_t size) override { return replacement_.Write(data, size) == 0; }

 private:
  kxplat::FileReplacement &replacement_;
};

}  // namespace vyraimaging
