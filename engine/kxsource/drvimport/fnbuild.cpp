// What the driver import decides for one function panel (kxfnbuild.h).
#include "kxfnbuild.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "mainchain.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// Decides how function panel records become VIs: names and file names, icons, control kinds,
// checked data types, connector sizes, terminal places and the values of item lists. The functions
// keep no state between calls; they work from constant tables and from an FnConversion, whose
// entries refer by index to the items of the panel tree. Problems go as numbered texts to an FnLog
// that may be null. FnCheckedType combines the type and kind tables to accept, replace or refuse a
// parameter, while FnItemsOf and FnBinaryStates unpack stored texts into the item form that
// FnEvalLookup takes.
constexpr int32 kLogTexts = 16046;

// Lower case with blanks dropped: how the name rules compare.
std::string Folded(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}
bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Entry n of the log texts, read from the main resource chain; the short
// fallback keeps a log readable when the resource is missing.
std::string LogText(int32 entry) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  std::string text;
  if (chain && RGetIndListEntry(chain, &h, kLogTexts, entry) == mgNoErr && h) {
    int32 len = 0;
    std::memcpy(&len, *h, 4);
    if (len > 0) text.assign(reinterpret_cast<const char *>(*h) + 4, static_cast<size_t>(len));
    AZDisposeHandle(h);
  }
  if (text.empty()) text = "(" + std::to_string(entry) + ") %s %s";
  return text;
}

}  // namespace

// ---- Tables ----

const FnTypeRow &FnTypeInfo(int32 type) {
  // A row's position is its type number, so rows cannot be moved or inserted without renumbering.
  // Rows 11, 15 and 20 are the strings and must agree with FnIsStringType.
  static const std::array<FnTypeRow, 23> kRows = {{
      {false, false, 3, kNumI32},  // int
      {false, false, 3, kNumI32},  // long
      {false, false, 2, kNumI16},  // short
      {false, false, 1, kNumI8},   // char
      {false, false, 7, kNumU32},  // uint
      {false, false, 7, kNumU32},  // ulong
      {false, false, 6, kNumU16},  // ushort
      {false, false, 5, kNumU8},   // uchar
      {true, false, 3, kNumI32},   // int []
      {true, false, 3, kNumI32},   // long []
      {true, false, 2, kNumI16},   // short []
      {false, true, kFnCodeCString, kNumNone},  // char []
      {true, false, 7, kNumU32},   // uint []
      {true, false, 7, kNumU32},   // ulong []
      {true, false, 6, kNumU16},   // ushort []
      {false, true, kFnCodeCString, kNumNone},  // uchar []
      {false, false, 10, kNumF64},  // double
      {false, false, 9, kNumF32},   // float
      {true, false, 10, kNumF64},   // double []
      {true, false, 9, kNumF32},    // float []
      {false, true, kFnCodeCString, kNumNone},  // char *
      {false, false, 3, kNumI32},   // char *[]
      {false, false, 3, kNumI32},   // void *
  }};
  // Numbers outside the table, such as 24, get the row for long.
  return type >= 0 && type < static_cast<int32>(kRows.size()) ? kRows[static_cast<size_t>(type)] : kRows[1];
}

bool FnIsStringType(int32 type) { return type == 11 || type == 15 || type == 20; }

const FnKindRow *FnControlKinds(int32 kind, bool stringSet) {
  static const FnKindRow kNumericSet[7] = {
      {"Numeric", 3000, false, true, false, FnSetter::none},
      {"Numeric", 3000, false, true, false, FnSetter::numeric},
      {"Numeric", 3000, true, true, false, FnSetter::numeric},
      {"Ring", 3014, false, true, true, FnSetter::ring},
      {"Boolean", 3109, false, true, true, FnSetter::boolean},
      {"Slide", 3004, false, true, true, FnSetter::ring},
      {"Numeric", 3000, true, true, false, FnSetter::numeric},
  };
  static const FnKindRow kStringSet[7] = {
      {"String", 3200, false, false, false, FnSetter::none},
      {"String", 3200, false, false, false, FnSetter::string},
      {"String", 3200, true, false, false, FnSetter::string},
      {"Ring", 3014, false, false, true, FnSetter::ring},
      {"Boolean", 3109, false, false, true, FnSetter::boolean},
      {"Slide", 3004, false, false, true, FnSetter::ring},
      {"String", 3200, true, false, false, FnSetter::string},
  };
  // Kinds 0 to 6 have a row in both tables; for others the result is null, which a caller must
  // rule out before using it.
  if (kind < 0 || kind > 6) return nullptr;
  return stringSet ? &kStringSet[kind] : &kNumericSet[kind];
}

