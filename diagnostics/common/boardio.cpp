/*
 * Looks up the driver library's two access functions once, in the constructor, and sends each
 * register access through them; a Board made before that library is loaded therefore stays
 * unbound.
 */
#include "boardio.h"

#include "loaded.h"

namespace diag {

Board::Board(std::uint32_t serial) : serial_(serial) {
  if (void *library = kxplat::GetModuleHandleA("vyra.dll")) {
    read_ = reinterpret_cast<Access>(kxplat::GetProcAddress(library, "imgRead"));
    write_ = reinterpret_cast<Access>(kxplat::GetProcAddress(library, "imgWrite"));
  }
}

std::uint32_t Board::Read(std::uint32_t space, std::uint32_t offset, std::uint32_t width) const {
  std::uint32_t value = 0;
  // The driver's result is dropped, so a call that fails without storing a value reads as 0.
  if (read_) read_(serial_, space, offset, width, &value);
  if (width == 1) return value & 0xFF;
  if (width == 2) return value & 0xFFFF;
  return value;
}

void Board::Write(std::uint32_t space, std::uint32_t offset, std::uint32_t width, std::uint32_t value) const {
  if (write_) write_(serial_, space, offset, width, &value);
}

}  // namespace diag
