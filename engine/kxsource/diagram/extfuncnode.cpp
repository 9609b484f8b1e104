// The call-library-function node on the diagram: its class-table methods,
// its rows (one per element of the function type), the configuration
// dialog and applying a configuration.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxextfunc.h"
#include "kxgrownode.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "mainchain.h"
#include "mgcolor.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "pathowner.h"

// One set of hooks for the whole program, made on the first call. A hook may be unset, so users
// here test it before calling.
EFNNeighbours &EFNNeighbourHooks() {
  static EFNNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kListEFN = 14300, kListReturnKinds = 14301, kListParamKinds = 14302, kListConventions = 14306,
                kListPrompts = 11501, kPromptLibrary = 27, kListPopup = 300;
// Result bits of applying a configuration.
constexpr int32 kApplyTypes = 1 << 2, kApplyFailed = 1 << 4, kApplyRows = 1 << 7;
// Kinds the kind ring offers, by ring index.
constexpr int32 kReturnKinds[3] = {4, 0, 2}, kParamKinds[4] = {0, 1, 2, 3};
// The header strip's colour while the call goes through the user-interface
// thread, and otherwise.
constexpr uInt32 kColourUIThread = 0xFFAF00, kColourOwnThread = 0x00AFFF;
// Standard type 20: a cluster with one void element.
constexpr int32 kStdTypeVoidFunction = 20;
// VI state bit: the VI is being edited.
constexpr uInt32 kVIStateEditing = 1u << 19;
// VI change code of a changed node.
constexpr uInt32 kDocModNode = 0x80000004u;

int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }
Path LibPath(OHeap heap, int32 node) { return reinterpret_cast<Path>(W(heap, node, kEFNLibPath)); }
// Copies the rectangle out of the heap, so the caller's value does not change if the heap's
// storage moves.
Rect NodeBounds(OHeap heap, int32 node) {
  Rect r;
  std::memcpy(&r, *heap + node + kNodeBounds, sizeof r);
  return r;
}

