// The call-library-function node ("External Function Node"): a growable
// node whose function type (a cluster: return value, then the parameters)
// describes a function of a shared library, linked by the name
// "<library file>:<function>:C" (C convention) or ":D" (standard
// convention).
#pragma once

#include "hooktable.h"

#include <string>
#include <vector>

#include "kxdatatype.h"
#include "kxobjslots.h"

#include "mgpath.h"
#include "mgtypes.h"

typedef UHandle OHeap;

// The link name of the node: empty when an error bit is set or the library
// path has no file name.
std::string EFNLinkName(OHeap heap, int32 node);
// Clears and recomputes error bits 16 to 21, registers the node's XFun
// extern (loading the library and patching funcPtr), sets bit 19 when the
// function is still not found; the bits.
uInt32 EFNUpdateLink(OHeap heap, int32 node);
// Removes the node's XFun extern, when it has one.
void EFNRemoveLink(OHeap heap, int32 node);
// The Dump lines of the node's own fields.
std::string EFNDumpFields(OHeap heap, int32 node);
// Swaps the byte order of dsOffset, funcTD and callType (direction as
// TDStandardize), then the common node words.
void EFNStandardize(OHeap heap, int32 node, int32 direction);

// ---- The function type and its prototype ----

// One element of the function type as the configuration dialog holds it
// (element 0 is the return value).
struct EFNParam {
  std::string name;
  int32 dims = 1;
  int32 kind = 0;          // 0 numeric, 1 array, 2 string, 3 adapt to type, 4 void
  int32 repr = 2;          // 0..7: int8, int16, int32, uint8, uint16, uint32, float32, float64
  int32 passBy = 0;        // 0 value, 1 pointer
  int32 arrayFormat = 0;   // 0 data pointer, 1 handle
  int32 stringFormat = 0;  // 0 C string pointer, 1 length-byte string pointer, 2 handle
  bool isConst = false;
  bool operator==(const EFNParam &o) const = default;
};

// The function type of the records: a cluster named after the function
// (no name when it is the default one) whose elements are the return value
// and the parameters, each named.
std::vector<uInt8> EFNBuildFuncType(const std::string &funcName, const std::vector<EFNParam> &params);
// The records of a function type; false (a consistency failure) for an
// element type the dialog does not know.
bool EFNDecodeFuncType(ConstTDPtr td, std::string *funcName, std::vector<EFNParam> *params);
// The prototype text: "<return type>name(<type> <name>, ...);".
std::string EFNPrototype(const std::string &funcName, const std::vector<EFNParam> &params);

// ---- Type checks and error reports ----

// The result a parameter row records for the type on its wire (element i
// of the function type): an instrument-session refnum (kinds 6, 10) on a
// numeric element or a pointer to one is accepted as 18; an adapt-to-type
// parameter (element code 0, i above 0) takes any type (0); otherwise the
// comparison of the row's type with the wire's.
int32 EFNParamTypeResult(ConstTDPtr element, int32 index, ConstTDPtr rowType, ConstTDPtr wireType);
// ShowTypeChanges on the node's flags: bit 9 set; bit 7 when the call goes
// through the user-interface thread of a VI that prefers another execution
// system; bit 19 cleared once the function is found. Returns the common
// result with bit 2 when an error bit 16 to 21 is set.
int32 EFNShowTypeChanges(uInt32 *flags, int32 threadInfo, int32 prefExecSystem, int32 funcPtr, int32 common);
// The error-list messages of the node's error bits, in bit order.
std::vector<int32> EFNErrorMessages(uInt32 flags);

// ---- The node on the diagram ----

// What the node needs from the dialogs, the error list and the images of
// subsystems built later. Empty hooks give the neutral answer beside them.
class EFNDialog;
struct EFNNeighbours {
  // Runs dialog 6500's modal loop over the dialog: item changes go to
  // EFNDialog::Hit; true when it ended with OK. Empty: cancelled.
  Bool32 (*runDialog)(EFNDialog *dialog) = nullptr;
  // The file dialog: a prompt, the folder and file name to start with; true
  // with the chosen path in *chosen (the caller disposes of it). Empty:
  // nothing chosen.
  Bool32 (*chooseFile)(ConstPStr prompt, Path start, Path *chosen) = nullptr;
  // Enters a message of the error list for the node. Empty: not listed.
  void (*errorListAdd)(OHeap heap, int32 node, int32 message) = nullptr;
  // Marks the wire of a terminal for a type update. Empty: nothing.
  void (*markWire)(OHeap heap, int32 wire) = nullptr;
  // Records a parameter row's type-check result on its data controller
  // (result bits 0x7FC0 break the terminal). Empty: not recorded.
  void (*setTermTypeFlags)(OHeap heap, int32 dco, int32 result) = nullptr;
  // Bit 1 of the diagram root's state word: the types stand as they are, so
  // an adapt-to-type row keeps its type. Empty: clear.
  Bool32 (*typesKept)(OHeap heap) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("runDialog", kxplat::kHookOptional, runDialog);
    v("chooseFile", kxplat::kHookOptional, chooseFile);
    v("errorListAdd", kxplat::kHookOptional, errorListAdd);
    v("markWire", kxplat::kHookOptional, markWire);
    v("setTermTypeFlags", kxplat::kHookOptional, setTermTypeFlags);
    v("typesKept", kxplat::kHookOptional, typesKept);
  }
};
EFNNeighbours &EFNNeighbourHooks();

