// Clipboard files and placeable metafiles from outside: entry counts,
// offsets and lengths are bounded by the file, the metafile bits are
// checked whole by the conversion, and what converts becomes a metafile
// image that is drawn and released.
#include "picturefile_fuzz.h"

namespace {

void Take(kxplat::HENHMETAFILE mf) {
  if (!mf) return;
  ImageID image = 0;
  picturefuzz::CheckAt(ICreatePCMetaFile(nullptr, 32, reinterpret_cast<void *>(static_cast<intptr_t>(mf)), &image,
                                         nullptr) == mgNoErr,
                       "clipboard_file_fuzz", __LINE__);
  picturefuzz::DrawAndRelease(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    picturefuzz::Start();
    return true;
  }();
  (void)started;
  if (size > (1 << 20)) return 0;
  Path path = picturefuzz::FileOf(data, size);
  const int32 before = picturefuzz::Used();
  Take(kx::image::GetClipMetaFile(path));
  Take(kx::image::GetPlaceableMetaFile(path));
  Take(kx::image::GetWindowsMetaFile(path));
  picturefuzz::CheckAt(picturefuzz::Used() == before, "clipboard_file_fuzz", __LINE__);
  FDisposePath(path);
  kx::ClearRaisedFailures();
  return 0;
}
