// Inside the drawing device: the records of bitmaps, pens, brushes and
// device contexts, and the pixel surface that drawing writes to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "region.h"
#include "winapi.h"

namespace kxplat::win {

// A bitmap: rows of pixels padded to 32 bits, top down or bottom up.
// Indexed formats (1, 4, 8 bits) carry a colour table of 0x00RRGGBB. 16-bit
// pixels are 5-5-5 and 32-bit ones 0x00RRGGBB unless a section made with
// bit fields gave other masks (red, green, blue).
struct Bitmap {
  int width = 0, height = 0, bpp = 1;
  int stride = 0;
  bool topDown = true;
  bool dibSection = false;  // the caller holds a pointer to the bits
  bool bitFields = false;   // masks other than the depth's standard ones
  std::array<std::uint32_t, 3> masks{};
  std::vector<std::uint32_t> colours;
  std::vector<std::uint8_t> bits;
  int selections = 0;  // device contexts that hold it (at most one)
  bool stock = false;
  // A monochrome bitmap of the device: its 0 and 1 bits take the text and
  // background colours when copied to a colour surface, and a colour copied
  // to it gives 1 only for the source's background colour.
  bool Monochrome() const { return bpp == 1 && !dibSection; }
};

struct Pen {
  int style = PS_SOLID;  // PS_SOLID .. PS_INSIDEFRAME
  int width = 1;         // 1 for cosmetic pens
  COLORREF colour = 0;
  bool geometric = false;
  DWORD endCap = PS_ENDCAP_ROUND;
  DWORD join = PS_JOIN_ROUND;
  bool stock = false;
};

struct Brush {
  UINT style = BS_SOLID;  // BS_SOLID, BS_NULL or BS_PATTERN
  COLORREF colour = 0;
  bool system = false;  // a system colour's brush
  bool stock = false;
  // BS_PATTERN: 8 x 8 pixels, 0x00RRGGBB, or 0/1 bits of a monochrome one.
  bool monoPattern = false;
  std::array<std::uint32_t, 64> pattern{};
};

// A finished metafile: its bytes, checked, and its bounds.
struct MetaFile {
  std::vector<std::uint8_t> bytes;
  RECT bounds{};
};

struct Palette {
  std::vector<std::uint32_t> colours;  // 0x00RRGGBB
  bool stock = false;
};

// A handle table entry shared with the device contexts that hold the
// object, so that an object deleted while selected lives on in them.
template <class T>
struct Shared {
  std::shared_ptr<T> p;
};

// Holds a bitmap selected into a device context and counts the selection.
class BitmapSelection {
 public:
  BitmapSelection() = default;
  BitmapSelection(const BitmapSelection &) = delete;
  BitmapSelection &operator=(const BitmapSelection &) = delete;
  ~BitmapSelection() { Set(nullptr, 0); }
  void Set(std::shared_ptr<Bitmap> b, std::uint32_t handle) {
    if (bitmap_) --bitmap_->selections;
    bitmap_ = std::move(b);
    handle_ = handle;
    if (bitmap_) ++bitmap_->selections;
  }
  Bitmap *get() const { return bitmap_.get(); }
  std::uint32_t handle() const { return handle_; }

 private:
  std::shared_ptr<Bitmap> bitmap_;
  std::uint32_t handle_ = 0;
};

struct MetaRecorder;

enum class DcKind { Window, Screen, Memory, Printer, Metafile };

// A device context and its whole drawing state.
struct DeviceContext {
  DcKind kind = DcKind::Window;
  HWND hwnd = 0;  // a window's device context
  RECT base{};    // what can be drawn before any clip: the part being painted, or the client area
  bool paint = false;
  std::size_t monitor = 0;  // a screen device context: which monitor
  std::optional<Region> clip;  // the clip region, device units

  BitmapSelection bitmap;  // memory device contexts; a printer's page while it is open
  std::shared_ptr<Pen> pen;
  HPEN penHandle = 0;
  std::shared_ptr<Brush> brush;
  HBRUSH brushHandle = 0;
  std::shared_ptr<Palette> palette;  // none: the default palette
  HPALETTE paletteHandle = 0;
  int rop2 = R2_COPYPEN;
  int bkMode = OPAQUE;
  COLORREF bkColour = 0xFFFFFF, textColour = 0;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  int charExtra = 0;
  POINT brushOrg{0, 0};
  POINT pos{0, 0};

  // A metafile's device context records the calls instead of drawing.
  std::shared_ptr<MetaRecorder> meta;

  // SaveDC's levels: the state without the bitmap.
  struct Saved {
    std::shared_ptr<Pen> pen;
    HPEN penHandle;
    std::shared_ptr<Brush> brush;
    HBRUSH brushHandle;
    std::shared_ptr<Palette> palette;
    HPALETTE paletteHandle;
    int rop2, bkMode;
    COLORREF bkColour, textColour;
    int polyFillMode, stretchMode, charExtra;
    POINT brushOrg, pos;
    std::optional<Region> clip;
  };
  std::vector<Saved> saved;

  // Printer device contexts.
  struct PrintJob {
    int width = 0, height = 0;  // the page
    std::string document;
    int job = 0;            // 0 outside a document
    bool bandDone = false;  // the page's one band was handed out
    std::vector<std::uint8_t> passthrough;
  } print;
};

// Where drawing through a device context lands: rows of pixels of one
// format, the device units' offset into them and the part that exists.
struct Surface {
  std::uint8_t *row0 = nullptr;  // the first row in memory order
  std::ptrdiff_t stride = 0;     // bytes from one row to the next, in device order
  int bpp = 32;
  int width = 0, height = 0;
  const std::uint32_t *colours = nullptr;  // indexed formats
  int colourCount = 0;
  bool mono = false;  // a monochrome bitmap of the device
  // 16 and 32 bits: the red, green and blue masks when they are not the
  // standard ones (5-5-5, 0x00RRGGBB).
  const std::uint32_t *masks = nullptr;
  int ox = 0, oy = 0;  // device (x, y) is pixel (x + ox, y + oy)
  std::uint8_t *Row(int py) const { return row0 + std::ptrdiff_t(py) * stride; }
  bool Valid() const { return row0 != nullptr; }
};

}  // namespace kxplat::win
