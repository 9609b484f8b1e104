// Image references of panel objects over the image manager (kximageref.h).
#include "kximageref.h"

#include <cstring>

#include "bigendian.h"
#include "drawport.h"
#include "kxobjquery.h"
#include "kxpicc.h"
#include "mainchain.h"
#include "mgrect.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// The table: an AZ handle of an int32 count and {int16 resource id, int16
// reference count, int16 ImageID} entries; null while it is empty, so an
// engine with no shared image holds no handle.
struct Entry {
  int16 rsrcId, count, image;
};
static_assert(sizeof(Entry) == 6);
constexpr int32 kHeader = 4;
UHandle gTable = nullptr;

int32 Count() { return gTable ? *reinterpret_cast<int32 *>(*gTable) : 0; }
Entry *At(int32 i) { return reinterpret_cast<Entry *>(*gTable + kHeader) + i; }

int32 FindImage(int32 image) {
  for (int32 i = 0; i < Count(); ++i)
    if (At(i)->image == static_cast<int16>(image)) return i;
  return -1;
}
int32 FindRsrc(int32 id) {
  for (int32 i = 0; i < Count(); ++i)
    if (At(i)->rsrcId == id) return i;
  return -1;
}

MgErr Append(Entry e) {
  const int32 n = Count();
  const int32 size = kHeader + (n + 1) * static_cast<int32>(sizeof(Entry));
  if (!gTable) {
    gTable = AZNewHandle(size);
    if (!gTable) return mFullErr;
  } else if (AZSetHandleSize(gTable, size) != mgNoErr) {
    return mFullErr;
  }
  *At(n) = e;
  *reinterpret_cast<int32 *>(*gTable) = n + 1;
  return mgNoErr;
}

void Remove(int32 i) {
  const int32 n = Count();
  for (int32 k = i; k + 1 < n; ++k) *At(k) = *At(k + 1);
  if (n == 1) {
    AZDisposeHandle(gTable);
    gTable = nullptr;
    return;
  }
  *reinterpret_cast<int32 *>(*gTable) = n - 1;
  AZSetHandleSize(gTable, kHeader + (n - 1) * static_cast<int32>(sizeof(Entry)));
}

int16 High(int32 field) { return static_cast<int16>(static_cast<uInt32>(field) >> 16); }
int32 Low(int32 field) { return field & 0xFFFF; }
int32 Field(int32 high, int32 image) {
  return static_cast<int32>((static_cast<uInt32>(high) << 16) | static_cast<uInt32>(Low(image)));
}

// The kinds an image resource of a VI file may have, in the order they are
// tried.
constexpr int32 kStoredKinds[] = {kWinDIBImage, kEMFImageKind, kKXPictImageKind, kIconGroupImage};

}  // namespace

MgErr RegisterImageRef(int32 *field, int32 rsrcId) {
  if (*field <= 0) return mgNoErr;
  const int32 i = FindImage(*field);
  if (i >= 0) {
    ++At(i)->count;
  } else {
    if (MgErr err = Append(Entry{static_cast<int16>(rsrcId), 1, static_cast<int16>(*field)})) return err;
  }
  *field = Field(1, *field);
  return mgNoErr;
}

int32 AddImageRef(const int32 *field) {
  if (*field <= 0) return 0;
  if (*field <= 0xFFFF) {
    DBAssert(__FILE__, __LINE__, "AddImageRef: an image that was never registered");
    return 1;
  }
  const int32 i = FindImage(*field);
  if (i < 0) {
    DBAssert(__FILE__, __LINE__, "AddImageRef: no entry for the image");
    return 1;
  }
  ++At(i)->count;
  return 0;
}

int32 ReleaseImageRef(int32 image) {
  if (image < 0x10000) return 0;
  const int32 i = FindImage(image);
  if (i < 0) {
    DBAssert(__FILE__, __LINE__, "ReleaseImageRef: no entry for the image");
    return 1;
  }
  if (--At(i)->count > 0) return 0;
  const ImageID id = At(i)->image;
  Remove(i);
  IRelease(id);
  return 0;
}