std::string ListText(int32 list, int32 index) {
  uInt8 text[256];
  if (GetMainResString(list, index, text)) return "";
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

std::vector<std::string> ListTexts(int32 list, int32 from, int32 count) {
  std::vector<std::string> out;
  for (int32 i = 0; i < count; ++i) out.push_back(ListText(list, from + i));
  return out;
}

void ToPStr(const std::string &s, uInt8 *out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

void MarkNeedsCompile(UHandle vi) {
  if (!vi) return;
  // With no hook set, the state bit is set directly in the VI's record.
  if (auto *f = LinkNeighbourHooks().viMarkNeedsCompile) f(vi);
  else reinterpret_cast<InstrRec *>(*vi)->state |= 0x1000;
}

// Gives an empty string for a null path, a value that is not a path, or a failed conversion. The
// path stays the caller's.
std::string PathText(Path p) {
  LStrHandle text = nullptr;
  std::string out;
  if (p && FIsAPath(p) && !FPathToAZString(p, &text) && text)
    out.assign(reinterpret_cast<const char *>((*text)->str), size_t((*text)->cnt));
  if (text) AZDisposeHandle(reinterpret_cast<UHandle>(text));
  return out;
}

}  // namespace

// ---- Row types ----

std::vector<uInt8> EFNRowType(ConstTDPtr element) {
  // Turns an element of the function type into the type its row shows and is checked against:
  // pointers are a matter of the call, so a row shows the data behind them.
  const int32 code = TDCode(element);
  if (code == kTDHandle34 || code == kTDHandle35) {
    // A string pointer shows as a string, named like the element.
    std::vector<uInt8> b = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    if (TDFlags(element) & kTDFlagName) {
      ConstPStr name = TDName(element);
      b[3] |= kTDFlagName;
      b.insert(b.end(), name, name + name[0] + 1);
      if (b.size() & 1) b.push_back(0);
      // The preset size of 8 covers just the unnamed string. With the name "ab" the type grows to
      // 11 bytes, is padded to 12, and 12 is stored.
      kx::TDPut16(b.data(), int32(b.size()));
    }
    return b;
  }
  // Steps past the 4-byte pointer wrapper and copies the inner type by its own size: an 8-byte
  // pointer to a number yields the 4-byte number.
  ConstTDPtr t = code == kTDOpaque83 ? element + 4 : element;
  return std::vector<uInt8>(t, t + TDSize(t));
}

// ---- Type check of a wired parameter ----

int32 EFNParmPropType(OHeap heap, int32 dco, OHeap otherHeap, int32 otherDCO) {
  const EFNNeighbours &hooks = EFNNeighbourHooks();
  const int32 node = W(heap, dco, 4);
  int32 index = -1;
  const int32 rows = node ? GrowNodeRowCount(heap, node) : 0;
  // The row's position is found by searching the node's rows for it. That position is also its
  // element's index in the function type, so rows and elements must stay in the same order.
  for (int32 row = 0; row < rows && index < 0; ++row)
    if (GrowNodeRowDCO(heap, node, row) == dco) index = row;
  TDPtr func = index >= 0 ? TMGetTypeDesc(heap, W(heap, node, kEFNFuncTD)) : nullptr;
  if (!func || TDCode(func) != kTDCluster || index >= TDCount(func)) {
    DBAssert("extfunc.c", __LINE__, "EFNParmOPropType: a row that is not among its node's rows");
    return 256;
  }
  // Copies: adding a type below may move the type lists.
  ConstTDPtr e = TDElem(func, index);
  const std::vector<uInt8> element(e, e + TDSize(e));
  const int32 wireID = otherHeap && otherDCO ? kx::OHeapWord(otherHeap, otherDCO + kDCOTypeDesc) : 0;
  TDPtr wire = wireID ? TMGetTypeDesc(otherHeap, wireID) : nullptr;
  int32 result;
  // Nothing wired, or a wire without a type, gives the same result as a type that cannot be found.
  if (!wire) {
    result = 256;
  } else if (index > 0 && TDCode(element.data()) == 0) {
    // Adapt to type: the row is whatever its wire carries.
    if (!(hooks.typesKept && hooks.typesKept(heap))) {
      // Type IDs belong to one heap, so the wire's type is added to this heap and the row takes
      // the new ID. If adding fails, the row keeps its old type and the result is still 0.
      const int32 id = TMAddTypeFrom(heap, otherHeap, wireID);
      if (id) W(heap, dco, kDCOTypeDesc) = id;
    }
    result = 0;
  } else {
    const std::vector<uInt8> wireType(wire, wire + TDSize(wire));
    TDPtr row = TMGetTypeDesc(heap, W(heap, dco, kDCOTypeDesc));
    result = row ? EFNParamTypeResult(element.data(), index, row, wireType.data()) : 256;
  }
  if (hooks.setTermTypeFlags) hooks.setTermTypeFlags(heap, dco, result);
  return result;
}

// ---- Applying a configuration ----

namespace {

// Removes the node's XFun extern under the name it was registered with;
// when that name is also the name the node's present fields give with the
// old function type and a public of it exists, the public goes too, so the
// library function is loaded afresh.
void DropLink(OHeap heap, int32 node) {
  uInt8 owner[256] = {0}, name[256] = {0};
  ObjHeapVIName(heap, owner);
  // Without a registered extern there is nothing to undo, and the node's fields stay untouched.
  if (!LinkGetExternName(owner, kLinkCodeBDHP, node, kLinkCodeXFun, name)) return;
  const int32 dsOffset = W(heap, node, kEFNDSOffset);
  // The VI's data space may hold an extern of its own under the same name, tied to dsOffset; it is
  // removed along with the node's.
  if (dsOffset && LinkHasExtern(owner, kLinkCodeVIDS, name, kLinkCodeXFun))
    RemExtern(0, dsOffset, owner, kLinkCodeVIDS, name, kLinkCodeXFun);
  RemExtern(reinterpret_cast<int32>(heap), node, owner, kLinkCodeBDHP, name, kLinkCodeXFun);
  W(heap, node, kEFNFuncPtr) = 0;
  const int32 flags = W(heap, node, 0);
  // EFNLinkName returns an empty name while error bits are set, so they are masked for this one
  // call and the saved flags are put back right after it.
  W(heap, node, 0) = int32(uInt32(flags) & ~kEFNErrorBits);
  const std::string now = EFNLinkName(heap, node);
  W(heap, node, 0) = flags;
  int32 index = 0;
  if (!now.empty() && now == std::string(reinterpret_cast<const char *>(name + 1), name[0]) &&
      LinkLookupPublic(name, kLinkCodeXFun, &index))
    LinkRemovePublic(name, kLinkCodeXFun);
}

}  // namespace

int32 EFNApplyConfig(OHeap heap, int32 node, ConstTDPtr funcType) {
  int32 result = 0;
  // Must run while the node still holds its old function type, because the name comparison in
  // DropLink is built from it.
  DropLink(heap, node);
  const int32 n = TDCount(funcType);
  // Works on a copy: funcType may point into the heap's type list, which the types added below can
  // move.
  const std::vector<uInt8> type(funcType, funcType + TDSize(funcType));
  // Rows are brought to one per element before types are assigned. Going from 2 rows to 4 elements
  // inserts twice after the last row and sets kApplyRows.
  while (GrowNodeRowCount(heap, node) < n) {
    if (GrowNodeInsertElem(heap, node, GrowNodeRowCount(heap, node) - 1)) return result | kApplyFailed;
    const int32 dco = GrowNodeRowDCO(heap, node, GrowNodeRowCount(heap, node) - 1);
    // Only row 0 stands for the return value, so an added row must not carry that flag.
    W(heap, dco, 0) &= ~kEFNRowReturn;
    result |= kApplyRows;
  }
  // Takes off one row's height per pass until the count matches, so the loop depends on each
  // resize removing a row.
  while (GrowNodeRowCount(heap, node) > n) {
    GrowNodeResize(heap, node, -kGrowRowHeight, 1);
    result |= kApplyRows;
  }
  ConstTDPtr e = type.data() + 6;
  for (int32 i = 0; i < n; ++i, e += TDSize(e)) {
    const int32 dco = GrowNodeRowDCO(heap, node, i);
    if (i == 0) {
      // Set and cleared explicitly, because the return value may change between void and a real
      // type while row 0 stays the same object.
      if (TDCode(e) == 0) W(heap, dco, 0) |= kEFNRowVoid;
      else W(heap, dco, 0) &= ~kEFNRowVoid;
    }
    // Identical types share one ID in the VI's type list: a changed row
    // takes the ID of its new type.
    std::vector<uInt8> row = EFNRowType(e);
    const int32 made = TMAddTypeDesc(heap, row.data());
    // A row that fails keeps its old type, and the loop goes on with the others; the caller learns
    // of it from kApplyFailed.
    if (!made) {
      result |= kApplyFailed;
      continue;
    }
    // The same ID means the same type, so the row and its wire are left alone.
    if (made == W(heap, dco, kDCOTypeDesc)) continue;
    W(heap, dco, kDCOTypeDesc) = made;
    const int32 in = GrowNodeRowTerm(heap, node, i, 0);
    // Word 8 of the row's input terminal is its wire, zero when unwired. The wire is marked
    // because the type at its end has changed.
    if (const int32 wire = in ? W(heap, in, 8) : 0)
      if (auto *f = EFNNeighbourHooks().markWire) f(heap, wire);
    result |= kApplyTypes;
  }
  std::vector<uInt8> func = type;
  const int32 funcID = TMAddTypeDesc(heap, func.data());
  if (!funcID) return result | kApplyFailed;
  // The new ID must be in place before EFNUpdateLink, which takes the function's name and type
  // from it.
  W(heap, node, kEFNFuncTD) = funcID;
  EFNUpdateLink(heap, node);
  MarkNeedsCompile(kx::HeapVI(heap));
  // From here kApplyTypes is returned even if no row changed. It can come together with
  // kApplyFailed, so callers test bits rather than compare the whole value.
  return result | kApplyTypes;
}

// ---- The configuration ----

EFNConfig EFNMakeConfig(OHeap heap, int32 node) {
  // Collects what the dialog edits into a record separate from the node, so nothing in the node
  // changes until the configuration is applied. The caller must pass the record to
  // EFNDisposeConfig.
  EFNConfig c;
  if (UHandle vi = kx::HeapVI(heap)) {
    Path viPath = reinterpret_cast<InstrRec *>(*vi)->viPath;
    if (viPath && FIsAPath(viPath) && FDepth(viPath) > 0) {
      // The VI's path is copied first and then cut to its folder in the copy, leaving the VI's own
      // path intact. On failure the folder is null, which PathFromText reads as "no folder known".
      c.viFolder = FNotAPath(nullptr);
      if (c.viFolder && (FPathCpy(c.viFolder, viPath) || FDirName(c.viFolder, c.viFolder))) {
        FDisposePath(c.viFolder);
        c.viFolder = nullptr;
      }
    }
  }
  // The path the linker recorded for the extern, else the node's own.
  uInt8 owner[256] = {0}, name[256] = {0};
  ObjHeapVIName(heap, owner);
  // Borrowed from the node or the linker and used just for its text, so it is not disposed here.
  Path shown = LibPath(heap, node);
  if (LinkGetExternName(owner, kLinkCodeBDHP, node, kLinkCodeXFun, name)) {
    Path recorded = LinkPublicPath(name, kLinkCodeXFun);
    if (recorded && FIsAPath(recorded)) shown = recorded;
  }
  c.libText = PathText(shown);
  c.callType = W(heap, node, kEFNCallType);
  c.threadInfo = W(heap, node, kEFNThreadInfo);
  if (const int32 id = W(heap, node, kEFNFuncTD))
    if (TDPtr td = TMGetTypeDesc(heap, id)) EFNDecodeFuncType(td, &c.funcName, &c.params);
  if (c.funcName.empty()) c.funcName = ListText(kListEFN, 2);
  // There is always at least the return record, void if nothing could be decoded. EFNDialog
  // indexes the records by the selection without checking for an empty list.
  if (c.params.empty()) {
    EFNParam ret;
    ret.kind = 4;
    c.params.push_back(ret);
  }
  return c;
}

void EFNDisposeConfig(EFNConfig *config) {
  if (config->viFolder) FDisposePath(config->viFolder);
  // Cleared so that a second call does nothing.
  config->viFolder = nullptr;
}

namespace {

// The library path of a text: empty is not a path; a relative path of more
// than one component is joined to the VI's folder, and with no folder known
// only its file name remains.
Path PathFromText(const std::string &text, Path folder) {
  // The caller owns the path returned. Bad text gives a not-a-path value rather than null, so null
  // is left to mean that no path could be made.
  if (text.empty()) return FNotAPath(nullptr);
  PathOwner p;
  if (FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), p.receive()) || !p)
    return FNotAPath(nullptr);
  // With folder F, the relative path dir + x.dll becomes F + dir + x.dll; without a folder it
  // shrinks to x.dll. A bare file name skips this branch and stays relative.
  if (FIsAPathOfType(p.get(), kRelPath) && FDepth(p.get()) > 1) {
    if (folder) {
      if (!FAddPath(folder, p.get(), p.get())) return p.release();
    } else {
      uInt8 file[256] = {0};
      if (!FNamePtr(p.get(), file)) {
        Path only = FMakePath(nullptr, kRelPath, file, nullptr);
        return only ? only : FNotAPath(nullptr);
      }
    }
    // Reached when joining to the folder fails or the file name cannot be read; the owner releases
    // the half-made path.
    return FNotAPath(nullptr);
  }
  return p.release();
}

