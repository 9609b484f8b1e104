// IVI driver attribute files (".sub") and the object-manager class files
// written from them.
//
// The attribute file lists a driver's attributes in a hierarchy of up to
// three levels under function lines, with their C constants, data types,
// access and value sets. The reader builds an `IviAttributeFile`; the
// writer turns it, with the driver's include file, into a class file of a
// driver class that the object manager reads (kind 10).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kxcinclude.h"
#include "mgpath.h"
#include "mgtypes.h"

enum IviValueKind : int32 { kIviInteger = 0, kIviDouble = 1, kIviString = 2 };

// Access bits of attribute and function lines.
enum : int32 { kIviGet = 1, kIviSet = 2, kIviThird = 4 };

// Parse-error codes of the reader (the alert names the message of each).
enum IviParseCode : int32 {
  kIviParseError = 0,
  kIviLevelJump = 1,
  kIviValueMissing = 5,
  kIviEmptyValueSet = 6,
  kIviBadFieldValue = 7,
  kIviBadFieldName = 8,
  kIviNoFunctionLine = 9,
  kIviClassAtBottom = 10,
  kIviBadValue = 12,
  kIviNoRightParen = 13,
  kIviBadDouble = 14,
  kIviEmptyMask = 15,
  kIviMaskOutsideParent = 16,
  kIviUnknownValueSet = 17,
};

struct IviValueItem {
  std::string name, description;
};

struct IviValueSet {
  std::string name;
  IviValueKind kind = kIviInteger;
  bool hex = false;  // the name begins with "X_": integers print as 0x...
  std::vector<IviValueItem> items;
  // The values, one per item, in the vector of the set's kind.
  std::vector<int32> ints;
  std::vector<float64> doubles;
  std::vector<std::string> strings;
  // The class-file text, built once by the writer.
  bool textBuilt = false;
  std::string classText;
};

struct IviAttrLine {
  int32 level = 0;
  bool isClass = false;
  int32 access = 0;
  bool idFound = false;
  uInt32 id = 0;          // filled by the writer
  int16 typeIndex = -1;   // row of IviTypeNames; -1 for a class
  int32 styleMask = 0;
  std::string name, constant, description;
  int32 valueSets[2] = {-1, -1};  // indices into the file's value sets
};

struct IviGroup {
  int32 classCount = 0;
  std::vector<IviAttrLine> lines;
};

struct IviFunctionLine {
  std::string name;
  int32 first = 0, second = 0;  // the line's numbers - 1
  int32 flag = 0;               // 0 false, 1 true
  int32 group = 0;              // index into the file's groups
  int32 indexInGroup = 0;       // 0: the first function line of its group
  int32 access = 0;
};

struct IviAttributeFile {
  std::vector<IviValueSet> valueSets;
  std::vector<IviFunctionLine> functions;
  std::vector<IviGroup> groups;
  std::string fileName;
};

// One row of the type table: the data type word and the class-file type.
struct IviTypeName {
  const char *name;
  const char *classType;
};
// The 78 rows, in their fixed order (a line's type index is its row).
const std::vector<IviTypeName> &IviTypeNames();
// The row of a data type word, ignoring case; -1 when it is none.
int32 IviTypeIndex(std::string_view word);

// A parse error: its code and where the failing token starts (1-based).
struct IviParseFailure {
  int32 code = 0;
  int32 line = 0, column = 0;
};
// The message of a parse-error code.
const char *IviParseMessage(int32 code);
// The alert text of a parse error in a file of that name.
std::string IviParseAlertText(const IviParseFailure &failure, std::string_view fileName);

// Parses the bytes of an attribute file. 0 and *out a new file, or 42 with
// the failure filled (no alert), or 2 when memory runs out.
MgErr ParseIviAttributeText(const uInt8 *bytes, int32 size, std::string_view fileName, IviAttributeFile **out,
                            IviParseFailure *failure);

// Reads the attribute file of a path: its extension replaced by "sub". 7
// without an alert when there is no such file; 42 with an alert for an
// open or read error and for a parse error; 2 when memory runs out.
MgErr ReadIviAttributeFile(Path path, IviAttributeFile **out);
void DisposeIviAttributeFile(IviAttributeFile *file);

// The name with its extension (after a dot among its last five characters,
// not its first) replaced by ext; without one, "." and ext are appended.
std::string IviReplaceExtension(std::string_view name, std::string_view ext);

// The class file's text (CR LF lines) for the prefix, attribute file,
// symbols and include names; the lines' ids are filled. 0, or 1 when the
// prefix cannot stand in the class file (a quote, a line end or empty).
MgErr BuildIviClassText(std::string_view prefix, IviAttributeFile *file, const CSymbolList *symbols,
                        const CIncludeList *includes, std::string *out);
// Writes the class file at the path through the file-replace routine: the
// old file stays until the new one is complete.
MgErr WriteIviClassFile(Path classPath, std::string_view prefix, IviAttributeFile *file, const CSymbolList *symbols,
                        const CIncludeList *includes);
// Reads the attribute file of attrPath, adds "iviResourceMgr.h" to the
// include list and writes the class file beside the output library (its
// extension replaced by "rc"). 7 without an alert and no class file when
// there is no attribute file; the reader's errors unchanged.
MgErr ImportIviAttributes(Path attrPath, Path outputLibrary, std::string_view prefix, const CSymbolList *symbols,
                          CIncludeList *includes);
