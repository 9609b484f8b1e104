// Image files, the clipboard and export: picture files (enhanced metafiles,
// metafiles of the older form, placeable metafiles, clipboard files, BMP
// files) made into images, bitmaps made into pictures of one bit copy,
// images exchanged with the system clipboard, and pixmaps written as JPEG
// and PNG files by the two export libraries.
#include "imagefile.h"

#include <climits>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "colortables.h"
#include "drawport.h"
#include "fileimpl.h"
#include "hostpath.h"
#include "imageint.h"
#include "libres.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "wevent.h"
#include "windrec.h"

using namespace kxplat;
using kx::StoreBE;

namespace kx::image {
namespace {

// The fields of the files read here are little-endian.
uInt32 LE16(const uInt8 *p) { return static_cast<uInt32>(p[0] | p[1] << 8); }
// The low half comes first, so the bytes D7 CD C6 9A read as 0x9AC6CDD7, the value
// GetPlaceableMetaFile looks for.
uInt32 LE32(const uInt8 *p) { return LE16(p) | LE16(p + 2) << 16; }

// A metafile of the older form is converted at 30 mm square, whatever
// its own header says.
constexpr LONG kMetaExtent = 3000;
// The most a picture file's metafile bits may hold.
constexpr int32 kMaxMetaBytes = 64 << 20;
// Frames are int16.
constexpr int32 kMaxSide = 32767;

// An open file, closed on every way out.
class ReadFile {
 public:
  ReadFile() = default;
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;
  // The readers return from many places and leave the closing to this.
  ~ReadFile() {
    if (fd_) FMClose(fd_);
  }
  // Call it once per object: a second Open would overwrite the descriptor that the destructor has
  // to close.
  MgErr Open(Path path) { return FMOpen(&fd_, path, openReadOnly, denyNeither); }
  // The -1 of a failed query needs no test of its own: each reader's check for a least size turns
  // it away like a file that is too short.
  int32 Size() const {
    int32 size = 0;
    return FGetEOF(fd_, &size) ? -1 : size;
  }
  // Reads exactly count bytes at offset: 0, or the file manager's error.
  MgErr ReadAt(int32 offset, int32 count, void *out) {
    if (MgErr err = FMSeek(fd_, offset, 1)) return err;
    int32 got = 0;
    const MgErr err = FMRead(fd_, count, &got, out);
    // A read that ends early without an error becomes fEOF, so callers have one value to test.
    return err ? err : got == count ? mgNoErr : fEOF;
  }
  FileDesc fd() const { return fd_; }

