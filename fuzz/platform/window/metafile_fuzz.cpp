// Metafile bytes from outside: any bytes make a metafile or are refused;
// one that is made plays into surfaces of two depths at its own size and
// at another, and gives back exactly its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winapi.h"

using namespace kxplat;

namespace {

void PlayInto(HENHMETAFILE mf, UINT bpp, const RECT &target) {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bm = CreateBitmap(40, 30, 1, bpp, nullptr);
  HGDIOBJ old = SelectObject(dc, bm);
  if (!PlayEnhMetaFile(dc, mf, &target)) std::abort();
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  HENHMETAFILE mf = SetEnhMetaFileBits(UINT(size), data);
  if (!mf) return 0;
  std::vector<BYTE> back(GetEnhMetaFileBits(mf, 0, nullptr));
  if (back.size() != size || GetEnhMetaFileBits(mf, UINT(back.size()), back.data()) != size ||
      std::memcmp(back.data(), data, size) != 0)
    std::abort();
  ENHMETAHEADER h{};
  if (GetEnhMetaFileHeader(mf, sizeof h, &h) != sizeof h) std::abort();
  PlayInto(mf, 32, h.rclBounds);
  PlayInto(mf, 8, RECT{3, 2, 37, 29});
  PlayInto(mf, 1, RECT{30, 20, 5, 4});
  if (!DeleteEnhMetaFile(mf)) std::abort();
  return 0;
}
