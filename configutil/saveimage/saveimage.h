// Save Image, the command of the video window and of the main frame on the
// current video window: a save dialog starting in the last image folder,
// then the writer the chosen file's extension names (BMP or TIF), the
// message of a failure, and the last image folder moved to the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "afxext.h"
#include "dib.h"
#include "savedialog.h"

namespace vyraconfig {

// The image of the video window: the snap buffer after a snap, the copy
// buffer after a grab, with the window's bitmap header.
struct SaveImageSource {
  const vyraimaging::CDIB *dib = nullptr;
  const void *pixels = nullptr;
  std::size_t byteCount = 0;
  std::uint32_t width = 0, height = 0;  // height as a row count
  std::uint32_t bitsPerPixel = 0;       // significant bits (12 for a 12-bit camera)
  std::uint32_t bytesPerPixel = 0;
};

using vyraimaging::FileDialogChooser;
using vyraimaging::SaveDialogRequest;
using vyraimaging::SaveFileChooser;

constexpr char kSaveFilterDeep[] = "TIFF File (*.tif)|*.tif||";
constexpr char kSaveFilterAll[] = "BMP File (*.bmp)|*.bmp|TIFF File (*.tif)|*.tif||";
constexpr char kErrorSavingFile[] = "Error saving file";
constexpr char kFormatNotSupported[] = "This format is not supported";

enum class SaveImageResult { saved, cancelled, noImage, notSupported, failed };

// Runs the command. `lastFolder` is the last image folder (the settings'
// LastBMPPath, ending with a separator), changed only by a save that wrote
// its file. Failures are shown in a box with the warning icon.
SaveImageResult SaveImage(const SaveImageSource &image, const SaveFileChooser &choose, char (&lastFolder)[320]);
// The same with the process's settings.
SaveImageResult SaveImage(const SaveImageSource &image, const SaveFileChooser &choose);

}  // namespace vyraconfig
