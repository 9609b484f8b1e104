// The save-with-options dialog: presets over controls 9 to 17, the rules
// that grey and clear controls, and the save it asks for (a VI tree, or the
// VI alone as a template).
#include <cstring>

#include "kxinstr.h"
#include "kxload.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgstring.h"

namespace {

constexpr int32 kRing = 5, kCheckBox = 33;
// Row i must describe control 9 + i: ChoosePreset and MatchPreset copy row i straight into
// value_[i] without looking at the control number in the row.
const SaveOptionPreset kPresets[9] = {
    {9, kRing, 0, 1, 1},      {10, kCheckBox, 1, 1, 1}, {11, kCheckBox, 1, 0, 1},
    {12, kCheckBox, 0, 1, 1}, {13, kCheckBox, 0, 1, 1}, {14, kCheckBox, 1, 1, 0},
    {15, kCheckBox, 0, 0, 0}, {16, kCheckBox, 0, 0, 0}, {17, kCheckBox, 0, 0, 1},
};
// The save options of a template save: diagram, ask for the target, cancel
// allowed, dialog in the VI's folder.
constexpr int32 kTemplateSaveOptions = 57;


int32 PresetValue(const SaveOptionPreset &row, int32 preset) {
  return preset == 4 ? row.preset4 : preset == 5 ? row.preset5 : row.preset6;
}

}  // namespace

const SaveOptionPreset *SaveOptionPresets() { return kPresets; }

SaveOptionsDialog::SaveOptionsDialog(bool ordinary, bool hasSubVIs) : ordinary_(ordinary), hasSubVIs_(hasSubVIs) {
  // Both starting choices leave all nine values set: 4 copies its preset column, and 8 sets
  // control 9 and lets Constrain clear the rest.
  ChoosePreset(ordinary ? 4 : 8);
}

// Greying is rebuilt from nothing on each call. The order of the rules matters: with no subVIs
// control 10 is cleared first, and the next rule then finds it off.
void SaveOptionsDialog::Constrain() {
  for (bool &g : greyed_) g = false;
  if (preset_ == 8) {
    for (int32 c = 10; c <= 17; ++c) value_[c - 9] = 0, greyed_[c - 9] = true;
    return;
  }
  if (!hasSubVIs_)
    for (int32 c = 10; c <= 13; ++c) value_[c - 9] = 0, greyed_[c - 9] = true;
  if (!value_[10 - 9])
    for (int32 c = 11; c <= 13; ++c) value_[c - 9] = 0, greyed_[c - 9] = true;
  // This rule greys without clearing, so whatever 12 and 13 still hold reaches Params.
  if (value_[9 - 9] != 1) greyed_[12 - 9] = greyed_[13 - 9] = true;
}

void SaveOptionsDialog::ChoosePreset(int32 item) {
  if (item >= 18 && item <= 22) item -= 14;  // the images act as their radio items
  if (item < 4 || item > 8 || Greyed(item)) return;
  preset_ = item;
  if (item == 8) {
    value_[0] = 1;
  } else if (item != 7) {
    // Item 7 skips this copy and keeps the values as they stand.
    for (int32 i = 0; i < 9; ++i) value_[i] = PresetValue(kPresets[i], item);
  }
  Constrain();
}

void SaveOptionsDialog::SetControl(int32 control, int32 value) {
  if (control < 9 || control > 17 || Greyed(control)) return;
  if (control >= 14) {
    // A radio group: one of the four is on.
    if (!value) return;
    for (int32 c = 14; c <= 17; ++c) value_[c - 9] = c == control;
  } else {
    value_[control - 9] = value;
  }
  // Under 8 control 9 is the one value control left ungreyed, so changing it ends the template
  // choice. That must come before Constrain, which would otherwise clear and grey controls 10 to
  // 17 again.
  if (preset_ == 8) preset_ = 7;
  Constrain();
  MatchPreset();
}

