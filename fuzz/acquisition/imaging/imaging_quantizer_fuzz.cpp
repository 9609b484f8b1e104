// The quantiser over any bitmap header and pixel memory of any size: it
// refuses or keeps at most its maximum of colours, each an average of
// pixel components.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quantizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kxplat::BITMAPINFOHEADER header;
  if (size < sizeof header + 2) return 0;
  std::memcpy(&header, data, sizeof header);
  const std::uint32_t maxColours = data[sizeof header] + 1u;
  const std::uint32_t colourBits = data[sizeof header + 1] % 10;
  const std::vector<std::uint8_t> pixels(data + sizeof header + 2, data + size);
  vyraimaging::CQuantizer q(maxColours, colourBits);
  if (!q.ProcessImage(header, pixels.data(), pixels.size())) return 0;
  if (q.GetColorCount() > maxColours || q.GetColorCount() == 0) std::abort();
  std::vector<kxplat::RGBQUAD> table(q.GetColorCount() + 1, kxplat::RGBQUAD{1, 2, 3, 4});
  q.GetColorTable(table.data());
  for (std::size_t i = 0; i + 1 < table.size(); ++i)
    if (table[i].rgbReserved != 0) std::abort();
  if (table.back().rgbReserved != 4) std::abort();  // no entry past the count
  return 0;
}