// Finds the first row whose text occurs anywhere in the folded name, so a longer text must stand
// before one it contains. ViUInt16[] folds to viuint16[] and gives 14 from uint16[; were int16[
// tested first, it would give 10. A name that matches nothing gives -1.
int32 FnUserTypeNames(std::string_view typeName) {
  struct Row {
    const char *text;
    int32 type;
  };
  static const Row kRows[] = {
      {"visession", 24}, {"char[", 11},    {"uint8[", 15},   {"uint16[", 14},  {"uint32[", 13},  {"int8[", 11},
      {"int16[", 10},    {"int32[", 9},    {"real32[", 19},  {"real64[", 18},  {"boolean[", 14}, {"achar", 11},
      {"aubyte", 15},    {"abyte", 15},    {"auint8", 15},   {"auint16", 14},  {"auint32", 13},  {"aint8", 11},
      {"aint16", 10},    {"aint32", 9},    {"areal32", 19},  {"areal64", 18},  {"afloat32", 19}, {"afloat64", 18},
      {"asession", 13},  {"astatus", 9},   {"aboolean", 14}, {"char", 3},      {"ubyte", 7},     {"byte", 7},
      {"uint8", 7},      {"uint16", 6},    {"uint32", 5},    {"int8", 3},      {"int16", 2},     {"int32", 1},
      {"real32", 17},    {"real64", 16},   {"float32", 17},  {"float64", 16},  {"rsrc", 11},     {"session", 5},
      {"string", 11},    {"status", 1},    {"boolean", 6},   {"vibuf", 11},    {"vipaddr", 5},   {"viaddr", 5},
      {"vibus", 5},      {"viattr", 5},    {"viaccess", 5},
  };
  const std::string name = Folded(typeName);
  for (const Row &r : kRows)
    if (Contains(name, r.text)) return r.type;
  return -1;
}

// The first rule that matches wins, and a rule with two words needs both in the name: Self Test
// gives 4504. Names that match no rule get 4509.
int32 FnIconRules(std::string_view viName) {
  struct Rule {
    const char *word, *second;
    int32 icon;
  };
  static const Rule kRules[] = {
      {"init", nullptr, 4501},  {"close", nullptr, 4502}, {"revision", nullptr, 4503}, {"version", nullptr, 4503},
      {"self", "test", 4504},   {"reset", "abort", 4505}, {"error", "query", 4506},    {"config", nullptr, 4507},
      {"set", nullptr, 4507},   {"meas", nullptr, 4508},  {"read", nullptr, 4508},     {"get", nullptr, 4508},
  };
  const std::string name = Folded(viName);
  for (const Rule &r : kRules)
    if (Contains(name, r.word) && (!r.second || Contains(name, r.second))) return r.icon;
  return 4509;
}

// The result is the place in the menu order plus 4, so kNumF64 at place 1 gives 5; 0 means the
// type is not on the menu.
int32 FnRepresentationIndex(NumType type) {
  static const NumType kMenu[] = {kNumExt, kNumF64, kNumF32, kNumI32, kNumI16, kNumI8,
                                  kNumU32, kNumU16, kNumU8,  kNumCExt, kNumCF64, kNumCF32};
  for (int32 i = 0; i < static_cast<int32>(std::size(kMenu)); ++i)
    if (kMenu[i] == type) return i + 4;
  return 0;
}