 private:
  FileDesc fd_ = nullptr;
};

// Extents in a METAFILEPICT of this mapping mode are in hundredths of a millimetre, so 3000 is 30
// mm. The bits stay the caller's; the enhanced metafile that comes back, or 0, is the caller's to
// delete or hand on.
HENHMETAFILE FromOlderForm(const uInt8 *bits, int32 size) {
  const METAFILEPICT pict{MM_ANISOTROPIC, kMetaExtent, kMetaExtent, 0};
  return SetWinMetaFileBits(static_cast<UINT>(size), bits, 0, &pict);
}

// At these depths a pixel is an index into a colour table of 1 << d entries: 2, 16 or 256.
bool DepthHasTable(int32 d) { return d == 1 || d == 4 || d == 8; }

// The shape of a packed bitmap's header: 12-byte headers have 16-bit
// sizes, 40-byte ones 32-bit sizes and a compression.
struct DibShape {
  int32 headerSize = 0;
  int32 width = 0, height = 0;  // height negative: rows top first
  int32 depth = 0;
  // Stays 0 for a 12-byte header, which has no such field; the users of this shape take 0 alone.
  uInt32 compression = 0;
  // Always the full table of the depth, whatever count of used colours a 40-byte header may give.
  int32 entries = 0;   // colour table entries
  int32 entryBytes = 0;
};

// Parses only. The available count is what may be read at h: four bytes for the size field, then
// the whole header. The sizes come out as the file gives them, so callers must pass them through
// SizesFit and compare them with the bytes they hold. After false, headerSize may already be set.
bool ReadShape(const uInt8 *h, int32 available, DibShape *s) {
  if (available < 4) return false;
  s->headerSize = static_cast<int32>(LE32(h));
  if (s->headerSize == 12 && available >= 12) {
    // Both 16-bit sizes are taken as unsigned, so a bitmap with a 12-byte header cannot ask for
    // rows top first.
    s->width = static_cast<int32>(LE16(h + 4));
    s->height = static_cast<int32>(LE16(h + 6));
    s->depth = static_cast<int32>(LE16(h + 10));
    s->entryBytes = 3;
  } else if (s->headerSize == 40 && available >= 40) {
    s->width = static_cast<int32>(LE32(h + 4));
    // The sign matters here: 0xFFFFFFF0 becomes -16, which means 16 rows stored top first.
    s->height = static_cast<int32>(LE32(h + 8));
    s->depth = static_cast<int32>(LE16(h + 14));
    s->compression = LE32(h + 16);
    s->entryBytes = 4;
  } else {
    return false;
  }
  s->entries = DepthHasTable(s->depth) ? 1 << s->depth : 0;
  return true;
}

// Whether the sizes fit a frame of int16 sides.
bool SizesFit(const DibShape &s) {
  // INT_MIN is ruled out before the height is negated, because its negative does not fit an int32;
  // keep the tests in this order.
  return s.width >= 1 && s.width <= kMaxSide && s.height != INT_MIN && s.height != 0 &&
         (s.height < 0 ? -s.height : s.height) <= kMaxSide;
}
// Widened before the sign is changed, so that even INT_MIN has a row count.
int64 Rows(const DibShape &s) { return s.height < 0 ? -static_cast<int64>(s.height) : s.height; }
// Bitmap rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which round up to 16
// bytes.
int64 DibStride(const DibShape &s) { return ((static_cast<int64>(s.width) * s.depth + 31) / 32) * 4; }

constexpr char kImportAlert[] =
    "Kestrix could not import the picture.  Possible reasons include:\r"
    "the file may not contain a valid picture type, "
    "the file may be in use by another application, "
    "the file may be corrupt, "
    "or there may not be enough available memory.";
// IGetFile turns the text into a Pascal string in a 256-byte buffer: one length byte and at most
// 255 characters. The subtracted 1 is the closing zero of the C string.
static_assert(sizeof kImportAlert - 1 <= 255, "the import alert is one message of at most 255 characters");

// --- Export libraries ---

struct ExportLibrary {
  const char *file;
  const char *function;
  // Filled by the first Bind that can load the file and kept from then on, so the library is
  // loaded once.
  void *library = nullptr;
  // Null until the function has been found, which makes it the sign that the library is ready to
  // call.
  void *address = nullptr;
};
ExportLibrary gJPEGLibrary{"kxjpeg.dll", "KXImageToJPEG"};
ExportLibrary gPNGLibrary{"kxpng.dll", "KXImageToPNG"};

using JPEGFunction = int32 (*)(const char *path, int32 quality, int32 width, int32 height, int32 depth,
                               const void *pixels, const DColor *colours);
using PNGFunction = int32 (*)(const char *path, int32 level, int32 width, int32 height, int32 depth,
                              const void *pixels, const DColor *colours, int32 colourCount);

// Does its work on the first export and returns at once on later ones. If the library loads but
// the function is missing, the library is kept and only the lookup is tried again next time.
MgErr Bind(ExportLibrary &lib) {
  if (lib.address) return mgNoErr;
  if (!lib.library) {
    if (MgErr err = LoadResourceLib(lib.file, &lib.library)) return err;
  }
  // The lookup is judged by this pointer alone, so it must start as null.
  void *address = nullptr;
  LoadExternalFunc(lib.function, &lib.library, &address);
  if (!address) return fNotFound;
  lib.address = address;
  return mgNoErr;
}

// Writes the pixmap through the library's function: the pixels in the
// host-bits layout at the depth and the colour entries of that depth.
MgErr Export(ExportLibrary &lib, Path path, ImageID image, int32 depth, int32 setting, bool png) {
  // Binding comes first, so a missing library ends the export before any pixels are fetched or a
  // file is touched.
  if (MgErr err = Bind(lib)) return err;
  // A depth outside this list is exported at 8 bits; 0 or 2, for example, becomes 8.
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) depth = 8;
  // The deeper formats hold their colours in the pixels and have no entries, so their count is 0.
  const int32 count = depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0;
  Rect r{};
  int32 rowBytes = 0, size = 0;
  // Called twice: without buffers here, to learn the frame and the byte size, then below with
  // buffers of that size.
  if (MgErr err = IGetHostBits(image, 0, &depth, &r, &rowBytes, &size, nullptr, nullptr)) return err;
  // Both blocks begin with a 4-byte count and hold their data after it, hence the + 4 wherever
  // they are read. With 256 colours the second block is 4 + 1024 = 1028 bytes.
  UHandle pixels = DSNewHandle(size + 4);
  UHandle colours = DSNewHandle(4 + 4 * count);
  // Both handles are asked for before either is tested, and every path from here runs down to the
  // disposal at the end, which copes with either one missing.
  MgErr err = pixels && colours ? mgNoErr : mFullErr;
  if (!err) {
    std::memcpy(*pixels, &size, 4);
    std::memcpy(*colours, &count, 4);
    err = IGetHostBits(image, 0, &depth, &r, &rowBytes, &size, *pixels + 4,
                       count ? reinterpret_cast<DColor *>(*colours + 4) : nullptr);
  }
  std::string text, host;
  if (!err) err = kx::file::NativeName(path, &text, &host);
  if (!err) {
    // The library writes the file at its host path. Whatever it leaves
    // behind after a failure (a file that was not there before) is removed.
    const bool existed = FExists(path) != 0;
    // The frame need not start at 0, 0, so the sides are differences of its edges.
    const int32 width = r.right - r.left, height = r.bottom - r.top;
    // With a count of 0 this points just past the block's count, where there are no entries; the
    // depth, and for PNG the count as well, tells the library so.
    const DColor *table = reinterpret_cast<const DColor *>(*colours + 4);
    // The two libraries take different argument lists, so the png flag has to match the library
    // passed in; a wrong pairing would call through the wrong function type.
    const int32 result =
        png ? reinterpret_cast<PNGFunction>(lib.address)(host.c_str(), setting, width, height, depth, *pixels + 4,
                                                         table, count)
            : reinterpret_cast<JPEGFunction>(lib.address)(host.c_str(), setting, width, height, depth, *pixels + 4,
                                                          table);
    if (result) {
      DBPrintf("%s: the export library failed with %ld", lib.function, long(result));
      if (!existed && FExists(path)) FRemove(path);
      // The library's own number is passed on as the error, unchanged.
      err = result;
    }
  }
  if (pixels) DSDisposeHandle(pixels);
  if (colours) DSDisposeHandle(colours);
  return err;
}

}  // namespace

