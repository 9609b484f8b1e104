// The TrueType back end: font files from the font folder, read once and
// shared, rendered with stb_truetype. Metrics follow the cell rules of the
// platform the engine was written for: a positive height is ascent plus
// descent from the file's OS/2 ascent and descent, advances are rounded per
// glyph and never kerned, and glyphs are thresholded to one bit.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "filemap.h"
#include "font.h"
#include "sync.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace kxplat {
namespace {

// The characters 0x80..0x9F of code page 1252; the rest of the page is
// Latin-1. Unassigned codes are 0.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One family's four files, with paths relative to the font folder. The family text is also what an
// opened font reports as its face name.
struct FamilyFiles {
  const char *family;
  const char *regular, *bold, *italic, *boldItalic;
};

// Liberation first; DejaVu when the Liberation files are not in the folder.
constexpr FamilyFiles kFamilies[] = {
    {"Liberation Sans", "liberation2/LiberationSans-Regular.ttf", "liberation2/LiberationSans-Bold.ttf",
     "liberation2/LiberationSans-Italic.ttf", "liberation2/LiberationSans-BoldItalic.ttf"},
    {"Liberation Serif", "liberation2/LiberationSerif-Regular.ttf", "liberation2/LiberationSerif-Bold.ttf",
     "liberation2/LiberationSerif-Italic.ttf", "liberation2/LiberationSerif-BoldItalic.ttf"},
    {"Liberation Mono", "liberation2/LiberationMono-Regular.ttf", "liberation2/LiberationMono-Bold.ttf",
     "liberation2/LiberationMono-Italic.ttf", "liberation2/LiberationMono-BoldItalic.ttf"},
};
// Runs parallel to kFamilies: Open and Families use one index for both tables, so entry i here
// must be the substitute for entry i there, and the two must stay the same length.
constexpr FamilyFiles kFallbacks[] = {
    {"DejaVu Sans", "dejavu/DejaVuSans.ttf", "dejavu/DejaVuSans-Bold.ttf", "dejavu/DejaVuSans-Oblique.ttf",
     "dejavu/DejaVuSans-BoldOblique.ttf"},
    {"DejaVu Serif", "dejavu/DejaVuSerif.ttf", "dejavu/DejaVuSerif-Bold.ttf", "dejavu/DejaVuSerif-Italic.ttf",
     "dejavu/DejaVuSerif-BoldItalic.ttf"},
    {"DejaVu Sans Mono", "dejavu/DejaVuSansMono.ttf", "dejavu/DejaVuSansMono-Bold.ttf",
     "dejavu/DejaVuSansMono-Oblique.ttf", "dejavu/DejaVuSansMono-BoldOblique.ttf"},
};

// Maps a requested face name to a family. Names must be written in lower case, because FamilyIndex
// lowers the request before comparing and would never match a capital here.
struct Alias {
  const char *name;
  int family;  // index into kFamilies
};
constexpr Alias kAliases[] = {
    {"courier new", 2},      {"courier", 2},         {"liberation mono", 2}, {"dejavu sans mono", 2},
    {"lucida console", 2},   {"monospace", 2},       {"fixedsys", 2},        {"terminal", 2},
    {"times new roman", 1},  {"times", 1},           {"liberation serif", 1}, {"dejavu serif", 1},
    {"serif", 1},            {"georgia", 1},         {"arial", 0},           {"helvetica", 0},
    {"ms sans serif", 0},    {"ms shell dlg", 0},    {"tahoma", 0},          {"verdana", 0},
    {"liberation sans", 0},  {"dejavu sans", 0},     {"sans-serif", 0},      {"sans", 0},
    {"system", 0},
};

std::string Lower(const std::string &s) {
  std::string out = s;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // from 0x80 up would give where char is signed.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int FamilyIndex(const std::string &face) {
  const std::string key = Lower(face);
  for (const Alias &a : kAliases)
    if (key == a.name) return a.family;
  // An unknown or empty face falls back to the sans family, so the result is a valid index into
  // both tables.
  return 0;
}

// A file's bytes: a read-only view of the file where it can be mapped (a
// font file is hundreds of kilobytes, every start-up opens three, and only
// its tables and the glyphs drawn are ever read), else read into memory
// that is not cleared first. As with the resource manager's views, a font
// file must not be shortened while it is in use.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes &) = delete;
  FileBytes &operator=(const FileBytes &) = delete;
  ~FileBytes() { UnmapFile(&view_); }

