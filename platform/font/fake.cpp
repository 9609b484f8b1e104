// The fake back end: every answer comes from its script, whatever the size
// asked for, so that layout tests can compute the expected lines by hand.
#include <algorithm>
#include <cctype>

#include "font.h"

namespace kxplat {
namespace {

bool SameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class FakeFont : public FontInstance {
 public:
  FakeFont(const FakeFontScript &s, std::string face, const FontRequest &r)
      : script_(s), face_(std::move(face)) {
    FontMetrics &m = metrics_;
    m.ascent = s.metricsFromHeight && r.height > s.descent ? r.height - s.descent : s.ascent;
    m.descent = s.descent;
    m.height = m.ascent + m.descent;
    m.externalLeading = s.externalLeading;
    m.avgCharWidth = Advance('x');
    for (int b = 0; b < 256; ++b) m.maxCharWidth = std::max(m.maxCharWidth, Advance(static_cast<std::uint8_t>(b)));
    m.weight = r.weight >= kBoldWeight ? 700 : 400;
    m.italic = r.italic;
    m.underline = r.underline;
    m.strikeout = r.strikeout;
    m.scalable = s.scalable;
    m.underlineRow = std::min(m.height - 1, m.ascent + 1);
    m.strikeoutRow = m.ascent / 2;
  }

  const FontMetrics &Metrics() const override { return metrics_; }
  std::string FaceName() const override { return face_; }
  int Advance(std::uint8_t byte) const override {
    auto it = script_.advances.find(byte);
    return it != script_.advances.end() ? it->second : script_.defaultAdvance;
  }
  int Kerning(std::uint8_t first, std::uint8_t second) const override {
    auto it = script_.kerning.find({first, second});
    return it != script_.kerning.end() ? it->second : 0;
  }
  // A solid box from the cell top to the baseline, one pixel narrower than
  // the advance; blanks and line breaks have none.
  GlyphMask Glyph(std::uint8_t byte) const override {
    GlyphMask g;
    if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == 0) return g;
    g.width = std::max(1, Advance(byte) - 1);
    g.height = metrics_.ascent;
    g.bits.assign(static_cast<size_t>(g.width) * std::max(0, g.height), 1);
    return g;
  }

 private:
  const FakeFontScript &script_;
  std::string face_;
  FontMetrics metrics_;
};

}  // namespace

std::shared_ptr<FontInstance> FakeFontBackend::Open(const FontRequest &request) {
  for (const std::string &m : script_.missing)
    if (SameName(m, request.face)) return nullptr;
  std::string face = script_.families.empty() ? std::string("Fake Sans") : script_.families.front();
  for (const std::string &f : script_.families)
    if (SameName(f, request.face)) face = f;
  return std::make_shared<FakeFont>(script_, face, request);
}

}  // namespace kxplat