// The data block is cast by kind and subKind, so those must describe what was stored in it. An
// output with format 1 gives 66, with 4 gives 3; formats from 6 up give 0.
int32 FnFormatWord(const FnControl &c) {
  static const int32 kOutput[6] = {0, 66, 67, 0, 3, -4};
  if (!c.data) return 0;
  switch (c.kind) {
    case kFnOutput:
    case kFnReturnValue:
    case kFnGlobal: {
      const uInt8 f = reinterpret_cast<const FnOutputData *>(c.data)->format;
      return f < 6 ? kOutput[f] : 0;
    }
    case kFnNumeric:
      if (c.subKind == kFnIntNumeric) {
        const uInt8 f = reinterpret_cast<const FnIntNumericData *>(c.data)->format;
        return f == 1 ? 66 : f == 2 ? 67 : 0;
      }
      if (c.subKind == kFnFloatNumeric) return reinterpret_cast<const FnFloatNumericData *>(c.data)->format == 4 ? 3 : -4;
      return 0;
    default:
      return 0;
  }
}

// ---- The conversion ----

void FnLogEntry(FnLog *log, int32 entry, const std::vector<std::string> &args, bool warning) {
  if (!log) return;
  const std::string format = LogText(entry);
  std::string line;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // A place without an argument is dropped from the line and surplus arguments are ignored.
      // Inserted text is not scanned again, so a percent sign in a label stays as it is.
      if (next < args.size()) line += args[next++];
      ++i;
    } else {
      line.push_back(format[i]);
    }
  }
  log->text += line;
  log->text += '\n';
  if (warning) ++log->warnings;
}

namespace {

const FnTreeItem *ItemOf(const FnConversion &conv, const FnListEntry &e) {
  if (!conv.info || !conv.info->items || e.item < 0 || e.item >= conv.info->itemCount) return nullptr;
  return &(*conv.info->items)[e.item];
}

const FnListEntry *EntryOf(const FnConversion &conv, int32 entry) {
  return entry >= 0 && entry < static_cast<int32>(conv.entries.size()) ? &conv.entries[static_cast<size_t>(entry)]
                                                                        : nullptr;
}

// Panel names as VI names: first letter upper case, each run of
// underscores and blanks one blank with the letter after it upper case.
std::string Prettified(std::string_view name) {
  std::string out;
  // Starting with upper set capitalises the first letter; dc__volts_max becomes Dc Volts Max.
  // Separators at the front yield no blank because out is still empty.
  bool upper = true;
  for (char c : name) {
    if (c == '_' || c == ' ') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

}  // namespace

std::string FnEntryName(const FnConversion &conv, int32 entry) {
  const FnListEntry *e = EntryOf(conv, entry);
  if (!e || !e->panel) return {};
  if (!e->userName.empty()) return e->userName;
  const FnTreeItem *item = ItemOf(conv, *e);
  const int32 panels = item && item->panels ? (*item->panels)->panelCount : 1;
  if (panels > 1 || (conv.options & kFnOptPanelNames) || !item) return e->panel->name;
  return item->name;
}

std::string FnSafeFileName(std::string name) {
  for (char &c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c)) c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) name.replace(at, 2, "__");
  if (name.empty()) name = "_";
  return name;
}

FnNames FnVIName(const FnConversion &conv, int32 entry) {
  FnNames n;
  const FnListEntry *e = EntryOf(conv, entry);
  if (!e || !e->panel) return n;
  const char *rawPrefix = conv.info ? conv.info->prefix : "";
  n.function = rawPrefix;
  if (*rawPrefix) n.function += "_";
  n.function += e->panel->name;

  std::string vi;
  if (!conv.prefix.empty()) vi = conv.prefix + " ";
  const FnTreeItem *item = ItemOf(conv, *e);
  if ((conv.options & kFnOptClassNames) && item && item->level > 1) {
    // The enclosing classes from level 1 down: walking back, the nearest
    // item of each shallower level.
    std::vector<std::string> classes;
    // For an item of level 3 that follows A at level 1 and B and C at level 2, the walk meets C,
    // then A, and the reversed list yields A C before the name.
    int32 want = item->level - 1;
    for (int32 i = e->item - 1; i >= 0 && want >= 1; --i) {
      const FnTreeItem &up = (*conv.info->items)[i];
      if (up.level == want) {
        classes.emplace_back(up.name);
        --want;
      }
    }
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) vi += *it + " ";
  }
  std::string name = FnEntryName(conv, entry);
  if ((conv.options & kFnOptPanelNames) && (conv.options & kFnOptPretty) && e->userName.empty())
    name = Prettified(name);
  n.vi = FnSafeFileName(vi + name) + ".vi";
  return n;
}

