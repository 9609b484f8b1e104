// Fonts of the platform: realised fonts that measure single-byte text (code
// page 1252) and give monochrome glyphs, from one of two back ends:
//   * the TrueType back end reads real font files from a font folder (the
//     setting below, never a system font service) and renders them;
//   * the fake back end answers from a script (per-byte advances, kerned
//     pairs, fixed ascent and descent), so that layout tests never depend on
//     font files.
// One back end is in use at a time. The Win32-named calls at the end give the
// engine font objects (HFONT) in a generation-checked table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxplat {

// What a caller asks for. A positive height is the cell height (ascent plus
// descent), a negative one the em height; 0 takes the default cell height.
struct FontRequest {
  std::string face;
  int height = 0;
  int width = 0;  // average character width to stretch to; 0 = natural
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
};

constexpr int kDefaultCellHeight = 16;
// Weight from which the bold face is taken.
constexpr int kBoldWeight = 600;

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;            // ascent + descent
  int internalLeading = 0;   // height - em height
  int externalLeading = 0;
  int avgCharWidth = 0;
  int maxCharWidth = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  bool scalable = true;      // outline font
  int charSet = 0;           // 0 = the ANSI set
  // Synthetic decorations, rows relative to the cell top.
  int underlineRow = 0;
  int strikeoutRow = 0;
  int lineThickness = 1;
};

// A glyph as a 1-bit mask: a pixel is set where the outline covers at least
// half of it, so that xor drawing and 1-bit ports behave.
struct GlyphMask {
  int width = 0;
  int height = 0;
  int left = 0;  // from the pen position
  int top = 0;   // from the cell top
  std::vector<std::uint8_t> bits;  // width * height, 0 or 1
  bool At(int x, int y) const { return bits[static_cast<size_t>(y) * width + x] != 0; }
};

class FontInstance {
 public:
  virtual ~FontInstance() = default;
  virtual const FontMetrics &Metrics() const = 0;
  // The face the back end chose.
  virtual std::string FaceName() const = 0;
  // Advance of one byte, rounded per glyph.
  virtual int Advance(std::uint8_t byte) const = 0;
  // Adjustment between two neighbouring bytes (the real back end never kerns).
  virtual int Kerning(std::uint8_t first, std::uint8_t second) const { return 0; }
  virtual GlyphMask Glyph(std::uint8_t byte) const = 0;
  // Sum of the advances and the kerning of neighbouring bytes.
  int TextWidth(const std::uint8_t *bytes, int count) const;
};

class FontBackend {
 public:
  virtual ~FontBackend() = default;
  // Null when the request cannot be served.
  virtual std::shared_ptr<FontInstance> Open(const FontRequest &request) = 0;
  // The family names it offers.
  virtual std::vector<std::string> Families() const = 0;
};

// ---- TrueType back end -------------------------------------------------------

// The font folder: the setting KX_FONT_DIR, else the system's TrueType
// folder; SetFontFolder overrides both (empty: back to them).
std::string FontFolder();
void SetFontFolder(const std::string &folder);

// Faces resolve through an alias table: the fixed-pitch names to Liberation
// Mono, sans names to Liberation Sans, serif names to Liberation Serif and
// anything unknown to Liberation Sans; DejaVu Sans stands in when a
// Liberation file is missing.
std::shared_ptr<FontBackend> MakeTrueTypeBackend(const std::string &folder);

// The family a face name resolves to ("Liberation Sans", ...).
std::string ResolveFamily(const std::string &face);

// Unicode code point of a code page 1252 byte (0 for the five unassigned).
std::uint32_t Cp1252ToUnicode(std::uint8_t byte);

// ---- Fake back end -------------------------------------------------------------

struct FakeFontScript {
  std::vector<std::string> families{"Fake Sans", "Fake Mono"};
  int ascent = 8;
  int descent = 2;
  int externalLeading = 0;
  int defaultAdvance = 6;
  std::map<std::uint8_t, int> advances;                           // per byte
  std::map<std::pair<std::uint8_t, std::uint8_t>, int> kerning;  // per pair
  bool scalable = true;
  // When set, a positive height asked for is the cell height: the ascent
  // becomes the height less the scripted descent.
  bool metricsFromHeight = false;
  // Requests for these faces fail (the font cannot be created).
  std::vector<std::string> missing;
};

class FakeFontBackend : public FontBackend {
 public:
  explicit FakeFontBackend(FakeFontScript script) : script_(std::move(script)) {}
  std::shared_ptr<FontInstance> Open(const FontRequest &request) override;
  std::vector<std::string> Families() const override { return script_.families; }
  const FakeFontScript &Script() const { return script_; }

 private:
  FakeFontScript script_;
};

// ---- The back end in use ---------------------------------------------------------

// Null restores the default (TrueType over FontFolder()).
void SetFontBackend(std::shared_ptr<FontBackend> backend);
std::shared_ptr<FontBackend> CurrentFontBackend();

// ---- Font objects ------------------------------------------------------------------

using HFONT = std::uint32_t;

constexpr int kAnsiCharset = 0;
constexpr int kDefaultCharset = 1;
// Stock fonts.
constexpr int kAnsiVarFont = 12;
constexpr int kSystemFont = 13;

struct TEXTMETRICA {
  std::int32_t tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading;
  std::int32_t tmAveCharWidth, tmMaxCharWidth, tmWeight, tmOverhang;
  std::uint8_t tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
constexpr std::uint8_t kTmTrueType = 0x04;  // in tmPitchAndFamily
constexpr std::uint8_t kTmVector = 0x02;

// Creates a font object; 0 when the back end cannot serve it. Escapement,
// orientation, precisions, quality and pitch are accepted and ignored.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                  std::uint32_t italic, std::uint32_t underline, std::uint32_t strikeOut,
                  std::uint32_t charSet, std::uint32_t outPrecision, std::uint32_t clipPrecision,
                  std::uint32_t quality, std::uint32_t pitchAndFamily, const char *face);
// A stock font (kAnsiVarFont, kSystemFont): made once, never deleted.
HFONT GetStockFont(int which);
bool IsStockFont(HFONT font);
// Deletes a font object; false for a stale or stock handle.
bool DeleteFont(HFONT font);
// The realised font of a handle; null for a stale one.
std::shared_ptr<FontInstance> FontOfHandle(HFONT font);
bool GetFontTextMetrics(HFONT font, TEXTMETRICA *out);
// Width and height of single-byte text (tmHeight for the height).
bool GetFontTextExtent(HFONT font, const std::uint8_t *bytes, int count, std::int32_t *width,
                       std::int32_t *height);
// The face name, cut to size - 1 bytes with a terminating zero; its length.
int GetFontFace(HFONT font, int size, char *out);
// Number of live (non-stock) font objects, for leak checks in tests.
int LiveFontObjects();

// The fonts the desktop describes: the icon-title font and the menu font of
// the non-client metrics (both the sans face, em height 11, normal weight).
struct LOGFONTA {
  std::int32_t lfHeight;
  std::int32_t lfWeight;
  std::uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
  char lfFaceName[32];
};
constexpr int kIconTitleFont = 1;
constexpr int kMenuFont = 2;
bool GetSystemFontDescription(int which, LOGFONTA *out);

}  // namespace kxplat
