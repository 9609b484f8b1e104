/*
 * Takes an image one word at a time through two nested states: the phase says whether words are
 * accepted, the field which part of the image comes next. A pulse on the pin rewinds both, and
 * FpgaImage lays out bytes in the order this parser walks through.
 */
#include "fpgaloader.h"

namespace vyraboard {

void FpgaLoader::Program(bool asserted) {
  if (asserted == pin_) return;
  pin_ = asserted;
  if (asserted) {
    phase_ = Phase::Clearing;
    return;
  }
  if (phase_ == Phase::Clearing) {
    phase_ = Phase::Ready;
    field_ = Field::Sync;
    remaining_ = 0;
    sum_ = 0;
  }
}

void FpgaLoader::Word(std::uint32_t word) {
  if (!Listening()) return;
  // Ready lasts until the first word, padding or not.
  phase_ = Phase::Receiving;
  switch (field_) {
    case Field::Sync:
      if (word == kPadding) return;
      if (word != kSync) {
        phase_ = Phase::Failed;
        return;
      }
      field_ = Field::Length;
      return;
    case Field::Length:
      if (word > kLargestPayload) {
        phase_ = Phase::Failed;
        return;
      }
      remaining_ = word;
      // An empty payload skips straight to the check word, since counting down from 0 would wrap
      // round.
      field_ = remaining_ ? Field::Payload : Field::Check;
      return;
    case Field::Payload:
      sum_ += word;
      if (--remaining_ == 0) field_ = Field::Check;
      return;
    case Field::Check:
      // The sum wraps at 32 bits on both sides; payload {1, 2} sums to 3 and needs the check word
      // 0xFFFFFFFC.
      if (word == ~sum_) {
        phase_ = Phase::Done;
        configurations_ += 1;
      } else {
        phase_ = Phase::Failed;
      }
      return;
  }
}

std::vector<std::uint8_t> FpgaImage(const std::vector<std::uint32_t> &payload) {
  std::vector<std::uint32_t> words = {FpgaLoader::kPadding, FpgaLoader::kSync,
                                      static_cast<std::uint32_t>(payload.size())};
  std::uint32_t sum = 0;
  for (std::uint32_t w : payload) {
    words.push_back(w);
    sum += w;
  }
  words.push_back(~sum);
  // The file holds each word with its highest byte first.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(w >> shift));
  return bytes;
}

}  // namespace vyraboard