  // Fills the object from the first size bytes of the file. On failure the count stays 0, so the
  // object still reads as empty. On success data_ points into either the mapping or read_, and the
  // accessors need not know which.
  bool Load(const std::string &path, size_t size) {
    if (MapFileReadOnly(path, 0, size, &view_) == 0) {
      data_ = static_cast<const std::uint8_t *>(view_.base);
    } else {
      std::ifstream in(path, std::ios::binary);
      read_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      if (!in || !in.read(reinterpret_cast<char *>(read_.get()), static_cast<std::streamsize>(size))) return false;
      data_ = read_.get();
    }
    count_ = size;
    return true;
  }
  // Has no range check; Be16 and Be32 test the offset before they index.
  std::uint8_t operator[](size_t i) const { return data_[i]; }
  size_t size() const { return count_; }
  const std::uint8_t *data() const { return data_; }

 private:
  FileView view_;
  std::unique_ptr<std::uint8_t[]> read_;
  const std::uint8_t *data_ = nullptr;
  size_t count_ = 0;
};

// Reads a big-endian number, as sfnt files store them; bytes 0x08 0x00 give 2048. A read past the
// end gives 0, so a truncated file looks like one with zero fields.
std::uint16_t Be16(const FileBytes &d, size_t at) {
  return at + 2 <= d.size() ? static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]) : 0;
}
std::uint32_t Be32(const FileBytes &d, size_t at) {
  return at + 4 <= d.size() ? (std::uint32_t{Be16(d, at)} << 16 | Be16(d, at + 2)) : 0;
}

// Offset of an sfnt table, 0 when absent.
size_t FindTable(const FileBytes &d, const char tag[4]) {
  const std::uint16_t n = Be16(d, 4);
  for (std::uint16_t i = 0; i < n; ++i) {
    // Table records of 16 bytes follow the 12-byte header, with the table's offset 8 bytes into
    // the record. For i = 2 the record is at 44 and its offset field at 52. A table count larger
    // than the file can hold ends the search at the first record that does not fit.
    const size_t rec = 12 + 16u * i;
    if (rec + 16 > d.size()) break;
    if (std::memcmp(d.data() + rec, tag, 4) == 0) return Be32(d, rec + 8);
  }
  return 0;
}

// One parsed file, shared as const between the font instances that use it. The info structure
// keeps a pointer into data, so the bytes must live as long as it does and must not move. Vertical
// measures and the average width are in font units.
struct FontFile {
  FileBytes data;
  stbtt_fontinfo info{};
  int unitsPerEm = 2048;
  int winAscent = 0, winDescent = 0, lineGap = 0, hheaAscent = 0, hheaDescent = 0;
  int avgWidthUnits = 0;
  int glyphOf[256] = {};
};

// Loads and parses one file, or returns null when it is not a non-empty regular file, cannot be
// read or is refused by stb_truetype. The size from stat is the size that gets mapped or read.
std::shared_ptr<const FontFile> LoadFile(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  auto f = std::make_shared<FontFile>();
  if (!f->data.Load(path, static_cast<size_t>(st.st_size))) return nullptr;
  if (f->data.size() < 12 || !stbtt_InitFont(&f->info, f->data.data(), 0)) return nullptr;
  int asc = 0, desc = 0, gap = 0;
  stbtt_GetFontVMetrics(&f->info, &asc, &desc, &gap);
  f->hheaAscent = asc;
  // stb_truetype reports the descent as a negative number below the baseline; it is negated here
  // so that ascent plus descent gives a height.
  f->hheaDescent = -desc;
  f->lineGap = gap;
  const size_t head = FindTable(f->data, "head");
  if (head) f->unitsPerEm = Be16(f->data, head + 18);
  // A head table with zero units per em would otherwise lead to a division by zero when the scale
  // is computed.
  if (f->unitsPerEm <= 0) f->unitsPerEm = 2048;
  const size_t os2 = FindTable(f->data, "OS/2");
  // The OS/2 values are used only when their ascent is above zero. Otherwise the hhea values stand
  // in and avgWidthUnits stays 0, which makes the font take its average width from elsewhere.
  if (os2 && Be16(f->data, os2 + 74) > 0) {
    f->winAscent = Be16(f->data, os2 + 74);
    f->winDescent = Be16(f->data, os2 + 76);
    f->avgWidthUnits = static_cast<std::int16_t>(Be16(f->data, os2 + 2));
  } else {
    f->winAscent = f->hheaAscent;
    f->winDescent = f->hheaDescent;
  }
  for (int b = 0; b < 256; ++b) {
    const std::uint32_t cp = Cp1252ToUnicode(static_cast<std::uint8_t>(b));
    // Resolves the 256 byte codes once, so that measuring and drawing need no character lookup.
    // Unassigned codes get glyph 0, the font's missing-character glyph, and so do characters the
    // font lacks.
    f->glyphOf[b] = cp ? stbtt_FindGlyphIndex(&f->info, static_cast<int>(cp)) : 0;
  }
  return f;
}

