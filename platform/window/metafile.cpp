// Metafiles: the recorder behind a metafile's device context, the bytes of
// a finished metafile (our own format, below), and the player, which draws
// the records into any device context with their bounds mapped onto a
// target rectangle.
//
// The bytes, all 32-bit values big-endian: "KXMF", version 1, the bounds
// (left, top, right, bottom in device units), the record count and the
// total length; then each record: its kind (16 bits), 16 zero bits, the
// length of its arguments in bytes, and the arguments (32 bits each).
// Bytes from outside are checked whole before a metafile is made of them:
// every length, every kind and its argument count, every object number.
#include "metafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "gdiint.h"
#include "hostpath.h"
#include "rect.h"
#include "replacefile.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'X', 'M', 'F'};
constexpr std::uint32_t kVersion = 1;
// Magic, version, four bounds, count and total length take four bytes each, so they sit at offsets
// 0, 4, 8 to 20, 24 and 28, and the first record starts at 32.
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kMaxBytes = 64u << 20;
// Bound on object numbers read back: 0 to 65535 pass, 65536 is refused.
constexpr std::int32_t kMaxObjects = 65536;
// 2^27 on either side of zero. The distance between two such coordinates is at most 2^28, so
// Mapping::Map can multiply it by a 32-bit target extent and stay well inside 64 bits.
constexpr std::int32_t kCoordLimit = 1 << 27;

void PutBe32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24)), out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8)), out.push_back(std::uint8_t(v));
}
// Needs four readable bytes at p. Each byte is widened before its shift, because a top byte of
// 0x80 or more would not fit a signed int once shifted by 24.
std::uint32_t GetBe32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t GetBe16(const std::uint8_t *p) { return std::uint16_t(p[0] << 8 | p[1]); }

// One record as read from checked bytes.
struct Record {
  MetaOp op;
  // Kept signed because coordinates and sizes may be negative; colours, raster operations and
  // pixels are cast back to unsigned where they are played.
  std::vector<std::int32_t> args;
};

// The argument count a kind needs, or -1 when it depends on the arguments
// (checked apart).
int FixedArgs(MetaOp op) {
  switch (op) {
    case MetaOp::SetROP2: case MetaOp::SetBkMode: case MetaOp::SetBkColor: case MetaOp::SetTextColor:
    case MetaOp::SetPolyFillMode: case MetaOp::SetStretchBltMode: case MetaOp::SetCharExtra: case MetaOp::Select:
      return 1;
    case MetaOp::SetBrushOrg: case MetaOp::MoveTo: case MetaOp::LineTo: case MetaOp::OffsetClip: return 2;
    case MetaOp::SetPixel: return 3;
    case MetaOp::Rectangle: case MetaOp::Ellipse: case MetaOp::IntersectClip: case MetaOp::ExcludeClip: return 4;
    case MetaOp::PatBlt: case MetaOp::FillRect: case MetaOp::FrameRect: return 5;
    case MetaOp::RoundRect: return 6;
    case MetaOp::DefinePen: return 7;
    case MetaOp::Arc: case MetaOp::Pie: return 8;
    // Object number, style, colour and the monochrome flag, then one value for each cell of the 8
    // by 8 pattern. MetaBrush writes this layout and MakeObject reads it.
    case MetaOp::DefineBrush: return 4 + 64;
    default: return -1;
  }
}

// The gate between a raw 16-bit number and MetaOp. PlayEnhMetaFile parses the bytes again before
// playing, so a new kind must be listed here as well, or even a metafile recorded in this process
// will not play.
bool KnownOp(std::uint16_t op) {
  switch (static_cast<MetaOp>(op)) {
    case MetaOp::SetROP2: case MetaOp::SetBkMode: case MetaOp::SetBkColor: case MetaOp::SetTextColor:
    case MetaOp::SetPolyFillMode: case MetaOp::SetStretchBltMode: case MetaOp::SetBrushOrg:
    case MetaOp::SetCharExtra: case MetaOp::MoveTo: case MetaOp::LineTo: case MetaOp::Rectangle:
    case MetaOp::Ellipse: case MetaOp::RoundRect: case MetaOp::Arc: case MetaOp::Pie: case MetaOp::Polyline:
    case MetaOp::PolyPolygon: case MetaOp::PatBlt: case MetaOp::SetPixel: case MetaOp::FillRect:
    case MetaOp::FrameRect: case MetaOp::DefinePen: case MetaOp::DefineBrush: case MetaOp::Select:
    case MetaOp::SelectPalette: case MetaOp::IntersectClip: case MetaOp::ExcludeClip: case MetaOp::SelectClip:
    case MetaOp::OffsetClip: case MetaOp::FillRgn: case MetaOp::PaintRgn: case MetaOp::InvertRgn:
    case MetaOp::FrameRgn: case MetaOp::Bits: case MetaOp::MaskBits:
      return true;
  }
  return false;
}

