/*
 * Asks for a path, picks a writer by that path's extension and reports the outcome as a
 * SaveImageResult. The work is in the three-argument SaveImage; the two-argument form passes the
 * process's settings buffer, so a successful save changes the folder held there. Each early return
 * leaves before that folder is updated at the end.
 */
#include "saveimage.h"

#include <cstring>

#include "imagewriters.h"
#include "settings.h"

namespace vyraconfig {

using namespace kxmfc;

namespace {

void Warn(const char *text) { AfxMessageBox(text, kxplat::MB_OK | kxplat::MB_ICONEXCLAMATION); }

}  // namespace

SaveImageResult SaveImage(const SaveImageSource &image, const SaveFileChooser &choose, char (&lastFolder)[320]) {
  if (!image.pixels || !image.dib) return SaveImageResult::noImage;
  SaveDialogRequest request;
  // Two-byte pixels are offered TIFF only, but the filter merely shapes the dialog: the writer
  // follows the returned path.
  request.filter = image.bytesPerPixel == 2 ? kSaveFilterDeep : kSaveFilterAll;
  request.defaultExtension = "bmp";
  request.initialName = "untitled";
  request.initialFolder = lastFolder;
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  std::string path;
  if (!choose(request, &path)) return SaveImageResult::cancelled;

  const std::string ext = vyraimaging::UpperExtension(path);
  if (ext == "BMP") {
    if (vyraimaging::WriteBmp(path, *image.dib, image.pixels, image.byteCount) == -1) {
      Warn(kErrorSavingFile);
      return SaveImageResult::failed;
    }
  } else if (ext == "TIF") {
    // Deeper than 24 bits has no TIFF form here: say so rather than write
    // nothing silently.
    if (image.bitsPerPixel > 24) {
      Warn(kFormatNotSupported);
      return SaveImageResult::notSupported;
    }
    vyraimaging::TiffOptions options;
    // A 12-bit image gets explicit options carrying its height; 8-bit and 24-bit images pass null.
    const bool deep = image.bitsPerPixel >= 9 && image.bitsPerPixel <= 23;
    if (deep) options = vyraimaging::TiffOptions{1, static_cast<std::int32_t>(image.height), 1, 0};
    if (vyraimaging::WriteTiff(image.width, image.height, image.bitsPerPixel, image.pixels, image.byteCount, path,
                               deep ? &options : nullptr) < 0) {
      Warn(kErrorSavingFile);
      return SaveImageResult::failed;
    }
  } else {
    Warn(kFormatNotSupported);
    return SaveImageResult::notSupported;
  }
  // The folder keeps its separator; a folder the setting cannot hold leaves
  // the old one.
  const std::size_t name = path.find_last_of("\\/");
  // "C:\img\a.bmp" gives "C:\img\". A bare file name gives an empty folder, which clears the
  // stored one.
  const std::string folder = name == std::string::npos ? std::string() : path.substr(0, name + 1);
  // The terminator is copied too, so at most 319 characters fit.
  if (folder.size() < sizeof lastFolder) std::memcpy(lastFolder, folder.c_str(), folder.size() + 1);
  return SaveImageResult::saved;
}

SaveImageResult SaveImage(const SaveImageSource &image, const SaveFileChooser &choose) {
  return SaveImage(image, choose, Settings().lastBmpPath);
}

}  // namespace vyraconfig
