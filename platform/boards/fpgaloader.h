// The configuration logic of one of a board's FPGAs. A pulse on its
// programming pin clears it; once the pin is released it is ready for an
// image, which arrives as 32-bit words on the board's FPGA data port, the
// image's first byte in bits 24-31 of the first word. It is ready until the
// first word comes, receiving from then until it is done or has failed.
//
// An image (the layout of the image files): any number of padding words
// 0xFFFFFFFF, the synchronisation word, the number of payload words, the
// payload, and a check word that is the complement of the payload's sum.
// The FPGA is configured (done) when the check word matches. Anything else
// where the synchronisation word belongs, a payload longer than the
// largest image, or a wrong check word, fails the configuration until the
// next programming pulse; words after the end are ignored.
#pragma once

#include <cstdint>
#include <vector>

namespace vyraboard {

class FpgaLoader {
 public:
  static constexpr std::uint32_t kPadding = 0xFFFFFFFFu;
  static constexpr std::uint32_t kSync = 0x5A17C0DEu;
  static constexpr std::uint32_t kLargestPayload = 1u << 20;  // words

  enum class Phase { Unconfigured, Clearing, Ready, Receiving, Done, Failed };

  // The programming pin: asserted clears the FPGA, released starts a new
  // configuration.
  void Program(bool asserted);
  // A configuration word from the data port; taken only while ready or
  // receiving.
  void Word(std::uint32_t word);

  Phase State() const { return phase_; }
  bool Listening() const { return phase_ == Phase::Ready || phase_ == Phase::Receiving; }
  bool Done() const { return phase_ == Phase::Done; }
  // Configurations completed since power-up.
  std::uint32_t Configurations() const { return configurations_; }

 private:
  enum class Field { Sync, Length, Payload, Check };

  Phase phase_ = Phase::Unconfigured;
  bool pin_ = false;
  Field field_ = Field::Sync;
  std::uint32_t remaining_ = 0;
  std::uint32_t sum_ = 0;
  std::uint32_t configurations_ = 0;
};

// An image file's bytes for a payload, as the loader expects them.
std::vector<std::uint8_t> FpgaImage(const std::vector<std::uint32_t> &payload);

}  // namespace vyraboard