// Whether a record's arguments fit its kind; object numbers must name
// objects defined before.
bool ArgsFit(const Record &r, std::set<std::int32_t> &defined) {
  const auto &a = r.args;
  const std::size_t n = a.size();
  const int fixed = FixedArgs(r.op);
  // This comes first so that the cases below can index the arguments of a fixed-size kind without
  // testing the length again. Kinds of variable size test n themselves before they read anything.
  if (fixed >= 0 && n != std::size_t(fixed)) return false;
  auto object = [&](std::int32_t o) { return defined.count(o) != 0; };
  auto rects = [&](std::size_t at) {  // a count at `at`, then that many rectangles to the end
    // The order matters: a[at] is read only once n is known to reach past it, and the cap of 2^20
    // keeps the multiplication small. With at = 0 and a count of 2, n must be exactly 9.
    return n > at && a[at] >= 0 && a[at] <= 1 << 20 && n == at + 1 + 4 * std::size_t(a[at]);
  };
  switch (r.op) {
    case MetaOp::DefinePen:
      if (a[0] < 0 || a[0] >= kMaxObjects || a[1] < PS_SOLID || a[1] > PS_INSIDEFRAME || a[2] < 0 || a[2] > 0x10000)
        return false;
      // Defining a number twice is accepted. The player then lets the later object take the number
      // over.
      defined.insert(a[0]);
      return true;
    case MetaOp::DefineBrush:
      if (a[0] < 0 || a[0] >= kMaxObjects || (a[1] != int(BS_SOLID) && a[1] != int(BS_NULL) && a[1] != int(BS_PATTERN)))
        return false;
      defined.insert(a[0]);
      return true;
    case MetaOp::Select:
    case MetaOp::FillRect:
    // Select carries the object number as its only argument; the two rectangle kinds carry it
    // after the four edges.
    case MetaOp::FrameRect: return object(a[r.op == MetaOp::Select ? 0 : 4]);
    // Counts of 0 and 1 pass here, and the player skips a line of fewer than two points.
    case MetaOp::Polyline: return n >= 1 && a[0] >= 0 && a[0] <= 1 << 20 && n == 1 + 2 * std::size_t(a[0]);
    case MetaOp::PolyPolygon: {
      // The table of point counts must be wholly present before the loop reads it. A triangle and
      // a square give a[0] = 2, counts 3 and 4, then 14 coordinates, so n must be 1 + 2 + 14 = 17.
      if (n < 1 || a[0] < 1 || a[0] > 1 << 20 || n < 1 + std::size_t(a[0])) return false;
      std::size_t points = 0;
      for (std::int32_t i = 1; i <= a[0]; ++i) {
        if (a[std::size_t(i)] < 2 || a[std::size_t(i)] > 1 << 20) return false;
        points += std::size_t(a[std::size_t(i)]);
      }
      return n == 1 + std::size_t(a[0]) + 2 * points;
    }
    case MetaOp::SelectPalette: return n >= 1 && a[0] >= 1 && a[0] <= 4096 && n == 1 + std::size_t(a[0]);
    // A lone -1 means no clip of the metafile's own. A count of 0 is different: it passes as an
    // empty region, which clips everything away.
    case MetaOp::SelectClip: return n >= 1 && (a[0] == -1 ? n == 1 : rects(0));
    case MetaOp::FillRgn: return n >= 2 && object(a[0]) && rects(1);
    case MetaOp::PaintRgn:
    case MetaOp::InvertRgn: return rects(0);
    // Brush number, frame width and frame height come before the rectangle list, which therefore
    // starts at index 3.
    case MetaOp::FrameRgn: return n >= 4 && object(a[0]) && a[1] >= 0 && a[2] >= 0 && rects(3);
    case MetaOp::Bits:
      // Seven leading values (position, drawn size, pixel columns and rows, raster operation),
      // then one value per pixel. A 2 by 3 picture needs n = 13. The drawn size in a[2] and a[3]
      // may be negative and is not limited here.
      return n >= 7 && a[4] >= 1 && a[5] >= 1 && a[4] <= 16384 && a[5] <= 16384 &&
             std::int64_t(a[4]) * a[5] <= (16 << 20) && n == 7 + std::size_t(a[4]) * std::size_t(a[5]);
    case MetaOp::MaskBits:
      // Five leading values, one per pixel, then the mask with each row padded to whole 32-bit
      // words. For 40 by 2 that is 5 + 80 + 2 * 2 = 89, since (40 + 31) / 32 is 2.
      return n >= 5 && a[2] >= 1 && a[3] >= 1 && a[2] <= 4096 && a[3] <= 4096 &&
             n == 5 + std::size_t(a[2]) * std::size_t(a[3]) + std::size_t(a[3]) * std::size_t((a[2] + 31) / 32);
    default: return true;
  }
}