// --- Readers ---

MgErr GetBitmap(Path path, UHandle *dib) {
  *dib = nullptr;
  // Reads the file header, then the bitmap header, checks both against the file's length, and only
  // then allocates and reads the rest. Every failure comes back as iNotFound with *dib null, and
  // the caller owns the handle on success.
  ReadFile f;
  if (MgErr err = f.Open(path)) {
    DBPrintf("GetBitmap: FMOpen err=%ld", long(err));
    return iNotFound;
  }
  // The 14-byte file header: the letters BM at 0 and the offset of the pixels at 10.
  uInt8 head[14];
  int32 got = 0;
  const MgErr readErr = FMRead(f.fd(), 14, &got, head);
  if (readErr && readErr != fEOF) DBPrintf("GetBitmap: FMRead err=%ld when reading file header", long(readErr));
  // IGetFile tries this reader on files of any kind, so a file without the BM mark is refused with
  // no debug line.
  if (readErr || got != 14 || head[0] != 0x42 || head[1] != 0x4D) return iNotFound;
  const int32 fileSize = f.Size();
  uInt8 info[40];
  // A small file with a 12-byte header can end before 14 + 40 bytes, so only what is there is
  // asked for. One 24-bit pixel makes a file of 14 + 12 + 4 = 30 bytes, which gives 16 here.
  const int32 infoBytes = fileSize - 14 >= 40 ? 40 : fileSize - 14;
  DibShape s;
  // The test for fewer than four bytes also catches the negative count that a failed Size
  // produces.
  if (infoBytes < 4 || f.ReadAt(14, infoBytes, info) || !ReadShape(info, infoBytes, &s)) {
    DBPrintf("GetBitmap: only bitmap headers of 12 and 40 bytes are read");
    return iNotFound;
  }
  if (s.depth == 16 || s.depth == 32) {
    DBPrintf("GetBitmap: unsupported depth --> d=%d", int(s.depth));
    return iNotFound;
  }
  if (!DepthHasTable(s.depth) && s.depth != 24) {
    DBPrintf("DIBToDSIM: bad depth --> d=%d", int(s.depth));
    return iNotFound;
  }
  // Every size the headers give is checked against the file before it
  // drives a read or an allocation.
  const int64 tableBytes = static_cast<int64>(s.entries) * s.entryBytes;
  // The unsigned field is widened, so an offset of 2 GB or more stays a large positive number and
  // fails the test against the file's size.
  const int64 pixelOffset = LE32(head + 10);
  const int64 pixelBytes = DibStride(s) * Rows(s);
  // A gap between table and pixels is allowed, an overlap is not. For 8 bits with a 40-byte header
  // the pixels can start no earlier than 14 + 40 + 1024 = 1078.
  if (s.compression != 0 || !SizesFit(s) || pixelOffset < 14 + s.headerSize + tableBytes ||
      pixelOffset > fileSize || pixelBytes > fileSize - pixelOffset) {
    DBPrintf("GetBitmap: the headers do not describe the file");
    return iNotFound;
  }
  const int32 front = static_cast<int32>(s.headerSize + tableBytes);
  // After the test above, front and pixelBytes together are at most fileSize - 14, so the
  // narrowing and the sum fit an int32.
  UHandle h = AZNewHandle(front + static_cast<int32>(pixelBytes));
  if (!h) return iNotFound;
  MgErr err = f.ReadAt(14, front, *h);
  // Read separately from the header and table, which drops a gap between them and the pixels: the
  // packed form has its rows directly after the table, where DIBToDSIM looks for them.
  if (!err) err = f.ReadAt(static_cast<int32>(pixelOffset), static_cast<int32>(pixelBytes), *h + front);
  if (err) {
    DBPrintf("GetBitmap: FMRead err=%ld when reading header, colors, & bits", long(err));
    AZDisposeHandle(h);
    return iNotFound;
  }
  *dib = h;
  return mgNoErr;
}

// Takes a bare metafile, one with no placeable header in front; other kinds of file give 0 without
// a debug line, as IGetFile goes on to further readers.
HENHMETAFILE GetWindowsMetaFile(Path path) {
  ReadFile f;
  if (f.Open(path)) return 0;
  const int32 size = f.Size();
  uInt8 head[18];
  // 18 bytes is the length of the metafile header, the least such a file can hold.
  if (size < 18 || size > kMaxMetaBytes || f.ReadAt(0, 18, head)) return 0;
  // Only a file that begins as a metafile of the older form is read whole.
  if ((LE16(head) != 1 && LE16(head) != 2) || LE16(head + 2) != 9) return 0;
  std::vector<uInt8> bits(static_cast<size_t>(size));
  if (f.ReadAt(0, size, bits.data())) return 0;
  return FromOlderForm(bits.data(), size);
}

