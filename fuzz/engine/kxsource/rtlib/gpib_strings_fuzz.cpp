// GPIB address and command strings over arbitrary texts, both parsers on
// the same bytes: the string handle holds exactly the text (so a read past
// it is caught), is left as it was, and every output is in its range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "enginefuzz.h"
#include "kxgpib.h"
#include "mgmemory.h"

namespace {

bool AddressInRange(int16 a) {
  if (a == -1) return true;
  const int32 primary = a & 0xFF, secondary = (uInt16(a) >> 8) & 0xFF;
  return primary <= 30 && (secondary == 0 || (secondary >= 0x60 && secondary <= 0x7E));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  StartEngineForFuzzing();
  if (size > 4096) return 0;
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + size)));
  if (!h) return 0;
  (*h)->cnt = int32(size);
  if (size) std::memcpy((*h)->str, data, size);

  int32 board = -7, error = -7;
  int16 address = -7;
  ParseAddressString(h, &board, &address, &error);
  if (board < 0 || board > 999 || (error != 0 && error != 30) || !AddressInRange(address)) std::abort();

  int32 command = -7, value = -7, count = -7;
  const uInt8 *bytes = nullptr;
  ParseMiscString(h, &board, &command, &address, &value, &bytes, &count, &error);
  if (board < 0 || board > 999 || command < 0 || command > 16) std::abort();
  if (error != 0 && error != 38 && error != 39) std::abort();
  if (error == 0 && command == 16) std::abort();
  if (address != -1 && (address & 0xFF) > 30) std::abort();
  if (error == 0 && !AddressInRange(address)) std::abort();
  if (value < 0 || value > 255) std::abort();
  if (bytes) {
    // The command bytes lie inside the text, up to its end.
    if (bytes < (*h)->str || bytes + count != (*h)->str + size || count < 0) std::abort();
  } else if (count != 0) {
    std::abort();
  }
  if ((*h)->cnt != int32(size) || (size && std::memcmp((*h)->str, data, size) != 0)) std::abort();
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  return 0;
}
