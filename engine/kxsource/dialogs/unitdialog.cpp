// The unit dialog: lists of all units, of the units of the current
// dimension and of the prefixes, and the unit text with its base form.
#include <cstdio>
#include <cstring>

#include "kxunitdialog.h"
#include "kxunitlabels.h"
#include "mgdebug.h"

namespace {

// With its closing NUL the longest text takes 251 bytes, which fits the caller's 256.
constexpr size_t kMaxDialogText = 250;
constexpr int32 kEscapeKey = 27;

std::string OrDash(const char *s) { return s && *s ? s : "-"; }

// The base form of a unit: a base unit's symbol, else its vector as text.
std::string BaseForm(const CompiledUnit &u) {
  char text[512] = "";
  UnitsToString(&u.count, text);
  return text;
}

}  // namespace

// The two fixed lists are filled once here. The start text then goes through Edit like a typed
// one, which sets the base form and the list of the current dimension.
UnitDialogBox::UnitDialogBox(const std::string &text) : text_(text.empty() ? "J" : text) {
  // One line per record, in record order and with none left out: Select uses a line number of list
  // 1 directly as a record number.
  for (int32 i = 0; i < kUnitRecordCount; ++i) {
    const UnitRecord &r = UnitAt(i);
    all_.push_back(OrDash(r.name) + " (" + r.symbol + ")");
  }
  for (int32 i = 1; i <= 16; ++i) {
    const char *p = nullptr;
    int32 power = 0;
    UnitPrefixAt(i, &p, &power);
    char line[64];
    std::snprintf(line, sizeof line, "%s   10^%d", p, int(power));
    prefixes_.push_back(line);
  }
  Edit(text_, kEscapeKey);
}

const std::vector<std::string> &UnitDialogBox::List(int32 item) const {
  static const std::vector<std::string> kNone;
  return item == 1 ? all_ : item == 2 ? same_ : item == 3 ? prefixes_ : kNone;
}

int32 UnitDialogBox::Selected(int32 item) const { return item >= 1 && item <= 3 ? selected_[item] : -1; }

std::string UnitDialogBox::Text(int32 item) const { return item == 4 ? text_ : item == 7 ? base_ : ""; }

void UnitDialogBox::ShowDimension(const CompiledUnit &u) {
  same_.clear();
  sameRecords_.clear();
  for (int32 i = 0; i < kUnitRecordCount; ++i) {
    const UnitRecord &r = UnitAt(i);
    // Records without a compiled unit have no dimension to compare and stay out of the list.
    if (!r.unit || !UnitVectorsEqual(&r.unit->count, &u.count)) continue;
    same_.push_back(OrDash(r.quantity) + " (" + OrDash(r.name) + ")");
    // Kept in step with same_: entry n is the record shown on line n, which Select needs to get
    // back from a line to its unit.
    sameRecords_.push_back(i);
  }
  // The old line number belonged to the list just replaced. ShowUnit sets the new one after this
  // call, so the order there matters.
  selected_[2] = -1;
}

void UnitDialogBox::ShowUnit(int32 record) {
  const UnitRecord &r = UnitAt(record);
  selected_[1] = record;
  text_ = r.symbol;
  invalid_ = false;
  // A record with a definition shows its vector in base units; one without shows its own symbol.
  base_ = r.definition && *r.definition ? BaseForm(*r.unit) : r.symbol;
  ShowDimension(*r.unit);
  for (size_t i = 0; i < sameRecords_.size(); ++i)
    if (sameRecords_[i] == record) selected_[2] = int32(i);
}

void UnitDialogBox::Select(int32 item, int32 line) {
  // Items other than 1 to 3 have an empty list, so this test turns them away too.
  if (line < 0 || line >= int32(List(item).size())) return;
  if (item == 1) ShowUnit(line);
  else if (item == 2) ShowUnit(sameRecords_[size_t(line)]);
  else if (item == 3) selected_[3] = line;
}

void UnitDialogBox::Edit(const std::string &text, int32 key) {
  // After an invalid text, nothing changes until Escape is typed.
  if (invalid_ && key != kEscapeKey) return;
  std::string t = text;
  if (invalid_) {
    const size_t marks = t.rfind("???");
    if (marks != std::string::npos) t.erase(marks, 3);
  }
  invalid_ = false;
  text_ = t;
  const char *cursor = text_.c_str();
  CompiledUnit u;
  // On a text that can't be parsed, the base form and the lists stay those of the last valid one.
  // The marks added here are what the next Escape takes off before parsing again.
  if (ParseUnitText(&cursor, &u, 0) != 0) {
    text_ += "???";
    invalid_ = true;
    return;
  }
  base_ = BaseForm(u);
  ShowDimension(u);
}

int32 UnitDialogBox::Hit(int32 item) {
  if (item == 5) return 1;
  if (item == 6) return 2;
  return 0;
}

int32 UnitDialog(LStrHandle text, char out[256]) {
  std::string start;
  if (text && *text && (*text)->cnt > 0) start.assign(reinterpret_cast<const char *>((*text)->str), size_t((*text)->cnt));
  UnitDialogBox box(start);
  // Without a hook to run the dialog the answer is the same as for a cancel, and `out` is not
  // written.
  auto *run = UnitNeighbourHooks().runDialog;
  if (!run || !run(&box)) return 0;
  const std::string chosen = box.Text(4).substr(0, kMaxDialogText);
  std::memcpy(out, chosen.c_str(), chosen.size() + 1);
  return 1;
}
