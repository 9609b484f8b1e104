// The undo methods of the panel and diagram classes: BackUpParts (50),
// Commit (62), BackUp (63) and RestoreLinks (64).
//
// A backup copy starts as a bitwise copy of its live object. BackUp makes
// the two independent: every handle, path or text record both would name
// is duplicated, and the duplicate goes to the live object while the copy
// keeps the one it was copied with. Undo then puts back exactly the bytes
// the object had (the same handles), and the copy always owns what it
// names. Commit frees exactly what BackUp left the copy owning, just before
// the copy is disposed. RestoreLinks runs after an undo or redo step has
// exchanged live object and copy and gives the live object back what must
// not be undone (run-time links).
#include <cstddef>
#include <cstring>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdiagrecs.h"
#include "kxformularec.h"
#include "kximageref.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgtextedit.h"
#include "undointernal.h"

using namespace undo;

namespace {

namespace bd = kx::bd;

int32 &Word(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }
bool Has(OHeap h, int32 obj, int32 bytes) { return obj > 0 && GetOHeapObjSize(h, obj) >= bytes; }

// ---- Owned fields ----

// The kinds of field a copy may own.
enum class Own { Handle, Path, Text };

bool ValidHandle(UHandle h) { return h && (AZIsValidHandle(h) || DSIsValidHandle(h)); }

// A duplicate of the field's value; 0 when there is nothing to copy, and
// false when the copy could not be made.
bool Duplicate(Own kind, int32 value, int32 *out) {
  *out = 0;
  if (!value) return true;
  switch (kind) {
    case Own::Handle: {
      UHandle h = reinterpret_cast<UHandle>(value);
      if (!ValidHandle(h)) return true;
      const MgErr err = AZIsValidHandle(h) ? AZHandToHand(&h) : DSHandToHand(&h);
      if (err || !h) return false;
      *out = reinterpret_cast<int32>(h);
      return true;
    }
    case Own::Path: {
      Path p = reinterpret_cast<Path>(value);
      if (!ValidHandle(reinterpret_cast<UHandle>(p))) return true;
      if (FPathToPath(&p) != mgNoErr || !p) return false;
      *out = reinterpret_cast<int32>(p);
      return true;
    }
    case Own::Text: {
      TRec te = reinterpret_cast<TRec>(value);
      if (!ValidHandle(reinterpret_cast<UHandle>(te))) return true;
      TRec dup = TDuplicate(te, 0);
      if (!dup) return false;
      *out = reinterpret_cast<int32>(dup);
      return true;
    }
  }
  return true;
}

void Release(Own kind, int32 value) {
  if (!value) return;
  switch (kind) {
    case Own::Handle: {
      UHandle h = reinterpret_cast<UHandle>(value);
      if (AZIsValidHandle(h)) AZDisposeHandle(h);
      else if (DSIsValidHandle(h)) DSDisposeHandle(h);
      return;
    }
    case Own::Path:
      if (ValidHandle(reinterpret_cast<UHandle>(value))) FDisposePath(reinterpret_cast<Path>(value));
      return;
    case Own::Text:
      if (ValidHandle(reinterpret_cast<UHandle>(value))) TDispose(reinterpret_cast<TRec>(value));
      return;
  }
}

// The live object of a fresh copy takes a duplicate of the field, the copy
// keeps the original. When the duplicate cannot be made the copy's field is
// cleared (the live object keeps its value and nothing is shared) and the
// answer is false.
bool SplitField(OHeap h, int32 copy, int32 live, int32 at, Own kind) {
  if (!Has(h, copy, at + 4) || !Has(h, live, at + 4)) return true;
  const int32 value = Word(h, copy, at);
  if (!value || value != Word(h, live, at)) return true;
  int32 dup = 0;
  if (!Duplicate(kind, value, &dup)) {
    Word(h, copy, at) = 0;
    return false;
  }
  if (kind == Own::Text && dup) {
    // The heap's active text record follows the live object.
    if (RootOK(h) && RootW(h, kRootFocusTextWord) == value) {
      TRec old = reinterpret_cast<TRec>(value);
      const bool active = ((**old).state & kTEActive) != 0;
      if (active) TDeactivate(old, 0);
      RootW(h, kRootFocusTextWord) = dup;
      if (active) TActivate(reinterpret_cast<TRec>(dup), 0);
    }
  }
  Word(h, live, at) = dup;
  return true;
}

void FreeField(OHeap h, int32 copy, int32 at, Own kind) {
  if (!Has(h, copy, at + 4)) return;
  Release(kind, Word(h, copy, at));
  Word(h, copy, at) = 0;
}

void ClearField(OHeap h, int32 copy, int32 at) {
  if (Has(h, copy, at + 4)) Word(h, copy, at) = 0;
}
void ClearFlag(OHeap h, int32 copy, int32 flag) {
  if (Has(h, copy, 4)) Word(h, copy, 0) &= ~flag;
}
// The live object takes the word from the copy; the copy's is cleared.
void TakeField(OHeap h, int32 live, int32 copy, int32 at) {
  if (!Has(h, live, at + 4) || !Has(h, copy, at + 4)) return;
  Word(h, live, at) = Word(h, copy, at);
  Word(h, copy, at) = 0;
}

constexpr int32 kDescription = offsetof(DataDisplayObjectRec, description);
constexpr int32 kNodeDescription = offsetof(bd::StandardNodeRec, description);
constexpr int32 kSignalDescription = offsetof(SignalRec, text);
constexpr int32 kFormulaText = offsetof(FormulaBoxRec, text);
constexpr int32 kFormulaVarName = offsetof(FormulaBoxDCORec, vblName);
constexpr int32 kCinPath = offsetof(bd::CINNodeRec, cinPath);
constexpr int32 kSubVILink = offsetof(bd::SubVINodeRec, link);
constexpr int32 kSubVIConnector = offsetof(bd::SubVICoreRec, connectorTM);
constexpr int32 kWizardData = offsetof(WizardDataRec, data);
constexpr int32 kTableFonts = offsetof(TableRec, fontList);
constexpr int32 kPixmapText = offsetof(PixmapRec, text);
constexpr int32 kTypeDefLink = offsetof(TypeDefinitionRec, linkedVI);
constexpr int32 kSlidePMap = offsetof(SlideRec, pMap);
constexpr int32 kGraphPMap = offsetof(GraphRec, pMap);
constexpr int32 kPicturePixmap = offsetof(PictureRec, pixmap);
constexpr int32 kPanelCurrentDS = 56;  // Front Panel: the data space it shows (word 14)
constexpr int32 kPanelRegion = 64;     // and the region it last drew (word 16)

enum : int32 {
  kDDOFlagBackedUp = 0x8000,       // cleared in a copy: a copy is never the one being edited
  kDCOFlagBackedUp = 0x8000,
  kSignalFlagHot = 0x1000,         // the wire is being flashed (hot)
  kDiagramFlagEditing = 0x10000,
  kGraphFlagRelayout = 0x100000,   // the graph lays out and redraws its plot area again
  kConPaneHilite = 0x1
};

// ---- DataDisplayObject family ----

int32 DDOBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearFlag(h, copy, kDDOFlagBackedUp);
  SplitField(h, copy, live.Int(), kDescription, Own::Handle);
  return 0;
}
int32 DDOCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kDescription, Own::Handle);
  return 0;
}