// A file at one requested size. The constructor works out scales, metrics and advances once; Glyph
// rasterises on demand with the same scales, so bitmaps and metrics agree. Holding file_ keeps the
// font data alive for as long as the instance exists.
class TrueTypeFont : public FontInstance {
 public:
  TrueTypeFont(std::shared_ptr<const FontFile> file, std::string face, const FontRequest &r)
      : file_(std::move(file)), face_(std::move(face)) {
    const FontFile &f = *file_;
    const int cellUnits = f.winAscent + f.winDescent;
    int cell = r.height;
    if (cell == 0) cell = kDefaultCellHeight;
    // A positive height sets the whole cell, a negative one the em. With 2048 units per em, ascent
    // 1854 and descent 434, height 16 scales by 16/2288 and gives 13 + 3 = 16 rows; height -16
    // scales by 16/2048 and gives 14 + 3 = 17.
    if (cell > 0)
      scaleY_ = static_cast<float>(cell) / static_cast<float>(cellUnits > 0 ? cellUnits : f.unitsPerEm);
    else
      scaleY_ = static_cast<float>(-cell) / static_cast<float>(f.unitsPerEm);
    scaleX_ = scaleY_;
    int natural = Round(static_cast<float>(f.avgWidthUnits) * scaleX_);
    // A requested width stretches the font sideways only: if the natural average is 7 pixels and
    // 14 is asked for, scaleX_ doubles while scaleY_ and the heights stay. This must come before
    // the advances are computed.
    if (r.width > 0 && natural > 0) scaleX_ = scaleX_ * static_cast<float>(r.width) / static_cast<float>(natural);
    FontMetrics &m = metrics_;
    m.ascent = Round(static_cast<float>(f.winAscent) * scaleY_);
    m.descent = Round(static_cast<float>(f.winDescent) * scaleY_);
    // The height is the sum of the rounded parts, not a rounded sum, so ascent and descent always
    // fill the cell exactly.
    m.height = m.ascent + m.descent;
    // The part of the cell beyond the em: for the 16-row example above, the em rounds to 14 rows
    // and 2 are left.
    m.internalLeading = m.height - Round(static_cast<float>(f.unitsPerEm) * scaleY_);
    if (m.internalLeading < 0) m.internalLeading = 0;
    // The file's line gap, less whatever the OS/2 cell already adds over the hhea ascent and
    // descent. A negative remainder counts as no gap.
    const int extra = f.lineGap - ((f.winAscent + f.winDescent) - (f.hheaAscent + f.hheaDescent));
    m.externalLeading = extra > 0 ? Round(static_cast<float>(extra) * scaleY_) : 0;
    for (int b = 0; b < 256; ++b) {
      int adv = 0, lsb = 0;
      stbtt_GetGlyphHMetrics(&f.info, f.glyphOf[b], &adv, &lsb);
      advances_[b] = Round(static_cast<float>(adv) * scaleX_);
      // The maximum covers the 256 byte codes, not every glyph in the file.
      if (advances_[b] > m.maxCharWidth) m.maxCharWidth = advances_[b];
    }
    m.avgCharWidth = r.width > 0 ? r.width : (natural > 0 ? natural : advances_[static_cast<unsigned char>('x')]);
    m.weight = r.weight >= kBoldWeight ? 700 : 400;
    m.italic = r.italic;
    m.underline = r.underline;
    m.strikeout = r.strikeout;
    m.scalable = true;
    m.charSet = kAnsiCharset;
    m.lineThickness = m.height >= 20 ? m.height / 20 : 1;
    m.underlineRow = m.ascent + (m.descent > 2 ? m.descent / 2 : 1);
    // With a descent of 1 or less the row below the baseline can fall outside the cell: ascent 13
    // and descent 1 give row 14 of 14, which is pulled back to 13.
    if (m.underlineRow >= m.height) m.underlineRow = m.height - 1;
    m.strikeoutRow = m.ascent - m.ascent / 3;
  }

