// imgSessionSaveBufferEx: an image of a session's window written as a file
// of the kind its extension names (BMP, TIF or PNG) through the imaging
// library's writers or the PNG encoder, the replace helper and the host
// path layer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clientstate.h"
#include "dib.h"
#include "hostpath.h"
#include "imagewriters.h"
#include "png.h"
#include "replacefile.h"
#include "winserver.h"

namespace vyradll {

Status DriverClient::SessionSaveBuffer(std::uint32_t session, const void *buffer, const char *path) {
  std::uint32_t width = 0, height = 0, rowPixels = 0, representation = 0;
  {
    kxplat::MutexLock g(&lock_);
    const Status found = Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
      width = s.width;
      height = s.height;
      rowPixels = std::max(s.rowPixels, s.width);
      representation = s.representation;
      return kSuccess;
    });
    if (found != kSuccess) return found;
  }
  if (width == 0 || height == 0) return kEmptyWindow;
  const std::string text(path);
  const std::string ext = vyraimaging::UpperExtension(text);
  const std::uint32_t bytes = representation == 0 ? 4 : representation == 1 ? 2 : 1;
  if (ext != "BMP" && ext != "TIF" && ext != "PNG") return kNotSupported;
  // A bitmap has no form for deep samples; a PNG of 8-bit channels cannot
  // hold them either.
  if (bytes == 2 && ext != "TIF") return kNotSupported;
  // Rows of the session's images may be longer than the window.
  std::vector<std::uint8_t> rows(std::size_t(width) * height * bytes);
  const auto *in = static_cast<const std::uint8_t *>(buffer);
  for (std::uint32_t r = 0; r < height; ++r)
    std::memcpy(rows.data() + std::size_t(r) * width * bytes, in + std::size_t(r) * rowPixels * bytes,
                std::size_t(width) * bytes);
  if (ext == "BMP") {
    vyraimaging::CDIB dib;
    if (!dib.Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bytes * 8, true))
      return kNotSupported;
    return vyraimaging::WriteBmp(text, dib, rows.data(), rows.size()) == 0 ? kSuccess : kFileNotWritten;
  }
  if (ext == "TIF") {
    // Deep samples as Save Image writes them: one strip, black is zero,
    // big-endian; colour as red, green, blue.
    const vyraimaging::TiffOptions deep{1, static_cast<std::int32_t>(height), 1, 0};
    const std::uint32_t bits = bytes == 1 ? 8 : bytes == 2 ? 16 : 24;
    const int written =
        vyraimaging::WriteTiff(width, height, bits, rows.data(), rows.size(), text, bytes == 2 ? &deep : nullptr);
    return written == 0 ? kSuccess : written == vyraimaging::kTiffRefused ? kNotSupported : kFileNotWritten;
  }
  // PNG: grey or colour (blue, green, red, unused in memory).
  kxplat::Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(std::size_t(width) * height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (bytes == 1) {
      const std::uint32_t g = rows[i];
      image.pixels[i] = g << 16 | g << 8 | g;
    } else {
      const std::uint8_t *p = rows.data() + 4 * i;
      image.pixels[i] = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
  }
  const std::vector<std::uint8_t> png = kxplat::EncodePng(image);
  std::string host;
  if (!kxplat::HostPathOf(text, &host) || kxplat::ReplaceFileContents(host, png.data(), png.size()) != 0)
    return kFileNotWritten;
  return kSuccess;
}

}  // namespace vyradll