// Such a file is an ordinary older metafile behind a 22-byte header. That header is checked for
// its key and then skipped, its bounding box included, so the size of the result comes from
// FromOlderForm.
HENHMETAFILE GetPlaceableMetaFile(Path path) {
  ReadFile f;
  if (MgErr err = f.Open(path)) {
    DBPrintf("GetPlaceableMetaFile: FMOpen err=%ld", long(err));
    return 0;
  }
  uInt8 magic[4];
  if (f.ReadAt(0, 4, magic) || LE32(magic) != 0x9AC6CDD7u) return 0;
  uInt8 header[18];
  // Success here shows that a whole 18-byte metafile header follows the placeable one.
  if (f.ReadAt(22, 18, header)) {
    DBPrintf("GetPlaceableMetaFile: Unable to read metafile header");
    return 0;
  }
  // What remains after the placeable header: a file of 1022 bytes has 1000 bytes of metafile bits.
  const int32 size = f.Size() - 22;
  if (size < 18 || size > kMaxMetaBytes) {
    DBPrintf("GetPlaceableMetaFile: Unable to allocate memory for metafile bits");
    return 0;
  }
  std::vector<uInt8> bits(static_cast<size_t>(size));
  if (f.ReadAt(22, size, bits.data())) {
    DBPrintf("GetPlaceableMetaFile: Unable to read metafile bits");
    return 0;
  }
  return FromOlderForm(bits.data(), size);
}

// Walks the directory of a clipboard file and converts the first entry that holds a metafile. That
// entry settles the result: if it cannot be read or converted, later entries are not tried.
HENHMETAFILE GetClipMetaFile(Path path) {
  ReadFile f;
  if (MgErr err = f.Open(path)) {
    DBPrintf("GetClipMetaFile: FMOpen err=%ld", long(err));
    return 0;
  }
  uInt8 head[4];
  // Two bytes are enough to tell whether this is a clipboard file, so other files leave without a
  // debug line; the id is then read again together with the entry count.
  if (f.ReadAt(0, 2, head)) {
    DBPrintf("GetClipMetaFile: FMRead returned error");
    return 0;
  }
  const uInt32 id = LE16(head);
  if (id != 50000 && id != 50001 && id != 50002) return 0;
  if (f.ReadAt(0, 4, head)) {
    DBPrintf("read of clipboard header failed");
    return 0;
  }
  const bool older = id == 50000;
  // The two layouts differ in entry size and field width: format, length and offset sit at 0, 2
  // and 6 with a 16-bit format, or at 0, 4 and 8 with a 32-bit one.
  const int32 entrySize = older ? 89 : 172;
  // These are the system's clipboard format numbers CF_METAFILEPICT (3) and CF_ENHMETAFILE (14).
  const uInt32 wanted = older ? 3 : 14;
  const int32 count = static_cast<int32>(LE16(head + 2));
  const int64 fileSize = f.Size();
  // The count cannot promise more entries than the file holds.
  if (4 + static_cast<int64>(count) * entrySize > fileSize) {
    DBPrintf("read of clipboard header failed");
    return 0;
  }
  for (int32 i = 0; i < count; ++i) {
    uInt8 entry[172];
    if (f.ReadAt(4 + i * entrySize, entrySize, entry)) {
      DBPrintf("read of clipboard header failed");
      return 0;
    }
    const uInt32 format = older ? LE16(entry) : LE32(entry);
    if (format != wanted) continue;
    // Read as signed, so a field of 0x80000000 or more turns negative and fails the range test
    // below.
    const int64 length = static_cast<int32>(LE32(entry + (older ? 2 : 4)));
    const int64 offset = static_cast<int32>(LE32(entry + (older ? 6 : 8)));
    // An entry's bits lie inside the file; the older form's begin with an
    // 8-byte picture header.
    const int64 header = older ? 8 : 0;
    std::vector<uInt8> bits;
    // The offset is known to lie within the file before it is subtracted from the file's size; the
    // last comparison depends on that order.
    if (length < header || length - header > kMaxMetaBytes || offset < 0 || offset > fileSize ||
        length > fileSize - offset) {
      DBPrintf("ConvertClipMetaToEnhMeta: Unable to read clipboard's metafile bits");
      return 0;
    }
    bits.resize(static_cast<size_t>(length - header));
    if (!bits.empty() && f.ReadAt(static_cast<int32>(offset + header), static_cast<int32>(bits.size()), bits.data())) {
      DBPrintf("ConvertClipMetaToEnhMeta: Unable to read clipboard's metafile bits");
      return 0;
    }
    const int32 n = static_cast<int32>(bits.size());
    // The older bits go through the 30 mm conversion, while enhanced bits keep the frame they
    // carry. Either way the caller owns the new metafile.
    const HENHMETAFILE mf = older ? FromOlderForm(bits.data(), n) : SetEnhMetaFileBits(static_cast<UINT>(n), bits.data());
    if (!mf) {
      if (!older) DBPrintf("ConvertClipMetaToEnhMeta: Unable to set clipboard's metafile bits into metafile");
      DBPrintf("Unable to render metafile format from clipboard file");
    }
    return mf;
  }
  return 0;
}

}  // namespace kx::image

using namespace kx::image;