// The preset whose values (after the same greying rules) all match, else
// custom.
void SaveOptionsDialog::MatchPreset() {
  preset_ = 7;
  for (int32 preset = 4; preset <= 6; ++preset) {
    // The copy carries the same hasSubVIs_, so a preset still matches when the rules have cleared
    // some of its controls on both sides. The lowest number wins if two presets come out alike.
    SaveOptionsDialog probe(*this);
    probe.preset_ = preset;
    for (int32 i = 0; i < 9; ++i) probe.value_[i] = PresetValue(kPresets[i], preset);
    probe.Constrain();
    if (std::memcmp(probe.value_, value_, sizeof value_) == 0) {
      preset_ = preset;
      return;
    }
  }
}

bool SaveOptionsDialog::Greyed(int32 item) const {
  // Items 18 to 21 are the images of 4 to 7 and grey with them; 8 and 22 stay open.
  if (!ordinary_ && ((item >= 4 && item <= 7) || (item >= 18 && item <= 21))) return true;
  if (item >= 9 && item <= 17) return greyed_[item - 9];
  return false;
}

SaveTreeParams SaveOptionsDialog::Params(InstrHandle vi) const {
  SaveTreeParams p;
  p.vi = vi;
  p.mode = value_[0];
  p.subVIs = value_[1];
  p.viLibVIs = value_[2];
  p.codeModules = value_[3];
  p.rtMenus = value_[4];
  p.choice = kTreePlain;
  for (int32 c = 14; c <= 17; ++c)
    if (value_[c - 9]) p.choice = c;
  return p;
}

void SaveWithOptionsDialog(InstrHandle vi) {
  if (!vi || !*vi) return;
  if (auto *focus = SaveNeighbourHooks().endFocus) {
    if (Rec(vi)->fpHeap) focus(Rec(vi)->fpHeap);
    if (Rec(vi)->bdHeap) focus(Rec(vi)->bdHeap);
  }
  SaveOptionsDialog dialog(Rec(vi)->viType == kVITypeNormal, VIListCount(Rec(vi)->callees) > 0);
  SaveTreeNeighbours &hooks = SaveTreeHooks();
  LoadNeighbours &ui = LoadNeighbourHooks();
  // Each pass reuses the same dialog object, so a refused confirmation returns to the choices
  // already made.
  for (;;) {
    // A missing dialog hook counts as an error and ends in the alert below.
    const MgErr answer = hooks.optionsDialog ? hooks.optionsDialog(&dialog, vi) : MgErr(mFullErr);
    if (answer == cancelError) return;
    if (answer) {
      uInt8 text[256];
      CToPStr("Couldn't load dialog.", text);
      LoadAlert(text);
      return;
    }
    if (!dialog.Template() && dialog.Control(9) == kTreeInPlace && dialog.Control(17)) {
      DBPrintf("Remove diags on top of VIs???");
      uInt8 a[256], b[256], text[256];
      LoadListText(kConfirmList, 8, "The block diagrams of the VIs will be removed from their own files.", a);
      LoadListText(kConfirmList, 9, "They cannot be brought back. Remove them?", b);
      PStrCpy(text, a);
      if (text[0] < 255) text[++text[0]] = ' ';
      // A length byte allows 255 characters, so b is cut to the room left: 70 characters in a plus
      // the space leave 184.
      const int32 room = 255 - text[0], n = b[0] < room ? b[0] : room;
      std::memcpy(text + 1 + text[0], b + 1, size_t(n));
      text[0] = uInt8(text[0] + n);
      // The default answer keeps the diagrams: back to the dialog.
      if (!ui.twoButtonAlert || ui.twoButtonAlert(text) != 1) continue;
    }
    break;
  }
  if (dialog.Template()) {
    if (hooks.discardUndo) hooks.discardUndo(vi);
    if (auto *compile = VIManagerHooks().compileVI) compile(vi);
    Rec(vi)->flags2 |= kVI2TemplateMask;
    // The flag is already set while SaveInstrument runs, and it is taken back if the save does not
    // succeed.
    if (SaveInstrument(vi, kTemplateSaveOptions, nullptr) != mgNoErr) Rec(vi)->flags2 &= ~kVI2TemplateMask;
    return;
  }
  SaveVITree(dialog.Params(vi));
}
