// The printer: device contexts whose pages are 300-dot-per-inch surfaces,
// one band each, handed to a list of printed pages; and pixel read-back of
// device contexts and bitmaps.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gdiint.h"
#include "png.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Moves the open page to S().printed and closes it. A bitmap in the context is what marks a page
// as open, so with none this returns false and leaves the passthrough bytes waiting.
bool EndPageLocked(DeviceContext &d) {
  Bitmap *b = d.bitmap.get();
  if (!b) return false;
  PrintedPage page;
  page.document = d.print.document;
  page.job = d.print.job;
  page.page.width = b->width, page.page.height = b->height;
  page.page.pixels.resize(std::size_t(b->width) * std::size_t(b->height));
  // Rows are copied singly because the source advances by its stride and the page by its width.
  // The four bytes per pixel rely on pages being made with 32 bits.
  for (int y = 0; y < b->height; ++y)
    std::memcpy(page.page.pixels.data() + std::size_t(y) * b->width, b->bits.data() + std::size_t(y) * b->stride,
                std::size_t(b->width) * 4);
  // Clears the unused top byte: blank paper is filled as 0xFFFFFFFF and must come out as 0xFFFFFF.
  for (std::uint32_t &p : page.page.pixels) p &= 0xFFFFFF;
  page.passthrough = std::move(d.print.passthrough);
  // A moved-from vector has no promised contents; clearing it makes the next page start with none.
  d.print.passthrough.clear();
  S().printed.push_back(std::move(page));
  d.bitmap.Set(nullptr, 0);
  return true;
}

// Null for an unknown handle and for a context of another kind alike; Escape looks again to tell
// them apart.
DeviceContext *PrinterLocked(HDC dc) {
  DeviceContext *d = DcLocked(dc);
  return d && d->kind == DcKind::Printer ? d : nullptr;
}

// The rectangle is in the context's coordinates, and ox, oy shift it to surface pixels. With
// exists.left 3 and ox 10, output column 0 comes from surface column 13.
bool ImageOfSurface(const Surface &s, const RECT &exists, Image *out) {
  out->width = exists.right - exists.left, out->height = exists.bottom - exists.top;
  out->pixels.assign(std::size_t(out->width) * std::size_t(out->height), 0);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x)
      out->pixels[std::size_t(y) * out->width + x] =
          RgbOfPixel(s, ReadPixel(s, exists.left + x + s.ox, exists.top + y + s.oy));
  return true;
}

}  // namespace
}  // namespace win

using namespace win;

HDC CreateDCA(const char *driver, const char *device, const char *, const void *) {
  // Returns before the lock below is taken, so GetDC runs without it.
  if (driver && strcasecmp(driver, "DISPLAY") == 0) return GetDC(0);
  if (!driver && !device) return 0;
  kxplat::PlainLock g(S().lock);
  auto d = std::make_unique<DeviceContext>();
  d->kind = DcKind::Printer;
  // The size is copied here, so SetPrinterPage affects only printer contexts created later.
  d->print.width = S().printerWidth;
  d->print.height = S().printerHeight;
  return S().dcs.Add(std::move(d));
}

int StartDocA(HDC dc, const DOCINFOA *info) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  // A nonzero job means a document is open; a second one must wait for EndDoc or AbortDoc.
  if (!d || !info || d->print.job) return SP_ERROR;
  d->print.document = info->lpszDocName ? info->lpszDocName : "";
  d->print.job = S().nextPrintJob++;
  return d->print.job;
}

int StartPage(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  if (!d || !d->print.job || d->bitmap.get()) return SP_ERROR;
  auto page = NewBitmap(d->print.width, d->print.height, 32);
  if (!page) return SP_ERROR;
  // All bytes 0xFF make the paper white.
  std::fill(page->bits.begin(), page->bits.end(), 0xFF);
  d->bitmap.Set(std::move(page), 0);
  // Lets the first NEXTBAND on this page hand out the full rectangle.
  d->print.bandDone = false;
  return 1;
}

int EndPage(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  if (!d || !d->print.job || !EndPageLocked(*d)) return SP_ERROR;
  return 1;
}

int EndDoc(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  if (!d || !d->print.job) return SP_ERROR;
  // A page still open is delivered with the document, whereas AbortDoc throws it away.
  if (d->bitmap.get()) EndPageLocked(*d);
  d->print.job = 0;
  return 1;
}