// Marks the node for redrawing, where its class can be invalidated.
void InvalNode(OHeap heap, int32 node) {
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, node), kMsgInval)) ObjSendInval(heap, node);
}

}  // namespace

int32 EFNApplyDialog(OHeap heap, int32 node, const EFNConfig &config) {
  std::vector<uInt8> type = EFNBuildFuncType(config.funcName, config.params);
  Path p = PathFromText(config.libText, config.viFolder);
  // Checked before the old path is disposed, so a failure here leaves the node exactly as it was.
  if (!p) return kApplyFailed;
  if (Path old = LibPath(heap, node)) FDisposePath(old);
  W(heap, node, kEFNLibPath) = reinterpret_cast<int32>(p);
  W(heap, node, kEFNCallType) = config.callType;
  if (W(heap, node, kEFNThreadInfo) != config.threadInfo) {
    W(heap, node, kEFNThreadInfo) = config.threadInfo;
    // EFNODraw picks the header strip's colour by threadInfo, so a change has to show at once.
    InvalNode(heap, node);
  }
  // Path and call type are already the new ones while the function type is still the old one.
  // DropLink compares names in exactly this state, so changing the library leaves the old
  // library's public in place.
  return EFNApplyConfig(heap, node, type.data());
}

// Returns 0 when the dialog is cancelled or no dialog hook is set, 1 when the configuration was
// applied, and 2 on failure. EFNODoit and EFNOPopup turn these into their own results.
int32 EFNConfigure(OHeap heap, int32 node) {
  EFNConfig config = EFNMakeConfig(heap, node);
  int32 changed = 0;
  {
    // The dialog works through a pointer to config, so its scope ends before config is disposed.
    EFNDialog dialog(&config);
    auto *run = EFNNeighbourHooks().runDialog;
    if (run && run(&dialog)) {
      // The undo copy must be taken before the first change to the node; if it cannot be made,
      // nothing is applied.
      if (kx::UndoBackupObj(heap, node)) {
        EFNDisposeConfig(&config);
        return 2;
      }
      changed = (EFNApplyDialog(heap, node, dialog.Config()) & kApplyFailed) ? 2 : 1;
    }
  }
  EFNDisposeConfig(&config);
  return changed;
}