// Reads and checks the whole of a metafile's bytes.
bool ParseMeta(const std::vector<std::uint8_t> &bytes, RECT *bounds, std::vector<Record> *records) {
  // Comes before any read, since the header fields below are taken at fixed offsets.
  if (bytes.size() < kHeaderBytes || bytes.size() > kMaxBytes) return false;
  if (std::memcmp(bytes.data(), kMagic, 4) != 0 || GetBe32(&bytes[4]) != kVersion) return false;
  const RECT b{std::int32_t(GetBe32(&bytes[8])), std::int32_t(GetBe32(&bytes[12])), std::int32_t(GetBe32(&bytes[16])),
               std::int32_t(GetBe32(&bytes[20]))};
  // Equal edges are allowed, so a metafile that drew nothing and has bounds of zero size still
  // parses. Mapping relies on the edges being in order and within the limit.
  if (b.left > b.right || b.top > b.bottom || b.left < -kCoordLimit || b.right > kCoordLimit || b.top < -kCoordLimit ||
      b.bottom > kCoordLimit)
    return false;
  const std::uint32_t count = GetBe32(&bytes[24]);
  // The stated length must match the buffer exactly, which catches bytes cut short or added at the
  // end.
  if (GetBe32(&bytes[28]) != bytes.size()) return false;
  std::vector<Record> out;
  std::set<std::int32_t> defined;
  std::size_t at = kHeaderBytes;
  // The count comes from the bytes and may be far too large, but each record uses up at least 8
  // bytes, so the loop fails at the end of the buffer long before it could run away. Nothing is
  // reserved from the count for the same reason.
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never exceeds the size, so this subtraction cannot wrap.
    if (bytes.size() - at < 8) return false;
    const std::uint16_t op = GetBe16(&bytes[at]);
    const std::uint32_t length = GetBe32(&bytes[at + 4]);
    // The remaining room is compared with the length, rather than adding the length to at, so a
    // huge length cannot overflow the test. The check above guarantees the 8 bytes subtracted
    // here.
    if (!KnownOp(op) || GetBe16(&bytes[at + 2]) != 0 || length % 4 != 0 || length > bytes.size() - at - 8) return false;
    Record r;
    r.op = static_cast<MetaOp>(op);
    r.args.resize(length / 4);
    for (std::size_t k = 0; k < r.args.size(); ++k) r.args[k] = std::int32_t(GetBe32(&bytes[at + 8 + 4 * k]));
    // Records are checked in file order with one shared set, so a use sees only definitions that
    // stand before it.
    if (!ArgsFit(r, defined)) return false;
    at += 8 + length;
    // With null records the bytes are only checked and nothing is collected. Both outputs are
    // written after the last check, so a failed parse leaves them untouched.
    if (records) out.push_back(std::move(r));
  }
  if (at != bytes.size()) return false;
  if (bounds) *bounds = b;
  if (records) *records = std::move(out);
  return true;
}

// Puts the header in front of the recorded bytes, which MetaRecord has already laid out in their
// final form. The bounds are passed in because they are settled only when recording ends.
std::vector<std::uint8_t> Serialize(const MetaRecorder &m, const RECT &bounds) {
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  PutBe32(out, kVersion);
  PutBe32(out, std::uint32_t(bounds.left)), PutBe32(out, std::uint32_t(bounds.top));
  PutBe32(out, std::uint32_t(bounds.right)), PutBe32(out, std::uint32_t(bounds.bottom));
  PutBe32(out, m.count);
  PutBe32(out, std::uint32_t(kHeaderBytes + m.records.size()));
  out.insert(out.end(), m.records.begin(), m.records.end());
  return out;
}

// Writes the bytes to a file named in any path form, replacing it whole.
bool WriteMetaFile(const std::string &name, const std::vector<std::uint8_t> &bytes) {
  std::string host;
  if (!HostPathOf(name, &host)) return false;
  return ReplaceFileContents(host, bytes.data(), bytes.size()) == 0;
}

}  // namespace

// Appends one record and grows the drawn area. Definitions pass no extent, so they leave the area
// as it was. The caller must supply arguments that ArgsFit accepts, because nothing is checked
// until the metafile is parsed.
void MetaRecord(MetaRecorder &m, MetaOp op, const std::vector<std::int32_t> &args, const RECT *extent) {
  m.records.push_back(std::uint8_t(std::uint16_t(op) >> 8));
  m.records.push_back(std::uint8_t(op));
  m.records.push_back(0), m.records.push_back(0);
  PutBe32(m.records, std::uint32_t(args.size() * 4));
  for (std::int32_t v : args) PutBe32(m.records, std::uint32_t(v));
  ++m.count;
  if (extent && !RectEmpty(*extent)) {
    // The first extent replaces the area instead of being joined to it; otherwise the value the
    // area started with would count as drawn.
    m.drawn = m.drewAny ? RectUnion(m.drawn, *extent) : *extent;
    m.drewAny = true;
  }
}

// Returns the pen's number, writing its definition on first use. It must be called before the
// record that uses the number is written, or that record would stand ahead of the definition and
// the parser would refuse the metafile. Pens and brushes share one run of numbers.
std::int32_t MetaPen(MetaRecorder &m, const std::shared_ptr<Pen> &pen) {
  auto it = m.objects.find(pen.get());
  if (it != m.objects.end()) return it->second;
  const std::int32_t n = m.nextObject++;
  MetaRecord(m, MetaOp::DefinePen,
             {n, pen->style, pen->width, std::int32_t(pen->colour), pen->geometric ? 1 : 0, std::int32_t(pen->endCap),
              std::int32_t(pen->join)});
  m.objects[pen.get()] = n;
  // The map is keyed by address. Holding the pen alive stops a later pen from being allocated at
  // the same address and wrongly taking this number.
  m.keep.push_back(pen);
  return n;
}

std::int32_t MetaBrush(MetaRecorder &m, const std::shared_ptr<Brush> &brush) {
  auto it = m.objects.find(brush.get());
  if (it != m.objects.end()) return it->second;
  const std::int32_t n = m.nextObject++;
  // The parser wants 68 arguments whatever the style, so the pattern has to yield 64 values even
  // for a solid brush.
  std::vector<std::int32_t> args{n, std::int32_t(brush->style), std::int32_t(brush->colour), brush->monoPattern ? 1 : 0};
  for (std::uint32_t v : brush->pattern) args.push_back(std::int32_t(v));
  MetaRecord(m, MetaOp::DefineBrush, args);
  m.objects[brush.get()] = n;
  m.keep.push_back(brush);
  return n;
}

