/*
 * Turns a CDIB and its top-down, unpadded pixel rows into a Windows bitmap. StreamBmp does the
 * conversion and pushes the bytes through a BlockWriter into a ByteSink; BmpFileBytes and WriteBmp
 * differ in the sink they give it, a vector or the temporary of a file replacement. All sizes are
 * worked out before the first byte goes out, so the sink never has to seek back. UpperExtension
 * stands apart and looks only at the text of a path.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hostpath.h"
#include "blockwriter.h"
#include "imagewriters.h"
#include "replacefile.h"

namespace vyraimaging {

using namespace kxplat;

int StreamBmp(const CDIB &dib, const void *pixels, std::size_t byteCount, ByteSink &sink) {
  if (!pixels || byteCount < dib.PixelBytes()) return -1;
  const std::size_t width = std::size_t(dib.Width()), height = std::size_t(dib.Height());
  const std::uint32_t sourceBits = dib.BitCount();
  // Deep colour is written as 24 bits, with the plain header and grey table
  // a 24-bit CDIB of the same size has.
  const bool toRgb = sourceBits >= 24;
  CDIB rgb;
  if (toRgb && !rgb.Create(dib.Width(), dib.Height(), 24, true)) return -1;
  const DibBlock &block = toRgb ? *rgb.Block() : *dib.Block();
  const std::uint32_t bits = toRgb ? 24 : sourceBits;
  // Rows are padded to 4 bytes, as every reader of the format expects.
  const std::size_t row = width * bits / 8;
  // Rounds up to a multiple of 4: 5 pixels of 24 bits make a row of 15 bytes and a stride of 16,
  // so one zero byte ends each row.
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  const std::size_t imageBytes = stride * height;

  BlockWriter out(sink, true);
  out.Raw("BM", 2);
  out.U32(static_cast<std::uint32_t>(kBmpPixelOffset + imageBytes));
  out.U32(0);
  out.U32(kBmpPixelOffset);
  // Changed in a copy, as the CDIB's own header has a negative height and an image size without
  // row padding; a positive height marks the rows as bottom-up.
  BITMAPINFOHEADER header = block.header;
  header.biHeight = static_cast<LONG>(height);
  header.biSizeImage = static_cast<DWORD>(imageBytes);
  out.Raw(&header, sizeof header);
  out.Raw(block.colours, sizeof block.colours);

  const auto *src = static_cast<const std::uint8_t *>(pixels);
  const std::size_t sourceRow = dib.RowBytes();
  std::uint32_t greyMask = 0;
  if (dib.BitFields()) std::memcpy(&greyMask, &dib.Block()->colours[0], sizeof greyMask);
  // The bottom row first (the caller's rows are top-down in memory); a row
  // longer than the block is written in pieces of whole pixels.
  const std::size_t pixelBytes = toRgb ? 3 : 0;
  for (std::size_t r = height; r-- > 0 && out.Ok();) {
    const std::uint8_t *in = src + sourceRow * r;
    if (!toRgb || sourceBits == 24) {
      out.Raw(in, row);
    } else {
      for (std::size_t c = 0; c < width;) {
        // ItemsThatFit hands on a block with no space for another pixel, so Room finds space for n
        // whole ones and no pixel is split.
        const std::size_t n = std::min(width - c, out.ItemsThatFit(pixelBytes));
        std::uint8_t *to = out.Room(n * pixelBytes);
        const std::uint8_t *from = in + 4 * c;
        if (greyMask) {
          for (std::size_t i = 0; i < n; ++i, from += 4, to += 3) to[0] = to[1] = to[2] = from[3];
        } else {
          for (std::size_t i = 0; i < n; ++i, from += 4, to += 3) std::memcpy(to, from, 3);
        }
        out.Advance(n * pixelBytes);
        c += n;
      }
    }
    out.Zeros(stride - row);
  }
  return out.Flush() ? 0 : -2;
}

std::vector<std::uint8_t> BmpFileBytes(const CDIB &dib, const void *pixels, std::size_t byteCount) {
  std::vector<std::uint8_t> out;
  VectorSink sink(out);
  if (StreamBmp(dib, pixels, byteCount, sink) != 0) return {};
  return out;
}

std::string UpperExtension(const std::string &path) {
  const std::size_t name = path.find_last_of("\\/");
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a folder, so "run.1/scan" gives an empty result.
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return "";
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

int WriteBmp(std::string_view path, const CDIB &dib, const void *pixels, std::size_t byteCount,
             std::string *message) {
  std::string host;
  bool written = false;
  if (pixels && byteCount >= dib.PixelBytes() && HostPathOf(path, &host)) {
    FileReplacement replacement;
    ReplacementSink sink(replacement);
    // The order matters: Commit is reached only once the sink has taken the whole bitmap.
    written = replacement.Begin(host) == 0 && StreamBmp(dib, pixels, byteCount, sink) == 0 && replacement.Commit() == 0;
  }
  if (!written) {
    if (message) {
      char text[400];
      // The view need not end in a null, so its length is passed; the cut at 300 bytes keeps the
      // text within the buffer.
      std::snprintf(text, sizeof text, "Can't open file %.*s\n", static_cast<int>(std::min<std::size_t>(path.size(), 300)),
                    path.data());
      *message = text;
    }
    return -1;
  }
  return 0;
}

}  // namespace vyraimaging
