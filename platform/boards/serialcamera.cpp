/*
 * Plays the far end of a serial line: understood bytes gather in a request buffer until its end
 * matches a scripted rule, whose reply joins the output queue that the port drains.
 */
#include "serialcamera.h"

namespace vyraboard {

void SerialCamera::SetLine(std::uint16_t divisor, std::uint8_t lineControl) {
  lineSet_ = true;
  divisor_ = divisor;
  // Bits 6 and 7 are dropped, so 0x83, with the divisor latch set, counts the same as 0x03.
  lineControl_ = lineControl & 0x3F;
}

bool SerialCamera::Understands(std::uint16_t divisor, std::uint8_t lineControl) const {
  // A divisor of 0 stops the port's clock: nothing it sends is a character.
  if (divisor == 0) return false;
  return !lineSet_ || (divisor == divisor_ && (lineControl & 0x3F) == lineControl_);
}

void SerialCamera::Answer(const std::string &request, const std::string &reply) {
  answers_.emplace_back(request, reply);
}

void SerialCamera::Send(const std::string &bytes) {
  for (char c : bytes) output_.push_back(static_cast<std::uint8_t>(c));
}

void SerialCamera::ClearReceived() {
  received_.clear();
  request_.clear();
  garbled_ = 0;
}

void SerialCamera::FromPort(std::uint8_t byte, bool understood) {
  if (!understood) {
    // A garbled character spoils the request it was part of.
    garbled_ += 1;
    request_.clear();
    return;
  }
  received_.push_back(static_cast<char>(byte));
  request_.push_back(static_cast<char>(byte));
  for (const auto &[request, reply] : answers_) {
    // An empty request would match after every byte, so it never answers.
    if (request.empty() || request_.size() < request.size()) continue;
    // Only the tail is compared: "xAB" still matches a rule for "AB".
    if (request_.compare(request_.size() - request.size(), request.size(), request) != 0) continue;
    Send(reply);
    request_.clear();
    break;
  }
}

std::uint8_t SerialCamera::TakeOutput() {
  // The queue must hold a byte, so check HasOutput first.
  const std::uint8_t b = output_.front();
  output_.pop_front();
  return b;
}

}  // namespace vyraboard
