// The unit dialog (dialog 6200).
#pragma once

#include <string>
#include <vector>

#include "kxunits.h"
#include "mgstring.h"

// Dialog 6200 over a unit text: 1 all units, 2 the units of the current
// dimension, 3 the prefixes, 4 the unit text, 5 OK, 6 Cancel, 7 the text in
// base units. Lists hold their lines and a selected line (-1 none).
class UnitDialogBox {
 public:
  explicit UnitDialogBox(const std::string &text);
  const std::vector<std::string> &List(int32 item) const;
  int32 Selected(int32 item) const;
  std::string Text(int32 item) const;
  void Select(int32 item, int32 line);
  // Item 4 edited: its new text and the key typed.
  void Edit(const std::string &text, int32 key);
  // 1 OK, 2 cancelled, else 0.
  int32 Hit(int32 item);

 private:
  void ShowUnit(int32 record);
  void ShowDimension(const CompiledUnit &u);
  std::vector<std::string> all_, same_, prefixes_;
  std::vector<int32> sameRecords_;
  int32 selected_[4] = {-1, -1, -1, -1};
  std::string text_, base_;
  bool invalid_ = false;
};
// Runs the dialog over the text (or "J"): 1 with the chosen text (at most
// 250 bytes) in `out` as a C string, 0 when cancelled.
int32 UnitDialog(LStrHandle text, char out[256]);