// Writes a count and then the four edges of each rectangle, the form that ArgsFit checks and
// RegionOfArgs turns back into a region.
void MetaAppendRects(std::vector<std::int32_t> &args, const Region &r) {
  args.push_back(std::int32_t(r.Rects().size()));
  for (const RECT &q : r.Rects()) args.insert(args.end(), {q.left, q.top, q.right, q.bottom});
}

}  // namespace win

using namespace win;

// --- Recording -------------------------------------------------------------------------

HDC CreateEnhMetaFileA(HDC reference, const char *file, const RECT *frame, const char *) {
  kxplat::PlainLock g(S().lock);
  // The reference context is only checked for being valid; nothing is taken from it. Zero is
  // accepted.
  if (reference && !DcLocked(reference)) return 0;
  auto d = std::make_unique<DeviceContext>();
  d->kind = DcKind::Metafile;
  d->meta = std::make_shared<MetaRecorder>();
  // Without a name the file stays empty, and closing then keeps the metafile in memory only.
  if (file) d->meta->file = file;
  // There are 2540 hundredths of a millimetre to the inch, so an edge at 5080 becomes 192 pixels.
  // Taking the smaller and larger of each pair accepts a frame with swapped edges and gives bounds
  // in the order ParseMeta demands.
  if (frame) {
    // Hundredths of a millimetre at 96 dots per inch.
    auto px = [](LONG v) { return LONG(std::lround(double(v) * 96.0 / 2540.0)); };
    d->meta->haveFrame = true;
    d->meta->frame = RECT{px(std::min(frame->left, frame->right)), px(std::min(frame->top, frame->bottom)),
                          px(std::max(frame->left, frame->right)), px(std::max(frame->top, frame->bottom))};
  }
  return S().dcs.Add(std::move(d));
}

// Ends the recording in two locked steps with the file written between them, so the disk is not
// waited on while the lock is held. The context is removed in the first step, so its handle is
// gone even when the write fails and 0 is returned.
HENHMETAFILE CloseEnhMetaFile(HDC dc) {
  std::vector<std::uint8_t> bytes;
  std::string file;
  RECT bounds;
  {
    kxplat::PlainLock g(S().lock);
    DeviceContext *d = DcLocked(dc);
    if (!d || !d->meta) return 0;
    const MetaRecorder &m = *d->meta;
    // A frame given at creation wins over what was drawn; with neither, the bounds are an empty
    // rectangle at the origin.
    bounds = m.haveFrame ? m.frame : m.drewAny ? m.drawn : RECT{0, 0, 0, 0};
    // Brings the bounds within the limit ParseMeta enforces, so that the metafile can be played
    // later. Clamping keeps the edges in order.
    bounds = RECT{std::clamp<LONG>(bounds.left, -kCoordLimit, kCoordLimit), std::clamp<LONG>(bounds.top, -kCoordLimit, kCoordLimit),
                  std::clamp<LONG>(bounds.right, -kCoordLimit, kCoordLimit), std::clamp<LONG>(bounds.bottom, -kCoordLimit, kCoordLimit)};
    bytes = Serialize(m, bounds);
    // The name and the bytes are copied out before Remove, because m refers into the context being
    // removed.
    file = m.file;
    S().dcs.Remove(dc);
  }
  if (!file.empty() && !WriteMetaFile(file, bytes)) return 0;
  kxplat::PlainLock g(S().lock);
  auto mf = std::make_unique<MetaFile>();
  mf->bytes = std::move(bytes);
  mf->bounds = bounds;
  return S().metafiles.Add(std::move(mf));
}

// Drops only the entry in memory; a file written for the metafile stays on disk.
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
  kxplat::PlainLock g(S().lock);
  return S().metafiles.Remove(metafile) ? TRUE : FALSE;
}

UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE *out) {
  kxplat::PlainLock g(S().lock);
  MetaFile *m = S().metafiles.Get(metafile);
  if (!m) return 0;
  // A null buffer asks for the size needed. A buffer that is too small gets 0 and no partial copy.
  if (!out) return UINT(m->bytes.size());
  if (size < m->bytes.size()) return 0;
  std::memcpy(out, m->bytes.data(), m->bytes.size());
  return UINT(m->bytes.size());
}

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE *bytes) {
  if (!bytes || size > kMaxBytes) return 0;
  // The private copy is what gets checked and then kept, so later changes to the caller's buffer
  // have no effect on the metafile.
  std::vector<std::uint8_t> copy(bytes, bytes + size);
  RECT bounds;
  if (!ParseMeta(copy, &bounds, nullptr)) return 0;
  kxplat::PlainLock g(S().lock);
  auto mf = std::make_unique<MetaFile>();
  mf->bytes = std::move(copy);
  mf->bounds = bounds;
  return S().metafiles.Add(std::move(mf));
}

// The bytes are taken under the lock and written to the file without it. They are not parsed
// again, since they come from a stored metafile. A null name makes a copy in memory only, and a
// failed write makes no copy at all.
HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE metafile, const char *file) {
  std::vector<std::uint8_t> bytes;
  RECT bounds;
  {
    kxplat::PlainLock g(S().lock);
    MetaFile *m = S().metafiles.Get(metafile);
    if (!m) return 0;
    bytes = m->bytes;
    bounds = m->bounds;
  }
  if (file && !WriteMetaFile(file, bytes)) return 0;
  kxplat::PlainLock g(S().lock);
  auto mf = std::make_unique<MetaFile>();
  mf->bytes = std::move(bytes);
  mf->bounds = bounds;
  return S().metafiles.Add(std::move(mf));
}

