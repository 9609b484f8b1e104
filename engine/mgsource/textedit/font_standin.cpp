// Stand-in for the font manager's table until it exists: entries hold the
// name, size, style and weight with a reference count, and a FontID is an
// entry's index. Nothing is measured or drawn.
#include <cstring>
#include <mutex>
#include <vector>

#include "mgfont.h"
#include "mgstring.h"

namespace {

struct FontEntry {
  uInt8 name[256];
  int32 size, style, weight;
  int32 refs;
};

struct FontTable {
  std::mutex lock;
  std::vector<FontEntry> entries;
};

FontTable &Table() {
  static FontTable *table = new FontTable;  // lives until the process ends
  return *table;
}

bool Valid(const FontTable &t, FontID font) {
  return font >= 0 && static_cast<size_t>(font) < t.entries.size() && t.entries[font].refs > 0;
}

}  // namespace

extern "C" {

FontID TNewFont(ConstPStr name, int32 size, int32 style, int32 weight) {
  static const uInt8 kEmpty[1] = {0};
  if (!name) name = kEmpty;
  FontTable &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  for (size_t i = 0; i < t.entries.size(); ++i) {
    FontEntry &e = t.entries[i];
    if (e.refs > 0 && PStrCaseEqual(e.name, name) && e.size == size && e.style == style &&
        e.weight == weight) {
      ++e.refs;
      return static_cast<FontID>(i);
    }
  }
  FontEntry made{};
  std::memcpy(made.name, name, name[0] + 1u);
  made.size = size;
  made.style = style;
  made.weight = weight;
  made.refs = 1;
  for (size_t i = 0; i < t.entries.size(); ++i)
    if (t.entries[i].refs == 0) {
      t.entries[i] = made;
      return static_cast<FontID>(i);
    }
  t.entries.push_back(made);
  return static_cast<FontID>(t.entries.size() - 1);
}

void TDisposeFont(FontID font) {
  FontTable &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  if (Valid(t, font)) --t.entries[font].refs;
}

void TGetFontInfo(FontID font, PStr nameOut, int16 *size, int16 *style, int16 *weight) {
  FontTable &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!Valid(t, font)) {
    if (nameOut) nameOut[0] = 0;
    return;
  }
  const FontEntry &e = t.entries[font];
  if (nameOut) std::memcpy(nameOut, e.name, e.name[0] + 1u);
  if (size) *size = static_cast<int16>(e.size);
  if (style) *style = static_cast<int16>(e.style & 0x1F);
  if (weight) *weight = static_cast<int16>(e.weight);
}

}  // extern "C"
