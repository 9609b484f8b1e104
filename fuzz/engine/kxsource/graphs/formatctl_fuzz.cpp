// The format controls over any stored format and any item hits: a scale's
// or numeric's format word comes from a VI file, and the hits are what a
// user may do in the format and precision dialog.
//
// Input: a big-endian int16 format word, one byte choosing the NumType
// (1 to 14), one the base (0 or 11), then hits of three bytes each: the
// item (relative to the base, 3 to 28), the value (rings and check boxes)
// and a digit count typed into a text item.
//
// Whatever comes in, the controls hold a code of a known kind: a decimal
// integer format never comes back as 64 or 65, the digits stay within 0 to
// 99 and the fractional digits within 0 to 3, the time view keeps one of
// its two boxes set, and a code the controls make reads back as itself.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "enginefuzz.h"
#include "kxformatdlg.h"
#include "mgnumbers.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}

// A dialog of the format controls' layout, items 1 to base + 28.
DlgRec Controls(int32 base) {
  DlgRec d;
  d.id = base ? kScaleDialogId : kFormatDialogId;
  d.items.resize(static_cast<size_t>(base + kFmtLast));
  for (int32 i = 1; i <= base + kFmtLast; ++i) {
    const int32 rel = i - base;
    DlgItem &it = d.items[size_t(i - 1)];
    it.kind = rel == kFmtView || rel == kFmtRadix ? kDlgRing
              : rel == kFmtDigits || rel == kFmtFrac || rel == kFmtSample || rel > 26 || rel == 11 || rel == 12 ||
                      rel == kFmtFracLabel || rel < 3
                  ? kDlgText
                  : kDlgCheck;
  }
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 4 || size > 4 + 3 * 64) return 0;
  const int16 code = static_cast<int16>((data[0] << 8) | data[1]);
  const int32 numType = 1 + data[2] % 14;
  const int32 base = (data[3] & 1) ? 11 : 0;
  DlgRec d = Controls(base);
  FormatRecord rec;
  rec.axisPart = 19;
  FormatControlsInit(&d, &rec, code, numType, base);
  for (size_t at = 4; at + 3 <= size; at += 3) {
    const int32 item = base + 3 + data[at] % 26;
    DlgItem *it = d.Item(item);
    if (!it || !it->enabled || !it->shown) continue;
    if (it->kind == kDlgRing || it->kind == kDlgCheck) it->value = data[at + 1] % 5 - 1;
    if (it->kind == kDlgText) it->text = std::to_string(static_cast<int8>(data[at + 2]));
    FormatItemHit(&d, &rec, item, base);
    // Labels and the sample take no hits of their own.
    const int32 rel = item - base;
    if (rel == kFmtSample || rel == 11 || rel == 12 || rel == kFmtFracLabel || rel > 26) continue;
    // Typed digits stop at 34; a stored word may carry up to 99.
    Check(rec.digits >= 0 && rec.digits <= 99);
    Check(rec.fracDigits >= 0 && rec.fracDigits <= 3);
    Check(rec.radix >= 0 && rec.radix <= 3);
    Check(rec.timeShown || rec.dateShown);
    const DlgItem *view = d.Item(base + kFmtView);
    if (view->value) {
      Check(FormatIsTimeCode(rec.code));
      FormatRecord back;
      FormatRecordFromCode(&back, rec.code, numType, base, FormatTimePreferences());
      Check(FormatTimeCode(back, base) == rec.code || !back.timeShown || !back.dateShown);
    } else {
      Check(rec.code != 64 && rec.code != 65);
      FormatRecord back;
      FormatRecordFromCode(&back, rec.code, numType, base, FormatTimePreferences());
      Check(FormatNumericCode(back, base) == rec.code);
    }
  }
  return 0;
}