// An entry needs state 1 and a panel with a name; under the IVI option items with attribute in the
// folded name are left out as well.
bool FnEntryWanted(const FnConversion &conv, int32 entry) {
  const FnListEntry *e = EntryOf(conv, entry);
  if (!e || !e->panel || e->state != 1) return false;
  const FnTreeItem *item = ItemOf(conv, *e);
  if ((conv.options & kFnOptIVI) && item && Contains(Folded(item->name), "attribute")) return false;
  return e->panel->name[0] != 0;
}

// ---- Panel survey ----

bool FnIsParameter(const FnControl &c) { return c.kind <= 6; }

// Returns the type to build with, or -1 when the parameter cannot be used. Types 22 and 23 and
// negative or user type numbers are logged and go on as 1, long; type 24 passes the first step
// unchanged, while 25 up to the first user type is refused.
int32 FnCheckedType(const FnControl &c, FnLog *log) {
  int32 type = c.dataType;
  if (type == 22 || type == 23) {
    FnLogEntry(log, 1, {c.label, FnIntrinsicTypeName(type)}, true);
    type = 1;
  } else if (type > 24 && type < kFnFirstUserType) {
    FnLogEntry(log, 3, {c.label, std::to_string(type)}, true);
    return -1;
  } else if (type >= kFnFirstUserType || type < 0) {
    FnLogEntry(log, 2, {c.label}, true);
    type = 1;
  }
  // This check has to precede FnControlKinds, which has no row for these kinds and whose result is
  // used below without a null test.
  if (c.kind > 6) {
    FnLogEntry(log, 4, {c.label, std::to_string(c.kind)}, true);
    return -1;
  }
  const int32 kind = c.kind == kFnNumeric && c.subKind != kFnRing ? int32{kFnInput} : int32{c.kind};
  const FnKindRow *row = FnControlKinds(kind, FnIsStringType(type));
  // Arrays are refused unless the control is judged as an input or output or its kind has the
  // lookup mark. String types pass, because their rows are not marked as arrays.
  if (type != kFnTypeAny && FnTypeInfo(type).array && !row->lookup && kind != kFnInput && kind != kFnOutput) {
    FnLogEntry(log, 5, {c.label}, true);
    return -1;
  }
  return type;
}

// Asks run from the exact size to the largest, 20 terminals with 10 inputs. A total of 16 with 3
// inputs gives 16 and 3, then 16 and 6, then 20 and 10; the 6 comes from t - 10, which leaves at
// most 10 terminals for outputs.
std::vector<FnConnectorAsk> ChooseFnConnector(int32 total, int32 inputs) {
  std::vector<FnConnectorAsk> asks{{total, inputs}};
  auto even = [](int32 v) { return v + (v & 1); };
  const int32 t = std::min(20, std::max(even(total), 2 * even(inputs)));
  const int32 i = std::min(10, std::max(even(inputs), t - 10));
  if (FnConnectorAsk{t, i} != asks.back()) asks.push_back({t, i});
  if (FnConnectorAsk{20, 10} != asks.back()) asks.push_back({20, 10});
  return asks;
}

// Looks for the outermost terminal: largest h for an indicator, smallest for a control, with v
// deciding between equals. On a full tie the earlier terminal stays. With displace, occupied
// terminals compete too; without it the result is -1 when none is free.
int32 FnPickTerminal(const std::vector<FnPaneTerm> &terms, const std::vector<bool> &occupied, bool indicator,
                     bool bottom, bool displace) {
  int32 best = -1;
  for (int32 i = 0; i < static_cast<int32>(terms.size()); ++i) {
    const bool taken = static_cast<size_t>(i) < occupied.size() && occupied[static_cast<size_t>(i)];
    if (taken && !displace) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const FnPaneTerm &a = terms[static_cast<size_t>(i)], &b = terms[static_cast<size_t>(best)];
    const bool further = indicator ? a.h > b.h : a.h < b.h;
    const bool vertical = bottom ? a.v > b.v : a.v < b.v;
    if (further || (a.h == b.h && vertical)) best = i;
  }
  return best;
}

