// The function-panel file reader: a driver's ".fp" file read into a tree of
// classes and functions, each function's panels, each panel's controls (read
// on demand), the user-defined data types and the help texts (read on
// demand). The file is big-endian throughout; nothing is ever written to it.
//
// Every record below lives in the application zone and belongs to the
// FnPanelInfo it was read into; DisposeFnPanelInfo frees all of it.
#pragma once

#include "mgfile.h"
#include "mgpath.h"
#include "mgtypes.h"

// An open function-panel file: opened read-only with writes denied to
// others, its path, and the path's text for the messages.
struct FnPanelFile {
  int32 state = 0;
  FileDesc fd = nullptr;
  Path path = nullptr;
  uInt8 pathText[256] = {};  // PStr
};

// Where a help text lies: its offset as read, the offset in use, and the text
// once read (an LStr of the block's bytes, the text ending at its first zero).
struct FnHelpRef {
  int32 offsetRead = 0;
  int32 offset = 0;
  LStrHandle text = nullptr;
};

// Control kinds of a panel.
enum : uInt8 {
  kFnInput = 1,
  kFnOutput = 2,
  kFnNumeric = 3,  // sub-kind: kFnRing, kFnIntNumeric, kFnFloatNumeric
  kFnBinary = 4,
  kFnSlide = 5,
  kFnReturnValue = 6,
  kFnGlobal = 7,
  kFnMessage = 8,
};
enum : uInt8 { kFnRing = 1, kFnIntNumeric = 2, kFnFloatNumeric = 3 };

// The type-specific data of a control, by kind.
// Input and message: a zero-terminated text.
// Output, return value and global:
struct FnOutputData {
  uInt8 format;
  char text[1];  // zero-terminated
};
struct FnIntNumericData {
  int32 increment, maximum, minimum, defaultValue;
  uInt8 format;  // 0 decimal, 1 hexadecimal, 2 octal
};
struct FnFloatNumericData {
  float64 increment, maximum, minimum, defaultValue;
  uInt8 format;
};
// Ring and slide: per item a zero-terminated label and a zero-terminated
// value expression, itemCount pairs in byteCount bytes.
struct FnItemListData {
  int32 defaultIndex, itemCount, byteCount;
  char bytes[1];
};
// Binary: four zero-terminated texts (false label, false value, true label,
// true value) in byteCount bytes.
struct FnBinaryData {
  int16 byteCount;
  uInt8 defaultState;
  char texts[1];
};

struct FnControl {
  FnHelpRef help;
  UPtr data = nullptr;  // the kind's data above
  int16 v = 0, h = 0;
  int16 dataType = 0;       // 0-26 intrinsic (FnIntrinsicTypeName), else from 1000
  int16 paramPosition = 0;  // 0 first parameter, -1 return value, other < 0 no parameter
  uInt8 kind = 0, subKind = 0;
  char label[32] = {};
};

enum : uInt8 { kFnControlsLoaded = 0x1 };

struct FnPanel {
  FnHelpRef help;
  int32 controlOffsetRead = 0, controlOffset = 0;
  FnControl **controls = nullptr;  // AZ handle of controlCount entries
  int16 controlCount = 0;
  int16 panelNumber = 0;  // negative: not converted
  int16 values[4] = {};
  uInt8 stored = 0;
  uInt8 flags = 0;  // kFnControlsLoaded
  char name[32] = {};
};

struct FnPanelSet {
  FnHelpRef help;
  int16 panelCount;
  FnPanel panels[1];  // panelCount entries
};
using FnPanelSetHandle = FnPanelSet **;

// Item kinds of the tree; any other kind is a named node that makes no VI.
enum : uInt8 { kFnClassItem = 1, kFnFunctionItem = 2 };

struct FnTreeItem {
  uInt8 kind = 0, level = 0;
  int32 sizeOrHelp = 0;  // a function's record size, else its help offset
  FnPanelSetHandle panels = nullptr;  // a function's panels
  FnHelpRef help;                     // other items' help
  char name[32] = {};
};

struct FnDataType {
  char *name = nullptr;  // AZ pointer, zero-terminated
  uInt16 number = 0;     // from 1000
  int16 values[2] = {};
};

struct FnPanelInfo {
  int32 version = 0;
  int32 headerWord = 0;
  FnTreeItem **items = nullptr;  // AZ handle of itemCount entries
  int32 itemOffset = 0, itemCount = 0;
  int32 panelDataOffset = 0, panelDataSize = 0;
  FnDataType **types = nullptr;  // AZ handle of typeCount entries
  int32 typeOffset = 0, typeCount = 0;
  uInt8 flag = 0;
  char prefix[9] = {};
  char secondName[41] = {};
};

// Fills the path text when it is empty, then opens the file for reading with
// writes denied; false when it cannot be opened (nothing is reported).
bool OpenFnPanelFile(FnPanelFile *file);
// Closes the file (the path is the caller's).
void CloseFnPanelFile(FnPanelFile *file);

// Reads header, data types, items and panel data, then sets every offset in
// use from its offset as read. Null on failure, which has been reported
// (damage or a read error: a debug line and an alert), with nothing left
// allocated.
FnPanelInfo *ReadFnPanelInfo(FnPanelFile *file);
// Reads a panel's count control records and their data blocks; true on
// success (a count of 0 at once). On failure, reported as above, the panel
// keeps no controls.
bool ReadFnControls(FnPanelFile *file, FnPanelInfo *info, int32 count, FnPanel *panel);
// Reads the help block at the reference's offset in use into its text.
bool ReadFnHelpText(FnPanelFile *file, FnHelpRef *help);
void DisposeFnPanelInfo(FnPanelInfo *info);

// Reads the controls of every panel of every function, as the import does
// right after ReadFnPanelInfo: a panel whose controls fail to load stays
// without them.
void ReadAllFnControls(FnPanelFile *file, FnPanelInfo *info);

// The name of intrinsic data type 0-26 ("int" ... "VarArgs"), else null.
const char *FnIntrinsicTypeName(int32 type);
enum { kFnTypeAny = 24, kFnFirstUserType = 1000 };
