// VIs made by program, record by record as the panel and diagram editors
// leave them: panel controls made by the panel's own CreateCtrlForType
// with their labels, diagram terminals of those controls, primitives of
// the primitive table, growable string nodes, diagram constants with their
// values, For Loops with indexing tunnels, SubVI nodes and wires. The
// example VIs shipped with the engine are made with it (kxexamples), and
// the tests make their VIs the same way.
//
// A constant's value lives in the VI's data space: the maker writes it
// after every compile it makes (Compile), where the compiler has given the
// constant its place, so that a save keeps it.
#pragma once

#include <string>
#include <vector>

#include "kxextfunc.h"
#include "kxinstr.h"
#include "mgerrors.h"
#include "mgtypes.h"

// The diagram a node goes into: {} the top diagram, else a loop's body.
struct VIMakerWhere {
  int32 diagram = 0;  // the diagram object
  int32 self = 0;     // its self node
};

class VIMaker {
 public:
  // A new VI of the name (an ordinary VI; flags added to its flag word).
  explicit VIMaker(const char *name, uInt32 flags = 0);
  VIMaker(const VIMaker &) = delete;
  VIMaker &operator=(const VIMaker &) = delete;

  InstrHandle vi() const { return vi_; }
  OHeap Panel() const;
  OHeap Diagram() const;
  bool ok() const { return vi_ != nullptr && ok_; }

  // A control (or indicator) of a type in notation ("f64", "s", "[1]f64",
  // "{i32,s}"), labelled, at a point of the panel, on connector slot
  // conNum (-1: none). Its terminal on the top diagram.
  int32 Control(const char *type, const char *label, bool indicator, Point at, int16 conNum = -1);
  // The panel's controller of the i-th control made (a compile moves
  // objects: read again afterwards).
  int32 Controller(int32 i) const;
  // The array control of the i-th control made shows rows x cols cells,
  // its frame fitted around them as a resize of the frame leaves it: 0, or
  // mgArgErr when that control is not an array or the grid is out of range.
  MgErr ShowCells(int32 i, int32 rows, int32 cols);

  using Where = VIMakerWhere;
  Where Top() const;

  // A constant of a type with its value (f64 number, i32 number or text).
  int32 ConstNumber(double value, Where in = {});
  int32 ConstI32(int32 value, Where in = {});
  int32 ConstText(const std::string &value, Where in = {});

  // A primitive of the table by its code ("ADD ", "MUL "): the node; its
  // terminals by Term (for the arithmetic: 0 the result, 1 and 2 x, y).
  int32 Prim(const char *code, Where in = {});
  int32 Term(int32 node, int32 i) const;
  // A Concatenate Strings of `inputs` rows: its input terminals in order
  // and, last, its output.
  std::vector<int32> Concatenate(int32 inputs, Where in = {});
  // A Format Into String of `args` arguments: its terminals, the fixed
  // ones first (0 format string, 1 initial string, 2 resulting string,
  // 3 error in, 4 error out), then each argument's input.
  std::vector<int32> FormatIntoString(int32 args, Where in = {});
  // A Scan From String of `args` arguments: its terminals, the fixed ones
  // first (0 format string, 1 input string, 2 remaining string, 3 initial
  // scan location, 4 offset past scan, 5 error in, 6 error out), then each
  // argument's default input and output.
  std::vector<int32> ScanFromString(int32 args, Where in = {});

  // A For Loop in the diagram: its body, the count terminal outside, the
  // iteration terminal inside.
  struct Loop {
    int32 node = 0;
    Where body;
    int32 count = 0;      // outside: wire the count into it
    int32 iteration = 0;  // inside: the iteration number
  };
  Loop ForLoop(Where in = {});
  // An indexing tunnel of a loop: {inner, outer} terminals.
  std::pair<int32, int32> Tunnel(const Loop &loop, bool output);

  // A SubVI node calling `callee`: one terminal per connector slot of the
  // callee's panel, in slot order, with its type and direction.
  std::vector<int32> SubVI(InstrHandle callee, Where in = {});

  // A call-library-function node calling `function` of the library at a
  // host path, its function type made of the records (the return value
  // first), convention 1 (C) or 0 (standard), threadInfo 0 (the
  // user-interface thread, one call at a time) or 1 (reentrant). Its
  // terminals by Term: row r's input 2r, its output 2r + 1.
  int32 LibraryCall(const std::string &libraryHostPath, const std::string &function,
                    const std::vector<EFNParam> &params, int32 convention, int32 threadInfo, Where in = {});

  // A wire in a diagram from a source terminal to sinks.
  int32 Wire(int32 source, const std::vector<int32> &sinks, Where in = {});

  // A new value for the n-th constant made (its type's: a number, or a
  // text for a text constant), as the diagram's constant editing leaves
  // it: the VI owes a compile, and the next Compile writes the value.
  MgErr SetConstant(int32 n, double value);
  MgErr SetConstant(int32 n, const std::string &value);

  // Type propagation and compile as an edit leaves them owed, then the
  // constants' values written into their places: 0, or an error (a VI
  // that did not compile whole).
  MgErr Compile();

  // A control's value (i: the order the controls were made), after a
  // compile, shown and made its default (kept by a save): 0 or the error.
  MgErr SetNumber(int32 i, double value);
  MgErr SetText(int32 i, const std::string &value);

  // Saves the VI with its diagram at a host path: 0 or the save's error.
  MgErr SaveAs(const std::string &hostPath);

  // The constants' values written again into the data space (after a
  // compile made elsewhere).
  void WriteConstants();
  // Control i's default value in the data space (null before a compile).
  UPtr DefaultBuffer(int32 i) const;

 private:
  struct ConstantValue {
    int32 dco;    // its controller (moved by a compile: found again by order)
    int32 order;  // its place among VIMakerConstants
    char kind;  // 'd' f64, 'i' i32, 's' text
    double number;
    std::string text;
  };
  static constexpr int32 kDefaultBuf = 2;
  int32 NewObj(int32 cls);
  int32 NewList();
  void Append(int32 obj, int32 at, int32 entry);
  int32 AddNode(int32 cls, Where in);
  int32 AddNodeObj(int32 node, Where in);
  int32 DCO(int32 cls, const char *type, int32 flags, int32 owner);
  int32 TermFor(int32 node, int32 dco, int32 flags = 0);
  int32 Constant(const char *type, Where in);
  int32 Type(OHeap heap, const char *type);
  Where Resolve(Where in) const;

  InstrHandle vi_ = nullptr;
  bool ok_ = true;
  std::vector<ConstantValue> constants_;
  int32 nConstants_ = 0;
};

// The constants of a diagram in the order the heap holds them, the top
// diagram's and every structure's: what VIMaker walks to find its constants
// again after a compile moved them.
std::vector<int32> VIMakerConstants(OHeap diagram);
