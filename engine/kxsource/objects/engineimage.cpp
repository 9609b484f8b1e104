// The engine's images of the main resource file (see kxobjquery.h).
#include "kxobjquery.h"

#include "mainchain.h"
#include "mgerrors.h"
#include "mgimage.h"

MgErr GetEngineImage(int32 kind, int32 id, int32 *imageRef) {
  *imageRef = 0;
  // The arrow and wait cursors are the window layer's own: no resource.
  if (kind == kCursorImage && (id == kImageArrowCursor || id == kImageWaitCursor)) {
    *imageRef = id;
    return mgNoErr;
  }
  const ResFileRefNum chain = MainResChain();
  if (!chain) return rNotFound;
  ImageID image = 0;
  const MgErr err = IGet(chain, kind, id, &image, 1);
  if (err == mgNoErr) *imageRef = image;
  return err;
}
