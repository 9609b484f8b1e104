// Loading a VI by name with everything it needs, and the loading dialog:
// the handler of the load-progress notices that shows, once a load takes
// longer than its delay or has to search for a file, what is being loaded
// and lets the user skip, browse, stop looking or cancel.
#include <cctype>
#include <cstring>

#include "mainchain.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxuserevents.h"
#include "kxprogress.h"
#include "kxrunctl.h"
#include "kxvirecord.h"
#include "failurelog.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgprintf.h"

namespace {

// Numbers of the text lists; each text fetched from them comes with an English fallback in the
// code.
constexpr int32 kKindList = 318, kDialogTextList = 15000, kLoaderList = 14545, kTemplateAlertItem = 13;
// Controls and buttons of the dialog.
enum : int32 { kCtlItem = 1, kCtlSearched = 2, kCtlKind = 6, kCtlCount = 7, kBtnSkip = 2, kBtnBrowse = 3,
               kBtnFind = 4, kBtnStop = 5 };

// State of a single load, set back to these defaults by LoadingDialogBegin and shared by Handler
// and its helpers.
struct DialogState {
  // The user's answer so far: -1 for none, 3 for browse, 4 for find, or the stop and cancel
  // results.
  int32 status = -1;
  void *dialog = nullptr;
  int32 count = 0;
  int32 delay = 0;
  uInt32 start = 0;
  uInt32 lastUpdate = 0;
  int32 step = kLoadingDialogStep;
  // No notice has kind -1, so the first one to reach an open dialog counts as a change and fills
  // in its text and buttons.
  int32 lastKind = -1;
  int32 lastFileType = -1;
  bool searched = false;
  uInt8 title[256] = {0};
  // The last item named by a notice other than cannot-find, so the dialog can show it beside the
  // file being searched for.
  uInt8 item[256] = {0};
};
DialogState gDialog;
bool gInstalled = false;
bool gNoDialog = false;
bool gRenameTemplates = false;


void KindText(int32 kind, PStr out) {
  // The range test keeps an unknown kind from indexing past the four texts; it falls back to an
  // empty one.
  static const char *const kTexts[] = {"", "Loading:", "Searching for:", "Compiling:"};
  LoadListText(kKindList, kind, kind >= 0 && kind <= 3 ? kTexts[kind] : "", out);
}

// Every hook is tested before use, so without a view the load simply runs with nothing shown.
LoadingDialogNeighbours &View() { return LoadingDialogHooks(); }

void SetText(int32 control, ConstPStr text) {
  if (View().setText) View().setText(gDialog.dialog, control, text);
}
void Enable(int32 button, bool on) {
  if (View().enableButton) View().enableButton(gDialog.dialog, button, on);
}

void ShowCount() {
  uInt8 f[256], text[256];
  LoadListText(kDialogTextList, 11, "%ld files loaded", f);
  PPrintfp(text, f, long(gDialog.count));
  SetText(kCtlCount, text);
}

void OpenDialog(int32 kind) {
  if (!View().open) return;
  uInt8 kindText[256];
  // A dialog first opened by a failed search starts with "Loading:"; Handler sets the notice's own
  // text afterwards if the kind has changed.
  KindText(kind == kProgressCannotFind ? 1 : kind, kindText);
  gDialog.dialog = View().open(gDialog.title, kindText);
}

// The three-button confirmation of a stop: 6 stop looking, 5 cancel, 0 go on.
int32 ConfirmStop() {
  uInt8 f[256], text[256], b1[256], b2[256], b3[256];
  LoadListText(kDialogTextList, 3, "Stop loading \"%p\"?", f);
  PPrintfp(text, f, gDialog.title);
  LoadListText(kDialogTextList, 4, "Stop Looking", b1);
  LoadListText(kDialogTextList, 5, "Cancel Load", b2);
  LoadListText(kDialogTextList, 6, "Continue", b3);
  // Without an alert hook the answer is 3, Continue, so a load is not stopped by a question nobody
  // saw.
  const int32 choice = View().threeButtonAlert ? View().threeButtonAlert(text, b1, b2, b3) : 3;
  return choice == 1 ? kLoadResultStop : choice == 2 ? kLoadResultCancel : 0;
}

// Returns -1 when the load should go on with no answer from the user, otherwise the answer held in
// status. It runs for each notice, whether or not the dialog is open yet.
int32 Handler(void *, int32 kind, ConstPStr name, Path path, int32 current, int32 total, int32 fileType) {
  DialogState &d = gDialog;
  const uInt32 now = MilliSecs();
  const bool hasPath = path && FIsAPath(path) && FDepth(path) > 0;
  const bool hasName = name && name[0];
  // 1: the title, the dialog, the count.
  if (hasName || hasPath) {
    // The first name reported stays as the title for the whole load; later names do not replace
    // it.
    if (!d.title[0] && hasName) std::memcpy(d.title, name, size_t(name[0]) + 1);
    // The unsigned difference survives a wrap of the millisecond clock: start 4294967000 and now
    // 500 give 796. A delay of 0 turns off opening by time, leaving only a failed search to open
    // the dialog.
    if (d.title[0] && !d.dialog &&
        (kind == kProgressCannotFind || (d.delay > 0 && int32(now - d.start) >= d.delay)))
      OpenDialog(kind);
    // Counted even while no dialog is open, so one that opens late shows the full number.
    if (kind == kProgressLoading) ++d.count;
  }
  // 2: the notice's text.
  uInt8 text[256] = {0};
  if (hasPath) PPrintf(text, "%z", path);
  else if (hasName) PPrintf(text, "%p", name);
  // A cannot-find notice leaves the item alone, since its text names the missing file and goes to
  // the other control.
  if (kind != kProgressCannotFind) std::memcpy(d.item, text, size_t(text[0]) + 1);
  // 3: the dialog brought up to date.
  const bool update = kind == kProgressCannotFind || kind != d.lastKind || int32(now - d.lastUpdate) >= d.step;
  // Without a dialog there is nobody to ask, so the load goes on. lastKind and lastUpdate stay
  // untouched until a dialog exists.
  if (!d.dialog) return -1;
  if (update) {
    d.lastUpdate = now;
    // A change of kind is drawn at once; further notices of the same kind wait for the step to
    // pass, except cannot-find, which always updates.
    if (kind != d.lastKind) {
      uInt8 kindText[256];
      KindText(kind, kindText);
      SetText(kCtlKind, kindText);
      for (int32 b : {kBtnSkip, kBtnBrowse, kBtnFind}) Enable(b, false);
      Enable(kBtnStop, kind == kProgressCompiling);
    }
    switch (kind) {
      case kProgressLoading:
        SetText(kCtlItem, d.item);
        ShowCount();
        break;
      case kProgressCannotFind:
        SetText(kCtlSearched, text);
        if (!d.searched) {
          d.searched = true;
          ShowCount();
          SetText(kCtlItem, d.item);
          for (int32 b : {kBtnSkip, kBtnBrowse, kBtnFind}) Enable(b, true);
        }
        if (fileType != d.lastFileType) {
          d.lastFileType = fileType;
          // The text number also picks the fallback: a KXSB file gives item 8, so kButtons[8 - 7]
          // is "Browse for Code".
          const int32 item = fileType == kLinkCodeKXCC ? 7 : fileType == kLinkCodeKXSB ? 8
                             : fileType == kLinkCodeXFun ? 10 : 9;
          static const char *const kButtons[] = {"Browse for Control", "Browse for Code", "Browse", "Browse for Library"};
          uInt8 label[256];
          LoadListText(kDialogTextList, item, kButtons[item - 7], label);
          if (View().setButtonText) View().setButtonText(d.dialog, kBtnBrowse, label);
        }
        break;
      case kProgressCompiling: {
        SetText(kCtlItem, d.item);
        uInt8 f[256], progress[256];
        LoadListText(kDialogTextList, 12, "%ld of %ld", f);
        PPrintfp(progress, f, long(current), long(total));
        SetText(kCtlCount, progress);
        break;
      }
      case kProgressCheck:
      case kProgressSaving:
        DBPrintf("why are we saving while the loading dialog is up");
        break;
      default:
        DBAssert(__FILE__, __LINE__, "loading dialog: a notice of an unknown kind");
        break;
    }
    d.lastKind = kind;
  }
  // 4: drawn, and the user heard.
  if (View().redraw) View().redraw(d.dialog);
  // A confirmed stop or cancel is final for this load: each later notice gets the same answer
  // without asking again.
  if (d.status == kLoadResultCancel || d.status == kLoadResultStop) return d.status;
  // All waiting clicks are taken, and the last one that sets a status wins.
  if (View().nextClick)
    while (int32 button = View().nextClick(d.dialog)) {
      if (button == kBtnBrowse) d.status = 3;
      else if (button == kBtnFind) d.status = 4;
      else if (button == kBtnStop) d.status = kLoadResultCancel;
    }
  // 5: a stop confirmed.
  if (d.status == kLoadResultCancel) d.status = ConfirmStop();
  if (d.status == kLoadResultCancel || d.status == kLoadResultStop) return d.status;
  // A file being loaded ends the search before it, so an earlier browse or find answer is dropped
  // here. Until then it also answers further cannot-find notices.
  if (kind == kProgressLoading) {
    d.status = -1;
    return -1;
  }
  if (kind == kProgressCannotFind) return d.status;
  return -1;
}

// A VI that nothing refers to and that has no window, closed after a
// cancelled load: from the tail of the list, so that callers go before the
// subVIs they keep.
bool Purgeable(InstrHandle vi) {
  // Any one of these keeps a VI: being a proxy caller, having a front panel window, having a name
  // that is listed, or being referenced by another.
  InstrRec *r = Rec(vi);
  if (r->viType == kVITypeProxyCaller) return false;
  if (r->fpHeap && HeapWindow(reinterpret_cast<OHeap>(r->fpHeap))) return false;
  uInt8 name[256];
  std::memcpy(name, r->name, 256);
  if (!VINameNotListed(name)) return false;
  return !LinkIsVIReferenced(vi);
}

// The list is walked afresh after each disposal, because disposing of a caller can release its
// subVIs and make them purgeable in turn.
void PurgeUnusedVIs() {
  for (;;) {
    InstrHandle last = nullptr;
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
      if (Purgeable(v)) last = v;
    if (!last) return;
    DisposeVI(last, 1);
  }
}

// The public's VI of a name and class (an alias gives the aliased VI).
InstrHandle PublicVI(ConstPStr name, int32 code) {
  int32 index = 0;
  if (!LinkLookupPublic(name, code, &index)) return nullptr;
  const LinkRec *r = LinkRecAt(index);
  // In an alias, block holds the index of the aliased record; in an ordinary VI's record it holds
  // the VI's handle. One step is followed.
  if (r->flags & kLinkFlagAlias) r = LinkRecAt(r->block);
  return reinterpret_cast<InstrHandle>(r->block);
}

}  // namespace