HENHMETAFILE GetEnhMetaFileA(const char *file) {
  std::string host;
  if (!file || !HostPathOf(file, &host)) return 0;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  std::vector<std::uint8_t> bytes;
  // The size is read only if fstat succeeded, and it is tested before the buffer is sized from it.
  // Anything but a regular file is turned away, as its size would not tell how much there is to
  // read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kMaxBytes;
  if (ok) {
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    // read may return less than asked, so it is repeated until the buffer is full. An interrupted
    // call is tried again; reaching the end early, as when the file shrinks meanwhile, counts as
    // failure.
    while (ok && done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += std::size_t(n);
    }
  }
  close(fd);
  if (!ok) return 0;
  // The content gets the same full check as bytes handed in by a caller. An empty file fails
  // there, being shorter than the header.
  return SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
}

UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER *out) {
  kxplat::PlainLock g(S().lock);
  MetaFile *m = S().metafiles.Get(metafile);
  if (!m) return 0;
  if (!out) return sizeof(ENHMETAHEADER);
  if (size < sizeof(ENHMETAHEADER)) return 0;
  ENHMETAHEADER h{};
  h.iType = 1;
  h.nSize = sizeof h;
  h.rclBounds = m->bounds;
  // The inverse of the conversion in CreateEnhMetaFileA: 192 pixels give 5080 again. Edges that
  // were rounded on the way in may come back slightly different.
  auto mm = [](LONG v) { return LONG(std::lround(double(v) * 2540.0 / 96.0)); };
  h.rclFrame = RECT{mm(m->bounds.left), mm(m->bounds.top), mm(m->bounds.right), mm(m->bounds.bottom)};
  h.dSignature = 0x464D584B;  // "KXMF" read as a little-endian word
  h.nVersion = kVersion;
  h.nBytes = DWORD(m->bytes.size());
  // The record count is read straight from its place in the stored header.
  h.nRecords = GetBe32(&m->bytes[24]);
  h.szlDevice = SIZE{1024, 768};
  // Agrees with the 96 dots per inch used above: 1024 * 25.4 / 96 is about 271 and 768 * 25.4 / 96
  // about 203.
  h.szlMillimeters = SIZE{271, 203};
  *out = h;
  return sizeof h;
}

// --- Playing -----------------------------------------------------------------------------

namespace {

// Maps the metafile's bounds onto the target rectangle.
struct Mapping {
  // from holds checked bounds with ordered edges. to is the caller's rectangle as given; if its
  // edges are swapped, the extent is negative and positions come out mirrored.
  RECT from, to;
  int X(std::int64_t x) const { return Map(x, from.left, from.right, to.left, to.right); }
  int Y(std::int64_t y) const { return Map(y, from.top, from.bottom, to.top, to.bottom); }
  // For lengths that belong to no single axis, such as pen widths and corner sizes, the two scales
  // are averaged without their signs. Bounds of 100 by 100 played into 200 by 400 give (2 + 4) / 2
  // = 3, so a width of 5 becomes 15. An axis with no extent counts as scale 1.
  int Size(std::int64_t v) const {
    const double sx = from.right > from.left ? double(to.right - to.left) / (from.right - from.left) : 1.0;
    const double sy = from.bottom > from.top ? double(to.bottom - to.top) / (from.bottom - from.top) : 1.0;
    return int(std::clamp(std::llround(double(v) * (std::fabs(sx) + std::fabs(sy)) / 2), -std::int64_t(kCoordLimit),
                          std::int64_t(kCoordLimit)));
  }
  static int Map(std::int64_t v, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    // Recorded coordinates may be any 32-bit value, or a sum of two. Clamping first keeps the
    // product below from overflowing.
    v = std::clamp<std::int64_t>(v, -kCoordLimit, kCoordLimit);
    // Bounds with no extent on this axis give no scale, so the position is only shifted, and the
    // division by zero is avoided.
    if (b == a) return int(std::clamp<std::int64_t>(v - a + c, -kCoordLimit, kCoordLimit));
    const std::int64_t num = (v - a) * (d - c);
    const std::int64_t den = b - a;
    // Floor division, so that adjacent shapes stay adjacent.
    std::int64_t q = num / den;
    // C++ division rounds toward zero, so negative quotients with a remainder need one less.
    // Mapping 0..3 onto 0..10, v = -1 gives -10 / 3 = -3, corrected to -4, while v = 1 gives 3.
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return int(std::clamp<std::int64_t>(c + q, -kCoordLimit, kCoordLimit));
  }
};

// Builds the union of a counted rectangle list whose count stands at index at. The caller owns the
// region returned and must delete it.
HRGN RegionOfArgs(const Mapping &m, const std::vector<std::int32_t> &a, std::size_t at) {
  HRGN all = CreateRectRgn(0, 0, 0, 0), piece = CreateRectRgn(0, 0, 0, 0);
  const std::size_t n = std::size_t(a[at]);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = at + 1 + 4 * i;
    SetRectRgn(piece, m.X(a[k]), m.Y(a[k + 1]), m.X(a[k + 2]), m.Y(a[k + 3]));
    CombineRgn(all, all, piece, RGN_OR);
  }
  DeleteObject(piece);
  return all;
}