int32 SlideBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kSlidePMap);
  return DDOBackUp(h, copy, live);
}
int32 GraphBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kGraphPMap);
  return DDOBackUp(h, copy, live);
}
int32 GraphRestoreLinks(OHeap h, int32 live, ObjArg) {
  if (Has(h, live, 4)) Word(h, live, 0) |= kGraphFlagRelayout;
  return 0;
}
int32 PictureBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kPicturePixmap);
  return DDOBackUp(h, copy, live);
}
int32 PixmapBackUp(OHeap h, int32 copy, ObjArg live) {
  if (!SplitField(h, copy, live.Int(), kPixmapText, Own::Text)) return mFullErr;
  return DDOBackUp(h, copy, live);
}
int32 PixmapCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kPixmapText, Own::Text);
  return DDOCommit(h, copy);
}
int32 TableBackUp(OHeap h, int32 copy, ObjArg live) {
  if (!SplitField(h, copy, live.Int(), kTableFonts, Own::Handle)) return mFullErr;
  return DDOBackUp(h, copy, live);
}
int32 TableCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kTableFonts, Own::Handle);
  return DDOCommit(h, copy);
}
int32 TypeDefBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kTypeDefLink);
  return DDOBackUp(h, copy, live);
}
int32 TypeDefRestoreLinks(OHeap h, int32 live, ObjArg copy) {
  TakeField(h, live, copy.Int(), kTypeDefLink);
  return 0;
}
int32 PanelBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kPanelCurrentDS);
  ClearField(h, copy, kPanelRegion);
  return DDOBackUp(h, copy, live);
}
int32 PanelRestoreLinks(OHeap h, int32 live, ObjArg copy) {
  TakeField(h, live, copy.Int(), kPanelCurrentDS);
  TakeField(h, live, copy.Int(), kPanelRegion);
  return 0;
}
// The element of an array control sits at its place in the content part
// (part 28), grown by one pixel on every side when the array draws element
// borders, shifted by the visible origin times the element's size.
int32 ArrayRestoreLinks(OHeap h, int32 live, ObjArg) {
  if (!Has(h, live, int32(sizeof(ArrayRec)))) return 0;
  const auto *a = kx::ObjRec<ArrayRec>(h, live);
  const int32 elt = a->elementDdo;
  const int32 content = ObjFindPart(h, live, kPartContent, 0);
  if (!elt || !content || !Live(h, elt) || !Live(h, content) || !Has(h, elt, 24) || !Has(h, content, 24)) return 0;
  const Rect c = kx::PartHdr(h, content)->bounds;
  Rect e = kx::PartHdr(h, elt)->bounds;
  const int32 grow = (a->ddo.grouper.hdr.flags & kDDOFlagEltBorder) ? 1 : 0;
  const int32 height = e.bottom - e.top + 2 * grow, width = e.right - e.left + 2 * grow;
  const Point oRC = a->oRC;
  const int32 row = oRC.v, col = oRC.h;
  const int32 top = c.top + row * height + grow, left = c.left + col * width + grow;
  const int32 dv = top - e.top, dh = left - e.left;
  if (!dv && !dh) return 0;
  Point by{int16(dv), int16(dh)};
  OffsetObjNoBkup(h, elt, &by);
  return 0;
}