// Writes a picture stream with a single copy-bits record: a 4-byte length, a 6-byte record head,
// 24 fixed bytes, the colour table if there is one, and the rows top first. The bitmap handle
// stays the caller's, and *out is 0 after any failure past the null check.
MgErr DIBToDSIM(ImageID *out, UHandle dib) {
  if (!out) return mgArgErr;
  *out = 0;
  // A missing or empty handle counts as size 0 and is refused with the bad headers.
  const int32 size = dib && *dib ? AZGetHandleSize(dib) : 0;
  const uInt8 *d = size ? reinterpret_cast<const uInt8 *>(*dib) : nullptr;
  DibShape s;
  if (!d || !ReadShape(d, size, &s)) {
    DBAssert(__FILE__, __LINE__, "DIBToDSIM: a bitmap header of 12 or 40 bytes is wanted");
    return mgArgErr;
  }
  if (!DepthHasTable(s.depth) && s.depth != 24) {
    DBPrintf("DIBToDSIM: bad depth --> d=%d", int(s.depth));
    DBAssert(__FILE__, __LINE__, "DIBToDSIM: bad depth");
    return mgArgErr;
  }
  const int32 rows = static_cast<int32>(Rows(s));
  const int64 stride = DibStride(s);
  const int64 tableBytes = static_cast<int64>(s.entries) * s.entryBytes;
  // SizesFit has to come before the product: once it has passed, both sides are at most 32767 and
  // the sum stays far inside 64 bits. Bytes beyond the last row are tolerated.
  if (s.compression != 0 || !SizesFit(s) || s.headerSize + tableBytes + stride * rows > size) {
    DBPrintf("DIBToDSIM: the bitmap does not hold what its header says");
    return mgArgErr;
  }
  const int32 width = s.width, depth = s.depth;
  // Picture rows are padded to two bytes, and not at all at 24 bits. Ten one-bit pixels take 2
  // bytes here against 4 in the bitmap; five 24-bit pixels take 15 against 16.
  const int32 hostRow = depth == 24 ? width * 3 : ((width * depth + 15) / 16) * 2;
  const int64 pixelBytes = static_cast<int64>(hostRow) * rows;
  // The table is a 2-byte word and 8 bytes per entry, so 256 colours add 2050 bytes.
  const int64 dataSize = pixelBytes + 24 + (s.entries ? 2 + 8 * s.entries : 0);
  // The margin leaves room for the 10 bytes in front of the data, so the casts to int32 below lose
  // nothing.
  if (dataSize > INT32_MAX - 64) return mFullErr;
  UHandle stream = AZNewHandle(static_cast<int32>(4 + 6 + dataSize));
  if (!stream) return mFullErr;
  uInt8 *p = reinterpret_cast<uInt8 *>(*stream);
  const int32 length = static_cast<int32>(6 + dataSize);
  // The length goes in as the host stores it; the fields after it are big-endian.
  std::memcpy(p, &length, 4);
  p += 4;
  StoreBE<int16>(p, static_cast<int16>(kx::draw::kPictCopyBits));
  StoreBE<int32>(p + 2, static_cast<int32>(dataSize));
  p += 6;
  // The fixed part has the pixel byte count at 0, the frame's top, left, bottom and right from 4,
  // the depth at 12, two colours at 14 and 18, and the table's last index at 22.
  StoreBE<int32>(p, static_cast<int32>(pixelBytes));
  StoreBE<int16>(p + 4, 0), StoreBE<int16>(p + 6, 0);
  StoreBE<int16>(p + 8, static_cast<int16>(rows)), StoreBE<int16>(p + 10, static_cast<int16>(width));
  StoreBE<int16>(p + 12, static_cast<int16>(depth));
  StoreBE<int32>(p + 14, static_cast<int32>(kDColorBlack));
  StoreBE<int32>(p + 18, static_cast<int32>(kDColorWhite));
  // The index of the last entry, not the count: 255 for 256 colours.
  StoreBE<int16>(p + 22, static_cast<int16>(s.entries ? s.entries - 1 : 0));
  p += 24;
  const uInt8 *table = d + s.headerSize;
  if (s.entries) {
    StoreBE<int16>(p, 0);
    p += 2;
    for (int32 i = 0; i < s.entries; ++i, p += 8) {
      // The entries are 3 or 4 bytes apart depending on the header; a fourth byte is stepped over.
      const uInt8 *c = table + i * s.entryBytes;  // blue, green, red
      StoreBE<int16>(p, 0);
      // Multiplying by 257 repeats the byte in both halves of the word, so 0xFF becomes 0xFFFF and
      // 0x80 becomes 0x8080. ColorSpecsToDColors gets the byte back by taking the upper half.
      StoreBE<uInt16>(p + 2, static_cast<uInt16>(c[2] * 257));
      StoreBE<uInt16>(p + 4, static_cast<uInt16>(c[1] * 257));
      StoreBE<uInt16>(p + 6, static_cast<uInt16>(c[0] * 257));
    }
  }
  const uInt8 *pixels = table + tableBytes;
  // The output runs from the top row down. With three bottom-up rows, y = 0 takes source row 2 and
  // y = 2 takes row 0.
  for (int32 y = 0; y < rows; ++y, p += hostRow) {
    // Bitmap rows run bottom-up unless the height is negative.
    const uInt8 *src = pixels + stride * (s.height < 0 ? y : rows - 1 - y);
    if (depth == 24) {
      // The bitmap holds blue, green, red; the picture red, green, blue.
      for (int32 x = 0; x < width; ++x) p[3 * x] = src[3 * x + 2], p[3 * x + 1] = src[3 * x + 1], p[3 * x + 2] = src[3 * x];
    } else {
      // A picture row is never longer than the padded bitmap row, so this copy stays within its
      // source row and only drops padding.
      std::memcpy(p, src, static_cast<size_t>(hostRow));
      // Entry 0 of a one-bit bitmap (black in ordinary ones) becomes the
      // set value.
      if (depth == 1)
        for (int32 i = 0; i < hostRow; ++i) p[i] = static_cast<uInt8>(~p[i]);
    }
  }
  const Rect frame{0, 0, static_cast<int16>(rows), static_cast<int16>(width)};
  // Once the picture is made the stream belongs to it; only after a failure is it disposed of
  // here.
  if (ICreatePict(nullptr, &frame, depth, stream, kImageStreamIsAZ, out)) {
    AZDisposeHandle(stream);
    *out = 0;
    return iUnableToLoad;
  }
  return mgNoErr;
}

