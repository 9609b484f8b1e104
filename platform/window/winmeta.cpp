// Metafiles of the older form: checked, kept as memory blocks of their bits,
// and converted into enhanced metafiles by playing the records this layer
// draws into a recording device context.
#include <cstring>
#include <vector>

#include "winapi.h"

namespace kxplat {
namespace {

constexpr UINT kHeaderBytes = 18;

std::uint16_t U16(const BYTE *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::int16_t I16(const BYTE *p) { return static_cast<std::int16_t>(U16(p)); }
std::uint32_t U32(const BYTE *p) { return U16(p) | static_cast<std::uint32_t>(U16(p + 2)) << 16; }

struct Record {
  std::uint16_t function;
  const BYTE *params;
  UINT count;  // parameter words
};

// The records of the bits, up to and including the end record; false when
// the header is not the older form's or a record does not fit.
bool Records(const BYTE *bytes, UINT size, std::vector<Record> *out) {
  if (!bytes || size < kHeaderBytes) return false;
  const std::uint16_t type = U16(bytes), header = U16(bytes + 2), version = U16(bytes + 4);
  if ((type != 1 && type != 2) || header != 9 || (version != 0x100 && version != 0x300)) return false;
  UINT at = kHeaderBytes;
  while (true) {
    if (size - at < 6) return false;
    const std::uint32_t words = U32(bytes + at);
    if (words < 3 || words > (size - at) / 2) return false;
    const std::uint16_t function = U16(bytes + at + 4);
    out->push_back(Record{function, bytes + at + 6, words - 3});
    at += words * 2;
    if (function == 0) return true;
  }
}

COLORREF Colour(const BYTE *p) { return U32(p) & 0xFFFFFF; }

// Plays the records into the recording device context, the window mapped
// onto the frame's device size.
class Player {
 public:
  Player(HDC dc, int width, int height) : dc_(dc), width_(width), height_(height) {}
  ~Player() {
    SelectObject(dc_, GetStockObject(BLACK_PEN));
    SelectObject(dc_, GetStockObject(WHITE_BRUSH));
    for (HGDIOBJ o : objects_)
      if (o) DeleteObject(o);
  }
  Player(const Player &) = delete;
  Player &operator=(const Player &) = delete;

  void Play(const Record &r) {
    const BYTE *p = r.params;
    auto need = [&](UINT n) { return r.count >= n; };
    switch (r.function) {
      case 0x020B:  // window origin: y, x
        if (need(2)) orgY_ = I16(p), orgX_ = I16(p + 2);
        break;
      case 0x020C:  // window extent: y, x
        if (need(2)) extY_ = I16(p), extX_ = I16(p + 2);
        break;
      case 0x0201:
        if (need(2)) SetBkColor(dc_, Colour(p));
        break;
      case 0x0209:
        if (need(2)) SetTextColor(dc_, Colour(p));
        break;
      case 0x0102:
        if (need(1)) SetBkMode(dc_, I16(p));
        break;
      case 0x0104:
        if (need(1)) SetROP2(dc_, I16(p));
        break;
      case 0x0106:
        if (need(1)) SetPolyFillMode(dc_, I16(p));
        break;
      case 0x0214:  // y, x
        if (need(2)) MoveToEx(dc_, X(I16(p + 2)), Y(I16(p)), nullptr);
        break;
      case 0x0213:
        if (need(2)) LineTo(dc_, X(I16(p + 2)), Y(I16(p)));
        break;
      case 0x041B:  // bottom, right, top, left
      case 0x0418:
        if (need(4)) {
          const int b = Y(I16(p)), rt = X(I16(p + 2)), t = Y(I16(p + 4)), l = X(I16(p + 6));
          if (r.function == 0x041B) Rectangle(dc_, l, t, rt, b);
          else Ellipse(dc_, l, t, rt, b);
        }
        break;
      case 0x0324:  // polygon and polyline: n, then n points x, y
      case 0x0325:
        if (need(1)) {
          const int n = I16(p);
          if (n <= 0 || r.count < 1 + 2 * static_cast<UINT>(n)) break;
          std::vector<POINT> pts(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) pts[i] = POINT{X(I16(p + 2 + 4 * i)), Y(I16(p + 4 + 4 * i))};
          if (r.function == 0x0324) Polygon(dc_, pts.data(), n);
          else Polyline(dc_, pts.data(), n);
        }
        break;
      case 0x02FA:  // pen: style, width x, width y, colour
        if (need(5)) {
          const int style = I16(p) & 0xF;
          const int width = Scale(I16(p + 2), extX_, width_);
          Add(CreatePen(style, width < 1 ? 1 : width, Colour(p + 6)));
        }
        break;
      case 0x02FC:  // brush: style, colour, hatch
        if (need(3)) {
          const int style = I16(p);
          Add(style == static_cast<int>(BS_NULL) ? 0 : CreateSolidBrush(Colour(p + 2)), style == static_cast<int>(BS_NULL));
        }
        break;
      case 0x00F7:  // a palette, a region, ... : a slot this layer does not draw
      case 0x06FF:
      case 0x0142:
      case 0x02FB:
        Add(0);
        break;
      case 0x012D:  // select object
        if (need(1)) {
          const int i = U16(p);
          if (i < static_cast<int>(objects_.size())) {
            if (objects_[i]) SelectObject(dc_, objects_[i]);
            else if (nullBrush_[i]) SelectObject(dc_, GetStockObject(NULL_BRUSH));
          }
        }
        break;
      case 0x01F0:  // delete object: its slot becomes free again
        if (need(1)) {
          const size_t i = U16(p);
          if (i < objects_.size()) {
            if (objects_[i]) DeleteObject(objects_[i]);
            objects_[i] = 0;
            used_[i] = false;
            nullBrush_[i] = false;
          }
        }
        break;
      default:
        break;
    }
  }

 private:
  static int Scale(int v, int ext, int size) {
    if (ext == 0) return v;
    return static_cast<int>(static_cast<long long>(v) * size / ext);
  }
  int X(int x) const { return Scale(x - orgX_, extX_, width_); }
  int Y(int y) const { return Scale(y - orgY_, extY_, height_); }
  // A new object takes the lowest free slot, as the older form numbers them.
  void Add(HGDIOBJ o, bool nullBrush = false) {
    size_t i = 0;
    while (i < used_.size() && used_[i]) ++i;
    if (i == used_.size()) {
      used_.push_back(false);
      objects_.push_back(0);
      nullBrush_.push_back(false);
    }
    used_[i] = true;
    objects_[i] = o;
    nullBrush_[i] = nullBrush;
  }

  HDC dc_;
  int width_, height_;
  int orgX_ = 0, orgY_ = 0, extX_ = 0, extY_ = 0;  // extent 0: device units
  std::vector<HGDIOBJ> objects_;
  std::vector<bool> used_, nullBrush_;
};

}  // namespace

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE *bytes) {
  std::vector<Record> records;
  if (!Records(bytes, size, &records)) return 0;
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return 0;
  std::memcpy(GlobalLock(block), bytes, size);
  GlobalUnlock(block);
  return block;
}

UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void *out) {
  const UINT have = GlobalSize(metafile);
  if (!have) return 0;
  if (!out) return have;
  if (size < have) return 0;
  std::memcpy(out, GlobalLock(metafile), have);
  GlobalUnlock(metafile);
  return have;
}