int32 DCOBackUp(OHeap h, int32 copy, ObjArg) {
  ClearFlag(h, copy, kDCOFlagBackedUp);
  return 0;
}

// ---- Decorations and labels ----

void AddRef(const int32 *field) {
  // Built-in images (ids up to 0xFFFF) are not counted.
  if (*field > 0xFFFF) AddImageRef(field);
}
void DropRef(int32 image) {
  if (image > 0xFFFF) ReleaseImageRef(image);
}

int32 CosmeticBackUp(OHeap h, int32 copy, ObjArg) {
  if (Has(h, copy, kCosmImage + 4)) AddRef(&Word(h, copy, kCosmImage));
  return 0;
}
int32 CosmeticCommit(OHeap h, int32 copy) {
  if (Has(h, copy, kCosmImage + 4)) DropRef(Word(h, copy, kCosmImage));
  ClearField(h, copy, kCosmImage);
  return 0;
}

// The image references of a MultiCosmetic (4-byte entries) or
// BigMultiCosmetic (20-byte entries, the image at 16).
struct MultiShape {
  int32 entry, at;
};
constexpr MultiShape kMulti{4, 0}, kBigMulti{kRingEntrySize, 16};
template <const MultiShape &S>
int32 MultiBackUp(OHeap h, int32 copy, ObjArg) {
  if (!Has(h, copy, int32(sizeof(MultiCosmeticRec)))) return 0;
  const auto *m = kx::ObjRec<MultiCosmeticRec>(h, copy);
  const int32 n = m->count, current = m->current;
  if (n < 0 || int32(sizeof(MultiCosmeticRec)) + n * S.entry > GetOHeapObjSize(h, copy)) return 0;
  for (int32 i = 0; i < n; ++i) AddRef(&Word(h, copy, int32(sizeof(MultiCosmeticRec)) + i * S.entry + S.at));
  if (current >= 0 && current < n)
    Word(h, copy, kCosmImage) = Word(h, copy, int32(sizeof(MultiCosmeticRec)) + current * S.entry + S.at);
  return 0;
}
template <const MultiShape &S>
int32 MultiCommit(OHeap h, int32 copy) {
  if (!Has(h, copy, int32(sizeof(MultiCosmeticRec)))) return 0;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(h, copy)->count;
  if (n < 0 || int32(sizeof(MultiCosmeticRec)) + n * S.entry > GetOHeapObjSize(h, copy)) return 0;
  for (int32 i = 0; i < n; ++i) {
    int32 &image = Word(h, copy, int32(sizeof(MultiCosmeticRec)) + i * S.entry + S.at);
    DropRef(image);
    image = 0;
  }
  Word(h, copy, kCosmImage) = 0;
  return 0;
}