// Makes the real pen or brush for a definition record, scaled where that applies. The handle
// belongs to the caller and may be 0 if creation fails.
HGDIOBJ MakeObject(const Mapping &m, const Record &r) {
  const auto &a = r.args;
  if (r.op == MetaOp::DefinePen) {
    if (a[4]) {
      const LOGBRUSH lb{BS_SOLID, COLORREF(a[3]), 0};
      // A recorded width of 3 at a quarter scale rounds to 1. It then takes the plain one-pixel
      // pen below, as pens that are not geometric do whatever width they recorded.
      const int width = std::clamp(m.Size(a[2]), 1, 0x10000);
      const DWORD cap = DWORD(a[5]) & PS_ENDCAP_MASK, join = DWORD(a[6]) & PS_JOIN_MASK;
      if (width > 1) return ExtCreatePen(PS_GEOMETRIC | DWORD(a[1]) | cap | join, DWORD(width), &lb, 0, nullptr);
    }
    return CreatePen(a[1], 1, COLORREF(a[3]));
  }
  if (a[1] == int(BS_SOLID)) return CreateSolidBrush(COLORREF(a[2]));
  if (a[1] == int(BS_NULL)) {
    const LOGBRUSH lb{BS_NULL, 0, 0};
    return CreateBrushIndirect(&lb);
  }
  HBITMAP pattern;
  if (a[3]) {
    // CreateBitmap expects each row padded to 16 bits, so a row of 8 pixels takes two bytes and
    // only the first is used. The leftmost pixel is the highest bit: cell 10 is row 1, column 2,
    // and sets 0x20 in rows[2].
    BYTE rows[16] = {};
    for (int i = 0; i < 64; ++i)
      if (a[std::size_t(4 + i)] & 1) rows[(i / 8) * 2] = BYTE(rows[(i / 8) * 2] | (0x80 >> (i % 8)));
    pattern = CreateBitmap(8, 8, 1, 1, rows);
  } else {
    std::uint32_t px[64];
    for (int i = 0; i < 64; ++i) px[i] = std::uint32_t(a[std::size_t(4 + i)]) & 0xFFFFFF;
    pattern = CreateBitmap(8, 8, 1, 32, px);
  }
  const HBRUSH brush = CreatePatternBrush(pattern);
  // In Win32 a pattern brush does not depend on its bitmap afterwards, so the bitmap can go at
  // once.
  DeleteObject(pattern);
  return brush;
}

