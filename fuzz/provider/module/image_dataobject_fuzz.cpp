// What a drop target may ask of the camera view's dragged image: format
// records of any values and counts of any size reach QueryGetData, GetData,
// GetCanonicalFormatEtc and the format enumerator's Next, and the file list
// of a memory block in any state reaches DragQueryFileA (as a receiver of
// CF_HDROP reads it).
//
// Input: byte 0 picks the image (bit 0: 4-byte colour pixels, bit 1: a file
// path set), bytes 1 and 2 its width and height (1 to 16); then records of
// 8 bytes: operation, format (2 bytes), aspect, medium, count, index,
// direction. After an operation 3 the rest of the input is a file-list
// block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagedrag.h"
#include "ole.h"
#include "winapi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace kxplat;
  if (size < 3) return 0;
  const bool colour = data[0] & 1;
  const std::int32_t width = 1 + data[1] % 16, height = 1 + data[2] % 16;
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * (colour ? 4 : 1));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  auto *object = new qvvyra::CDataObjectImage();
  object->SetText(qvvyra::kDragText);
  object->SetImage(width, height, colour ? 32 : 8, pixels.data(), colour);
  if (data[0] & 2) object->SetPath("C:\\temp\\New Bitmap Image (0).bmp");
  for (std::size_t at = 3; at + 8 <= size; at += 8) {
    const std::uint8_t *r = data + at;
    FORMATETC f{static_cast<WORD>(r[1] | r[2] << 8), nullptr, r[3], static_cast<std::int8_t>(r[6]), r[4]};
    switch (r[0] % 4) {
      case 0:
        object->QueryGetData(&f);
        object->QueryGetData(nullptr);
        break;
      case 1: {
        STGMEDIUM m{};
        if (object->GetData(&f, &m) == S_OK) {
          // The block is whole: reading all of it stays inside.
          const auto *p = static_cast<const std::uint8_t *>(GlobalLock(m.hGlobal));
          volatile std::uint8_t sum = 0;
          for (DWORD i = 0; p && i < GlobalSize(m.hGlobal); ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
          GlobalUnlock(m.hGlobal);
          ReleaseStgMedium(&m);
        }
        FORMATETC out{};
        object->GetCanonicalFormatEtc(&f, &out);
        break;
      }
      case 2: {
        IEnumFORMATETC *formats = nullptr;
        if (object->EnumFormatEtc(r[7] % 4, &formats) == S_OK) {
          std::vector<FORMATETC> records(r[5]);
          ULONG fetched = 0;
          formats->Next(r[5], records.empty() ? nullptr : records.data(), &fetched);
          if (fetched > r[5]) __builtin_trap();
          formats->Reset();
          formats->Next(1, &f, nullptr);
          formats->Release();
        }
        break;
      }
      case 3: {
        const std::size_t rest = size - at - 8;
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(rest));
        if (void *p = block ? GlobalLock(block) : nullptr) {
          if (rest) std::memcpy(p, r + 8, rest);
          GlobalUnlock(block);
          char name[300];
          const UINT count = DragQueryFileA(block, 0xFFFFFFFFu, nullptr, 0);
          for (UINT i = 0; i < count && i < 64; ++i) {
            const UINT length = DragQueryFileA(block, i, nullptr, 0);
            if (DragQueryFileA(block, i, name, sizeof name) > length) __builtin_trap();
          }
        }
        if (block) GlobalFree(block);
        at = size;  // the block took the rest
        break;
      }
    }
  }
  object->Release();
  return 0;
}