// Copies the bitmap through two memory contexts, reads the copy back as a packed bitmap with a
// 40-byte header, and lets DIBToDSIM build the picture. The caller keeps both the bitmap and the
// palette.
MgErr IMakeImageFromBitmap(ImageID *out, HBITMAP bitmap, HPALETTE palette) {
  if (!out) return mgArgErr;
  *out = 0;
  if (!palette) palette = kx::draw::AppPalette();
  BITMAP bm{};
  // The limits are those of SizesFit, so a bitmap too large for a frame is refused before anything
  // is created.
  if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmWidth <= 0 ||
      bm.bmHeight <= 0 || bm.bmWidth > kMaxSide || bm.bmHeight > kMaxSide)
    return fNotFound;
  const HDC current = gPort.dc ? gPort.dc : ScreenDC();
  const HDC from = CreateCompatibleDC(current), to = CreateCompatibleDC(current);
  MgErr err = from && to ? mgNoErr : fNotFound;
  HBITMAP copy = 0;
  if (!err) {
    // Both contexts get the same palette before the copy, so that colours mean the same on either
    // side of it.
    for (HDC dc : {from, to}) {
      if (palette) {
        SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
      }
    }
    const int32 bits = bm.bmPlanes * bm.bmBitsPixel;
    // A one-bit bitmap stays one-bit. The others are made compatible with the screen, because a
    // fresh memory context holds a one-bit bitmap and would yield another one.
    copy = bits == 1 ? CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                     : CreateCompatibleBitmap(ScreenDC(), bm.bmWidth, bm.bmHeight);
    // This can fail for a valid bitmap, as Windows does not select a bitmap that is already
    // selected into another context.
    const HGDIOBJ oldFrom = SelectObject(from, bitmap);
    if (!oldFrom) {
      DBPrintf("failure...sel hdcMem bitmap. Bailing out of IMakeImageFromBitmap");
      err = fNotFound;
    } else if (!copy || !SelectObject(to, copy)) {
      err = iUnableToLoad;
    } else {
      BitBlt(to, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY);
    }
  }
  // Deleting the contexts also frees the copy from them: GetDIBits must not be given a bitmap that
  // is still selected into one.
  if (from) DeleteDC(from);
  if (to) DeleteDC(to);
  if (!err) {
    // The copy read as a device-independent bitmap: 8 bits or fewer keep
    // their depth, deeper ones are read at 24.
    const int32 bits = bm.bmPlanes * bm.bmBitsPixel;
    // The depth follows the source bitmap, not the copy: 4 planes of 1 bit are read at 4, and 16
    // or 32 bits at 24.
    const int32 depth = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
    const int32 entries = depth <= 8 ? 1 << depth : 0;
    const int32 stride = ((bm.bmWidth * depth + 31) / 32) * 4;
    const int32 front = 40 + 4 * entries;
    UHandle dib = AZNewHClr(front + stride * bm.bmHeight);
    if (!dib) {
      err = mFullErr;
    } else {
      // Has room for 256 colours at every depth, since GetDIBits writes the colour table behind
      // the header.
      std::vector<uInt8> info(sizeof(BITMAPINFOHEADER) + 4 * 256, 0);
      auto *bi = reinterpret_cast<BITMAPINFO *>(info.data());
      // The fields not set here stay zero from the vector; a compression of 0 asks for plain rows,
      // the only kind DIBToDSIM takes.
      bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bi->bmiHeader.biWidth = bm.bmWidth;
      bi->bmiHeader.biHeight = bm.bmHeight;
      bi->bmiHeader.biPlanes = 1;
      bi->bmiHeader.biBitCount = static_cast<WORD>(depth);
      const HDC dc = CreateCompatibleDC(current);
      if (dc && palette) SelectPalette(dc, palette, FALSE), RealizePalette(dc);
      const int lines = dc ? GetDIBits(dc, copy, 0, static_cast<UINT>(bm.bmHeight), *dib + front, bi, DIB_RGB_COLORS) : 0;
      if (dc) DeleteDC(dc);
      // GetDIBits returns the number of rows it delivered, so a partial read counts as a failure
      // too.
      if (lines != bm.bmHeight) {
        err = iUnableToLoad;
      } else {
        bi->bmiHeader.biHeight = bm.bmHeight;  // bottom-up rows, as asked
        std::memcpy(*dib, &bi->bmiHeader, 40);
        std::memcpy(*dib + 40, bi->bmiColors, static_cast<size_t>(4 * entries));
        err = DIBToDSIM(out, dib);
      }
      AZDisposeHandle(dib);
    }
  }
  if (copy) DeleteObject(copy);
  return err;
}