BOOL DeleteMetaFile(HMETAFILE metafile) { return GlobalFree(metafile) == 0 ? TRUE : FALSE; }

HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE *bytes, HDC, const METAFILEPICT *pict) {
  std::vector<Record> records;
  if (!Records(bytes, size, &records)) return 0;
  const bool mapped = pict && pict->mm == MM_ANISOTROPIC && pict->xExt > 0 && pict->yExt > 0;
  RECT frame{0, 0, mapped ? pict->xExt : 0, mapped ? pict->yExt : 0};
  const HDC dc = CreateEnhMetaFileA(0, nullptr, mapped ? &frame : nullptr, nullptr);
  if (!dc) return 0;
  {
    // Hundredths of a millimetre at 96 dots per inch.
    const int width = mapped ? static_cast<int>(static_cast<long long>(pict->xExt) * 96 / 2540) : 0;
    const int height = mapped ? static_cast<int>(static_cast<long long>(pict->yExt) * 96 / 2540) : 0;
    Player player(dc, width, height);
    for (const Record &r : records) {
      // Without a frame the window is not mapped: coordinates are device
      // units as they stand.
      if (!mapped && (r.function == 0x020B || r.function == 0x020C)) continue;
      player.Play(r);
    }
  }
  return CloseEnhMetaFile(dc);
}

}  // namespace kxplat
