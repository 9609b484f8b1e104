// The engine's clipboard over outside bytes: a picture file of any bytes
// chosen for the clipboard, and data blocks of any shape cut, cropped and
// pasted.
//
// Input: byte 0 even: the rest is a picture file, imported through the
// file dialog; the clipboard takes the picture or stays as it was, and
// emptying it leaves the image table as it was. Byte 0 odd: byte 1 the
// element size (1 to 8), byte 2 the dimension count (1 to 3), then per
// dimension the target's size, the selection's start and end and the
// source's size (signed bytes, so negative and oversized selections come
// in); the rest fills the target's and the source's elements. Every
// operation leaves a block whose sizes agree with its bytes and a
// selection inside it.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "kxclipboard.h"
#include "rtneighbours.h"
#include "../../mgsource/image/picturefile_fuzz.h"

namespace {

void Check(bool ok, int line) { picturefuzz::CheckAt(ok, "clipboard_fuzz", line); }

Path gChosen = nullptr;
MgErr Choose(int32, LStrHandle, Path, LStrHandle, LStrHandle, ConstTDPtr, Path *chosen) {
  if (!gChosen) return 43;
  Path p = FEmptyPath(nullptr);
  if (!p) return mFullErr;
  if (const MgErr err = FPathCpy(p, gChosen)) {
    FDisposePath(p);
    return err;
  }
  *chosen = p;
  return mgNoErr;
}

void CheckInside(const DataBlock &b, const BlockSel &sel, int line) {
  Check(BlockValid(b), line);
  Check(sel.start.size() == b.dims.size() && sel.end.size() == b.dims.size(), line);
  for (size_t k = 0; k < b.dims.size(); ++k) Check(sel.start[k] >= 0 && sel.start[k] <= sel.end[k], line);
}

void Blocks(const uint8_t *data, size_t size) {
  if (size < 3) return;
  const int32 elem = 1 + data[1] % 8, d = 1 + data[2] % 3;
  size_t at = 3;
  if (size < at + 4 * static_cast<size_t>(d)) return;
  DataBlock target{{}, elem, {}}, source{{}, elem, {}};
  BlockSel sel;
  for (int32 k = 0; k < d; ++k, at += 4) {
    target.dims.push_back(data[at] % 9);
    sel.start.push_back(static_cast<int8_t>(data[at + 1]) % 12);
    sel.end.push_back(static_cast<int8_t>(data[at + 2]) % 12);
    source.dims.push_back(data[at + 3] % 5);
  }
  auto fill = [&](DataBlock &b) {
    size_t n = 1;
    for (int32 s : b.dims) n *= static_cast<size_t>(s);
    b.bytes.assign(n * static_cast<size_t>(elem), 0);
    for (size_t i = 0; i < b.bytes.size() && at < size; ++i) b.bytes[i] = data[at++];
  };
  fill(target);
  fill(source);
  DataBlock t = target;
  BlockSel s = sel;
  Check(BlockDelete(&t, &s), __LINE__);
  CheckInside(t, s, __LINE__);
  t = target;
  s = sel;
  Check(BlockCrop(&t, &s), __LINE__);
  CheckInside(t, s, __LINE__);
  // A cropped copy pasted back over its selection gives the target again.
  DataBlock copy = target;
  BlockSel cropSel = sel, pasteSel = sel;
  Check(BlockCrop(&copy, &cropSel), __LINE__);
  bool nonEmpty = true;
  BlockPin(target, &pasteSel);
  for (size_t k = 0; k < target.dims.size(); ++k) nonEmpty &= pasteSel.end[k] > pasteSel.start[k];
  if (nonEmpty) {
    t = target;
    s = sel;
    Check(BlockPaste(&t, &s, copy), __LINE__);
    Check(t.dims == target.dims && t.bytes == target.bytes, __LINE__);
  }
  t = target;
  s = sel;
  Check(BlockPaste(&t, &s, source), __LINE__);
  CheckInside(t, s, __LINE__);
  for (size_t k = 0; k < t.dims.size(); ++k) Check(s.end[k] - s.start[k] == source.dims[k], __LINE__);
}

void PictureFile(const uint8_t *data, size_t size) {
  static const bool started = [] {
    picturefuzz::Start();
    RTLibHooks().fileDialog = Choose;
    return true;
  }();
  (void)started;
  if (size > (1 << 20)) return;
  gChosen = picturefuzz::FileOf(data, size);
  const int32 before = picturefuzz::Used();
  ClipSetKind(kClipPanelObjs);
  const int16 r = ImportClipImage(0);
  Check(r == 0 || r == 1, __LINE__);
  Check((r == 0) == (ClipKind() == kClipDecorations), __LINE__);
  Check(r == 0 || ClipKind() == kClipPanelObjs, __LINE__);
  ClipEmpty();
  Check(picturefuzz::Used() == before, __LINE__);
  FDisposePath(gChosen);
  gChosen = nullptr;
  kx::ClearRaisedFailures();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    static const bool started = [] {
      kx::SetContinueAfterFailure(true);
      return true;
    }();
    (void)started;
    Blocks(data, size);
  } else {
    PictureFile(data + 1, size - 1);
  }
  return 0;
}