LoadingDialogNeighbours &LoadingDialogHooks() {
  static LoadingDialogNeighbours hooks;
  return hooks;
}

namespace {
bool gTemplateEdit = false;

// Only the name is lowered, so tail must be lower case. "Main.VIT" with ".vit" has length 8, and
// the comparison starts at byte 8 - 4 + 1 = 5, the dot.
bool EndsWithNoCase(ConstPStr name, const char *tail) {
  const int32 n = int32(std::strlen(tail));
  if (!name || name[0] < n) return false;
  for (int32 i = 0; i < n; ++i)
    if (std::tolower(name[name[0] - n + 1 + i]) != tail[i]) return false;
  return true;
}
}  // namespace

// The extension has to match the VI's type: a control named ".vit" is not a template here, and
// other types never are.
Bool32 HasTemplateExtension(ConstPStr name, int32 viType) {
  if (viType == kVITypeNormal || viType == kVITypeInDiagram) return EndsWithNoCase(name, ".vit");
  if (viType == kVITypeControl) return EndsWithNoCase(name, ".ctt");
  return 0;
}
void SetTemplateEditMode(Bool32 on) { gTemplateEdit = on != 0; }
Bool32 TemplateEditMode() { return gTemplateEdit; }

// The request lasts until the next LoadVIWithSubVIs reaches its template step, which clears it.
void RequestTemplateRenaming() { gRenameTemplates = true; }
void SetNoLoadingDialog(Bool32 on) { gNoDialog = on != 0; }
Bool32 TemplateRenamingRequested() { return gRenameTemplates; }