  const FontMetrics &Metrics() const override { return metrics_; }
  std::string FaceName() const override { return face_; }
  int Advance(std::uint8_t byte) const override { return advances_[byte]; }

  // Renders the glyph as one byte per pixel, 0 or 1, in rows of width bytes without padding. A
  // glyph with no outline, such as a space, returns the default mask; its advance still comes from
  // Advance.
  GlyphMask Glyph(std::uint8_t byte) const override {
    GlyphMask g;
    const FontFile &f = *file_;
    const int glyph = f.glyphOf[byte];
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&f.info, glyph, scaleX_, scaleY_, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return g;
    std::vector<std::uint8_t> coverage(static_cast<size_t>(w) * h);
    stbtt_MakeGlyphBitmap(&f.info, coverage.data(), w, h, w, scaleX_, scaleY_, glyph);
    g.width = w;
    g.height = h;
    g.left = x0;
    // stb_truetype measures y0 from the baseline, negative upwards, while top counts from the top
    // of the cell: ascent 13 and y0 = -9 give row 4.
    g.top = metrics_.ascent + y0;
    g.bits.resize(coverage.size());
    // Half coverage decides: 127 is left out, 128 is set.
    for (size_t i = 0; i < coverage.size(); ++i) g.bits[i] = coverage[i] >= 128 ? 1 : 0;
    return g;
  }

 private:
  static int Round(float v) { return static_cast<int>(std::lround(v)); }

  std::shared_ptr<const FontFile> file_;
  std::string face_;
  // Pixels per font unit.
  float scaleX_ = 1, scaleY_ = 1;
  FontMetrics metrics_;
  int advances_[256] = {};
};

// Opens fonts from one folder and keeps the parsed files, so requests for the same file at
// different sizes share one FontFile.
class TrueTypeBackend : public FontBackend {
 public:
  explicit TrueTypeBackend(std::string folder) : folder_(std::move(folder)) {
    // File names are simply appended to folder_, hence the slash. An empty folder is left empty,
    // so the names are then taken relative to the working directory.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  }

  std::shared_ptr<FontInstance> Open(const FontRequest &r) override {
    const int family = FamilyIndex(r.face);
    const bool bold = r.weight >= kBoldWeight;
    // Style is settled before family: if the Liberation bold file is missing, the DejaVu bold file
    // is tried rather than the Liberation regular one. The instance carries the name of the family
    // really opened.
    for (const FamilyFiles *table : {kFamilies, kFallbacks}) {
      const FamilyFiles &ff = table[family];
      const char *name = bold ? (r.italic ? ff.boldItalic : ff.bold) : (r.italic ? ff.italic : ff.regular);
      if (auto file = File(name)) return std::make_shared<TrueTypeFont>(file, ff.family, r);
    }
    return nullptr;
  }

  std::vector<std::string> Families() const override {
    std::vector<std::string> out;
    for (size_t i = 0; i < std::size(kFamilies); ++i) {
      // Only the regular file is tested, and a DejaVu family is listed just where its Liberation
      // counterpart cannot be opened.
      std::ifstream a(folder_ + kFamilies[i].regular), b(folder_ + kFallbacks[i].regular);
      if (a) out.push_back(kFamilies[i].family);
      else if (b) out.push_back(kFallbacks[i].family);
    }
    return out;
  }

 private:
  std::shared_ptr<const FontFile> File(const char *name) {
    // The lock is held during the load as well, so two threads asking for the same file cannot
    // both parse it.
    kxplat::PlainLock g(lock_);
    auto it = files_.find(name);
    if (it != files_.end()) return it->second;
    auto f = LoadFile(folder_ + name);
    files_[name] = f;  // a missing file is remembered as missing
    return f;
  }

  std::string folder_;
  kxplat::PlainMutex lock_;
  std::map<std::string, std::shared_ptr<const FontFile>> files_ KX_GUARDED_BY(lock_);
};

}  // namespace

// Byte 0x85 becomes 0x2026 through the table and 0xE9 stays 0xE9. Byte 0x81 gives 0, which
// LoadFile takes as having no character.
std::uint32_t Cp1252ToUnicode(std::uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

// Looks at the alias table alone and not at the folder, so it gives the Liberation name even where
// Open would end up with a DejaVu file.
std::string ResolveFamily(const std::string &face) { return kFamilies[FamilyIndex(face)].family; }

std::shared_ptr<FontBackend> MakeTrueTypeBackend(const std::string &folder) {
  return std::make_shared<TrueTypeBackend>(folder);
}

}  // namespace kxplat
