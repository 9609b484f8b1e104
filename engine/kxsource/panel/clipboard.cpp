// The engine's clipboard: its kind, the paste and click points, the text
// and picture it holds, the paste rule and the data blocks of Cut Data,
// Copy Data and Paste Data.
#include "kxclipboard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxselect.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "rtneighbours.h"
#include "wservices.h"

namespace {

using kx::panel::EditMode;
using kx::panel::IsPanelHeap;

// The list of file prompts and the prompt of the picture file dialog; the
// dialog's flags (a picture to open, centred).
constexpr int32 kFilePromptList = 11501, kPicturePrompt = 10, kPictureDialogFlags = 328;
// The largest data block the data commands handle, in bytes.
constexpr size_t kMaxBlockBytes = size_t{1} << 28;

// The text handle and the image are owned here and freed by ReleaseContent. The kind is kept apart
// from them: data copied from a panel lives in the holder VI's front panel heap, so a kind can be
// set while both are empty.
struct ClipState {
  int32 kind = kClipNothing;
  LStrHandle text = nullptr;
  ImageID image = 0;
  Rect imageBounds{};
  OHeap pasteHeap = nullptr, clickHeap = nullptr;
  Point pastePoint{}, clickPoint{};
};
ClipState &S() {
  static ClipState s;
  return s;
}

// Half-open: in a rectangle from 0 to 100, the coordinate 99 is inside and 100 is outside.
bool InRect(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// A heap is the clipboard's own when its VI is one of the two holder VIs; without holder 0 no heap
// counts.
bool IsClipboardHeap(OHeap heap) {
  InstrHandle vi = HolderVI(0);
  if (!vi || !heap) return false;
  const UHandle owner = kx::HeapVI(heap);
  return owner == reinterpret_cast<UHandle>(vi) || owner == reinterpret_cast<UHandle>(HolderVI(1));
}

// The fields are cleared after the release, so a second call frees nothing twice. The kind stays
// as it was; callers set it themselves.
void ReleaseContent() {
  ClipState &s = S();
  if (s.text) DSDisposeHandle(reinterpret_cast<UHandle>(s.text));
  if (s.image) IRelease(s.image);
  s.text = nullptr;
  s.image = 0;
  s.imageBounds = Rect{};
}

}  // namespace

int32 ClipKind() { return S().kind; }
// Changes the kind alone; text or picture already held stays until ClipEmpty or a setter releases
// it.
void ClipSetKind(int32 kind) { S().kind = kind; }

// The paste and click points survive this, so new content goes on cascading from where the last
// paste left off.
void ClipEmpty() {
  ReleaseContent();
  S().kind = kClipNothing;
}

void ClipNoteClick(OHeap heap, Point where) {
  S().clickHeap = heap;
  S().clickPoint = where;
}

// With both heaps null, no real heap matches a remembered point, and its next paste lands in the
// centre of the visible area unless a click is noted first.
void ClipForgetPoints() {
  ClipState &s = S();
  s.pasteHeap = s.clickHeap = nullptr;
  s.pastePoint = s.clickPoint = Point{};
}

// The place is, in this order, the last click, the place after the last paste, or the centre. For
// a visible area of 0 to 200 by 0 to 300 with nothing remembered, the first paste goes to v 100, h
// 150 and the next one kPasteCascade further in both directions.
Point ClipNextPastePoint(OHeap heap, const Rect &visible) {
  ClipState &s = S();
  const Point centre{static_cast<int16>((visible.top + visible.bottom) / 2),
                     static_cast<int16>((visible.left + visible.right) / 2)};
  Point at;
  if (heap == s.clickHeap && InRect(s.clickPoint, visible)) {
    at = s.clickPoint;
    // The click point itself moves on, so repeated pastes after one click step away from it. Once
    // it leaves the visible area the choice below takes over.
    s.clickPoint.v = static_cast<int16>(s.clickPoint.v + kPasteCascade);
    s.clickPoint.h = static_cast<int16>(s.clickPoint.h + kPasteCascade);
    return at;
  }
  // A remembered point that belongs to another heap or has been scrolled out of view is dropped
  // for the centre, which restarts the cascade.
  at = heap == s.pasteHeap && InRect(s.pastePoint, visible) ? s.pastePoint : centre;
  s.pasteHeap = heap;
  s.pastePoint = Point{static_cast<int16>(at.v + kPasteCascade), static_cast<int16>(at.h + kPasteCascade)};
  return at;
}

Bool32 ClipCanPaste(OHeap heap) {
  // The clipboard's own heaps are never a target for a paste.
  if (!heap || IsClipboardHeap(heap)) return 0;
  const int32 kind = S().kind;
  // The range test relies on the order of the kind values: a kind added between kClipText and
  // kClipDiagramData becomes pasteable here.
  if (EditMode(heap)) return kind == kClipPanelObjs || kind == kClipDiagramObjs || (kind >= kClipText && kind <= kClipDiagramData);
  // Outside edit mode only text can go in, and only while the panel's root names a text object.
  return kind == kClipText && IsPanelHeap(heap) && kx::panel::RootWord(heap, kRootTextObjWord) != 0;
}

// Takes ownership of the handle in every case: without a holder VI it is disposed instead of
// stored. Null text is accepted and leaves the text kind with no handle.
void ClipSetText(LStrHandle text) {
  if (!HolderVI(0)) {
    if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
    return;
  }
  // Emptying has to come first, because it frees and clears whatever the text field holds.
  ClipEmpty();
  S().text = text;
  S().kind = kClipText;
}

// The handle still belongs to the clipboard: a caller must not dispose it, and it dies with the
// next change of content. Null when no text is held.
LStrHandle ClipText() { return S().text; }

// On success the clipboard owns the image and the result is null. An image of 0 leaves the old
// content alone and returns the holder VI.
extern "C" void *SetClipImage(ImageID image, const Rect *bounds) {
  if (!image) return HolderVI(0);
  ClipEmpty();
  Rect r{};
  if (bounds) r = *bounds;
  else IGetRect(image, &r);
  S().image = image;
  S().imageBounds = r;
  S().kind = kClipDecorations;
  return nullptr;
}

// Without a picture the result is 0 and the bounds are an empty rectangle, since a release resets
// them. The image stays the clipboard's.
ImageID ClipImage(Rect *bounds) {
  if (bounds) *bounds = S().imageBounds;
  return S().image;
}

// Choice 1 reads the external clipboard and choice 0 asks for a file. The result is 0 when content
// was stored, 1 when the file route gave no picture, and -2 when the external clipboard had
// nothing usable.
int16 ImportClipImage(int32 choice) {
  if (choice == 1) {
    void *image = nullptr;
    LStrHandle text = nullptr;
    switch (WGetExternalClipboard(&image, &text)) {
      case 1:
        if (!text) return -2;
        ClipSetText(text);
        return 0;
      case 2:
        if (!image) return -2;
        SetClipImage(static_cast<ImageID>(reinterpret_cast<uintptr_t>(image)), nullptr);
        return 0;
      default:
        if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
        return -2;
    }
  }
  // Any other choice is handed back as the result, so 2 returns 2 and the clipboard is untouched.
  if (choice != 0) return static_cast<int16>(choice);
  auto *dialog = RTLibHooks().fileDialog;
  if (!dialog) return 1;
  uInt8 prompt[256] = {0};
  RGetIndString(MainResChain(), prompt, kFilePromptList, kPicturePrompt);
  // The resource string starts with its length byte, while the handle needs a four-byte count: a
  // prompt of 12 characters takes 16 bytes.
  LStrHandle promptText = reinterpret_cast<LStrHandle>(DSNewHandle(4 + prompt[0]));
  if (!promptText) return 1;
  (*promptText)->cnt = prompt[0];
  std::memcpy((*promptText)->str, prompt + 1, prompt[0]);
  Path chosen = nullptr;
  const MgErr err = dialog(kPictureDialogFlags, promptText, nullptr, nullptr, nullptr, nullptr, &chosen);
  DSDisposeHandle(reinterpret_cast<UHandle>(promptText));
  int16 result = 1;
  ImageID image = 0;
  if (err == mgNoErr && chosen) {
    if (IGetFile(chosen, &image, 0) == mgNoErr && image) {
      SetClipImage(image, nullptr);
      result = 0;
    } else {
      WBeep();
    }
  }
  // The path is disposed whenever the dialog filled it in, even if it also reported an error.
  if (chosen) FDisposePath(chosen);
  return result;
}

// Follows the holder VI to its front panel, to the first entry of the panel's list and on to that
// entry's control. Any missing link gives 0, and *heap is written only on success.
int32 ClipDataControl(OHeap *heap) {
  InstrHandle vi = HolderVI(0);
  if (S().kind != kClipPanelData || !vi || !*vi || !heap) return 0;
  OHeap fp = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  const int32 top = fp && *fp ? kx::panel::FrontPanelOf(fp) : 0;
  const int32 list = top ? kx::panel::Word(fp, top, kClusterDdoList) : 0;
  const int32 dco = list && ObjListCount(fp, list) > 0 ? ObjListEntry(fp, list, 0) : 0;
  if (!dco || !kx::ObjBodyFits(fp, dco, sizeof(FrontPanelDataControllerRec))) return 0;
  *heap = fp;
  return kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo;
}

void InstallClipboardWiring() {
  // A hook already installed is kept, so repeated calls are harmless.
  if (!PanelHooks().clipboardControl) PanelHooks().clipboardControl = ClipDataControl;
}

// ---- Data blocks ----

namespace {

// A copy of n bytes; nothing for none (an empty block has no bytes to
// point at).
void CopyBytes(void *to, const void *from, size_t n) {
  // memcpy needs valid pointers even for zero bytes, and the data pointer of an empty vector may
  // be null.
  if (n) std::memcpy(to, from, n);
}

// The element count of the sizes; false when a size is negative or the
// bytes would pass the limit.
bool Count(const std::vector<int32> &dims, int32 elemSize, size_t *out) {
  // Refusing a block without dimensions lets the code below take dims.size() - 1 as the last
  // dimension.
  if (dims.empty() || elemSize <= 0) return false;
  size_t n = 1;
  for (int32 d : dims) {
    if (d < 0) return false;
    // Dividing the limit before multiplying keeps n from overflowing. With 8-byte elements and d =
    // 1000, n may be at most 33554 here.
    if (d && n > kMaxBlockBytes / static_cast<size_t>(elemSize) / static_cast<size_t>(d)) return false;
    n *= static_cast<size_t>(d);
  }
  *out = n;
  return true;
}

// Counts elements, not bytes. In sizes 2, 3, 4 the coordinates 1, 2, 3 give 1, then 1 * 3 + 2 = 5,
// then 5 * 4 + 3 = 23, the last element.
size_t Offset(const std::vector<int32> &dims, const std::vector<int32> &c) {
  size_t at = 0;
  for (size_t k = 0; k < dims.size(); ++k) at = at * static_cast<size_t>(dims[k]) + static_cast<size_t>(c[k]);
  return at;
}

// Steps the coordinates through the sizes, the last fastest; false after
// the last.
bool Next(const std::vector<int32> &dims, std::vector<int32> *c) {
  // With sizes 2, 3 the step from 0, 2 carries to 1, 0, and the step from 1, 2 wraps to 0, 0 and
  // returns false.
  for (size_t k = dims.size(); k-- > 0;) {
    if (++(*c)[k] < dims[k]) return true;
    (*c)[k] = 0;
  }
  return false;
}

// Dimension k changes by delta at index `at`: elements inserted (zeros) or
// removed there.
bool Resize(DataBlock *b, size_t k, int32 at, int32 delta) {
  if (!delta) return true;
  std::vector<int32> nd = b->dims;
  const int64_t size = int64_t{nd[k]} + delta;
  // Inserting at the very end is allowed. A removal must lie wholly inside: with size 5 and at 3,
  // removing 2 passes and removing 3 is refused.
  if (size < 0 || size > INT32_MAX || at < 0 || at > b->dims[k] || (delta < 0 && at - delta > b->dims[k]))
    return false;
  nd[k] = static_cast<int32>(size);
  size_t n = 0;
  if (!Count(nd, b->elemSize, &n)) return false;
  const size_t e = static_cast<size_t>(b->elemSize), last = nd.size() - 1;
  // The new bytes start as zeros, so inserted elements need no further writing.
  std::vector<uInt8> out(n * e, 0);
  // Whole rows of the last dimension move at once; a change of the last
  // dimension splits each row at `at`.
  const size_t oldRow = static_cast<size_t>(b->dims[last]) * e, newRow = static_cast<size_t>(nd[last]) * e;
  // An empty result has no rows, yet the do loop would run its body once.
  if (n) {
    std::vector<int32> rowDims(nd.begin(), nd.end() - 1), c(last, 0), o(last, 0);
    std::vector<int32> oldRowDims(b->dims.begin(), b->dims.end() - 1);
    size_t row = 0;
    do {
      o = c;
      bool fresh = false;
      // Finds the old row behind new row c. With at 2 and delta 3, rows 2 to 4 are fresh and row 5
      // takes old row 2; with delta -3, row 2 takes old row 5.
      if (k < last && c[k] >= at) {
        if (delta > 0 && c[k] < at + delta) fresh = true;
        else o[k] = c[k] - delta;
      }
      if (!fresh) {
        const uInt8 *from = b->bytes.data() + (last ? Offset(oldRowDims, o) : 0) * oldRow;
        uInt8 *to = out.data() + row * newRow;
        if (k < last) {
          CopyBytes(to, from, newRow);
        } else {
          const size_t a = static_cast<size_t>(at) * e;
          CopyBytes(to, from, a);
          // For a row of 5 one-byte elements with at 2 and delta 2, two bytes stay, two remain
          // zero and three land at index 4. With delta -2 the single byte from index 4 moves to
          // index 2.
          if (delta > 0) CopyBytes(to + a + static_cast<size_t>(delta) * e, from + a, oldRow - a);
          else CopyBytes(to + a, from + a + static_cast<size_t>(-delta) * e, newRow - a);
        }
      }
      ++row;
    } while (last && Next(rowDims, &c));
  }
  // Sizes and bytes are replaced together at the end, so a refused change leaves the block as it
  // was.
  b->dims = std::move(nd);
  b->bytes = std::move(out);
  return true;
}

bool SelFits(const DataBlock &b, const BlockSel &sel) {
  return sel.start.size() == b.dims.size() && sel.end.size() == b.dims.size();
}

}  // namespace

bool BlockValid(const DataBlock &b) {
  size_t n = 0;
  return Count(b.dims, b.elemSize, &n) && b.bytes.size() == n * static_cast<size_t>(b.elemSize);
}

// The end is clamped against the start just pinned, so it never lies before it: in size 10, start
// 12 and end 4 both become 10. Dimensions the selection lacks come out empty.
void BlockPin(const DataBlock &b, BlockSel *sel) {
  sel->start.resize(b.dims.size(), 0);
  sel->end.resize(b.dims.size(), 0);
  for (size_t k = 0; k < b.dims.size(); ++k) {
    sel->start[k] = std::clamp(sel->start[k], 0, b.dims[k]);
    sel->end[k] = std::clamp(sel->end[k], sel->start[k], b.dims[k]);
  }
}

// Removes whole slices along each partly selected dimension. In a 3 by 4 block, selecting row 1
// across all columns leaves 2 by 4; selecting row 1 and column 0 only leaves 2 by 3. The selection
// ends up empty where slices went.
bool BlockDelete(DataBlock *b, BlockSel *sel) {
  if (!BlockValid(*b) || !SelFits(*b, *sel)) return false;
  BlockPin(*b, sel);
  const size_t d = b->dims.size();
  bool partial = false;
  for (size_t k = 0; k < d; ++k)
    if (sel->end[k] > sel->start[k] && !(sel->start[k] == 0 && sel->end[k] == b->dims[k])) partial = true;
  for (size_t k = 0; k < d; ++k) {
    const bool whole = sel->start[k] == 0 && sel->end[k] == b->dims[k];
    // A fully selected dimension keeps its size while another is only partly selected; otherwise
    // deleting one row would also delete every column.
    if (whole && partial) continue;
    if (!Resize(b, k, sel->start[k], sel->start[k] - sel->end[k])) return false;
    sel->end[k] = sel->start[k];
  }
  return true;
}

bool BlockCrop(DataBlock *b, BlockSel *sel) {
  if (!BlockValid(*b) || !SelFits(*b, *sel)) return false;
  BlockPin(*b, sel);
  const size_t d = b->dims.size(), last = d - 1, e = static_cast<size_t>(b->elemSize);
  std::vector<int32> nd(d);
  for (size_t k = 0; k < d; ++k) {
    // An empty selection in any dimension leaves the block whole and still counts as success.
    if (sel->end[k] <= sel->start[k]) return true;
    nd[k] = sel->end[k] - sel->start[k];
  }
  // One pass: each run of the block's last dimension is taken once.
  size_t n = 0;
  // The result needs no test: the crop is no larger than the block that was just validated.
  Count(nd, b->elemSize, &n);
  std::vector<uInt8> out(n * e);
  const size_t run = static_cast<size_t>(nd[last]) * e;
  std::vector<int32> c(d, 0), at(d, 0), rows(nd.begin(), nd.end() - 1);
  size_t row = 0;
  do {
    // Only the row coordinates are stepped, so c[last] stays 0 and each run starts at the
    // selection's left edge. Cropping rows 1 to 2 and columns 2 to 3 of a 4 by 5 block copies runs
    // of 2 from elements 7 and 12.
    for (size_t k = 0; k < d; ++k) at[k] = sel->start[k] + c[k];
    CopyBytes(out.data() + row * run, b->bytes.data() + Offset(b->dims, at) * e, run);
    ++row;
  } while (last && Next(rows, &c));
  b->dims = nd;
  b->bytes = std::move(out);
  for (size_t k = 0; k < d; ++k) {
    sel->start[k] = 0;
    sel->end[k] = nd[k];
  }
  return true;
}

// Replaces the selection with the source, growing or shrinking the block to suit; both need the
// same number of dimensions and the same element size.
bool BlockPaste(DataBlock *b, BlockSel *sel, const DataBlock &src) {
  if (!BlockValid(*b) || !BlockValid(src) || !SelFits(*b, *sel) || src.dims.size() != b->dims.size() ||
      src.elemSize != b->elemSize)
    return false;
  BlockPin(*b, sel);
  const size_t d = b->dims.size();
  for (size_t k = 0; k < d; ++k) {
    // With 10 elements, selection 2 to 5 and a source of 4, delta is 4 + 2 - 5 = 1: the block
    // grows to 11 and the selection ends at 6.
    const int64_t delta = int64_t{src.dims[k]} + sel->start[k] - sel->end[k];
    if (delta > INT32_MAX || !Resize(b, k, sel->start[k], static_cast<int32>(delta))) return false;
    sel->end[k] = sel->start[k] + src.dims[k];
  }
  size_t n = 0;
  Count(src.dims, src.elemSize, &n);
  // An empty source has nothing to copy; the resizing above has already done the work.
  if (!n) return true;
  // Row by row of the last dimension.
  const size_t e = static_cast<size_t>(b->elemSize), last = d - 1;
  const size_t run = static_cast<size_t>(src.dims[last]) * e;
  std::vector<int32> c(d, 0), at(d, 0);
  std::vector<int32> rows(src.dims.begin(), src.dims.end() - 1);
  do {
    for (size_t k = 0; k < d; ++k) at[k] = sel->start[k] + c[k];
    CopyBytes(b->bytes.data() + Offset(b->dims, at) * e, src.bytes.data() + Offset(src.dims, c) * e, run);
  } while (last && Next(rows, &c));
  return true;
}