// Label sharing: the text of a control's panel label and of its diagram
// terminal's label is one text; when one label is backed up the other is
// backed up too and its new record shares the new text.
int32 ShareLabelText(OHeap h, int32 live) {
  if (!Has(h, live, kLabelText + 4) || !Has(h, live, 24)) return 0;
  const int32 owner = kx::PartHdr(h, live)->owner;
  if (!owner || !Live(h, owner)) return 0;
  OHeap other = kx::HeapLinkedHeap(h);
  if (!other || !RootOK(other)) return 0;
  int32 peer = 0;
  if (OHeapKind(h) == kOHeapKindBDHP && OHeapObjClass(h, owner) == kClassFPTerminal && Has(h, owner, 20)) {
    // The control of the terminal's data controller, and its label.
    const int32 dco = kx::ObjRec<TerminalRec>(h, owner)->dco;
    if (!dco || !Live(other, dco) || !Has(other, dco, int32(sizeof(FrontPanelDataControllerRec)))) return 0;
    const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(other, dco)->ddo;
    peer = ctl && Live(other, ctl) ? ObjFindPart(other, ctl, kPartLabel, 0) : 0;
  } else if (OHeapKind(h) == kOHeapKindFPHP && kx::PartHdr(h, live)->partID == kPartLabel && Has(h, owner, 8)) {
    const int32 dco = kx::PartHdr(h, owner)->owner;
    if (!dco || !Live(h, dco) || OHeapObjClass(h, dco) != kClassFPDataController) return 0;
    const int32 terms = kx::ObjRec<DataControllerRec>(h, dco)->termList;
    const int32 term = terms ? ObjListEntry(h, terms, 0) : 0;
    if (!term || !Live(other, term) || OHeapObjClass(other, term) != kClassFPTerminal ||
        !Has(other, term, int32(sizeof(bd::FPTerminalRec))))
      return 0;
    peer = kx::ObjRec<bd::FPTerminalRec>(other, term)->label;
  }
  if (!peer || !Live(other, peer) || !Has(other, peer, kLabelText + 4)) return 0;
  if (MgErr err = UndoBackupObj(other, peer)) return err;
  TRec mine = reinterpret_cast<TRec>(Word(h, live, kLabelText));
  TRec theirs = reinterpret_cast<TRec>(Word(other, peer, kLabelText));
  if (!mine || !theirs || mine == theirs) return 0;
  if (OHeapKind(h) == kOHeapKindBDHP) TShareText(mine, theirs);
  else TShareText(theirs, mine);
  return 0;
}

bool gSharing = false;

int32 LabelBackUp(OHeap h, int32 copy, ObjArg live) {
  if (!SplitField(h, copy, live.Int(), kLabelText, Own::Text)) return mFullErr;
  if (!gSharing) {
    gSharing = true;
    const int32 err = ShareLabelText(h, live.Int());
    gSharing = false;
    if (err) return err;
  }
  return CosmeticBackUp(h, copy, live);
}
int32 LabelCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kLabelText, Own::Text);
  return CosmeticCommit(h, copy);
}
int32 MultiLabelBackUp(OHeap h, int32 copy, ObjArg live) {
  if (!SplitField(h, copy, live.Int(), kMLabelBuf, Own::Handle)) return mFullErr;
  return LabelBackUp(h, copy, live);
}
int32 MultiLabelCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kMLabelBuf, Own::Handle);
  return LabelCommit(h, copy);
}

// ---- Diagram classes ----

int32 SignalBackUp(OHeap h, int32 copy, ObjArg live) {
  SplitField(h, copy, live.Int(), kSignalDescription, Own::Handle);
  ClearFlag(h, copy, kSignalFlagHot);
  return 0;
}
int32 SignalCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kSignalDescription, Own::Handle);
  return 0;
}
// A hot wire stays hot whatever the step brought back.
int32 SignalRestoreLinks(OHeap h, int32 live, ObjArg copy) {
  const int32 c = copy.Int();
  if (!Has(h, live, 4) || !Has(h, c, 4) || !(Word(h, c, 0) & kSignalFlagHot)) return 0;
  Word(h, c, 0) &= ~kSignalFlagHot;
  Word(h, live, 0) |= kSignalFlagHot;
  return 0;
}

