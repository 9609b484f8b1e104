// BMP files from outside: the reader takes a file whole or refuses it (16);
// what it takes becomes a picture of one bit copy whose rows the headers'
// sizes hold, drawn and released, leaving the image table as it was.
#include "picturefile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    picturefuzz::Start();
    return true;
  }();
  (void)started;
  if (size > (1 << 20)) return 0;
  Path path = picturefuzz::FileOf(data, size);
  const int32 before = picturefuzz::Used();
  UHandle dib = nullptr;
  const MgErr err = kx::image::GetBitmap(path, &dib);
  picturefuzz::CheckAt(err == mgNoErr || err == iNotFound, "bmp_import_fuzz", __LINE__);
  picturefuzz::CheckAt((err == mgNoErr) == (dib != nullptr), "bmp_import_fuzz", __LINE__);
  if (dib) {
    ImageID image = 0;
    const MgErr made = DIBToDSIM(&image, dib);
    picturefuzz::CheckAt(made == mgNoErr || made == mFullErr, "bmp_import_fuzz", __LINE__);
    if (image) picturefuzz::DrawAndRelease(image);
    AZDisposeHandle(dib);
  }
  // The whole import as the front panel asks for it.
  ImageID image = 0;
  if (IGetFile(path, &image, false) == mgNoErr) picturefuzz::DrawAndRelease(image);
  picturefuzz::CheckAt(picturefuzz::Used() == before, "bmp_import_fuzz", __LINE__);
  FDisposePath(path);
  kx::ClearRaisedFailures();
  return 0;
}