// Tries the kinds in turn: enhanced metafile, older metafile, placeable metafile, clipboard file,
// BMP. Each reader opens the file anew and gives nothing for a kind it does not know, so the first
// taker wins. Every failure after the null check reaches the debug line and the optional alert at
// the end.
MgErr IGetFile(Path path, ImageID *out, Bool32 alert) {
  if (!out) return mgArgErr;
  *out = 0;
  MgErr err = mgNoErr;
  UHandle name = FPathToCStrHandle(path);
  if (!name) {
    err = mFullErr;
  } else {
    HENHMETAFILE mf = GetEnhMetaFileA(reinterpret_cast<const char *>(*name));
    if (!mf) mf = GetWindowsMetaFile(path);
    if (!mf) mf = GetPlaceableMetaFile(path);
    if (!mf) mf = GetClipMetaFile(path);
    AZDisposeHandle(name);
    if (mf) {
      err = ICreatePCMetaFile(WGetFirstWindow(0), 0, reinterpret_cast<void *>(static_cast<intptr_t>(mf)), out,
                              nullptr);
      // After success the metafile belongs to the new image; after a failure it is still ours to
      // delete. A file that was read as a metafile is not tried again as a BMP.
      if (err) {
        DBPrintf("IGetFile: ICreatePCMetaFile returned err=%ld", long(err));
        DeleteEnhMetaFile(mf);
      } else {
        return mgNoErr;
      }
    } else {
      UHandle dib = nullptr;
      // A refusal here leaves err at 0, which the last line turns into iNotFound; an error from
      // DIBToDSIM is kept as it is.
      if (GetBitmap(path, &dib) == mgNoErr) {
        err = DIBToDSIM(out, dib);
        AZDisposeHandle(dib);
        if (!err) return mgNoErr;
      }
    }
  }
  DBPrintf("IGetFile: we could not obtain an image from the file.");
  if (alert) {
    uInt8 message[256];
    CToPStr(kImportAlert, message);
    WAlert(message);
  }
  return err ? err : iNotFound;
}

// Prefers the metafile and falls back on the bitmap. There is no return between opening and
// closing, since a clipboard left open would shut out other programs.
MgErr IGetClipboard(ImageID *out) {
  if (!out) return mgArgErr;
  *out = 0;
  if (!OpenClipboard(gFrameWindow)) return fNotFound;
  MgErr err = fNotFound;
  if (IsClipboardFormatAvailable(CF_ENHMETAFILE)) {
    DBPrintf("IGetClipboard:  CF_ENHMETAFILE available !!");
    // The handle belongs to the clipboard and cannot be kept after it closes, so the image is made
    // from a copy.
    const HENHMETAFILE copy = CopyEnhMetaFileA(GetClipboardData(CF_ENHMETAFILE), nullptr);
    if (!copy) {
      DBPrintf("IGetClipboard: CopyEnhMetaFile FAILED ... kxEmf=0 !!!");
      err = iUnableToLoad;
    } else {
      err = ICreatePCMetaFile(WGetFirstWindow(0), 0, reinterpret_cast<void *>(static_cast<intptr_t>(copy)), out,
                              nullptr);
      if (err) DeleteEnhMetaFile(copy);
    }
  }
  // Also reached when a metafile was there but made no image; the bitmap's result then replaces
  // the earlier error.
  if (!*out && IsClipboardFormatAvailable(CF_BITMAP)) {
    const HPALETTE palette = IsClipboardFormatAvailable(CF_PALETTE) ? GetClipboardData(CF_PALETTE) : 0;
    err = IMakeImageFromBitmap(out, GetClipboardData(CF_BITMAP), palette);
  }
  CloseClipboard();
  return err;
}