namespace {

constexpr int32 kPiccType = kx::FourCC("PICC");

// Whether a procedural image keeps own data (a line) for a file version.
bool KeepsOwnData(ImageID image, int32 version) {
  if (!image || IGetKind(image) != kPiccImage) return false;
  ProcImageRequest rq{};
  rq.selector = version;
  IProcMessage(image, kPiccHasData, &rq);
  return rq.result != 0;
}

// A private copy of a built-in image that keeps own data, registered so
// that the last object to let go of it releases it; 0 when it cannot be
// made.
int32 PrivateCopy(ImageID shared) {
  ImageID copy = 0;
  if (IDuplicate(shared, &copy) != mgNoErr || !copy) return 0;
  int32 field = copy;
  if (RegisterImageRef(&field, -1) != mgNoErr) {
    IRelease(copy);
    return 0;
  }
  return field;
}

// The own data of a copied built-in image, read from the file's 'PICC'
// resource of the next counter id. A missing or refused resource leaves the
// image as its rectangle makes it, with a debug line naming the resource:
// the VI still loads.
void LoadOwnData(ResFileRefNum rf, ImageID image, const Rect *frame, int32 version) {
  const int32 id = GetRsrcCounter();
  Rect r = frame ? *frame : Rect{};
  ProcImageRequest rq{};
  rq.rect = frame ? &r : nullptr;
  rq.selector = version;
  UHandle h = nullptr;
  if (RGet(rf, kPiccType, id, &h) == mgNoErr && h) {
    const int32 size = AZGetHandleSize(h);
    UHandle copy = AZNewHandle(size);
    if (copy && size) std::memcpy(*copy, *h, static_cast<size_t>(size));
    RRelease(h);
    rq.data = copy;
    if (copy) IProcMessage(image, kPiccUnflatten, &rq);
    if (copy) AZDisposeHandle(copy);
    if (rq.result) return;
    DBPrintf("LoadImageRef: 'PICC' %ld is not a line's data; the line takes its rectangle", static_cast<long>(id));
    return;
  }
  DBPrintf("LoadImageRef: 'PICC' %ld is missing; the line takes its rectangle", static_cast<long>(id));
  if (frame) IProcMessage(image, kPiccInit, &rq);
}

// A built-in image read from a file: its shared image, or for one that
// keeps own data a private copy with that data.
MgErr LoadBuiltIn(ResFileRefNum rf, int32 number, int32 *field, const Rect *frame, int32 version) {
  if (MgErr err = GetStoredGlyphRef(number, field)) return err;
  const ImageID shared = static_cast<ImageID>(Low(*field));
  if (!shared || IGetKind(shared) != kPiccImage || !KeepsOwnData(shared, 0)) return mgNoErr;
  const int32 copy = PrivateCopy(shared);
  if (!copy) return mFullErr;
  const ImageID image = static_cast<ImageID>(Low(copy));
  if (KeepsOwnData(image, version)) {
    LoadOwnData(rf, image, frame, version);
  } else if (frame) {
    // A file of a version before lines kept own data.
    Rect r = *frame;
    ProcImageRequest rq{};
    rq.rect = &r;
    IProcMessage(image, kPiccInit, &rq);
  }
  *field = copy;
  return mgNoErr;
}

MgErr LoadStored(ResFileRefNum rf, int32 *field, const Rect *frame, int32 version) {
  const int16 r = High(*field);
  // A built-in image of the main resource file.
  if (r < 0) return LoadBuiltIn(rf, -r, field, frame, version);
  // The stored word comes from the file: one the saver cannot have written
  // fails the load rather than the engine.
  if (r == 0) {
    DBPrintf("LoadImageRef: a stored image without a resource id (0x%lx)", static_cast<long>(*field));
    return mCorruptErr;
  }
  const int32 shared = FindRsrc(r);
  if (shared >= 0) {
    ++At(shared)->count;
    *field = Field(1, At(shared)->image);
    return mgNoErr;
  }
  if (const int32 next = GetRsrcCounter(); next != r) {
    DBPrintf("LoadImageRef: image %ld is not the next resource (%ld)", static_cast<long>(r), static_cast<long>(next));
    return mCorruptErr;
  }
  MgErr err = mgNoErr;
  ImageID image = 0;
  for (int32 kind : kStoredKinds) {
    image = 0;
    err = IGet(rf, kind, r, &image, 1);
    if (err == mgNoErr && image) break;
    if (err == mgNoErr) err = rNotFound;
  }
  if (err) return err;
  int32 loaded = Low(image);
  if (RegisterImageRef(&loaded, r) != mgNoErr) {
    IRelease(image);
    *field = 0;
    return mFullErr;
  }
  *field = loaded;
  return mgNoErr;
}

}  // namespace

MgErr LoadImageRef(ResFileRefNum rf, int32 *field, const Rect *frame, VIVersionCode version) {
  if (*field == 0) return mgNoErr;
  const MgErr err = LoadStored(rf, field, frame, static_cast<int32>(version));
  // No stored word may pass for a live image.
  if (err) *field = 0;
  return err;
}

namespace {

// The built-in number of an image of the engine's tables (0: none).
int32 BuiltInNumber(ImageID image) {
  if (IGetKind(image) == kPiccImage) return FPImageNumberOf(image);
  return GlyphIndexOf(image);
}

}  // namespace