int32 NodeBackUp(OHeap h, int32 copy, ObjArg live) {
  SplitField(h, copy, live.Int(), kNodeDescription, Own::Handle);
  return 0;
}
int32 NodeCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kNodeDescription, Own::Handle);
  return 0;
}

// A sub-VI node's link stays with the live node.
int32 SubVIBackUp(OHeap h, int32 copy, ObjArg live) {
  ClearField(h, copy, kSubVILink);
  return NodeBackUp(h, copy, live);
}
int32 SubVICommit(OHeap h, int32 copy) {
  ClearField(h, copy, kSubVILink);
  return NodeCommit(h, copy);
}
int32 SubVIRestoreLinks(OHeap h, int32 live, ObjArg copy) {
  TakeField(h, live, copy.Int(), kSubVILink);
  return 0;
}
bool GlobalLinked(OHeap h, int32 obj) { return Has(h, obj, kSubVIConnector + 4) && Word(h, obj, kSubVIConnector); }
int32 GlobalBackUp(OHeap h, int32 copy, ObjArg live) {
  return GlobalLinked(h, copy) ? SubVIBackUp(h, copy, live) : NodeBackUp(h, copy, live);
}
int32 GlobalCommit(OHeap h, int32 copy) { return GlobalLinked(h, copy) ? SubVICommit(h, copy) : NodeCommit(h, copy); }
int32 GlobalRestoreLinks(OHeap h, int32 live, ObjArg copy) {
  return GlobalLinked(h, live) ? SubVIRestoreLinks(h, live, copy) : 0;
}

int32 CINBackUp(OHeap h, int32 copy, ObjArg live) {
  SplitField(h, copy, live.Int(), kCinPath, Own::Path);
  return NodeBackUp(h, copy, live);
}
int32 CINCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kCinPath, Own::Path);
  return NodeCommit(h, copy);
}

int32 EFNBackUp(OHeap h, int32 copy, ObjArg live) {
  SplitField(h, copy, live.Int(), kEFNLibPath, Own::Path);
  return NodeBackUp(h, copy, live);
}
int32 EFNCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kEFNLibPath, Own::Path);
  return NodeCommit(h, copy);
}

// Formula boxes, plain and extended, and their variables: the text record
// is duplicated like a label's.
int32 FormulaBackUp(OHeap h, int32 copy, ObjArg live) {
  if (!SplitField(h, copy, live.Int(), kFormulaText, Own::Text)) return mFullErr;
  return NodeBackUp(h, copy, live);
}
int32 FormulaCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kFormulaText, Own::Text);
  return NodeCommit(h, copy);
}
int32 FormulaVarBackUp(OHeap h, int32 copy, ObjArg live) {
  return SplitField(h, copy, live.Int(), kFormulaVarName, Own::Text) ? 0 : mFullErr;
}
int32 FormulaVarCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kFormulaVarName, Own::Text);
  return 0;
}

int32 DiagramBackUp(OHeap h, int32 copy, ObjArg) {
  ClearFlag(h, copy, kDiagramFlagEditing);
  return 0;
}

int32 WizardBackUp(OHeap h, int32 copy, ObjArg live) {
  return SplitField(h, copy, live.Int(), kWizardData, Own::Handle) ? 0 : mFullErr;
}
int32 WizardCommit(OHeap h, int32 copy) {
  FreeField(h, copy, kWizardData, Own::Handle);
  return 0;
}

// ---- BackUpParts ----

int32 PartsBackUpParts(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg);

