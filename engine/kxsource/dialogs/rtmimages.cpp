// The run-time menu editor's button images (see kxrtmeditor.h).
#include "kxrtmeditor.h"

#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"

namespace {

// Owned by the image manager; the table only names them.
struct RTMImages {
  ImageID images[kRTMEditorImageCount] = {};
};
RTMImages gRTM;

}  // namespace

MgErr RTMEditorLoadImages() {
  // The table is emptied first, so a load that fails early leaves 0 in each slot and not the
  // images of an earlier load.
  RTMEditorForgetImages();
  const ResFileRefNum chain = MainResChain();
  ImageID picture = 0;
  MgErr err = chain ? IGet(chain, kPixmapImageKind, kRTMEditorPicture, &picture, 1) : rFNotFound;
  if (err || !picture) {
    DBMgErr(__FILE__, __LINE__, err ? err : rFNotFound, "the run-time menu editor's picture");
    return err ? err : rFNotFound;
  }
  Rect bounds{};
  IGetRect(picture, &bounds);
  for (int32 k = 0; k < kRTMEditorImageCount; ++k) {
    // Even k is the top row, odd k the bottom one: k = 5 gives column 2, row 1, so id 9005 starts
    // 42 to the right of and 19 below the picture's corner.
    const int32 column = k / 2, row = k % 2;
    const Rect r{static_cast<int16>(bounds.top + row * kRTMButtonHeight),
                 static_cast<int16>(bounds.left + column * kRTMButtonPitch),
                 static_cast<int16>(bounds.top + (row + 1) * kRTMButtonHeight),
                 static_cast<int16>(bounds.left + column * kRTMButtonPitch + kRTMButtonWidth)};
    if (r.bottom > bounds.bottom || r.right > bounds.right) {
      DBPrintf("the run-time menu editor's picture has no room for image %ld", static_cast<long>(9000 + k));
      err = mgArgErr;
      // Going on keeps the images that do fit: a picture one row high still gives the even ids.
      // When several images fail, the last failure is the one returned.
      continue;
    }
    if (ICreateSubImage(picture, &r, &gRTM.images[k]) != mgNoErr) {
      gRTM.images[k] = 0;
      err = mFullErr;
    }
  }
  return err;
}

ImageID RTMEditorImage(int32 id) {
  const int32 k = id - kRTMEditorFirstImage;
  return k >= 0 && k < kRTMEditorImageCount ? gRTM.images[k] : 0;
}

int32 RTMEditorImageID(ImageID image) {
  // Slots that were not filled hold 0, so without this test an image of 0 would match the first of
  // them.
  if (!image) return 0;
  for (int32 k = 0; k < kRTMEditorImageCount; ++k)
    if (gRTM.images[k] == image) return kRTMEditorFirstImage + k;
  return 0;
}

void RTMEditorForgetImages() { gRTM = RTMImages{}; }
