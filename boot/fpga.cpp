// The FPGA images: each file of the BIN folder read whole into a zeroed
// buffer two bytes longer than the file and handed to the driver interface
// library with its target.
//
// Files are opened with 64-bit offsets, so that a file too large for a
// length is reported as such (the ftell message) instead of as missing.
#define _FILE_OFFSET_BITS 64

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostpath.h"
#include "imgr.h"
#include "msgbox.h"
#include "vyraboot.h"
#include "vyradll.h"

namespace vyraboot {

namespace {

struct ImageFile {
  const char *name;
  std::uint32_t target;
  const char *cannotOpen, *seekFails, *lengthUnknown, *readFails;
};

constexpr ImageFile kImages[] = {
    {"tolmar.bin", 4, "Can't find Tolmar.bin data file.", "Can't determine the Tolmar file's size (fseek).",
     "Can't determine the Tolmar file's size (ftell).", "Error reading the Tolmar data file."},
    {"colorspace.bin", 6, "Can't find colorspace.bin data file.",
     "Can't determine the Colorspace FPGA file's size (fseek).",
     "Can't determine the Colorspace FPGA file's size (ftell).", "Error reading the Colorspace FPGA data file."},
};

// No image is near this long: a longer file is not read (its read message),
// rather than a buffer of gigabytes asked for.
constexpr long kLongestImage = 256L << 20;

void FileMessage(kxplat::HWND owner, const char *text) {
  kxplat::ShowMessageBox(owner, text, kFpgaFileCaption, kxplat::kMbOk);
}

// Reads the image and has the library program it; false when the file could
// not be read (its message shown).
bool ProgramImage(kxplat::HWND owner, const std::string &folder, const ImageFile &image) {
  std::FILE *file = kxplat::OpenForReading(folder + image.name);
  if (!file) {
    // The box names only the file; the line says where it was looked for.
    std::string host;
    const bool mapped = kxplat::HostPathOf(folder + image.name, &host);
    Say("the FPGA image \"" + std::string(image.name) + "\" is not in the BIN folder \"" + folder + "\"" +
        (mapped ? " (host path \"" + kxplat::CleanHostPath(host) + "\")" : ""));
    FileMessage(owner, image.cannotOpen);
    return false;
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    FileMessage(owner, image.seekFails);
    return false;
  }
  const long length = std::ftell(file);
  if (length < 0) {
    std::fclose(file);
    FileMessage(owner, image.lengthUnknown);
    return false;
  }
  // A buffer that cannot be had is a file that cannot be read.
  auto *buffer = length <= kLongestImage
                     ? static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(length) + 2, 1))
                     : nullptr;
  std::rewind(file);
  const std::size_t read = buffer ? std::fread(buffer, 1, static_cast<std::size_t>(length), file) : 0;
  const bool whole = buffer && read == static_cast<std::size_t>(length) && !std::ferror(file);
  std::fclose(file);
  if (!whole) {
    std::free(buffer);
    FileMessage(owner, image.readFails);
    return false;
  }
  const vyradll::Status status = ProgramFPGAs(buffer, static_cast<std::uint32_t>(length), image.target);
  std::free(buffer);
  // -1 (no board carries that FPGA) and every other result from -1 up count
  // as done.
  if (status < -1) kxplat::ShowMessageBox(owner, kFpgaFailureText, kFpgaFailureCaption, kxplat::kMbOk);
  return true;
}

}  // namespace

void ProgramFpgaImages(kxplat::HWND owner) {
  char folder[260] = "";
  imgrGetImagesPath(folder);
  for (const ImageFile &image : kImages)
    if (!ProgramImage(owner, folder, image)) return;
}

}  // namespace vyraboot
