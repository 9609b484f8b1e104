// The caption of a sheet thread's parameter block: the 16 bytes at offset 52
// of the 88-byte block that the explorer provider, the utility and the
// panels library share. The C++ library's string object is 24 bytes in the
// 32-bit build and cannot sit there, so the field is this record of our own:
// the caller keeps the text alive as long as the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace kxmfc {

struct SheetCaption {
  const char *text;             // zero-terminated; null: an empty caption
  std::uint32_t length;         // bytes before the zero
  std::uint32_t reserved[2];    // written as zeros, never read
};
static_assert(sizeof(SheetCaption) == 16, "the block's caption field is 16 bytes");

// A caption that points into `text` (which must outlive it).
inline SheetCaption MakeSheetCaption(const std::string &text) {
  return SheetCaption{text.c_str(), static_cast<std::uint32_t>(text.size()), {0, 0}};
}

// The caption's text: at most `length` bytes, ending early at a zero, so a
// length larger than the text reads nothing beyond it.
inline std::string SheetCaptionText(const SheetCaption &caption) {
  if (!caption.text || caption.length == 0) return std::string();
  const void *zero = std::memchr(caption.text, 0, caption.length);
  const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - caption.text) : caption.length;
  return std::string(caption.text, n);
}

}  // namespace kxmfc