// Draws one record. It indexes the arguments without testing them, so it must only be given
// records that passed ParseMeta. objects holds the handle each number stands for now; made lists
// what has to be deleted when playing ends.
void PlayRecord(HDC dc, const Mapping &m, const Record &r, std::map<std::int32_t, HGDIOBJ> &objects,
                std::vector<HGDIOBJ> &made, HRGN baseClip, bool hasBase) {
  const auto &a = r.args;
  auto rect = [&](std::size_t k) { return RECT{m.X(a[k]), m.Y(a[k + 1]), m.X(a[k + 2]), m.Y(a[k + 3])}; };
  switch (r.op) {
    case MetaOp::SetROP2: SetROP2(dc, a[0]); break;
    case MetaOp::SetBkMode: SetBkMode(dc, a[0]); break;
    case MetaOp::SetBkColor: SetBkColor(dc, COLORREF(a[0])); break;
    case MetaOp::SetTextColor: SetTextColor(dc, COLORREF(a[0])); break;
    case MetaOp::SetPolyFillMode: SetPolyFillMode(dc, a[0]); break;
    case MetaOp::SetStretchBltMode: SetStretchBltMode(dc, a[0]); break;
    case MetaOp::SetBrushOrg: SetBrushOrgEx(dc, m.X(a[0]), m.Y(a[1]), nullptr); break;
    case MetaOp::SetCharExtra: SetTextCharacterExtra(dc, a[0]); break;
    case MetaOp::MoveTo: MoveToEx(dc, m.X(a[0]), m.Y(a[1]), nullptr); break;
    case MetaOp::LineTo: LineTo(dc, m.X(a[0]), m.Y(a[1])); break;
    case MetaOp::Rectangle: { const RECT q = rect(0); Rectangle(dc, q.left, q.top, q.right, q.bottom); break; }
    case MetaOp::Ellipse: { const RECT q = rect(0); Ellipse(dc, q.left, q.top, q.right, q.bottom); break; }
    case MetaOp::RoundRect: {
      const RECT q = rect(0);
      RoundRect(dc, q.left, q.top, q.right, q.bottom, m.Size(a[4]), m.Size(a[5]));
      break;
    }
    case MetaOp::Arc:
    case MetaOp::Pie: {
      const RECT q = rect(0);
      (r.op == MetaOp::Arc ? Arc : Pie)(dc, q.left, q.top, q.right, q.bottom, m.X(a[4]), m.Y(a[5]), m.X(a[6]), m.Y(a[7]));
      break;
    }
    case MetaOp::Polyline: {
      std::vector<POINT> pts;
      for (std::int32_t i = 0; i < a[0]; ++i) pts.push_back(POINT{m.X(a[std::size_t(1 + 2 * i)]), m.Y(a[std::size_t(2 + 2 * i)])});
      if (pts.size() >= 2) Polyline(dc, pts.data(), int(pts.size()));
      break;
    }
    case MetaOp::PolyPolygon: {
      std::vector<int> counts(a.begin() + 1, a.begin() + 1 + a[0]);
      std::vector<POINT> pts;
      // The points follow the table of counts. The counts are used unscaled; only the points are
      // mapped.
      for (std::size_t k = 1 + std::size_t(a[0]); k + 1 < a.size(); k += 2) pts.push_back(POINT{m.X(a[k]), m.Y(a[k + 1])});
      PolyPolygon(dc, pts.data(), counts.data(), int(counts.size()));
      break;
    }
    case MetaOp::PatBlt: {
      const int x = m.X(a[0]), y = m.Y(a[1]);
      // The size is the difference of two mapped edges, not a scaled width, so neighbours meet
      // without gaps. With 0..3 mapped onto 0..10, width 1 at 1 covers 3 to 6 and width 1 at 2
      // covers 6 to 10. The sum is made in 64 bits because two 32-bit values can overflow.
      PatBlt(dc, x, y, m.X(std::int64_t(a[0]) + a[2]) - x, m.Y(std::int64_t(a[1]) + a[3]) - y, DWORD(a[4]));
      break;
    }
    // The block is at least one pixel each way, so pixels do not vanish when shrinking. Mapping
    // 0..10 onto 0..5, both 2 and 3 map to 1, and the right edge is raised to 2.
    case MetaOp::SetPixel: {
      // A pixel becomes the block it maps to.
      const RECT q{m.X(a[0]), m.Y(a[1]), std::max(m.X(a[0]) + 1, m.X(std::int64_t(a[0]) + 1)),
                   std::max(m.Y(a[1]) + 1, m.Y(std::int64_t(a[1]) + 1))};
      const HBRUSH b = CreateSolidBrush(COLORREF(a[2]));
      FillRect(dc, &q, b);
      DeleteObject(b);
      break;
    }
    case MetaOp::FillRect: { const RECT q = rect(0); FillRect(dc, &q, objects[a[4]]); break; }
    case MetaOp::FrameRect: { const RECT q = rect(0); FrameRect(dc, &q, objects[a[4]]); break; }
    case MetaOp::DefinePen:
    case MetaOp::DefineBrush: {
      const HGDIOBJ o = MakeObject(m, r);
      if (o) made.push_back(o);
      // If the number was in use, only the map entry changes. The older handle may still be
      // selected, and it remains in made until the end.
      objects[a[0]] = o;
      break;
    }
    // An object that could not be created is skipped, which leaves the previous selection in
    // force.
    case MetaOp::Select: if (objects[a[0]]) SelectObject(dc, objects[a[0]]); break;
    case MetaOp::SelectPalette: {
      std::vector<BYTE> raw(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * std::size_t(a[0]));
      auto *lp = reinterpret_cast<LOGPALETTE *>(raw.data());
      lp->palVersion = 0x300;
      lp->palNumEntries = WORD(a[0]);
      for (std::int32_t i = 0; i < a[0]; ++i) {
        const std::uint32_t c = std::uint32_t(a[std::size_t(1 + i)]);
        // Palette colours are recorded with red in bits 16 to 23, green below it and blue lowest.
        lp->palPalEntry[i] = PALETTEENTRY{BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
      }
      if (HPALETTE p = CreatePalette(lp)) {
        made.push_back(p);
        SelectPalette(dc, p, FALSE);
      }
      break;
    }
    // Intersecting and excluding can only narrow the current clip, so unlike SelectClip they need
    // no combining with the starting clip.
    case MetaOp::IntersectClip: { const RECT q = rect(0); IntersectClipRect(dc, q.left, q.top, q.right, q.bottom); break; }
    case MetaOp::ExcludeClip: { const RECT q = rect(0); ExcludeClipRect(dc, q.left, q.top, q.right, q.bottom); break; }
    case MetaOp::OffsetClip: OffsetClipRgn(dc, m.Size(a[0]), m.Size(a[1])); break;
    case MetaOp::SelectClip: {
      // The metafile's clip lies within the clip the player started with.
      if (a[0] < 0) {
        SelectClipRgn(dc, hasBase ? baseClip : 0);
        break;
      }
      const HRGN r2 = RegionOfArgs(m, a, 0);
      // Selecting a region replaces the current clip outright; without this step the metafile
      // could draw outside the area its caller had allowed.
      if (hasBase) CombineRgn(r2, r2, baseClip, RGN_AND);
      SelectClipRgn(dc, r2);
      DeleteObject(r2);
      break;
    }
    case MetaOp::FillRgn:
    case MetaOp::FrameRgn: {
      const HRGN r2 = RegionOfArgs(m, a, r.op == MetaOp::FillRgn ? 1 : 3);
      if (r.op == MetaOp::FillRgn) FillRgn(dc, r2, objects[a[0]]);
      else FrameRgn(dc, r2, objects[a[0]], m.Size(a[1]), m.Size(a[2]));
      DeleteObject(r2);
      break;
    }
    case MetaOp::PaintRgn:
    case MetaOp::InvertRgn: {
      const HRGN r2 = RegionOfArgs(m, a, 0);
      if (r.op == MetaOp::PaintRgn) PaintRgn(dc, r2);
      else InvertRgn(dc, r2);
      DeleteObject(r2);
      break;
    }
    case MetaOp::Bits: {
      BITMAPINFO info{};
      // The negative height marks the rows as running from the top down.
      info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), a[4], -a[5], 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      // A negative size runs back from its first pixel: the pixels it
      // covers are mapped, then it is given the same way again.
      auto place = [](const Mapping &mm, bool vertical, std::int64_t v, std::int64_t size, int *at, int *length) {
        auto f = [&](std::int64_t q) { return vertical ? mm.Y(q) : mm.X(q); };
        if (size >= 0) {
          *at = f(v), *length = f(v + size) - *at;
        } else {
          // A start of 4 with size -3 covers pixels 2 to 4, so the edges mapped are 2 and 5. At
          // double scale they become 4 and 10, giving start 9 and length -6, which covers 4 to 9
          // from the far end.
          const int lo = f(v + size + 1), hi = f(v + 1);
          *at = hi - 1, *length = -(hi - lo);
        }
      };
      int x, y, w, h;
      place(m, false, a[0], a[2], &x, &w);
      place(m, true, a[1], a[3], &y, &h);
      if (w != 0 && h != 0)
        StretchDIBits(dc, x, y, w, h, 0, 0, a[4], a[5], a.data() + 7, &info, DIB_RGB_COLORS, DWORD(a[6]));
      break;
    }
    case MetaOp::MaskBits: {
      const int w = a[2], h = a[3];
      const int x = m.X(a[0]), y = m.Y(a[1]);
      const int dw = m.X(std::int64_t(a[0]) + w) - x, dh = m.Y(std::int64_t(a[1]) + h) - y;
      // The bitmaps made below need positive sizes, so a picture that maps to no width or height,
      // or to a mirrored one, draws nothing.
      if (dw <= 0 || dh <= 0) break;
      // The picture and its mask, stretched to the target's size first.
      HDC src = CreateCompatibleDC(dc), maskDc = CreateCompatibleDC(dc);
      BITMAPINFO info{};
      info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      HBITMAP pic = CreateBitmap(dw, dh, 1, 32, nullptr), mask = CreateBitmap(dw, dh, 1, 1, nullptr);
      HBITMAP rawMask = CreateBitmap(w, h, 1, 1, nullptr);
      HDC rawDc = CreateCompatibleDC(dc);
      SelectObject(src, pic);
      SelectObject(maskDc, mask);
      SelectObject(rawDc, rawMask);
      // This mode drops surplus rows and columns rather than combining them, so picture colours
      // are not mixed.
      SetStretchBltMode(src, COLORONCOLOR);
      SetStretchBltMode(maskDc, COLORONCOLOR);
      StretchDIBits(src, 0, 0, dw, dh, 0, 0, w, h, a.data() + 5, &info, DIB_RGB_COLORS, SRCCOPY);
      // The mask words follow the w * h pixels, with the row length that ArgsFit used for its
      // count.
      const std::int32_t *words = a.data() + 5 + std::size_t(w) * std::size_t(h);
      const int perRow = (w + 31) / 32;
      // Bits run from the highest down within each word, so column 33 is bit 30 of the row's
      // second word. Set bits become white, which is 1 in a monochrome bitmap.
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
          if (std::uint32_t(words[yy * perRow + xx / 32]) >> (31 - xx % 32) & 1) SetPixelV(rawDc, xx, yy, RGB(255, 255, 255));
      StretchBlt(maskDc, 0, 0, dw, dh, rawDc, 0, 0, w, h, SRCCOPY);
      // The contexts go before the bitmaps selected into them, since Win32 does not delete a
      // bitmap that is still selected. src has to last until MaskBlt has read from it.
      DeleteDC(rawDc);
      DeleteDC(maskDc);
      MaskBlt(dc, x, y, dw, dh, src, 0, 0, mask, 0, 0, DWORD(a[4]));
      DeleteDC(src);
      DeleteObject(pic);
      DeleteObject(mask);
      DeleteObject(rawMask);
      break;
    }
  }
}

}  // namespace

