// ThisApp's VI methods (selectors 1000 to 1022): the wrapper every method
// runs in, the methods themselves, and the routines they share with the
// application's print methods and the automation bridge: the print options
// of a Print Format, the documentation written to a file, a control found
// by its label for a server request, its value flattened, and the VI's lock
// state.
#pragma once

#include "hooktable.h"

#include "kxviserver.h"
#include "mgpath.h"
#include "mgtypes.h"
#include "mgobjheap.h"

// Runs a method on the reference's VI, with `argCount` argument slots
// (slot 0 the return value, then the arguments; a slot without data is
// not wired): 0, 55 (Run VI pending: the
// completion comes through the AsyncRef given out) or an error, with texts
// for the caller in the error text.
MgErr ThisApp_VIDoMethod(VIRefObj *ref, int32 selector, int32 argCount, MethodArgSlot *args, PStr errText,
                         AsyncCompletion completion, AsyncRef **asyncOut);

// The print-option word of a Print Format (clamped to 0..4 first; 0 the
// application's custom options).
uInt32 PrintFormatToOptions(int32 format);
// An image depth of 1, 4, 8 or 24; anything else 8.
int32 NormalImageDepth(int32 depth);
// An HTML image format: 0 PNG, 1 JPEG, 2 GIF; anything else PNG (0).
int32 NormalHTMLImageFormat(int32 format);

// The documentation of a VI (or of a built-in function, with vi null and
// `reserved` its primitive index) written to the file of args[first]:
// kind 1 HTML, 2 RTF, 3 text. The arguments from `first` on: the file
// (required, 1038), append, Print Format, then for HTML the image format,
// and for HTML and RTF the image depth and the folder of image files; RTF's
// last a flag for its writer.
enum : int32 { kDocHTML = 1, kDocRTF = 2, kDocText = 3 };
MgErr PrintVIToFile(int32 kind, InstrHandle vi, int32 reserved, ConstPStr title, int32 argCount,
                    MethodArgSlot *args, int32 first);

// A control found for a server request.
struct ServerCtl {
  ConstTDPtr td;  // the control's type descriptor
  UPtr data;      // its operate data
  int32 ctl;      // the control (display object)
};
// Finds the control labelled `label` on the panel heap. A given descriptor
// array (int32 count, then int16 words in native order) must hold exactly
// one consistent descriptor and equal the control's type, else 1; a
// descriptor with only tolerated oddities is not compared. Texts go into
// errText with the label.
MgErr FindCtlForServer(OHeap fp, LStrHandle label, UHandle tdArray, ServerCtl *out, PStr errText);
// Flattens the control's value into *flat (made when null: flattened size
// plus 4) and, when tdOut is given, its descriptor into an array of int16
// in transfer order.
MgErr FlattenCtlValue(const ServerCtl &ctl, LStrHandle label, LStrHandle *flat, UHandle *tdOut, PStr errText);
// Runs pending compiles while the VI waits for one: 0, or 1000 when it still
// waits.
MgErr WaitVINotCompiling(InstrHandle vi);
// 3 password-protected, 2 locked, 1 neither.
int32 VILockState(InstrHandle vi);

// Clean-up procedures of a VI's run: mode 2 runs the procedure when the VI
// goes idle, mode 3 when its run is reset; mode 0 removes it. Each runs
// once and is forgotten (mode 0 with a null procedure removes every
// procedure of the VI registered with that value).
typedef void (*VICleanupProc)(InstrHandle vi, void *value);
MgErr RTSetCleanupProcFor(InstrHandle vi, VICleanupProc proc, void *value, int32 mode);

// ---- What the methods need from subsystems built later ----
struct VIMethodNeighbours {
  // The VI strings exporter and importer. Empty: 1036.
  MgErr (*exportVIStrings)(InstrHandle vi, Path file, Bool32 a2, Path second, Bool32 a4) = nullptr;
  MgErr (*importVIStrings)(InstrHandle vi, Path file, Bool32 a2, Path log) = nullptr;
  // The documentation printer: to the printer with the options; written to
  // an open file (kind 1 HTML, 2 RTF, 3 text) with the title, image format
  // and depth, the image folder and its path relative to the file's folder
  // and RTF's flag. Empty: printing answers 0 and nothing is printed; a
  // file gets the title line alone.
  MgErr (*printDocumentation)(InstrHandle vi, uInt32 options) = nullptr;
  MgErr (*writeDocumentation)(int32 kind, InstrHandle vi, int32 reserved, uInt32 options, ConstPStr title,
                              FileDesc fd, int32 imageFormat, int32 depth, Path imageFolder, Path relFolder,
                              Bool32 rtfFlag) = nullptr;
  // The panel imaging: pixels, colours and bounds (top, left, bottom,
  // right) of the VI's panel; and the panel printed. Empty: 1036.
  MgErr (*panelImage)(InstrHandle vi, Bool32 visibleOnly, int32 depth, UHandle *pixels, UHandle *colors,
                      int16 bounds[4]) = nullptr;
  MgErr (*printPanel)(InstrHandle vi, Bool32 arg) = nullptr;
  // A control's value to and from an automation VARIANT. Empty: 1036.
  MgErr (*valueToVariant)(ConstTDPtr td, const void *data, void *variant) = nullptr;
  MgErr (*variantToValue)(const void *variant, ConstTDPtr td, void *data) = nullptr;
  // The password manager's question for a new password (43 when
  // cancelled). Empty: 43.
  MgErr (*askNewPassword)(InstrHandle vi, LStrHandle *password) = nullptr;
  // The application's custom print options (Print Format 0). Empty: none.
  uInt32 (*customPrintOptions)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("exportVIStrings", kxplat::kHookOptional, exportVIStrings);
    v("importVIStrings", kxplat::kHookOptional, importVIStrings);
    v("printDocumentation", kxplat::kHookOptional, printDocumentation);
    v("writeDocumentation", kxplat::kHookOptional, writeDocumentation);
    v("panelImage", kxplat::kHookOptional, panelImage);
    v("printPanel", kxplat::kHookOptional, printPanel);
    v("valueToVariant", kxplat::kHookOptional, valueToVariant);
    v("variantToValue", kxplat::kHookOptional, variantToValue);
    v("askNewPassword", kxplat::kHookOptional, askNewPassword);
    v("customPrintOptions", kxplat::kHookOptional, customPrintOptions);
  }
};
KX_HOOK_TABLE_LISTED(VIMethodNeighbours);
VIMethodNeighbours &VIMethodHooks();

// The execution engine's reports (through the VI calls' wiring): the VI's
// run state changed (its idle procedures run once it is idle), its run was
// reset (its reset procedures run).
void VIMethodsStateChanged(InstrHandle vi);
void VIMethodsRunReset(InstrHandle vi);