FnWireLegs WireFnParameter(int32 n, int32 k) {
  // The spacing shrinks as parameters are added, within 2 and 16: n 3 gives 16, n 10 gives 9. With
  // n 10 and k 0 the legs lie at 419 and 631, and a larger k brings them closer together.
  const int32 spacing = n > 0 ? std::clamp(93 / n, 2, 16) : 16;
  const int32 s = n - k;
  return {509 - s * spacing, 541 + s * spacing};
}

// ---- Items and lookups ----

namespace {

// The next zero-terminated text of [*p, end); false at the block's end or
// when the text has no zero before it.
bool NextText(const char **p, const char *end, std::string *out) {
  if (*p >= end) return false;
  const void *zero = std::memchr(*p, 0, static_cast<size_t>(end - *p));
  if (!zero) return false;
  out->assign(*p, static_cast<const char *>(zero));
  *p = static_cast<const char *>(zero) + 1;
  return true;
}

}  // namespace

std::vector<FnItem> FnItemsOf(const FnItemListData *data) {
  std::vector<FnItem> items;
  if (!data || data->byteCount <= 0) return items;
  const char *p = data->bytes, *end = data->bytes + data->byteCount;
  for (int32 i = 0; i < data->itemCount; ++i) {
    FnItem item;
    if (!NextText(&p, end, &item.label)) break;
    // A pair cut off by the end of the block is dropped whole; the pairs before it are kept.
    if (!NextText(&p, end, &item.value)) break;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<FnItem> FnBinaryStates(const FnBinaryData *data) {
  // Two states exist from the start, so callers can index both even when texts are missing; those
  // stay empty.
  std::vector<FnItem> states(2);
  if (!data || data->byteCount <= 0) return states;
  const char *p = data->texts, *end = data->texts + data->byteCount;
  for (FnItem &s : states)
    if (!NextText(&p, end, &s.label) || !NextText(&p, end, &s.value)) break;
  return states;
}

// Gives one result per item, in order, so positions still match the items when some fail: a failed
// text is empty and a failed number is 0. kNumNone, the number type of the string rows in
// FnTypeInfo, selects text evaluation.
FnLookupValues FnEvalLookup(const std::vector<FnItem> &items, NumType type, const CSymbolList *symbols,
                            const char *label, FnLog *log) {
  FnLookupValues v;
  for (const FnItem &item : items) {
    if (type == kNumNone) {
      LStrHandle text = nullptr;
      const bool ok = EvalStringExpr(item.value.c_str(), &text, symbols);
      v.texts.emplace_back(ok && text ? std::string(reinterpret_cast<const char *>((*text)->str),
                                                    static_cast<size_t>((*text)->cnt))
                                      : std::string());
      if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
      v.failed += ok ? 0 : 1;
    } else {
      double d = 0;
      const bool ok = EvalConstExpr(item.value.c_str(), kNumF64, &d, symbols);
      // The element's own representation: what the array constant holds.
      float64 converted = 0;
      if (ok) {
        uInt8 buf[16] = {};
        if (EvalConstExpr(item.value.c_str(), type, buf, symbols)) {
          switch (type) {
            case kNumI8: converted = *reinterpret_cast<int8 *>(buf); break;
            case kNumI16: { int16 x; std::memcpy(&x, buf, 2); converted = x; break; }
            case kNumI32: { int32 x; std::memcpy(&x, buf, 4); converted = x; break; }
            case kNumU8: converted = buf[0]; break;
            case kNumU16: { uInt16 x; std::memcpy(&x, buf, 2); converted = x; break; }
            case kNumU32: { uInt32 x; std::memcpy(&x, buf, 4); converted = x; break; }
            case kNumF32: { float32 x; std::memcpy(&x, buf, 4); converted = x; break; }
            default: converted = d; break;
          }
        }
      }
      v.numbers.push_back(converted);
      v.failed += ok ? 0 : 1;
    }
  }
  // A single failed item is passed over without a log entry; from two on, one entry covers the
  // whole list.
  if (v.failed > 1) FnLogEntry(log, 7, {label ? label : "", label ? label : ""}, true);
  return v;
}

std::string FnLookupLabel(const char *label) {
  std::string s(label ? label : "");
  // 123 characters plus the four of the suffix keep the label at 127 or fewer.
  if (s.size() > 123) s.resize(123);
  return s + " arr";
}
