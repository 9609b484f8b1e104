// The start-up settings: the key table (made from cfgkeys.def, the same table
// that names the keys in string list 11400), the settings block and its
// defaults, the start-up read, the VI search path, the access lists, the
// font choices and the engine strings.
#include "hlist.h"
#include "kxsettings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "confighooks.h"
#include "kxenginefiles.h"
#include "mainchain.h"
#include "kxcfgkeys.h"
#include "settingsneighbours.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"

// Holds one process-wide block of start-up settings and fills it from the configuration file.
// ReadStartupSettings walks an order list and sends each entry to a special reader, to another
// subsystem's hook or to ReadPlain. Keys are addressed by number: the key table gives kind and
// default, a string list gives the name, and CfgGetKey joins them for the read.
// ResetSettingsToDefaults has to run first, since ReadPlain leaves a slot as it was when its key
// is missing. The block owns its handles and paths, and DisposeSettings gives them up.
SettingsNeighbours &SettingsNeighbourHooks() {
  static SettingsNeighbours hooks;
  return hooks;
}

namespace {

// The rows of cfgkeys.def use short words for their kinds, and these macros turn them into
// enumerators. Rect and Path are also type names, so the macros must be undefined before the code
// below uses those types.
#define SysColor(index) (kSysColorFlag | (index))
#define Colour kKeyColour
#define Rect kKeyRect
#define String kKeyString
#define Boolean kKeyBoolean
#define Integer kKeyInteger
#define Path kKeyPath
#define PathList kKeyPathList
#define StringList kKeyStringList
#define Float kKeyFloat
#define Named kKeyNamed
#define CFGKEY(number, ident, name, kind, def) {number, name, kind, static_cast<int32>(def)},
const CfgKeyRow kKeyTable[] = {
#include "cfgkeys.def"
};
#undef CFGKEY
#undef SysColor
#undef Colour
#undef Rect
#undef String
#undef Boolean
#undef Integer
#undef Path
#undef PathList
#undef StringList
#undef Float
#undef Named

// The enumeration of kxcfgkeys.h is made from the same rows as the table;
// what the rows could still get wrong is an enumerator not spelt from its
// key's name, a number given twice (the rows rise) and a key without its
// slot in the settings block.
constexpr bool SpeltFromName(const char *ident, const char *name) {
  // True at the start and after each dot, where the enumerator has a capital: viSearchPath must be
  // spelt ViSearchPath and server.tcp.access ServerTcpAccess. The dots have no counterpart in the
  // enumerator.
  bool capital = true;
  for (; *name; ++name) {
    if (*name == '.') {
      capital = true;
      continue;
    }
    const char c = capital && *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 'a' + 'A') : *name;
    capital = false;
    // An enumerator that ends too early fails here, because its closing 0 differs from the
    // character expected; the scan therefore never runs past its end.
    if (*ident++ != c) return false;
  }
  // Letters left over in the enumerator are a mismatch too.
  return *ident == 0;
}
// The same rows are expanded again, this time as compile-time checks. A number above kLastCfgKey
// would index past key[] in the settings block.
#define CFGKEY(number, ident, name, kind, def)                                                     \
  static_assert(SpeltFromName(#ident, name), "key " #number ": its enumerator is not spelt from its name"); \
  static_assert(kCfg##ident > 0 && kCfg##ident <= kLastCfgKey, "key " #number ": no slot in the block");
#include "cfgkeys.def"
#undef CFGKEY
#define CFGKEY(number, ident, name, kind, def) number,
constexpr int32 kKeyNumbers[] = {
#include "cfgkeys.def"
};
#undef CFGKEY
// Each number must be greater than the one before it, so equal neighbours fail as well. That is
// what proves that no key occurs twice.
constexpr bool Rising(const int32 *numbers, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i)
    if (numbers[i] <= numbers[i - 1]) return false;
  return true;
}
static_assert(Rising(kKeyNumbers, std::size(kKeyNumbers)), "the key table's numbers rise, each key once");

constexpr int32 kKeyNameList = 11400;
constexpr int32 kFontNameList = 11200;
constexpr int32 kHistorySourceList = 11751;

// The literal has to carry its own length as its first character: "\x02+*" is the two characters
// "+*".
inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

// Starts from a zeroed block, so its paths, handles and lists are null. ResetSettingsToDefaults
// depends on this: it copies the block byte by byte, and a handle in it would then have two
// owners.
StartupSettings MakeDefaults() {
  StartupSettings s{};
  // The slots of string and named keys stay 0 in this loop. The settings chosen by a text but
  // stored as a number get their defaults by hand below.
  for (const CfgKeyRow &row : kKeyTable)
    if (row.kind != kKeyNamed && row.kind != kKeyString) s.key[row.number] = row.def;
  s.key[kCfgAppFont] = 1;      // font slot 1
  s.key[kCfgDialogFont] = 10;  // font 10
  s.key[kCfgHistoryUserSource] = 2;
  s.newVIRect = ::Rect{0, 0, 350, 520};
  // "<foundvi>" is the second entry of the list made by DefaultSearchPath, so its index is 1. The
  // two must change together.
  s.foundVIIndex = 1;
  s.warnMin = 2000;
  s.abortMin = 500;
  s.textStyle[0] = 4;  // the first default text style is bold unless appFontBold says otherwise
  return s;
}

struct SettingsState {
  StartupSettings current{};
  StartupSettings defaults = MakeDefaults();
  // Null until DefaultSearchPath is called, and null again after DisposeSettings.
  HObjList defaultSearchPath = nullptr;
  // Shared by every call of GetCfgKeyName. A caller that needs a name for longer copies it, as
  // CfgGetKey does.
  uInt8 keyName[256] = {};
};
SettingsState &State() {
  static SettingsState *state = new SettingsState;  // lives until the process ends
  return *state;
}

// A named key has no kind to read by and gives -1, so it needs a reader of its own and must not be
// sent through ReadPlain.
int32 ConfigKind(CfgKeyKind kind) {
  switch (kind) {
    case kKeyColour: return kCfgColor;
    case kKeyRect: return kCfgRect;
    case kKeyString: return kCfgString;
    case kKeyBoolean: return kCfgBoolean;
    case kKeyInteger: return kCfgInteger;
    case kKeyPath: return kCfgPath;
    case kKeyPathList: return kCfgPathList;
    case kKeyStringList: return kCfgStringList;
    case kKeyFloat: return kCfgFloat;
    case kKeyNamed: break;
  }
  return -1;
}

// Takes entries off the end until the list is empty, then disposes the list itself; disposing only
// the list handle would lose the paths. A null list is accepted.
void DisposePathList(HObjList list) {
  if (!list) return;
  while (kx::HObjListCount(list) > 0) FDisposePath(static_cast<::Path>(HObjListDelete(list, 0x7FFFFFFF)));
  AZDisposeHandle(reinterpret_cast<UHandle>(list));
}

// Makes a deep copy: each entry gets a path of its own, so the two lists can be disposed
// separately. The result is complete or null, never a part of the list.
HObjList CopyPathList(HObjList from) {
  HObjList list = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
  // Four cleared bytes are a count of 0, which is an empty list.
  if (!list) return nullptr;
  for (int32 i = 0; i < kx::HObjListCount(from); ++i) {
    ::Path p = FEmptyPath(nullptr);
    // A nonzero result of the copy or the insertion is an error. Until the insertion succeeds p is
    // not in the list, so it is disposed separately from it.
    if (!p || FPathCpy(p, static_cast<::Path>((*from)->entries[i])) || HObjListInsert(list, 0x7FFFFFFF, p)) {
      if (p) FDisposePath(p);
      DisposePathList(list);
      return nullptr;
    }
  }
  return list;
}

// Makes a list with one string, or an empty list when only is null. Null comes back if the list or
// its entry cannot be made, so callers test just the handle.
CPStrHandle NewCPStr(ConstPStr only) {
  CPStrHandle h = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  if (h && only && CPStrInsert(h, only, 0) != mgNoErr) {
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
    return nullptr;
  }
  return h;
}

// The length bytes must agree before characters are compared. The characters are unsigned bytes,
// which keeps them in the range tolower accepts.
bool EqualIgnoringCase(ConstPStr a, ConstPStr b) {
  if (a[0] != b[0]) return false;
  for (int32 i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// A plain key of the table into its slot of the block.
void ReadPlain(int32 n) {
  const CfgKeyRow *row = CfgKeyRowOf(n);
  if (!row) return;
  StartupSettings &s = Settings();
  // The slot is an int32 that holds the bits of a float32. The value passes through a local float
  // by memcpy, so the bits are neither converted nor read through a pointer of the wrong type.
  if (row->kind == kKeyFloat) {
    float32 f;
    std::memcpy(&f, &s.key[n], 4);
    if (CfgGetKey(kCfgFloat, n, &f) == mgNoErr) std::memcpy(&s.key[n], &f, 4);
    return;
  }
  // The result is not needed: when the key is missing, the slot keeps the default it already has.
  CfgGetKey(ConfigKind(row->kind), n, &s.key[n]);
}

// appFontBold and dialogFontBold: the bold bit of a default text style; a missing key
// clears it.
void ReadStyleBit(int32 n, int32 *style) {
  int32 on = 0;
  CfgGetKey(kCfgBoolean, n, &on);
  // The slot takes the boolean itself, the style word only its bit of value 4: a style of 5
  // becomes 1 when off, and a style of 1 becomes 5 when on.
  Settings().key[n] = on;
  *style = on ? (*style | 4) : (*style & ~4);
}

// appFont and dialogFont: one of the three font names of list 11200.
void ReadFontChoice(int32 n, int32 first) {
  UHandle text = nullptr;
  if (CfgGetKey(kCfgString, n, &text) == mgNoErr && text) {
    for (int32 item = 1; item <= 3; ++item) {
      uInt8 font[256];
      if (GetMainResString(kFontNameList, item, font) == mgNoErr && EqualIgnoringCase(*text, font)) {
        // first is the slot of item 1. With first 9 the items 1, 2 and 3 give 9, 10 and 11; with
        // first 0 they give 0, 1 and 2. A font name that matches no item leaves the slot alone.
        Settings().key[n] = first + item - 1;
        break;
      }
    }
  }
  if (text) AZDisposeHandle(text);
}

// historyUserSource: compared with the items of list 11751.
void ReadHistorySource() {
  UHandle text = nullptr;
  if (CfgGetKey(kCfgString, kCfgHistoryUserSource, &text) == mgNoErr && text) {
    for (int32 item = 1; item <= 3; ++item) {
      uInt8 word[256];
      if (GetMainResString(kHistorySourceList, item, word) == mgNoErr && EqualIgnoringCase(*text, word)) {
        // The item number itself is the setting, 1 to 3. An unknown word leaves the value already
        // there.
        Settings().key[kCfgHistoryUserSource] = item;
        break;
      }
    }
  }
  if (text) AZDisposeHandle(text);
}

// newVIWindowRect: only the size of the rectangle is kept.
void ReadNewVIRect() {
  ::Rect r = Settings().newVIRect;
  if (CfgGetKey(kCfgRect, kCfgNewVIWindowRect, &r) != mgNoErr) return;
  // A stored rectangle with top 40, left 60, bottom 390 and right 580 becomes 0, 0, 350, 520.
  Settings().newVIRect = ::Rect{0, 0, static_cast<int16>(r.bottom - r.top), static_cast<int16>(r.right - r.left)};
}

// Works in three stages: defaults are made where a slot is empty, a list read from the file
// replaces its default whole, and the results go to the hook. The TCP switch must be read before
// this, so kAccessLists stands after kCfgServerTcpEnabled in kReadOrder.
void ReadAccessLists() {
  StartupSettings &s = Settings();
  if (!s.viAccess) s.viAccess = NewCPStr(P("\x02+*"));
  if (!s.tcpAccess) {
    s.tcpAccess = NewCPStr(nullptr);
    uInt8 host[256] = {};
    auto *hostName = SettingsNeighbourHooks().hostName;
    // The default TCP list names this computer only when TCP is enabled and the hook supplies a
    // name. Otherwise it stays an empty list, which is still a valid handle and passes the test
    // below.
    if (s.tcpAccess && s.key[kCfgServerTcpEnabled] && hostName && hostName(host) && host[0]) {
      uInt8 entry[256];
      PPrintf(entry, "+%p", host);
      // A failed insertion drops the list, so the test below reports it together with a failed
      // allocation.
      if (CPStrInsert(s.tcpAccess, entry, 0) != mgNoErr) {
        AZDisposeHandle(reinterpret_cast<UHandle>(s.tcpAccess));
        s.tcpAccess = nullptr;
      }
    }
  }
  if (!s.viAccess || !s.tcpAccess) {
    DBAssert(__FILE__, __LINE__, "the default access lists cannot be made");
    return;
  }
  for (int32 n : {kCfgServerTcpAccess, kCfgServerViAccess}) {
    CPStrHandle read = nullptr;
    if (CfgGetKey(kCfgStringList, n, &read) == mgNoErr && read) {
      // The old list is disposed only once a new one is in hand; a failed read keeps the default.
      CPStrHandle &slot = n == kCfgServerTcpAccess ? s.tcpAccess : s.viAccess;
      AZDisposeHandle(reinterpret_cast<UHandle>(slot));
      slot = read;
    } else if (read) {
      AZDisposeHandle(reinterpret_cast<UHandle>(read));
    }
  }
  // With TCP switched off the hook gets a null TCP list, although the block keeps the one it has.
  if (auto *hand = SettingsNeighbourHooks().setAccessLists)
    hand(s.key[kCfgServerTcpEnabled] ? s.tcpAccess : CPStrHandle{nullptr}, s.viAccess);
}

// viSearchPath: the VI search path. Entries read are made absolute against the
// application folder, except the symbolic ones ("<vilib>", "<foundvi>", ...),
// which the search expands when it uses them.
void ReadSearchPath() {
  StartupSettings &s = Settings();
  HObjList read = nullptr;
  if (CfgGetKey(kCfgPathList, kCfgViSearchPath, &read) != mgNoErr || !read) {
    if (read) DisposePathList(read);
    // The block needs a list it can own and extend, so it gets a copy and the shared default stays
    // untouched.
    HObjList copy = CopyPathList(DefaultSearchPath());
    if (!copy) {
      DBAssert(__FILE__, __LINE__, "the default search path cannot be copied");
      return;
    }
    DisposePathList(s.searchPath);
    s.searchPath = copy;
    s.foundVIIndex = 1;
    s.foundVISubfolders = 0;
    return;
  }
  ::Path app = FEmptyPath(nullptr);
  if (app) FAppPath(app);
  s.foundVIIndex = -1;
  s.foundVISubfolders = 0;
  for (int32 i = 0; i < kx::HObjListCount(read); ++i) {
    ::Path p = static_cast<::Path>((*read)->entries[i]);
    uInt8 first[256] = {};
    FGetComponent(p, 0, first);
    const bool symbolic = first[0] > 0 && first[1] == '<';
    // An entry such as "<vilib>" is relative too, but must keep its symbolic form, so the opening
    // "<" exempts it. Without an application path, relative entries stay as they were read.
    if (!FIsAbsPath(p) && !symbolic && app) {
      ::Path full = FEmptyPath(nullptr);
      if (full && FAddPath(app, p, full) == mgNoErr) {
        // Written back into the same path object, so the list keeps its entries and their order.
        FPathCpy(p, full);
      }
      if (full) FDisposePath(full);
    }
    const int32 depth = FDepth(p);
    // Only the first matching entry counts. It must consist of "<foundvi>" alone or with one more
    // component; a deeper path does not qualify.
    if (s.foundVIIndex < 0 && !FIsAbsPath(p) && (depth == 1 || depth == 2) &&
        EqualIgnoringCase(first, P("\x09<foundvi>"))) {
      s.foundVIIndex = i;
      uInt8 second[256] = {};
      s.foundVISubfolders = depth == 2 && FGetComponent(p, 1, second) == mgNoErr && second[0] == 1 && second[1] == '*';
    }
  }
  if (app) FDisposePath(app);
  // The old list goes only after the new one has been worked through. From here on the block owns
  // the list that was read.
  DisposePathList(s.searchPath);
  s.searchPath = read;
}

// These codes lie above kLastCfgKey, so kReadOrder can mix them with key numbers without a clash.
constexpr int32 kSubsystemBase = 1000;  // the saved settings of other subsystems in the order
constexpr int32 kAccessLists = 2000, kSearchPath = 2001, kFontChoices = 2002, kDeveloperSwitch = 2003;

// The order of ReadStartupSettings.
const int32 kReadOrder[] = {
    kCfgEditingDisabled, kCfgPictureDither, kCfgMainWindowTopmost, kCfgPrintHeaders, kCfgPrintPostScript,
    kCfgPrintUseMargins, kCfgPrintCenter, kCfgPrintMarginTop, kCfgPrintMarginLeft, kCfgPrintMarginBottom,
    kCfgPrintMarginRight, kCfgPrintScaleToPage, kCfgPictureCache, kCfgPrintInColor, kCfgCheckPanels,
    kCfgShowVIRevision, kCfgShowWindowsMenu, kCfgIconEditorGrid, kCfgRunModeLocked, kCfgPanelInitDefaults,
    kCfgPanelInitScrollbars, kCfgDiagramAutoRoute, kCfgCtlEditKeepParts, kCfgHitTestLabels, kCfgNodeShowLabels,
    kCfgNodeShowTerminals, kCfgShrinkSubVIData, kCfgWireTableFast, kCfgAppFontBold, kCfgDialogFontBold,
    kCfgSmoothUpdates, kCfgCheckMemoryZones, kCfgTransparentDrawing, kCfgGraphFastDraw, kCfgNewVIWindowRect,
    kCfgDiagramColor, kCfgNodeColor, kCfgWireTableColor, kCfgPanelColor, kCfgToolbarTextColor, kCfgToolbarColor,
    kCfgImageForeColor, kCfgImageBackColor, kCfgScrollFaceColor, kCfgScrollTrackColor, kCfgShowViewMarks,
    kCfgPrefsShowAll, kCfgHiliteAnimateWires, kCfgHiliteShowValues, kCfgMainWindowVisible, kCfgViChangeOption1,
    kCfgViChangeOption2, kCfgViChangeOption3, kCfgViChangeOption4, kCfgHistoryUserSource, kCfgHistoryAskComment,
    kCfgSaveCompact, kCfgDiagramInitGrid, kCfgPanelInitHidden, kCfgPrintVIIcons, kCfgStartDialogOption,
    kCfgSkipStartDialog, kCfgMenuKeys, kCfgMenuInMainWindow, kCfgScaleShowSeconds, kCfgScaleShowDate,
    kCfgScale24Hour, kCfgTimeSeparator, kCfgDateSeparator, kCfgBlinkInterval, kCfgBlinkForeColor,
    kCfgBlinkBackColor, kCfgAutoTool, kCfgWireBends, kCfgWireDots, kCfgUndoSteps, kCfgDecimalPeriodLevel,
    kCfgServerAutomationEnabled, kCfgServerTcpEnabled, kCfgServerTcpPort, kCfgServerTcpServiceName,
    kCfgLockStateColors, kCfgCreateFromTermsWired, kAccessLists, kCfgServerViCallsEnabled,
    kCfgServerViPropertiesEnabled, kCfgServerAppPropertiesEnabled, kCfgPaletteRegionLayout, kCfgShowTipStrips,
    kSearchPath, kFontChoices, kCfgShowValueDisplay, kSubsystemBase + 0, kSubsystemBase + 1, kSubsystemBase + 2,
    kSubsystemBase + 3, kCfgPopupShowAll, kCfgFileDialogNative, kCfgShowToolsItems, kSubsystemBase + 4,
    kDeveloperSwitch};

}  // namespace

const CfgKeyRow *CfgKeyRowOf(int32 n) {
  for (const CfgKeyRow &row : kKeyTable)
    if (row.number == n) return &row;
  return nullptr;
}

const CfgKeyRow *CfgKeyTable(int32 *count) {
  *count = static_cast<int32>(sizeof kKeyTable / sizeof kKeyTable[0]);
  return kKeyTable;
}

StartupSettings &Settings() { return State().current; }
const StartupSettings &DefaultSettings() { return State().defaults; }

void DisposeSettings() {
  StartupSettings &s = Settings();
  // Each pointer is cleared after its disposal, so a second call finds nothing left to dispose.
  for (::Path &p : s.folder)
    if (p) FDisposePath(p), p = nullptr;
  if (s.menuSetName) AZDisposeHandle(s.menuSetName), s.menuSetName = nullptr;
  DisposePathList(s.searchPath);
  s.searchPath = nullptr;
  for (CPStrHandle *h : {&s.tcpAccess, &s.viAccess})
    if (*h) AZDisposeHandle(reinterpret_cast<UHandle>(*h)), *h = nullptr;
  // The shared default list goes too, so a pointer obtained from DefaultSearchPath must not be
  // kept across this call.
  if (State().defaultSearchPath) DisposePathList(State().defaultSearchPath);
  State().defaultSearchPath = nullptr;
}

void ResetSettingsToDefaults() {
  DisposeSettings();
  // Must follow the disposal, or the old handles would be overwritten and lost.
  std::memcpy(&Settings(), &DefaultSettings(), sizeof(StartupSettings));
}

MgErr AddSearchPathFolder(::Path folder) {
  // Null and relative folders are refused, so what is added here does not depend on the
  // application folder.
  if (!folder || !FIsAbsPath(folder)) return mgArgErr;
  StartupSettings &s = Settings();
  if (!s.searchPath) {
    s.searchPath = CopyPathList(DefaultSearchPath());
    if (!s.searchPath) return mFullErr;
  }
  for (int32 i = 0; i < kx::HObjListCount(s.searchPath); ++i)
    if (FPathCmp(static_cast<::Path>((*s.searchPath)->entries[i]), folder) == 0) return mgNoErr;
  ::Path copy = FEmptyPath(nullptr);
  if (!copy || FPathCpy(copy, folder) || HObjListInsert(s.searchPath, 0x7FFFFFFF, copy)) {
    if (copy) FDisposePath(copy);
    return mFullErr;
  }
  // Copied out of the buffer that the next GetCfgKeyName call overwrites.
  uInt8 name[256];
  const ConstPStr key = GetCfgKeyName(kCfgViSearchPath);
  std::memcpy(name, key, key[0] + 1u);
  // The folder is on the path in memory before the write, and stays there if the write returns an
  // error.
  return name[0] ? CfgWrite(kCfgPathList, name, &s.searchPath) : mgNoErr;
}

// The list remains the property of the settings state. Code that wants to change or keep it takes
// a copy with CopyPathList.
HObjList DefaultSearchPath() {
  HObjList &list = State().defaultSearchPath;
  if (list) return list;
  list = reinterpret_cast<HObjList>(AZNewHClr(sizeof(int32)));
  // Each row is a path of one or two components, and a null second component means there is only
  // the first.
  const ConstPStr entries[5][2] = {{P("\x07<topvi>"), P("\x01*")},
                                   {P("\x09<foundvi>"), nullptr},
                                   {P("\x07<vilib>"), P("\x01*")},
                                   {P("\x09<userlib>"), P("\x01*")},
                                   {P("\x0a<instrlib>"), P("\x01*")}};
  for (const auto &e : entries) {
    ::Path p = list ? (e[1] ? FMakePath(nullptr, kRelPath, e[0], e[1], nullptr) : FMakePath(nullptr, kRelPath, e[0], nullptr))
                    : nullptr;
    if (!p || HObjListInsert(list, 0x7FFFFFFF, p) != mgNoErr) {
      if (p) FDisposePath(p);
      DBAssert(__FILE__, __LINE__, "a default search-path entry cannot be made");
      break;
    }
  }
  return list;
}

ConstPStr GetCfgKeyName(int32 n) {
  uInt8 name[256];
  const MgErr err = GetMainResString(kKeyNameList, n, name);
  if (err)
    DBMgErr(__FILE__, __LINE__, err, "GetCfgKeyName: no name for this key number");
  else
    std::memcpy(State().keyName, name, name[0] + 1u);
  return State().keyName;
}

MgErr CfgGetKey(int32 kind, int32 n, void *destination) {
  uInt8 name[256];
  const ConstPStr got = GetCfgKeyName(n);
  std::memcpy(name, got, got[0] + 1u);
  if (!name[0]) return cfgTokenNotFound;
  return CfgGetDefault(kind, name, destination);
}

MgErr CfgReadNumber(int32 n, int32 *value) {
  const CfgKeyRow *row = CfgKeyRowOf(n);
  // A number without a table row is read as an integer.
  return CfgGetKey(row ? ConfigKind(row->kind) : kCfgInteger, n, value);
}

void ReadStartupSettings() {
  // The settings come from one reading of the file, not one per key.
  kx::CfgReadBatch batch;
  StartupSettings &s = Settings();
  // The sequence matters where one step uses the result of another, as the access lists use the
  // TCP switch.
  for (int32 n : kReadOrder) {
    switch (n) {
      case kCfgNewVIWindowRect: ReadNewVIRect(); break;
      case kCfgAppFontBold: ReadStyleBit(kCfgAppFontBold, &s.textStyle[0]); break;
      case kCfgDialogFontBold: ReadStyleBit(kCfgDialogFontBold, &s.textStyle[1]); break;
      case kCfgHistoryUserSource: ReadHistorySource(); break;
      case kCfgServerAutomationEnabled:
        ReadPlain(kCfgServerAutomationEnabled);
        // Tested after the read, so the flag resource wins over the configuration file.
        if (FlagResourceIsOff(1500, 0)) s.key[kCfgServerAutomationEnabled] = 0;
        break;
      case kCfgPaletteRegionLayout:
        // The order is reversed here: the region word supplies the default, and a key in the file
        // overrides it.
        s.key[kCfgPaletteRegionLayout] = EngineRegionWord() != 0;
        ReadPlain(kCfgPaletteRegionLayout);
        break;
      case kAccessLists: ReadAccessLists(); break;
      case kSearchPath: ReadSearchPath(); break;
      case kFontChoices:
        ReadFontChoice(kCfgAppFont, 0);
        ReadFontChoice(kCfgDialogFont, 9);
        break;
      case kDeveloperSwitch:
        CfgGetDefault(kCfgBoolean, P("\x1f" "HiddenToolsDeveloperModeSwitch"), &s.hiddenToolsDeveloperMode);
        break;
      default:
        // Codes 1000 to 1004 become the subsystem numbers 0 to 4 for the hook.
        if (n >= kSubsystemBase && n < kSubsystemBase + 5) {
          if (auto *read = SettingsNeighbourHooks().readSubsystemSettings) read(n - kSubsystemBase);
        } else {
          ReadPlain(n);
        }
    }
  }
}

extern "C" MgErr GetEngineString(int32 index, PStr out, ConstPStr def) {
  struct Range {
    int32 first, last, list;
  };
  // The ranges cover 0 to 64 without a gap, and the item is counted from 1 inside its range: index
  // 7 is item 3 of list 500, index 32 is item 1 of list 503.
  static const Range kRanges[] = {{0, 2, 501}, {3, 4, 502}, {5, 12, 500}, {13, 31, 14400}, {32, 58, 503}, {59, 64, 504}};
  MgErr err = mgArgErr;
  if (out) {
    for (const Range &r : kRanges)
      if (index >= r.first && index <= r.last) {
        err = GetMainResString(r.list, index - r.first + 1, out);
        break;
      }
  }
  // Also reached with mgArgErr still set, when the index matched no range.
  if (err && out) {
    if (def)
      std::memcpy(out, def, def[0] + 1u);
    else
      out[0] = 0;
  }
  return err;
}