// ---- Dialog 6500 ----

EFNDialog::EFNDialog(EFNConfig *config) : config_(config) {
  // Texts and values are indexed by dialog item number, 1 to 21. They hold what the controls show,
  // while config_ holds the records; Hit moves data between the two.
  texts_[3] = config_->libText;
  texts_[5] = config_->funcName;
  values_[6] = config_->callType ? 1 : 0;
  values_[21] = config_->threadInfo;
  texts_[16] = ListText(kListEFN, 3);
  // A selection kept from elsewhere may not fit this list of records; it falls back to the return
  // value.
  if (config_->selected < 0 || config_->selected >= int32(config_->params.size())) config_->selected = 0;
  LoadSelected();
  Rebuild();
}

std::string EFNDialog::Text(int32 item) const { return item >= 1 && item <= 21 ? texts_[item] : ""; }
int32 EFNDialog::Value(int32 item) const { return item >= 1 && item <= 21 ? values_[item] : 0; }

bool EFNDialog::Shown(int32 item) const {
  // Items 10 to 16 depend on the selected record's kind; all others are always shown. A return
  // value does not get item 13, in line with StoreSelected, which forces it to pass by value.
  if (item < 10 || item > 16) return item >= 1 && item <= 21;
  const EFNParam &p = config_->params[size_t(config_->selected)];
  const bool isReturn = config_->selected == 0;
  switch (p.kind) {
    case 0: return item == 11 || (item == 13 && !isReturn);
    case 1: return item == 11 || item == 12 || item == 14;
    case 2: return item == 10;
    default: return false;  // adapt to type and void; 15 and 16 never
  }
}

bool EFNDialog::Enabled(int32 item) const {
  // Inserting before the return value or deleting it would put a parameter in record 0, so both
  // are off while it is selected.
  if (item == 17 || item == 19) return config_->selected != 0;
  return item >= 1 && item <= 21;
}

std::vector<std::string> EFNDialog::RingItems(int32 item) const {
  const bool isReturn = config_->selected == 0;
  switch (item) {
    case 6: return ListTexts(kListConventions, 1, 2);
    case 8: {
      std::vector<std::string> names;
      for (size_t i = 0; i < config_->params.size(); ++i) {
        std::string n = config_->params[i].name;
        // Unnamed records still need a ring entry: the return value has a text of its own, and
        // parameters are numbered by index as in EFNPrototype.
        if (n.empty()) {
          char t[300];
          if (i == 0) n = ListText(kListEFN, 4);
          else std::snprintf(t, sizeof t, ListText(kListEFN, 5).c_str(), long(i)), n = t;
        }
        names.push_back(n);
      }
      return names;
    }
    case 9: return isReturn ? ListTexts(kListReturnKinds, 1, 3) : ListTexts(kListParamKinds, 1, 4);
    // The order follows stringFormat: 0, 1 and 2 are texts 9, 10 and 8, as in TypeText. The return
    // ring leaves out format 2.
    case 10: return isReturn ? ListTexts(kListEFN, 9, 2) : std::vector<std::string>{ListText(kListEFN, 9),
                                                                                      ListText(kListEFN, 10),
                                                                                      ListText(kListEFN, 8)};
    // Eight texts in the order of kReprCodes, so the ring index is the repr value itself.
    case 11: return ListTexts(kListEFN, 12, 8);
    default: return {};
  }
}

void EFNDialog::SetText(int32 item, const std::string &text) {
  // Records just the control's new content; the configuration follows when Hit is called for the
  // item. Numbers outside 1 to 21 are ignored.
  if (item >= 1 && item <= 21) texts_[item] = text;
}
void EFNDialog::SetValue(int32 item, int32 value) {
  if (item >= 1 && item <= 21) values_[item] = value;
}

void EFNDialog::LoadSelected() {
  const bool isReturn = config_->selected == 0;
  const EFNParam &p = config_->params[size_t(config_->selected)];
  texts_[7] = p.name;
  values_[8] = config_->selected;
  // A kind the ring does not offer shows as entry 0, which for a return value is void.
  int32 ring = 0;
  const int32 *kinds = isReturn ? kReturnKinds : kParamKinds;
  const int32 count = isReturn ? 3 : 4;
  for (int32 i = 0; i < count; ++i)
    if (kinds[i] == p.kind) ring = i;
  values_[9] = ring;
  // Format 2 is not among the return value's ring entries, so it is shown as entry 0.
  values_[10] = isReturn && p.stringFormat == 2 ? 0 : p.stringFormat;
  values_[11] = p.repr;
  values_[12] = p.dims;
  values_[13] = p.passBy;
  values_[14] = p.arrayFormat;
  values_[15] = p.isConst ? 1 : 0;
}

