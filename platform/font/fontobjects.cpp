// The back end in use and the table of font objects. A handle is an index
// with a generation, so a deleted font's handle fails cleanly.
#include <cstdlib>
#include <cstring>

#include "font.h"
#include "sync.h"

namespace kxplat {
namespace {

// A handle has this tag in its top byte, the low 8 bits of the slot's generation below it and the
// slot index plus 1 in the low 16 bits. The first font in slot 0 is 0x46010001. As the tag is not
// zero, 0 can stand for no font.
constexpr std::uint32_t kTag = 0x46000000u;
constexpr std::uint32_t kTagMask = 0xFF000000u;

// A place in the font table. Slots are reused but not removed, since handles hold their index. The
// request is kept so that a stock font can be opened again after the back end changes.
struct Slot {
  std::uint32_t generation = 0;
  bool used = false;
  bool stock = false;
  FontRequest request;
  std::shared_ptr<FontInstance> font;
};

struct FontState {
  kxplat::PlainMutex lock;
  std::string folder KX_GUARDED_BY(lock);  // override of the setting
  std::shared_ptr<FontBackend> backend KX_GUARDED_BY(lock);
  std::vector<Slot> slots KX_GUARDED_BY(lock);
  HFONT stock[2] KX_GUARDED_BY(lock) = {0, 0};
};

FontState &State() {
  static FontState *s = new FontState;  // lives until the process ends
  return *s;
}

// Makes the default back end on first need and keeps it, so a later change of KX_FONT_DIR has no
// effect on it until SetFontFolder or SetFontBackend drops it. The caller holds the lock.
std::shared_ptr<FontBackend> BackendLocked(FontState &s) KX_REQUIRES(s.lock) {
  if (!s.backend) {
    std::string folder = s.folder;
    if (folder.empty()) {
      const char *env = std::getenv("KX_FONT_DIR");
      folder = env && *env ? env : "/usr/share/fonts/truetype";
    }
    s.backend = MakeTrueTypeBackend(folder);
  }
  return s.backend;
}

HFONT HandleOf(const FontState &s, size_t index) KX_REQUIRES(s.lock) {
  return kTag | (s.slots[index].generation & 0xFFu) << 16 | static_cast<std::uint32_t>(index + 1);
}

// Finds the live slot of a handle, or null. The pointer is good only while the lock is held and
// until AddLocked runs, which may move the slots.
Slot *SlotOf(FontState &s, HFONT h) KX_REQUIRES(s.lock) {
  if ((h & kTagMask) != kTag) return nullptr;
  // A low part of 0 wraps round to the largest index and fails the size check.
  const std::uint32_t index = (h & 0xFFFFu) - 1;
  if (index >= s.slots.size()) return nullptr;
  Slot &slot = s.slots[index];
  if (!slot.used || (slot.generation & 0xFFu) != ((h >> 16) & 0xFFu)) return nullptr;
  return &slot;
}

// Takes the first free slot, or adds one, and returns its handle; 0 when the table is full.
HFONT AddLocked(FontState &s, const FontRequest &r, std::shared_ptr<FontInstance> font, bool stock)
    KX_REQUIRES(s.lock) {
  size_t i = 0;
  while (i < s.slots.size() && s.slots[i].used) ++i;
  if (i == s.slots.size()) {
    // Index plus 1 must fit 16 bits, so 65534 is the last index.
    if (s.slots.size() >= 0xFFFF) return 0;
    s.slots.emplace_back();
  }
  Slot &slot = s.slots[i];
  // Raised at each use of the slot, so an old handle no longer matches: after 0x46010001 is
  // deleted, the next font in slot 0 is 0x46020001.
  ++slot.generation;
  slot.used = true;
  slot.stock = stock;
  slot.request = r;
  slot.font = std::move(font);
  return HandleOf(s, i);
}

}  // namespace

// Kerning counts only between bytes inside the run: three bytes of advance 6 with one pair at -1
// give 17. A count of 0 gives 0.
int FontInstance::TextWidth(const std::uint8_t *bytes, int count) const {
  int w = 0;
  for (int i = 0; i < count; ++i) {
    w += Advance(bytes[i]);
    if (i + 1 < count) w += Kerning(bytes[i], bytes[i + 1]);
  }
  return w;
}

std::string FontFolder() {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  if (!s.folder.empty()) return s.folder;
  const char *env = std::getenv("KX_FONT_DIR");
  return env && *env ? env : "/usr/share/fonts/truetype";
}

// Also drops a back end set through SetFontBackend; the next use makes the default one over the
// new folder.
void SetFontFolder(const std::string &folder) {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  s.folder = folder;
  s.backend.reset();
  for (Slot &slot : s.slots)
    if (slot.stock) slot.font.reset();
}

void SetFontBackend(std::shared_ptr<FontBackend> backend) {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  s.backend = std::move(backend);
  // Stock fonts are realised again by the new back end on their next use.
  for (Slot &slot : s.slots)
    if (slot.stock) slot.font.reset();
}

std::shared_ptr<FontBackend> CurrentFontBackend() {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  return BackendLocked(s);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, std::uint32_t italic,
                  std::uint32_t underline, std::uint32_t strikeOut, std::uint32_t charSet,
                  std::uint32_t outPrecision, std::uint32_t clipPrecision, std::uint32_t quality,
                  std::uint32_t pitchAndFamily, const char *face) {
  FontRequest r;
  r.face = face ? face : "";
  // The sign is kept, as it tells cell height from em height.
  r.height = height;
  r.width = width > 0 ? width : 0;
  r.weight = weight <= 0 ? 400 : weight;
  r.italic = italic != 0;
  r.underline = underline != 0;
  r.strikeout = strikeOut != 0;
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  // Open runs with the lock held. A font that cannot be opened takes no slot.
  auto font = BackendLocked(s)->Open(r);
  if (!font) return 0;
  return AddLocked(s, r, std::move(font), false);
}

// Makes only the slot and its request; FontOfHandle opens the font on first use. A handle is
// therefore returned even if the back end cannot serve the face.
HFONT GetStockFont(int which) {
  if (which != kAnsiVarFont && which != kSystemFont) return 0;
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  HFONT &h = s.stock[which == kSystemFont ? 1 : 0];
  if (!h) {
    FontRequest r;
    r.face = "MS Sans Serif";
    r.height = kDefaultCellHeight;
    r.weight = which == kSystemFont ? 700 : 400;
    h = AddLocked(s, r, nullptr, true);
  }
  return h;
}

bool IsStockFont(HFONT font) {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  const Slot *slot = SlotOf(s, font);
  return slot && slot->stock;
}

bool DeleteFont(HFONT font) {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  Slot *slot = SlotOf(s, font);
  if (!slot || slot->stock) return false;
  // The generation stays as it is until the slot is reused; until then the cleared flag is what
  // rejects the old handle. Callers that still hold the font keep it alive through their shared
  // pointer.
  slot->used = false;
  slot->font.reset();
  return true;
}

std::shared_ptr<FontInstance> FontOfHandle(HFONT font) {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  Slot *slot = SlotOf(s, font);
  if (!slot) return nullptr;
  // A stock font that fails to open stays null and is tried again on the next call.
  if (!slot->font && slot->stock) slot->font = BackendLocked(s)->Open(slot->request);
  return slot->font;
}

bool GetFontTextMetrics(HFONT font, TEXTMETRICA *out) {
  // FontOfHandle takes and releases the lock itself. The shared pointer keeps the font alive from
  // here on, even if another thread deletes the handle.
  auto f = FontOfHandle(font);
  if (!f || !out) return false;
  const FontMetrics &m = f->Metrics();
  *out = TEXTMETRICA{};
  out->tmHeight = m.height;
  out->tmAscent = m.ascent;
  out->tmDescent = m.descent;
  out->tmInternalLeading = m.internalLeading;
  out->tmExternalLeading = m.externalLeading;
  out->tmAveCharWidth = m.avgCharWidth;
  out->tmMaxCharWidth = m.maxCharWidth;
  out->tmWeight = m.weight;
  out->tmItalic = m.italic;
  out->tmUnderlined = m.underline;
  out->tmStruckOut = m.strikeout;
  out->tmPitchAndFamily = m.scalable ? (kTmTrueType | kTmVector) : 0;
  out->tmCharSet = static_cast<std::uint8_t>(m.charSet);
  return true;
}

bool GetFontTextExtent(HFONT font, const std::uint8_t *bytes, int count, std::int32_t *width,
                       std::int32_t *height) {
  auto f = FontOfHandle(font);
  // Null bytes are accepted with a count of 0, which measures as width 0.
  if (!f || count < 0 || (!bytes && count > 0)) return false;
  if (width) *width = f->TextWidth(bytes, count);
  if (height) *height = f->Metrics().height;
  return true;
}

int GetFontFace(HFONT font, int size, char *out) {
  auto f = FontOfHandle(font);
  if (!f || size <= 0 || !out) return 0;
  const std::string face = f->FaceName();
  // Room is left for the terminating zero: with size 8, "Liberation Sans" is cut to "Liberat" and
  // 7 is returned. Size 1 gives an empty string and 0.
  const int n = static_cast<int>(face.size()) < size - 1 ? static_cast<int>(face.size()) : size - 1;
  std::memcpy(out, face.data(), static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

int LiveFontObjects() {
  FontState &s = State();
  kxplat::PlainLock g(s.lock);
  int n = 0;
  for (const Slot &slot : s.slots) n += slot.used && !slot.stock;
  return n;
}

bool GetSystemFontDescription(int which, LOGFONTA *out) {
  if ((which != kIconTitleFont && which != kMenuFont) || !out) return false;
  *out = LOGFONTA{};
  // Negative, so it is an em height and not a cell height.
  out->lfHeight = -11;
  out->lfWeight = 400;
  out->lfCharSet = kAnsiCharset;
  std::strcpy(out->lfFaceName, "MS Sans Serif");
  return true;
}

}  // namespace kxplat