// A hit request of the diagram's tools (HitTest): the tool's kind, flags
// (bit 7: a double click), the point; the node answers the request code and,
// for kind 5, its bounds.
struct NodeHitRequest {
  int32 kind = 0;
  int32 flags = 0;
  Point where{};
  int32 code = 0;
  Rect bounds{};
};
// The configure request of a hit (Doit code).
constexpr int32 kEFNConfigureRequest = 4;
// The popup's item that opens the configuration.
constexpr int32 kEFNPopupConfigure = 233;
// A popup item a node offers: its id and text.
struct NodePopupItem {
  int32 id;
  std::string text;
};
// The Popup request: mode 0 asks for the node's items (added to `items`),
// mode 1 says the item `chosen` was picked.
enum : int32 { kPopupOffer = 0, kPopupChosen = 1 };
struct NodePopup {
  int32 mode = kPopupOffer;
  int32 chosen = 0;
  std::vector<NodePopupItem> items;
};

// Node flags read and set by the node's methods.
enum : uInt32 { kEFNFlagUnwired = 1u << 2, kEFNFlagUIThread = 1u << 7, kEFNFlagShown = 1u << 9 };
// Row controller flags: the return value's row, and a void return.
enum : int32 { kEFNRowReturn = 0x30000, kEFNRowVoid = 0x20000 };

// Fills the class-table slots of External Function Node and EFN Parameter.
void RegisterEFNMethods();

// The configuration of a node as the dialog edits it.
struct EFNConfig {
  Path viFolder = nullptr;  // owned; null when the VI has no folder
  std::string libText;
  std::string funcName;
  int32 threadInfo = 0;
  int32 callType = 1;
  int32 selected = 0;  // 0: the return value
  std::vector<EFNParam> params;
};

// Dialog 6500 over a configuration: items 1 to 21 hold texts and values; a
// change of an item is reported through Hit, which keeps the items, the
// records and the prototype (item 20) in step.
class EFNDialog {
 public:
  explicit EFNDialog(EFNConfig *config);
  std::string Text(int32 item) const;
  int32 Value(int32 item) const;
  bool Shown(int32 item) const;
  bool Enabled(int32 item) const;
  // The items of a ring (9, 10 change with the selected parameter).
  std::vector<std::string> RingItems(int32 item) const;
  void SetText(int32 item, const std::string &text);
  void SetValue(int32 item, int32 value);
  // 1 when the dialog ends with OK, 2 when cancelled, else 0.
  int32 Hit(int32 item);
  const EFNConfig &Config() const { return *config_; }

 private:
  void LoadSelected();
  void StoreSelected();
  void Rebuild();
  EFNConfig *config_;
  std::string texts_[22];
  int32 values_[22] = {};
};

// Builds the configuration of the node (step 1 of the configuration).
EFNConfig EFNMakeConfig(OHeap heap, int32 node);
void EFNDisposeConfig(EFNConfig *config);
// Runs the dialog and applies an OK; 1 when the node changed, 0 when not,
// 2 when memory ran out.
int32 EFNConfigure(OHeap heap, int32 node);
// Applies a configuration (library path, convention, thread, function
// type); the result bits of EFNApplyConfig.
int32 EFNApplyDialog(OHeap heap, int32 node, const EFNConfig &config);
// Turns a new function type into rows and row types: result bit 7 when rows
// were added or removed, bit 2 always, bit 4 when a row's type could not be
// built.
int32 EFNApplyConfig(OHeap heap, int32 node, ConstTDPtr funcType);
// The type a row takes for an element of the function type.
std::vector<uInt8> EFNRowType(ConstTDPtr element);
// The type check of a parameter row against the data controller at the
// other end of its wire (in `otherHeap`): the result EFNParamTypeResult
// gives for the row's element, recorded through setTermTypeFlags; an
// adapt-to-type row first takes the wire's type. A row that is not among
// its node's rows is a consistency failure (256).
int32 EFNParmPropType(OHeap heap, int32 dco, OHeap otherHeap, int32 otherDCO);