MgErr SaveImageRef(ResFileRefNum rf, int32 *field) {
  if (*field <= 0) return mgNoErr;
  // A built-in image shared by every object is saved as its number.
  if (*field <= 0xFFFF) {
    const int32 n = BuiltInNumber(static_cast<ImageID>(*field));
    if (n <= 0 || n > 0x7FFF) {
      DBAssert(__FILE__, __LINE__, "SaveImageRef: an image that was never registered");
      return 1;
    }
    *field = Field(-n, *field);
    return mgNoErr;
  }
  const int32 i = FindImage(*field);
  if (i < 0) {
    DBAssert(__FILE__, __LINE__, "SaveImageRef: no entry for the image");
    return 1;
  }
  // An object's copy of a built-in image that keeps own data: its number,
  // and its data as a 'PICC' resource of the next counter id.
  if (const ImageID image = At(i)->image; KeepsOwnData(image, 0)) {
    const int32 n = FPImageNumberOf(image);
    if (n <= 0) {
      DBAssert(__FILE__, __LINE__, "SaveImageRef: a procedural image of no table");
      return 1;
    }
    ProcImageRequest rq{};
    IProcMessage(image, kPiccFlatten, &rq);
    if (!rq.data) return mFullErr;
    static const uInt8 kNoName[1] = {0};
    if (MgErr err = RAdd(rq.data, rf, kPiccType, GetRsrcCounter(), kNoName)) {
      AZDisposeHandle(rq.data);
      return err;
    }
    *field = Field(-n, image);
    return mgNoErr;
  }
  if (At(i)->rsrcId == -1) {
    const int32 id = GetRsrcCounter();
    if (MgErr err = IAdd(At(i)->image, rf, nullptr, id)) return err;
    At(i)->rsrcId = static_cast<int16>(id);
  }
  *field = Field(At(i)->rsrcId, *field);
  return mgNoErr;
}

void ResetImageRefIds() {
  for (int32 i = 0; i < Count(); ++i) At(i)->rsrcId = -1;
}

int32 ImageRefEntries() { return Count(); }

int32 ImageRefCount(int32 image) {
  const int32 i = FindImage(image);
  return i < 0 ? 0 : At(i)->count;
}

int32 OffsetProcImageRect(Rect *r, int32 image, Point offset) {
  const Rect previous = *r;
  DOffsetRect(r, offset.h, offset.v);
  const ImageID id = static_cast<ImageID>(Low(image));
  if (image == 0 || IGetKind(id) != kPiccImage) return kNotProcImage;
  ProcImageRequest rq{};
  Rect moved = *r, before = previous;
  rq.rect = &moved;
  rq.otherRect = &before;
  IProcMessage(id, kProcMsgMoved, &rq);
  return 0;
}

namespace {
int32 gClipImage = 0;
Rect gClipRect{};
}  // namespace

void SetTemplateClipImage(int32 field, const Rect *r) {
  gClipImage = field;
  gClipRect = r ? *r : Rect{};
}

MgErr MakeTemplateImage(int32 kind, int32 number, int32 *field, Rect *r) {
  MgErr err = mgNoErr;
  *field = 0;
  switch (kind) {
    case kTemplateImageBuiltIn: {
      int32 ref = GetGlyphRef(number);
      if (!ref) {
        err = rNotFound;
        break;
      }
      // An image that keeps own data (a line) is copied for the object.
      if (KeepsOwnData(static_cast<ImageID>(Low(ref)), 0)) {
        ref = PrivateCopy(static_cast<ImageID>(Low(ref)));
        if (!ref) {
          err = mFullErr;
          break;
        }
      }
      *field = ref;
      const ImageID id = static_cast<ImageID>(Low(ref));
      if (IGetKind(id) == kPiccImage) {
        ProcImageRequest rq{};
        rq.rect = r;
        IProcMessage(id, kProcMsgRect, &rq);
      }
      break;
    }
    case kTemplateImageClip: {
      int32 clip = gClipImage;
      if (!clip) {
        err = rNotFound;
        break;
      }
      err = clip > 0 && clip <= 0xFFFF ? RegisterImageRef(&clip, -1) : static_cast<MgErr>(AddImageRef(&clip));
      if (err) break;
      gClipImage = clip;
      *field = clip;
      *r = gClipRect;
      break;
    }
    case kTemplateImageResource: {
      // The number is made the next resource id of the main resource file
      // for one load.
      if (number < 1 || number > 0x7FFF) {
        err = mgArgErr;
        break;
      }
      ResetImageRefIds();
      const int32 saved = PeekRsrcCounter();
      SetRsrcCounter(number - 1);
      *field = number << 16;
      err = LoadImageRef(MainResChain(), field, r, 0);
      SetRsrcCounter(saved);
      break;
    }
    default:
      DBAssert(__FILE__, __LINE__, "MakeTemplateImage: an unknown image kind");
      return mgNoErr;
  }
  if (err) DBMgErr(__FILE__, __LINE__, err, "MakeTemplateImage");
  return err;
}