// Writes the controls back into the selected record and brings them into range, so whatever was
// entered, the record stays valid for EFNBuildFuncType.
void EFNDialog::StoreSelected() {
  const bool isReturn = config_->selected == 0;
  EFNParam &p = config_->params[size_t(config_->selected)];
  p.name = texts_[7];
  const int32 ring = values_[9];
  if (isReturn) p.kind = ring >= 0 && ring < 3 ? kReturnKinds[ring] : 4;
  else p.kind = ring >= 0 && ring < 4 ? kParamKinds[ring] : 0;
  p.stringFormat = values_[10] >= 0 && values_[10] <= (isReturn ? 1 : 2) ? values_[10] : 0;
  p.repr = values_[11] & 7;
  // Dimensions are held to 1 to 64: 0 becomes 1 and 100 becomes 64.
  p.dims = values_[12] < 1 ? 1 : values_[12] > 64 ? 64 : values_[12];
  p.passBy = (isReturn || !values_[13]) ? 0 : 1;
  p.arrayFormat = values_[14] ? 1 : 0;
  p.isConst = values_[15] != 0;
}

// Reads config_ and not the controls, so changes must be stored before this runs.
void EFNDialog::Rebuild() { texts_[20] = EFNPrototype(config_->funcName, config_->params); }

// Returns 1 to accept, 2 to cancel and 0 to stay open. Cases that change the prototype break out
// to Rebuild at the end; the others return directly.
int32 EFNDialog::Hit(int32 item) {
  switch (item) {
    case 1:
      // The record being edited may hold changes not yet stored, so it is stored before the rest
      // is copied to config_.
      StoreSelected();
      config_->libText = texts_[3];
      config_->funcName = texts_[5];
      config_->callType = values_[6] ? 1 : 0;
      config_->threadInfo = values_[21];
      return 1;
    case 2:
      return 2;
    case 3: case 16: case 20:
      return 0;
    case 4: {
      auto *choose = EFNNeighbourHooks().chooseFile;
      if (!choose) return 0;
      // The prompt names the library's file ("%p").
      Path start = PathFromText(texts_[3], config_->viFolder), chosen = nullptr;
      uInt8 file[256] = {0}, prompt[256];
      if (start && FIsAPath(start)) FNamePtr(start, file);
      std::string text = ListText(kListPrompts, kPromptLibrary);
      // Just the first "%p" is replaced. With no file name known, the buffer's zero length makes
      // it vanish from the prompt.
      if (const size_t at = text.find("%p"); at != std::string::npos)
        text.replace(at, 2, std::string(reinterpret_cast<const char *>(file + 1), file[0]));
      ToPStr(text, prompt);
      if (choose(prompt, start, &chosen) && chosen) texts_[3] = PathText(chosen);
      // Both paths belong to this case: chosen is turned into text first, and both are then
      // released whether or not a file was picked.
      if (chosen) FDisposePath(chosen);
      if (start) FDisposePath(start);
      return 0;
    }
    case 5:
      config_->funcName = texts_[5];
      break;
    case 6:
      config_->callType = values_[6] ? 1 : 0;
      return 0;
    case 8: {
      const int32 next = values_[8];
      // The ring already shows the new index. Putting the old one back first means that a rejected
      // index leaves ring and selection in step; otherwise LoadSelected sets the new one.
      values_[8] = config_->selected;
      if (next < 0 || next >= int32(config_->params.size())) {
        DBAssert("extfunc.c", __LINE__, "EFNDialog: a parameter index outside the records");
        return 0;
      }
      // Must precede the change of selection, or the old record's edits would be written into the
      // new record.
      StoreSelected();
      config_->selected = next;
      LoadSelected();
      break;
    }
    case 7: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
      // Storing and then loading again makes the controls show the corrected values, such as a
      // dimension count cut to 64.
      StoreSelected();
      LoadSelected();
      break;
    case 17: case 18: {
      if (item == 17 && config_->selected == 0) return 0;  // disabled on the return value
      StoreSelected();
      EFNParam fresh;  // empty name, numeric int32, one dimension, by value
      // Item 17 inserts before the selection and item 18 after it: with record 2 selected, the new
      // one lands at 2 or at 3. With the return value selected, item 18 gives 1, so record 0 stays
      // first.
      const int32 at = item == 17 ? config_->selected : config_->selected + 1;
      config_->params.insert(config_->params.begin() + at, fresh);
      config_->selected = at;
      LoadSelected();
      break;
    }
    case 19: {
      if (config_->selected == 0) {
        DBAssert("extfunc.c", __LINE__, "EFNDialog: deleting the return value");
        return 0;
      }
      config_->params.erase(config_->params.begin() + config_->selected);
      // Deleting the last record moves the selection to the new last one: of three records,
      // removing index 2 selects 1. The return value is never deleted, so the index cannot drop
      // below 0.
      if (config_->selected >= int32(config_->params.size())) config_->selected = int32(config_->params.size()) - 1;
      LoadSelected();
      break;
    }
    case 21:
      config_->threadInfo = values_[21];
      return 0;
    default:
      DBAssert("extfunc.c", __LINE__, "EFNDialog: an unknown item");
      return 0;
  }
  Rebuild();
  return 0;
}

// ---- Class-table methods ----

