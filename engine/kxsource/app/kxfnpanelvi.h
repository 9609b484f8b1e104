// One VI built from one function panel of an instrument driver: a control
// or indicator per parameter, labelled and set to the panel's default, the
// call-library-function node that calls the driver function in the
// driver's shared library, the wires between them, compiled and saved as a
// member of the output VI library. The VI is made with VIMaker, the panel
// and diagram editors' own records and calls.
#pragma once

#include <string>
#include <vector>

#include "kxcinclude.h"
#include "kxextfunc.h"
#include "kxfnbuild.h"
#include "kxinstr.h"
#include "mgerrors.h"

// What became of one parameter.
struct FnBuiltParam {
  int32 position = 0;   // -1 the return value
  int32 control = -1;   // the maker's control index, -1 none
  int32 copy = -1;      // a session's " out" indicator
  std::string label;
  std::string notation;  // the control's type ("i32", "s", "[1]f64")
  bool indicator = false;
  FnWireLegs legs;
};

struct FnBuiltVI {
  std::string name, function;
  std::vector<FnBuiltParam> params;  // in call order, the return value first
  std::vector<EFNParam> records;     // the call node's function type
  int32 node = 0;                    // the call node in the diagram
};

// Builds, compiles and saves the VI of list entry `entry` into the output
// library. 0 also when the entry is passed over or left out with a logged
// warning; another error when the VI could not be made or saved. With
// `keep` the VI stays in memory and is handed back there (the caller
// disposes of it); otherwise it is closed. `built` (may be null) tells
// what was made.
MgErr BuildFnPanelVI(FnConversion *conv, const CSymbolList *symbols, int32 entry, InstrHandle *keep,
                     FnBuiltVI *built);
