// What the run-time routines need from subsystems that are built later: a
// hook that its owning subsystem installs when it starts. Until then the
// hook is empty and the neutral thing named beside it happens.
#pragma once

#include "hooktable.h"

#include "kxdatatype.h"
#include "mgpath.h"
#include "mgtypes.h"

namespace kxplat {
struct IDispatch;
}

struct RTLibNeighbours {
  // ErrDialog: the text of an error code in a one-button alert (nothing for
  // 0). Empty: a debug line with the code.
  void (*errDialog)(MgErr code, ConstPStr text) = nullptr;
  // Whether a refnum is a cookie of the jar of its kind: 5 network
  // connections, 6 and 10 instrument sessions, 7 automation, 8 VI server
  // (subkind 1 VI, 2 application), 9 run-time menus. Empty: no such jar
  // exists yet, so no such refnum is valid.
  Bool32 (*refnumOfKind)(int32 kind, int32 subkind, uInt32 refnum) = nullptr;
  // The dialogs of posted requests, run on the user-interface thread:
  // FileDialog (flags, prompt, start folder, default name, pattern, datalog
  // type filter or null; 0 with *chosen, or 43), OneButtonAlert and
  // TwoButtonAlert (true for button 1). Empty: no dialog can be shown; the
  // file dialog answers cancelled, the two-button alert its first button.
  MgErr (*fileDialog)(int32 flags, LStrHandle prompt, Path start, LStrHandle defName, LStrHandle pattern,
                      ConstTDPtr datalogType, Path *chosen) = nullptr;
  void (*oneButtonAlert)(LStrHandle message, LStrHandle button) = nullptr;
  Bool32 (*twoButtonAlert)(LStrHandle message, LStrHandle button1, LStrHandle button2) = nullptr;
  // The procedure of a call-by-reference request (kinds 3 to 7). Empty:
  // such requests cannot be posted.
  int32 (*(*callByRefProc)(int32 kind))(int32 request) = nullptr;
  // The default folder of the file dialogs. Empty: the current folder.
  MgErr (*defaultFolder)(Path *out) = nullptr;
  // The help window, the online help and the run-time menus of VIs: a
  // routine of kxuiservice.h by its index, with its argument words.
  // Empty: 53 (not supported).
  MgErr (*uiService)(int32 index, const int32 *args, int32 count) = nullptr;
  // The automation client's refnums: the interface an automation refnum
  // holds (null when it names none; no reference is added), a new refnum
  // holding an interface (it takes a reference of its own), and the text of
  // an automation manager's code 3000 to 3004. Empty: no refnum names an
  // interface, none can be made (E_NOTIMPL), the text "Automation error".
  kxplat::IDispatch *(*oleAutoIsValidRefnum)(uInt32 refnum) = nullptr;
  int32 (*oleAutoStoreDispatch)(kxplat::IDispatch *dispatch, uInt32 *refnum) = nullptr;
  void (*autoMgrErrorText)(int32 code, PStr text) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("errDialog", kxplat::kHookOptional, errDialog);
    v("refnumOfKind", kxplat::kHookOptional, refnumOfKind);
    v("fileDialog", kxplat::kHookOptional, fileDialog);
    v("oneButtonAlert", kxplat::kHookOptional, oneButtonAlert);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("callByRefProc", kxplat::kHookOptional, callByRefProc);
    v("defaultFolder", kxplat::kHookOptional, defaultFolder);
    v("uiService", kxplat::kHookOptional, uiService);
    v("oleAutoIsValidRefnum", kxplat::kHookOptional, oleAutoIsValidRefnum);
    v("oleAutoStoreDispatch", kxplat::kHookOptional, oleAutoStoreDispatch);
    v("autoMgrErrorText", kxplat::kHookOptional, autoMgrErrorText);
  }
};

// The one set of hooks of the process.
RTLibNeighbours &RTLibHooks();

void RTErrDialog(MgErr code, ConstPStr text);