Bool32 LoadingDialogBegin(int32 delayMs) {
  // The slot is claimed before the state is reset, so a refused nested load leaves the running
  // dialog's state alone.
  if (!ClaimProgressSlot(Handler, nullptr)) return 0;
  gDialog = DialogState{};
  gDialog.delay = delayMs;
  gDialog.start = gDialog.lastUpdate = MilliSecs();
  gInstalled = true;
  return 1;
}

void LoadingDialogEnd(Bool32 installed) {
  // Takes what LoadingDialogBegin returned: a load that did not get the slot must not close the
  // dialog of the one that did.
  if (!installed) return;
  if (gInstalled) ReleaseProgressSlot();
  gInstalled = false;
  if (gDialog.dialog && View().close) View().close(gDialog.dialog);
  gDialog.dialog = nullptr;
}

// Gives 1 and the VI when it is in memory at the end, otherwise 0 and null. The VI is looked up in
// the link tables rather than taken from the loader, so one already in memory is found the same
// way.
int32 LoadVIWithSubVIs(ConstPStr name, Path path, InstrHandle *vi, int32 flags) {
  if (vi) *vi = nullptr;
  if (!name || !name[0] || !vi) return 0;
  LoadNeighbours &n = LoadNeighbourHooks();
  // 1: the dialog, or the notice to whoever shows progress now.
  const Bool32 installed = gNoDialog ? 0 : LoadingDialogBegin(kLoadingDialogDelay);
  // The slot is taken, so whoever holds it hears of this load and may refuse it before anything is
  // changed.
  if (!installed && !gNoDialog) {
    const int32 answer = ProgressCannotFind(name, path, kVIWildcardType);
    if (answer == kLoadResultCancel || answer == kLoadResultStop) return 0;
  }
  // 2: the cursor, the context, the top VI's folder.
  if (n.busyCursor) n.busyCursor(1);
  ClearLoadingContext();
  const bool massCompile = n.massCompileRunning && n.massCompileRunning();
  Path mcFolder = massCompile && n.massCompileFolder ? n.massCompileFolder() : nullptr;
  // During a mass compile its own folder takes precedence over the folder of the VI being loaded.
  if (mcFolder) {
    SetTopVIFolder(mcFolder);
  } else if (path && FIsAPath(path) && FDepth(path) > 0) {
    Path folder = FNotAPath(nullptr);
    if (folder && FDirName(path, folder) == mgNoErr) SetTopVIFolder(folder);
    if (folder) FDisposePath(folder);
  }
  // 3: in memory, or loaded.
  int32 result = 2;
  bool wasLoaded = true;
  InstrHandle found = PublicVI(name, kLinkCodeKXIN);
  if (!found) found = PublicVI(name, kLinkCodeKXCC);
  if (!found) {
    wasLoaded = false;
    // Found folders are forgotten on both sides of an ordinary load, but kept between the loads of
    // a mass compile.
    if (!massCompile) ClearFoundFolders();
    result = LoadVIFile(name, nullptr, path, kVIWildcardType, kLinkCodeNONE, flags);
    if (!massCompile) ClearFoundFolders();
    found = PublicVI(name, kLinkCodeKXIN);
    if (!found) found = PublicVI(name, kLinkCodeKXCC);
  }
  // 4: one in memory opened by the user comes to run mode with its panel.
  if (found && wasLoaded && (flags & kLoadByUser)) {
    VISetRunMode(found, 0);
    OpenFrontPanel(found);
  }
  // 5: the dialog and the cursor.
  LoadingDialogEnd(installed);
  if (n.busyCursor) n.busyCursor(0);
  // 6: a cancelled load leaves nothing behind.
  if (result == kLoadResultCancel) {
    // The top VI goes first, since its references would otherwise keep its subVIs from being
    // purged.
    if (found && !wasLoaded) DisposeVI(found, 1);
    if (!wasLoaded) PurgeUnusedVIs();
    found = nullptr;
  }
  // 7: templates.
  if (found && wasLoaded && (flags & kLoadByUser) && (Rec(found)->flags2 & kVI2TemplateMask) && !massCompile) {
    uInt8 text[256];
    LoadListText(kLoaderList, kTemplateAlertItem, "This VI is a template that is already open.", text);
    if (n.alert) n.alert(text);
    else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, std::string(reinterpret_cast<char *>(text + 1), text[0])});
  }
  if (gRenameTemplates) {
    // Cleared before the call, so a load started during the renaming does not begin it again.
    gRenameTemplates = false;
    RenameTemplateVIs();
  }
  // 8: priorities, and the event that propagates or compiles.
  if (found) PropagatePriorities(found);
  // Posted whether or not a VI was found, so it also follows a failed or cancelled load.
  PostUserEvent(-2, kUEPropagateOrCompile, 0, 0, 0, 0, 0, 0, 0);
  *vi = found;
  return found ? 1 : 0;
}