MgErr ISetClipboard(ImageID image) {
  ImageEntry *e = Entry(image, "ISetClipboard");
  if (!e) return mgArgErr;
  const int32 kind = e->kind;
  const HENHMETAFILE mf = kind == kEMFImageKind ? static_cast<HENHMETAFILE>(e->word[0]) : 0;
  // A clipboard held by another program is reported, not passed over.
  if (!OpenClipboard(gFrameWindow)) return fNotFound;
  // Emptying makes our window the clipboard's owner, and it has to come before new data is set.
  EmptyClipboard();
  if (kind == kPixmapImageKind) {
    // The bitmap remains the pixmap's own. The clipboard takes over whatever handle it is given,
    // so it gets a copy.
    const HBITMAP source = PixmapBitmap(image);
    BITMAP bm{};
    if (source && GetObjectA(source, sizeof bm, &bm) == static_cast<int>(sizeof bm)) {
      const int32 bits = bm.bmPlanes * bm.bmBitsPixel;
      const HBITMAP copy = bits == 1 ? CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                                     : CreateCompatibleBitmap(ScreenDC(), bm.bmWidth, bm.bmHeight);
      const HDC from = CreateCompatibleDC(ScreenDC()), to = CreateCompatibleDC(ScreenDC());
      bool made = false;
      if (copy && from && to && SelectObject(from, source) && SelectObject(to, copy))
        made = BitBlt(to, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY) != FALSE;
      // The copy must be out of its context before it is handed to the clipboard.
      if (from) DeleteDC(from);
      if (to) DeleteDC(to);
      // From here the system owns the copy; it is deleted below only when it was not made or not
      // accepted.
      if (made && SetClipboardData(CF_BITMAP, copy)) {
        if (bits <= 8 && kx::draw::AppPalette()) {
          // Asked for no entries, the call returns how many the palette has, which sizes the
          // buffer for the second call.
          const UINT n = GetPaletteEntries(kx::draw::AppPalette(), 0, 0, nullptr);
          std::vector<uInt8> lp(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
          auto *log = reinterpret_cast<LOGPALETTE *>(lp.data());
          log->palVersion = 0x300;
          log->palNumEntries = static_cast<WORD>(n);
          GetPaletteEntries(kx::draw::AppPalette(), 0, n, log->palPalEntry);
          const HPALETTE pal = CreatePalette(log);
          if (pal && !SetClipboardData(CF_PALETTE, pal)) DeleteObject(pal);
        }
      } else if (copy) {
        DeleteObject(copy);
      }
    }
  } else if (kind == kEMFImageKind && mf) {
    // Copied for the same reason as a bitmap: the image goes on using its own metafile.
    const HENHMETAFILE copy = CopyEnhMetaFileA(mf, nullptr);
    if (!copy) DBPrintf("ISetClipboard: Copying Enhanced Metafile for Clipboard failed!!");
    else if (!SetClipboardData(CF_ENHMETAFILE, copy)) DeleteEnhMetaFile(copy);
  }
  CloseClipboard();
  return mgNoErr;
}

void IClearImageRect(ImageID image) {
  ImageEntry *e = Entry(image, "IClearImageRect");
  if (!e) return;
  Rect r{};
  IGetRect(image, &r);
  // Confines the painting below to the image's own rectangle.
  DSetPortClip(&r);
  DSelectNormPen(kDColorWhite, kDColorWhite);
  if (e->kind == kEMFImageKind) {
    // Two one-pixel strokes that invert, down the right edge and along the
    // bottom, so the recording's bounds take in the whole rectangle.
    PenState s{};
    // Only the mode field is read, changed and put back, so the rest of the pen stays as the
    // caller set it.
    DGetPenState(kNormalPen, kPenMode, &s);
    const int16 mode = s.mode;
    s.mode = kPenXor;
    DSetPenState(kNormalPen, kPenMode, &s);
    // For a rectangle 100 wide and 50 high at 0, 0 the strokes run from 99, 0 to 99, 48 and from
    // 1, 49 to 98, 49. They share no pixel, so neither inverts what the other drew.
    DMoveTo(r.right - 1, r.top);
    DLineTo(r.right - 1, r.bottom - 2);
    DMoveTo(r.left + 1, r.bottom - 1);
    DLineTo(r.right - 2, r.bottom - 1);
    s.mode = mode;
    DSetPenState(kNormalPen, kPenMode, &s);
  } else {
    DPaintRect(&r);
  }
}

MgErr IWriteJPEGFile(Path path, ImageID image, int32 depth, int32 quality) {
  // The quality goes to the library as given, with no range check here. The flag must name the
  // function type that belongs to the library, as the next function shows for PNG.
  return Export(gJPEGLibrary, path, image, depth, quality, false);
}

MgErr IWritePNGFile(Path path, ImageID image, int32 depth, int32 level) {
  return Export(gPNGLibrary, path, image, depth, level, true);
}

MgErr IGetDLLBitmap(ConstCStr fileName, int32 id, ImageID *out) {
  if (!out) return mgArgErr;
  *out = 0;
  if (!fileName) return mgArgErr;
  // The bitmap is read out of the file as data: the library is never
  // loaded, so none of its code runs.
  std::string host = fileName;
  // A bare file name is passed on as it stands; only a name with a separator or a drive colon is
  // converted to a host path.
  if (std::strpbrk(fileName, "\\/:") && !kxplat::HostPathOf(fileName, &host)) return fNotFound;
  std::vector<uInt8> bits;
  // Two failures are kept apart: iNotFound when the file has no such bitmap, fNotFound for any
  // other trouble.
  switch (kxplat::ModuleBitmapResource(host, id, &bits)) {
    case kxplat::LibraryResourceStatus::ok: break;
    case kxplat::LibraryResourceStatus::notFound: return iNotFound;
    default: return fNotFound;
  }
  UHandle dib = AZNewHandle(static_cast<int32>(bits.size()));
  if (!dib) return mFullErr;
  if (!bits.empty()) std::memcpy(*dib, bits.data(), bits.size());
  // A bitmap that is not one whole bitmap of the depths pictures take is
  // no such bitmap.
  DibShape s;
  // Looked at here first so that a resource with an unreadable header gives iNotFound without
  // running into the assertion in DIBToDSIM. An empty resource fails on its length before a byte
  // is read.
  const bool whole = ReadShape(*dib, static_cast<int32>(bits.size()), &s);
  MgErr err = whole ? DIBToDSIM(out, dib) : iNotFound;
  // DIBToDSIM calls a bad bitmap an argument error, but here the bitmap came from the file and not
  // from the caller.
  if (err == mgArgErr) err = iNotFound;
  AZDisposeHandle(dib);
  return err;
}
