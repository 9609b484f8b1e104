// The Formula Box on the diagram: the node whose body is the formula text
// framed by a border band, and the variable boxes (FormulaBoxDCO) that sit
// on that border, one terminal each. Making the node and its variables,
// their geometry (bounds, the text area kept clear of the boxes), the
// popup items, the colour, resize and text edits of Doit, tracking,
// copying, offsetting, drawing and disposal. The language and the typing
// are the compiler's (kxformula.h).
#pragma once

#include <string>
#include <vector>

#include "kxextfunc.h"
#include "kxformularec.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Geometry of a new node and its parts.
enum : int32 {
  kFBoxNewWidth = 160, kFBoxNewHeight = 84,
  kFBoxTextInset = 8,   // the text area of a new node: the bounds inset by 8
  kFBoxBandInset = 6,   // the band drawn between the bounds and the text area
  kFBoxMinSize = 41,    // the smallest node, before its boxes are counted
  kFVarMargin = 2       // around a variable's name
};
// Text modes: the formula of a new node and of a loaded one without text,
// a variable's name.
enum : int32 { kFBoxTextMode = 0x14404, kFBoxLoadedTextMode = 0x4404, kFVarNameMode = 0x4423 };
constexpr int32 kTextModeScrollBar = 0x1000, kTextModeSmallBars = 0x10000;
// The colours of a new node.
constexpr uInt32 kFBoxBandColour = 0x7F7F7F, kFBoxTextColour = 0xFFFFFF;
// Popup items (list 300).
enum : int32 {
  kFBoxItemScrollBar = 21, kFBoxItemAddInput = 68, kFBoxItemAddOutput = 69, kFVarItemRemove = 88,
  kFVarItemToInput = 219, kFVarItemToOutput = 220
};
// Change codes of the VI's document.
enum : uInt32 {
  kDocModFBoxRemoved = 0x80000002u, kDocModFBoxChanged = 0x80000004u, kDocModFBoxResized = 0x80000040u,
  kDocModFBoxTextMode = 0x80000400u
};
// TrackSelect's answer of a variable to remove, and of a box that changed.
enum : int32 { kTrackDeleted = 0x8000, kTrackChanged = 0x80 };
// A terminal's flag: highlighted; a new variable's terminal flag.
enum : int32 { kTermHighlighted = 0x8, kFVarTermFlag = 0x40 };

// The hit test of a Formula Box: the node's request with the answers of
// its text area and colours.
enum : int32 { kFBoxHitClick = 2, kFBoxHitBounds = 5, kFBoxHitColours = 6, kFBoxHitWiring = 7 };
struct FormulaBoxHit : NodeHitRequest {
  int32 text = 0;        // answer 15: the text record clicked into (the formula, or a name)
  uInt32 fg = 0, bg = 0;  // answer 0x600: the band's and the text area's colours
};

// Doit's requests.
enum : int32 { kFBoxDoPopup = 4, kFBoxDoColourPick = 5, kFBoxDoColourSet = 6, kFBoxDoResize = 11, kFBoxDoText = 15 };
// Text events of kind 15.
enum : int32 { kTextActivate = 1, kTextDeactivate = 2, kTextKey = 3 };
// Key codes of a text event that are commands, and the navigation keys.
enum : int32 { kKeyCut = 30, kKeyCopy = 31, kKeyPaste = 32, kKeyClear = 33 };
struct FormulaDoit {
  int32 kind = 0;
  Rect rect{};            // kind 11: the new bounds
  int32 which = 0;        // kind 6: 0x100 the band's colour, 0x200 the text area's
  uInt32 colour = 0;      // kind 6: the colour set
  int32 textEvent = 0;    // kind 15
  int32 key = 0;          // kind 15, kTextKey: a key code, or 0 for a character
  int32 character = 0;
  int32 selStart = 0, selEnd = 0;  // kind 15, kTextActivate: the range clicked
  Point where{};          // kind 4: the click
  int32 chosen = 0;       // kind 4: the popup item picked (0: none)
  uInt32 fg = 0, bg = 0;  // kind 5: the answers
  int32 added = 0;        // kind 4: the variable a popup item added
};

// The popup of the node or of a variable: offered items (with their marks)
// or the item chosen, at a point.
struct FormulaPopupItem {
  int32 id;               // 0: a separator
  std::string text;
  bool checked = false, enabled = true;
};
struct FormulaPopup {
  int32 mode = kPopupOffer;
  int32 chosen = 0;
  Point where{};
  std::vector<FormulaPopupItem> items;
  int32 added = 0;        // the variable item 68 or 69 made
};

// A new variable at a point of the node's border: 1, or 17 when it could
// not be made (nothing made is left). Its controller in *made when given.
int32 FormulaBoxAddVariable(OHeap heap, int32 node, Point where, Bool32 isInput, int32 *made = nullptr);
// Fits the text area between the variable boxes.
void FormulaBoxFitText(OHeap heap, int32 node);
// Takes a variable away: its terminal leaves the node, its controller and
// terminal are disposed.
void FormulaBoxRemoveVariable(OHeap heap, int32 node, int32 dco);
// The node's bounds, and a variable's box.
Rect FormulaBoxBounds(OHeap heap, int32 node);
Rect FormulaVarBox(OHeap heap, int32 dco);
// The character that a variable's name accepts from the keyboard.
bool FormulaKeyAllowed(int32 key, int32 character);
// The name as editing leaves it: letters, underscores and, after the first
// character that stays, digits.
std::string FormulaFilterName(const std::string &name);

// Fills the slots of Formula Box and FormulaBoxDCO, and routes the same
// messages of Extended Formula Box to the error method.
void RegisterFormulaBoxMethods();