namespace {

// Common checks of a growable node: its lists and its rows naming it.
bool RowsSane(OHeap heap, int32 node) {
  const int32 dcos = W(heap, node, kGrowDCOList), terms = W(heap, node, kNodeTermList);
  if ((dcos && !ObjListIsValid(heap, dcos)) || (terms && !ObjListIsValid(heap, terms))) return false;
  const int32 n = GrowNodeRowCount(heap, node);
  // Every row has two terminals, one input and one output, so three rows need six entries in the
  // list.
  if (terms && ObjListCount(heap, terms) != 2 * n) return false;
  for (int32 row = 0; row < n; ++row) {
    const int32 dco = GrowNodeRowDCO(heap, node, row);
    if (!kx::ObjLive(heap, dco, 36) || OHeapObjClass(heap, dco) != kClassEFNParameter || W(heap, dco, 4) != node)
      return false;
    for (int32 out = 0; out < 2; ++out) {
      const int32 t = GrowNodeRowTerm(heap, node, row, out);
      // The links must agree both ways: the terminal's words 12 and 4 name its row and its node,
      // as the row's word 4 names the node.
      if (!kx::ObjLive(heap, t, 20) || W(heap, t, 12) != dco || W(heap, t, 4) != node) return false;
    }
  }
  return true;
}

int32 EFNOSanity(OHeap heap, int32 node, ObjArg, ObjArg) {
  int32 bad = 0;
  // An object already visited through its forwarding word is left alone.
  if (!(W(heap, node, -8) & 1)) {
    // A bad type is reported by the check itself; a missing one here.
    const int32 id = W(heap, node, kEFNFuncTD);
    const int32 r = TMCheckTypeOnce(heap, id);
    if (r == 4) TMReportBadType(heap, id, r);
    if (r) bad = 1;
  }
  if (!RowsSane(heap, node)) {
    DBPrintf("Sanity: External Function Node +%lx: its rows do not name it", long(node));
    bad = 1;
  }
  return bad;
}

int32 EFNOInit(OHeap heap, int32 node, ObjArg where, ObjArg, ObjArg) {
  // The point the node is dropped at is its centre.
  const Point *p = where.Ptr<Point>();
  const Point at = p ? *p : Point{0, 0};
  // Clears the whole record first, so the flags, address, label and lists start at zero and the
  // early error returns below leave no stray values behind.
  for (int32 w = 0; w < kEFNRecordSize; w += 4) W(heap, node, w) = 0;
  Rect b;
  // A drop at v 100, h 50 gives top 90, left 34 and right 66. The height starts as the header
  // alone; rows are added afterwards.
  b.top = int16(at.v - 10);
  b.left = int16(at.h - 16);
  b.bottom = int16(b.top + kGrowHeaderHeight);
  b.right = int16(b.left + 32);
  std::memcpy(*heap + node + kNodeBounds, &b, sizeof b);
  const int32 id = TMAddStdType(heap, kStdTypeVoidFunction);
  if (!id) return mFullErr;
  W(heap, node, kEFNFuncTD) = id;
  W(heap, node, kEFNCallType) = 1;
  Path none = FNotAPath(nullptr);
  if (!none) return mFullErr;
  W(heap, node, kEFNLibPath) = reinterpret_cast<int32>(none);
  // One row: the return value.
  if (GrowNodeInsertElem(heap, node, -1)) return mFullErr;
  const int32 dco = GrowNodeRowDCO(heap, node, 0);
  W(heap, dco, 0) |= kEFNRowReturn;
  // Six bytes into the cluster type lies its first element, the void return value, which becomes
  // row 0's type.
  std::vector<uInt8> row = EFNRowType(TMGetTypeDesc(heap, id) + 6);
  const int32 rowID = TMAddTypeDesc(heap, row.data());
  if (!rowID) return mFullErr;
  W(heap, dco, kDCOTypeDesc) = rowID;
  // There is no library yet, so this registers nothing and marks the node with kEFNNoLibPath.
  EFNUpdateLink(heap, node);
  return mgNoErr;
}

int32 EFNOHitTest(OHeap heap, int32 node, ObjArg request, ObjArg, ObjArg) {
  NodeHitRequest *r = request.Ptr<NodeHitRequest>();
  if (!r) return 0;
  const Rect b = NodeBounds(heap, node);
  // The common node hit test: 2 for a bounds request, 0 outside, 11 on a
  // row's terminal, 1 on the body.
  int32 result;
  if (r->kind == 5) {
    // Bounds are half open: a point on the top or left edge is inside, one on the bottom or right
    // edge is not.
    result = 2;
  } else if (r->where.v < b.top || r->where.v >= b.bottom || r->where.h < b.left || r->where.h >= b.right) {
    return 0;
  } else {
    result = r->where.v >= b.top + kGrowHeaderHeight ? 11 : 1;
  }
  UHandle vi = kx::HeapVI(heap);
  // While the VI is being edited, a hit of kind 2 or 4 with flag 0x80 asks for the configuration:
  // the code is left in the request and 22 is returned. EFNODoit acts on that same code.
  if (vi && (reinterpret_cast<InstrRec *>(*vi)->state & kVIStateEditing) && (r->flags & 0x80) &&
      (r->kind == 2 || r->kind == 4) && result) {
    r->code = kEFNConfigureRequest;
    return 22;
  }
  // Rows are not reported apart from the node here, so a hit on one counts as a hit on the body.
  if (result == 11) return 1;
  if (r->kind == 5 && result == 2) r->bounds = b;
  return result;
}

int32 EFNODoit(OHeap heap, int32 node, ObjArg code, ObjArg, ObjArg) {
  if (code.Int() != kEFNConfigureRequest) return 0;
  const int32 changed = EFNConfigure(heap, node);
  // The VI is marked as changed just when a configuration was applied, so a cancelled dialog does
  // not make it look modified.
  if (changed == 1) kx::VIDocMod(kx::HeapVI(heap), kDocModNode);
  return changed == 2 ? mFullErr : 0;
}

int32 EFNOPopup(OHeap heap, int32 node, ObjArg request) {
  NodePopup *r = request.Ptr<NodePopup>();
  if (!r) return 0;
  // The method is called in two modes: first to add its item to the menu, then with the item that
  // was picked. Items of other owners are passed over with 0.
  if (r->mode == kPopupOffer) {
    r->items.push_back({kEFNPopupConfigure, ListText(kListPopup, kEFNPopupConfigure)});
    return 0;
  }
  if (r->mode != kPopupChosen || r->chosen != kEFNPopupConfigure) return 0;
  const int32 changed = EFNConfigure(heap, node);
  if (changed == 1) kx::VIDocMod(kx::HeapVI(heap), kDocModNode);
  // Returns 1 for a handled item, also when the dialog was cancelled.
  return changed == 2 ? mFullErr : 1;
}

int32 EFNODispose(OHeap heap, int32 node) {
  // The undo copy needs the node complete, so it comes before anything is taken apart; if it
  // fails, the node is left whole.
  if (kx::UndoBackupObj(heap, node)) return mFullErr;
  // Must come before the type and the path are let go, since DropLink builds the link name from
  // both.
  DropLink(heap, node);
  // The function type's ID is let go; the type list keeps identical types
  // under one ID for whoever else uses it.
  W(heap, node, kEFNFuncTD) = 0;
  if (Path p = LibPath(heap, node)) FDisposePath(p);
  W(heap, node, kEFNLibPath) = 0;
  GrowNodeDisposeRows(heap, node);
  return mgNoErr;
}

int32 EFNOCopy(OHeap heap, int32 node, ObjArg target, ObjArg, ObjArg) {
  OHeap to = reinterpret_cast<OHeap>(target.Ptr<void>());
  if (!to) to = heap;
  // The word at -8 is set once a node has been copied, so a node reached twice in one copy is not
  // duplicated.
  if (W(heap, node, -8)) return 0;  // already copied
  const int32 copy = ObjCopyToHeap(heap, node, to);
  if (!copy) return mFullErr;
  // The raw copy carries the source's words over. The path would then have two owners, the type ID
  // belongs to the source heap and the address to the source's extern, so these are cleared before
  // anything can fail. Path and type are set again below.
  W(to, copy, kNodeOwner) = 0;
  W(to, copy, kNodeLabel) = 0;
  W(to, copy, kNodeDescription) = 0;
  W(to, copy, kEFNDSOffset) = 0;
  W(to, copy, kEFNFuncTD) = 0;
  W(to, copy, kEFNFuncPtr) = 0;
  W(to, copy, kEFNLibPath) = 0;
  W(to, copy, 0) = int32(uInt32(W(to, copy, 0)) & ~kEFNErrorBits);
  MgErr err = GrowNodeCopyRows(heap, node, to, copy);
  Path p = nullptr;
  if (!err) {
    // The copy gets a path of its own, so disposing either node leaves the other's path valid.
    p = FNotAPath(nullptr);
    if (!p || FPathCpy(p, LibPath(heap, node))) err = mFullErr;
  }
  int32 id = 0;
  if (!err && W(heap, node, kEFNFuncTD)) {
    // Type IDs hold for one heap, so the type is added to the target heap under an ID of that
    // heap.
    id = TMAddTypeFrom(to, heap, W(heap, node, kEFNFuncTD));
    if (!id) err = mFullErr;
  }
  if (err) {
    if (p) FDisposePath(p);
    return mFullErr;  // the copy stays without path, type or function
  }
  W(to, copy, kEFNLibPath) = reinterpret_cast<int32>(p);
  W(to, copy, kEFNFuncTD) = id;
  // Registers the copy under its own VI's name. It comes last because it needs both path and
  // function type in place.
  EFNUpdateLink(to, copy);
  return 0;
}

int32 EFNODraw(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  const Rect b = NodeBounds(heap, node);
  Rect strip = b;
  strip.bottom = int16(b.top + kGrowHeaderHeight);
  const uInt32 colour = W(heap, node, kEFNThreadInfo) == 0 ? kColourUIThread : kColourOwnThread;
  DColor fore = DColor(colour);
  // The header strip's image of the engine's image tables (none until they
  // are built: the strip is then painted in its colour).
  const int32 image = GlyphByIndex(151);
  if (image) {
    IDraw(image, &strip, &strip, fore, kDColorWhite, kDColorBlack, kDColorWhite);
  } else {
    DSelectNormPen(fore, fore);
    DPaintRect(&strip);
  }
  // The node's frame and its rows.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&b);
  const int32 n = GrowNodeRowCount(heap, node);
  // Rows are drawn through their class's draw method, which is EFNParmODraw for these rows.
  for (int32 row = 0; row < n; ++row) ObjSendDraw(heap, GrowNodeRowDCO(heap, node, row));
  // A breakpoint's double frame lies just outside the node's own frame.
  Rect frame = b;
  // A negative inset enlarges the rectangle on all sides.
  DInsetRect(&frame, -kBreakpointFrameMargin, -kBreakpointFrameMargin);
  DrawObjBreakpointFrame(heap, node, &frame);
  return 0;
}

int32 EFNParmODraw(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  Rect in;
  std::memcpy(&in, *heap + dco + kDCOTermBounds, sizeof in);
  Rect out = in;
  // The output terminal has no stored bounds of its own here; it is the input's rectangle moved
  // right by one terminal width.
  DOffsetRect(&out, kGrowTermWidth, 0);
  // A terminal shows the colour of its data type.
  const int32 id = W(heap, dco, kDCOTypeDesc);
  TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  // Grey marks a row without a data type: either none is set or the type is void, as for a new
  // node's return value.
  const DColor colour = td && TDCode(td) != 0 ? kDColorBlack : DColor(0x808080);
  DSelectNormPen(colour, colour);
  for (const Rect &r : {in, out}) DFrameRect(&r);
  return 0;
}

int32 EFNOHiliteError(OHeap heap, int32 node) {
  auto *add = EFNNeighbourHooks().errorListAdd;
  // Several errors can be set at once, and each gets an entry of its own. Without the hook nothing
  // is listed.
  for (int32 message : EFNErrorMessages(uInt32(W(heap, node, 0))))
    if (add) add(heap, node, message);
  return 0;
}

int32 EFNOShowTypeChanges(OHeap heap, int32 node) {
  uInt32 flags = uInt32(W(heap, node, 0));
  UHandle vi = kx::HeapVI(heap);
  // Without a VI the preference counts as 0, which makes EFNShowTypeChanges clear bit 7.
  const int32 pref = vi ? reinterpret_cast<InstrRec *>(*vi)->prefExecSystem : 0;
  const int32 r = EFNShowTypeChanges(&flags, W(heap, node, kEFNThreadInfo), pref, W(heap, node, kEFNFuncPtr), 0);
  // The check worked on a local copy, so the changed flags have to be written back.
  W(heap, node, 0) = int32(flags);
  return r;
}

int32 EFNOPropType(OHeap heap, int32 node, ObjArg, ObjArg) {
  // The flag is cleared and worked out afresh from all rows, so it goes away once the last gap is
  // wired.
  uInt32 flags = uInt32(W(heap, node, 0)) & ~kEFNFlagUnwired;
  const int32 n = GrowNodeRowCount(heap, node);
  // Starts at 1 because the return value's row needs no input. A parameter counts as unwired if it
  // has no input terminal, no wire in word 8, or a type without data.
  for (int32 row = 1; row < n; ++row) {
    const int32 dco = GrowNodeRowDCO(heap, node, row);
    const int32 in = GrowNodeRowTerm(heap, node, row, 0);
    const int32 id = W(heap, dco, kDCOTypeDesc);
    TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
    if (!in || !W(heap, in, 8) || !td || !TDHasData(td)) flags |= kEFNFlagUnwired;
  }
  W(heap, node, 0) = int32(flags);
  return 0;
}

int32 EFNParmOPropType(OHeap heap, int32 dco, ObjArg otherHeap, ObjArg otherDCO) {
  // Ptr<T> yields a T*, so the pointer is stripped from OHeap to get an OHeap back.
  return EFNParmPropType(heap, dco, otherHeap.Ptr<std::remove_pointer_t<OHeap>>(), otherDCO.Int());
}

// Appends to the caller's string and keeps what is already there. The words shared by growable
// nodes come first, then the fields from EFNDumpFields.
int32 EFNODump(OHeap heap, int32 node, ObjArg out, ObjArg) {
  std::string *text = out.Ptr<std::string>();
  if (!text) return 0;
  char line[96];
  const Rect b = NodeBounds(heap, node);
  std::snprintf(line, sizeof line, "flags=0x%lx\nowner=%ld\ntermList=%ld\n", static_cast<unsigned long>(W(heap, node, 0)),
                long(W(heap, node, kNodeOwner)), long(W(heap, node, kNodeTermList)));
  *text += line;
  std::snprintf(line, sizeof line, "bounds=[%d, %d, %d, %d]\ndcoList=%ld\n", b.top, b.left, b.bottom, b.right,
                long(W(heap, node, kGrowDCOList)));
  *text += line;
  *text += EFNDumpFields(heap, node);
  return 0;
}

}  // namespace