// Plays from a copy of the bytes, so the lock is not held while drawing and deleting the metafile
// meanwhile does no harm. The copy is parsed whole before the context is touched. After that the
// result is TRUE, even if single drawing calls fail.
BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT *target) {
  std::vector<std::uint8_t> bytes;
  {
    kxplat::PlainLock g(S().lock);
    MetaFile *mf = S().metafiles.Get(metafile);
    if (!mf || !DcLocked(dc) || !target) return FALSE;
    bytes = mf->bytes;
  }
  RECT bounds;
  std::vector<Record> records;
  if (!ParseMeta(bytes, &bounds, &records)) return FALSE;
  Mapping m{bounds, *target};
  const int saved = SaveDC(dc);
  if (!saved) return FALSE;
  // The records start from the state a fresh device context has, as the
  // recording did.
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  SelectPalette(dc, GetStockObject(DEFAULT_PALETTE), FALSE);
  SetROP2(dc, R2_COPYPEN);
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 255));
  SetTextColor(dc, RGB(0, 0, 0));
  SetPolyFillMode(dc, ALTERNATE);
  SetStretchBltMode(dc, BLACKONWHITE);
  SetTextCharacterExtra(dc, 0);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  MoveToEx(dc, 0, 0, nullptr);
  HRGN base = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn gives 1 only when a clip region is set, and only then does base hold it. It is
  // taken before the first record can change the clip.
  const bool hasBase = GetClipRgn(dc, base) == 1;
  std::map<std::int32_t, HGDIOBJ> objects;
  std::vector<HGDIOBJ> made;
  for (const Record &r : records) PlayRecord(dc, m, r, objects, made, base, hasBase);
  // Restoring comes first because it takes the metafile's pens, brushes and palettes out of the
  // context; only then can they be deleted.
  RestoreDC(dc, saved);
  for (HGDIOBJ o : made) DeleteObject(o);
  DeleteObject(base);
  return TRUE;
}

}  // namespace kxplat
