// imgSessionSaveBufferEx: an image of a session's window written as a file
// through the imaging library (the replace helper and the host path layer).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clientstate.h"
#include "dib.h"
#include "imagewriters.h"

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
  // Bitmaps of 8-bit grey and 32-bit colour images; other formats and
  // 16-bit images have no writer here.
  const std::uint32_t bytes = representation == 0 ? 4 : representation == 1 ? 2 : 1;
  if (ext != "BMP" || bytes == 2) return kNotSupported;
  vyraimaging::CDIB dib;
  if (!dib.Create(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bytes * 8, true))
    return kNotSupported;
  // Rows of the session's images may be longer than the window.
  std::vector<std::uint8_t> rows(std::size_t(width) * height * bytes);
  const auto *in = static_cast<const std::uint8_t *>(buffer);
  for (std::uint32_t r = 0; r < height; ++r)
    std::memcpy(rows.data() + std::size_t(r) * width * bytes, in + std::size_t(r) * rowPixels * bytes,
                std::size_t(width) * bytes);
  return vyraimaging::WriteBmp(text, dib, rows.data(), rows.size()) == 0 ? kSuccess : kFileNotWritten;
}

}  // namespace vyradll