// Puts the handlers above into the class table, through which messages reach them. Node and row
// are separate classes, so draw and type propagation are set once for each. This must run before
// the first such node is made, since its setup is EFNOInit.
void RegisterEFNMethods() {
  ObjSetMethod<kMsgSanity>(kClassExternalFunctionNode, EFNOSanity);
  ObjSetMethod<kMsgInit>(kClassExternalFunctionNode, EFNOInit);
  ObjSetMethod<kMsgHitTest>(kClassExternalFunctionNode, EFNOHitTest);
  ObjSetMethod<kMsgDoit>(kClassExternalFunctionNode, EFNODoit);
  ObjSetMethod<kMsgPopup>(kClassExternalFunctionNode, EFNOPopup);
  ObjSetMethod<kMsgDispose>(kClassExternalFunctionNode, EFNODispose);
  ObjSetMethod<kMsgCopy>(kClassExternalFunctionNode, EFNOCopy);
  ObjSetMethod<kMsgDraw>(kClassExternalFunctionNode, EFNODraw);
  ObjSetMethod<kMsgHiliteError>(kClassExternalFunctionNode, EFNOHiliteError);
  ObjSetMethod<kMsgShowTypeChanges>(kClassExternalFunctionNode, EFNOShowTypeChanges);
  ObjSetMethod<kMsgPropType>(kClassExternalFunctionNode, EFNOPropType);
  ObjSetMethod<kMsgDump>(kClassExternalFunctionNode, EFNODump);
  ObjSetMethod<kMsgDraw>(kClassEFNParameter, EFNParmODraw);
  ObjSetMethod<kMsgPropType>(kClassEFNParameter, EFNParmOPropType);
  ObjSetNullMethod(kClassEFNParameter, kMsgPopup);
}