// Drops only the open page and its passthrough bytes; pages already finished stay in S().printed.
int AbortDoc(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  if (!d || !d->print.job) return SP_ERROR;
  d->bitmap.Set(nullptr, 0);
  d->print.passthrough.clear();
  d->print.job = 0;
  return 1;
}

int Escape(HDC dc, int escape, int inSize, const void *in, void *out) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = PrinterLocked(dc);
  // An existing context that is no printer supports no escapes and gets 0; a bad handle gets -1.
  if (!d) return DcLocked(dc) ? 0 : -1;
  switch (escape) {
    case QUERYESCSUPPORT: {
      int code;
      if (!in || inSize < int(sizeof code)) return 0;
      // Copied bytewise because the caller's buffer need not be aligned for an int.
      std::memcpy(&code, in, sizeof code);
      if ((code == NEXTBAND || code == BANDINFO) && !S().printerBanding) return 0;
      return code == NEXTBAND || code == QUERYESCSUPPORT || code == PASSTHROUGH || code == BANDINFO ? 1 : 0;
    }
    // The page is one band. The first call returns the full rectangle, the next ends the page and
    // returns an empty one, which tells the program to stop. A further call within the same job
    // opens a new page.
    case NEXTBAND: {
      if (!S().printerBanding) return 0;
      if (!out) return -1;
      RECT band{0, 0, 0, 0};
      if (!d->bitmap.get()) {
        // Banding starts the page when none is open.
        if (!d->print.job) return -1;
        auto page = NewBitmap(d->print.width, d->print.height, 32);
        if (!page) return -1;
        std::fill(page->bits.begin(), page->bits.end(), 0xFF);
        d->bitmap.Set(std::move(page), 0);
        d->print.bandDone = false;
      }
      if (!d->print.bandDone) {
        band = RECT{0, 0, d->print.width, d->print.height};
        d->print.bandDone = true;
      } else {
        EndPageLocked(*d);
      }
      std::memcpy(out, &band, sizeof band);
      return 1;
    }
    case BANDINFO: return 1;
    case PASSTHROUGH: {
      WORD count;
      if (!in || inSize < 2) return -1;
      std::memcpy(&count, in, 2);
      // The data starts with its own two-byte count, which must fit in what follows: with inSize
      // 10, a count of 8 passes and 9 fails.
      if (count > inSize - 2) return -1;
      const auto *bytes = static_cast<const std::uint8_t *>(in) + 2;
      // Successive calls add up until the page ends, and the bytes then leave with that page.
      d->print.passthrough.insert(d->print.passthrough.end(), bytes, bytes + count);
      return count;
    }
    default: return 0;
  }
}

// Returns a copy and leaves the list as it was, so repeated calls show earlier pages again.
std::vector<PrintedPage> PrintedPages() {
  kxplat::PlainLock g(S().lock);
  return S().printed;
}

void SetPrinterBanding(bool on) {
  kxplat::PlainLock g(S().lock);
  S().printerBanding = on;
}

void SetPrinterPage(int width, int height) {
  kxplat::PlainLock g(S().lock);
  S().printerWidth = std::clamp(width, 1, 16384);
  S().printerHeight = std::clamp(height, 1, 16384);
}

bool CopyDcImage(HDC dc, Image *out) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Surface s;
  RECT exists;
  if (!d || !out || !SurfaceOfLocked(*d, &s, &exists)) return false;
  return ImageOfSurface(s, exists, out);
}

// Puts the bitmap into a temporary memory context, so that it is read by the same path as
// CopyDcImage.
bool CopyBitmapImage(HBITMAP bitmap, Image *out) {
  kxplat::PlainLock g(S().lock);
  Bitmap *b = BitmapLocked(bitmap);
  if (!b || !out) return false;
  DeviceContext view;
  view.kind = DcKind::Memory;
  Shared<Bitmap> *shared = S().bitmaps.Get(bitmap);
  view.bitmap.Set(shared->p, bitmap);
  Surface s;
  RECT exists;
  const bool ok = SurfaceOfLocked(view, &s, &exists) && ImageOfSurface(s, exists, out);
  view.bitmap.Set(nullptr, 0);
  return ok;
}

bool SaveDcPng(HDC dc, const std::string &path) {
  Image img;
  if (!CopyDcImage(dc, &img)) {
    // CopyDcImage sets no errno itself, so this gives the caller a reason, as WritePngFile does
    // for its own failures. The file is written after the lock is released.
    errno = EINVAL;
    return false;
  }
  return WritePngFile(img, path);
}

}  // namespace kxplat