// Every part of the object's parts list but those with part id 66.
MgErr BackUpPartsList(OHeap h, int32 obj) {
  const int32 list = kx::ObjPartsList(h, obj);
  const int32 n = list ? ObjListCount(h, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 part = ObjListEntry(h, kx::ObjPartsList(h, obj), i);
    if (!part || !Live(h, part)) continue;
    if (Has(h, part, 24) && kx::PartHdr(h, part)->partID == kPartNotMain) continue;
    if (!Answers(h, part, kMsgBackUpParts)) continue;
    if (MgErr err = ObjSendBackUpParts(h, part, 0, 0, 0)) return err;
  }
  return mgNoErr;
}
int32 SelfBackUpParts(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) { return UndoBackupObj(h, obj); }
int32 PartsBackUpParts(OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
  if (MgErr err = UndoBackupObj(h, obj)) return err;
  return BackUpPartsList(h, obj);
}
MgErr BackUpPartsOf(OHeap h, int32 obj) {
  if (!obj || !Live(h, obj) || !Answers(h, obj, kMsgBackUpParts)) return mgNoErr;
  return ObjSendBackUpParts(h, obj, 0, 0, 0);
}
int32 ArrayBackUpParts(OHeap h, int32 obj, ObjArg a, ObjArg b, ObjArg c) {
  if (MgErr err = PartsBackUpParts(h, obj, a, b, c)) return err;
  return Has(h, obj, kArrayDdo + 4) ? BackUpPartsOf(h, Word(h, obj, kArrayDdo)) : 0;
}
int32 RefNumBackUpParts(OHeap h, int32 obj, ObjArg a, ObjArg b, ObjArg c) {
  if (MgErr err = PartsBackUpParts(h, obj, a, b, c)) return err;
  return Has(h, obj, kRefNumDdo + 4) ? BackUpPartsOf(h, Word(h, obj, kRefNumDdo)) : 0;
}
int32 ClusterBackUpParts(OHeap h, int32 obj, ObjArg a, ObjArg b, ObjArg c) {
  if (MgErr err = PartsBackUpParts(h, obj, a, b, c)) return err;
  if (!Has(h, obj, kClusterDdoList + 4)) return 0;
  const int32 n = Word(h, obj, kClusterDdoList) ? ObjListCount(h, Word(h, obj, kClusterDdoList)) : 0;
  for (int32 i = 0; i < n; ++i)
    if (MgErr err = BackUpPartsOf(h, ObjListEntry(h, Word(h, obj, kClusterDdoList), i))) return err;
  return 0;
}

template <int S>
void Set(std::initializer_list<int32> classes, ObjMethodFor<S> method) {
  for (int32 c : classes) ObjSetMethod<S>(c, method);
}

// The controls that have no undo methods of their own beyond the
// DataDisplayObject's.
constexpr std::initializer_list<int32> kPlainControls = {
    kClassDataDisplayObject, kClassBoolean, kClassNumeric, kClassString, kClassArray, kClassCluster,
    kClassVariant, kClassRefNum, kClassColorBox, kClassRing, kClassPath, kClassHandle, kClassUserItem,
    kClassColorRamp, kClassListbox, kClassTag, kClassFixedConstant};

}  // namespace

void RegisterUndoObjectMethods() {
  Set<kMsgBackUp>(kPlainControls, DDOBackUp);
  Set<kMsgCommit>(kPlainControls, DDOCommit);
  Set<kMsgBackUp>({kClassSlide, kClassKnob}, SlideBackUp);
  Set<kMsgCommit>({kClassSlide, kClassKnob, kClassGraphChart, kClassPicture, kClassTypeDefinition, kClassFrontPanel},
                  DDOCommit);
  Set<kMsgBackUp>({kClassGraphChart}, GraphBackUp);
  Set<kMsgRestoreLinks>({kClassGraphChart}, GraphRestoreLinks);
  Set<kMsgRestoreLinks>({kClassArray}, ArrayRestoreLinks);
  Set<kMsgBackUp>({kClassPicture}, PictureBackUp);
  Set<kMsgBackUp>({kClassPixmap}, PixmapBackUp);
  Set<kMsgCommit>({kClassPixmap}, PixmapCommit);
  Set<kMsgBackUp>({kClassTable}, TableBackUp);
  Set<kMsgCommit>({kClassTable}, TableCommit);
  Set<kMsgBackUp>({kClassTypeDefinition}, TypeDefBackUp);
  Set<kMsgRestoreLinks>({kClassTypeDefinition}, TypeDefRestoreLinks);
  Set<kMsgBackUp>({kClassFrontPanel}, PanelBackUp);
  Set<kMsgRestoreLinks>({kClassFrontPanel}, PanelRestoreLinks);
  Set<kMsgBackUp>({kClassFPDataController, kClassBDConstant}, DCOBackUp);

  Set<kMsgBackUp>({kClassCosmetic}, CosmeticBackUp);
  Set<kMsgCommit>({kClassCosmetic}, CosmeticCommit);
  Set<kMsgBackUp>({kClassMultiCosmetic}, MultiBackUp<kMulti>);
  Set<kMsgCommit>({kClassMultiCosmetic}, MultiCommit<kMulti>);
  Set<kMsgBackUp>({kClassBigMultiCosmetic}, MultiBackUp<kBigMulti>);
  Set<kMsgCommit>({kClassBigMultiCosmetic}, MultiCommit<kBigMulti>);
  Set<kMsgBackUp>({kClassLabel, kClassLinearScale, kClassRotationalScale, kClassSelLabel}, LabelBackUp);
  Set<kMsgCommit>({kClassLabel, kClassLinearScale, kClassRotationalScale, kClassSelLabel}, LabelCommit);
  Set<kMsgBackUp>({kClassMultiLabel, kClassBigMultiLabel}, MultiLabelBackUp);
  Set<kMsgCommit>({kClassMultiLabel, kClassBigMultiLabel}, MultiLabelCommit);

  Set<kMsgBackUp>({kClassSignal}, SignalBackUp);
  Set<kMsgCommit>({kClassSignal}, SignalCommit);
  Set<kMsgRestoreLinks>({kClassSignal}, SignalRestoreLinks);
  // Nodes: the StandardNode's methods reach every node class through
  // inheritance unless one is named here.
  Set<kMsgBackUp>({kClassStandardNode}, NodeBackUp);
  Set<kMsgCommit>({kClassStandardNode}, NodeCommit);
  Set<kMsgBackUp>({kClassSubVI}, SubVIBackUp);
  Set<kMsgCommit>({kClassSubVI}, SubVICommit);
  Set<kMsgRestoreLinks>({kClassSubVI}, SubVIRestoreLinks);
  Set<kMsgBackUp>({kClassGlobalVariable}, GlobalBackUp);
  Set<kMsgCommit>({kClassGlobalVariable}, GlobalCommit);
  Set<kMsgRestoreLinks>({kClassGlobalVariable}, GlobalRestoreLinks);
  Set<kMsgBackUp>({kClassCodeInterfaceNode}, CINBackUp);
  Set<kMsgCommit>({kClassCodeInterfaceNode}, CINCommit);
  Set<kMsgBackUp>({kClassExternalFunctionNode}, EFNBackUp);
  Set<kMsgCommit>({kClassExternalFunctionNode}, EFNCommit);
  Set<kMsgBackUp>({kClassFormulaBox, kClassExtendedFormulaBox}, FormulaBackUp);
  Set<kMsgCommit>({kClassFormulaBox, kClassExtendedFormulaBox}, FormulaCommit);
  Set<kMsgBackUp>({kClassFormulaBoxDCO, kClassExtFormulaBoxDCO}, FormulaVarBackUp);
  Set<kMsgCommit>({kClassFormulaBoxDCO, kClassExtFormulaBoxDCO}, FormulaVarCommit);
  Set<kMsgBackUp>({kClassDiagram}, DiagramBackUp);
  Set<kMsgBackUp>({kClassWizardData}, WizardBackUp);
  Set<kMsgCommit>({kClassWizardData}, WizardCommit);

  Set<kMsgBackUpParts>({kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                        kClassBigMultiLabel, kClassSelLabel},
                       SelfBackUpParts);
  Set<kMsgBackUpParts>({kClassDataDisplayObject, kClassGrouperObject, kClassBoolean, kClassNumeric, kClassColorBox,
                        kClassSlide, kClassKnob, kClassColorRamp, kClassRing, kClassString, kClassPath, kClassHandle,
                        kClassTag, kClassUserItem, kClassFixedConstant, kClassListbox, kClassTable, kClassGraphChart,
                        kClassPicture, kClassPixmap, kClassScale, kClassTypeDefinition, kClassContainer,
                        kClassOleVariant},
                       PartsBackUpParts);
  Set<kMsgBackUpParts>({kClassArray}, ArrayBackUpParts);
  Set<kMsgBackUpParts>({kClassRefNum}, RefNumBackUpParts);
  Set<kMsgBackUpParts>({kClassCluster, kClassVariant}, ClusterBackUpParts);
}
