// One VI from one function panel (kxfnpanelvi.h).
#include "kxfnpanelvi.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kxinstrrec.h"
#include "kxobjquery.h"
#include "kxvimaker.h"
#include "mgmemory.h"

namespace {

// Turns one function panel into a VI with a control or indicator for each parameter and, when the
// diagram option is set, a library call node wired to them. BuildFnPanelVI surveys the panel, has
// Builder::Parameter place the parameters in position order, then wires, compiles, writes the
// defaults and saves. Four lists grow in step: params and records in the result, inTerms and
// outTerms in the builder. One index into them is also the parameter's number on the node. A panel
// that has to be left out is logged and still gives mgNoErr, so a batch can go on; only memory,
// compile, default and save errors come back.
constexpr int32 kPanelNotConverted = 8;
constexpr int32 kBuildingVI = 14;
constexpr int32 kFixedBuffer = 6;

// The control notation and call-node record of a numeric type.
const char *NumNotation(NumType t) {
  switch (t) {
    case kNumI8: return "i8";
    case kNumI16: return "i16";
    case kNumU8: return "u8";
    case kNumU16: return "u16";
    case kNumU32: return "u32";
    case kNumF32: return "f32";
    case kNumF64: return "f64";
    default: return "i32";
  }
}
// Has to agree with NumNotation type by type, because one describes the control and the other the
// node's record of the same parameter. Both fall back to i32, here code 2.
int32 NumRepr(NumType t) {
  switch (t) {
    case kNumI8: return 0;
    case kNumI16: return 1;
    case kNumU8: return 3;
    case kNumU16: return 4;
    case kNumU32: return 5;
    case kNumF32: return 6;
    case kNumF64: return 7;
    default: return 2;
  }
}

// A control's default, written after the compile gave it its place.
struct Default {
  // The control's index in order of creation, not its terminal.
  int32 control = -1;
  // Chooses which of string and number is written.
  bool text = false;
  double number = 0;
  std::string string;
};

// The state of one build. BuildFnPanelVI fills it by position in a braced list, so a field added
// or moved here must be matched there.
struct Builder {
  FnConversion *conv;
  const CSymbolList *symbols;
  VIMaker &m;
  FnBuiltVI &out;
  std::vector<Default> defaults;
  // Controls made so far, and therefore the index the next one will get.
  int32 controls = 0;

  int32 Control(const std::string &notation, const std::string &label, bool indicator, Point at) {
    const int32 t = m.Control(notation.c_str(), label.c_str(), indicator, at);
    ++controls;
    return t;
  }

  // The value a lookup kind hands the driver for its default item, or the
  // numeric default of the others; false when there is none.
  bool NumericDefault(const FnControl &c, NumType type, double *value) {
    if (!c.data) return false;
    switch (c.kind) {
      case kFnInput: {
        const char *text = reinterpret_cast<const char *>(c.data);
        // Evaluated as f64 whatever the parameter's own type is. An empty text or one that does
        // not evaluate means no default.
        return *text && EvalConstExpr(text, kNumF64, value, symbols);
      }
      case kFnNumeric:
        if (c.subKind == kFnIntNumeric) {
          *value = reinterpret_cast<const FnIntNumericData *>(c.data)->defaultValue;
          return true;
        }
        if (c.subKind == kFnFloatNumeric) {
          *value = reinterpret_cast<const FnFloatNumericData *>(c.data)->defaultValue;
          return true;
        }
        // A numeric that is neither integer nor float carries an item list, just as a slide does.
        [[fallthrough]];
      case kFnSlide: {
        const auto *d = reinterpret_cast<const FnItemListData *>(c.data);
        const std::vector<FnItem> items = FnItemsOf(d);
        const FnLookupValues v = FnEvalLookup(items, type, symbols, c.label, &conv->log);
        // The index is tested against the evaluated values, not the item list, so a lookup that
        // gives fewer numbers yields no default instead of a read past the end.
        if (d->defaultIndex < 0 || static_cast<size_t>(d->defaultIndex) >= v.numbers.size()) return false;
        *value = v.numbers[static_cast<size_t>(d->defaultIndex)];
        return true;
      }
      case kFnBinary: {
        const auto *d = reinterpret_cast<const FnBinaryData *>(c.data);
        const FnLookupValues v = FnEvalLookup(FnBinaryStates(d), type, symbols, c.label, &conv->log);
        *value = v.numbers[d->defaultState ? 1 : 0];
        return true;
      }
      default:
        return false;
    }
  }

  // One parameter: 0 built, 1 left out (logged), 2 failure.
  int32 Parameter(const FnControl &c) {
    // A negative type leaves out more than this parameter: BuildFnPanelVI drops the whole VI on a
    // result of 1.
    const int32 type = FnCheckedType(c, &conv->log);
    if (type < 0) return 1;
    const bool session = type == kFnTypeAny;
    // A session has no type row of its own here and is built with that of type 4, for the control
    // as well as for the node.
    const int32 callType = session ? 4 : type;
    const FnTypeRow &info = FnTypeInfo(callType);
    // Integer and float numerics are looked up as plain inputs; a ring keeps its own kind.
    const int32 kind = c.kind == kFnNumeric && c.subKind != kFnRing ? int32{kFnInput} : int32{c.kind};
    const FnKindRow *k = FnControlKinds(kind, FnIsStringType(callType));
    if (!k) return 1;
    const bool output = kind == kFnOutput;
    if (output && (info.array || info.string)) {
      // An output buffer of the driver's size: made by the array
      // initialiser, which the maker does not offer yet.
      FnLogEntry(&conv->log, kFixedBuffer, {c.label, std::to_string(conv->defaultArraySize)}, true);
      return 1;
    }
    std::string label = c.label;
    if (conv->options & kFnOptLowerLabels)
      for (char &ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    FnBuiltParam p;
    p.position = c.paramPosition;
    p.label = label;
    p.indicator = k->indicator;
    EFNParam rec;
    rec.name = label;
    if (info.string) {
      p.notation = "s";
      rec.kind = 2;
      rec.stringFormat = 0;
    } else if (info.array) {
      p.notation = std::string("[1]") + NumNotation(info.numType);
      rec.kind = 1;
      rec.repr = NumRepr(info.numType);
      rec.arrayFormat = 0;
    } else {
      p.notation = NumNotation(info.numType);
      rec.kind = 0;
      rec.repr = NumRepr(info.numType);
      rec.passBy = output ? 1 : 0;
    }
    // Both coordinates move by 32, so a panel control at v 10, h 40 lands at 42, 72.
    const Point at{static_cast<int16>(c.v + 32), static_cast<int16>(c.h + 32)};
    // Taken before the call to Control, which raises the count.
    p.control = controls;
    const int32 term = Control(p.notation, label, k->indicator, at);
    if (!term) return 2;

    Default d;
    d.control = p.control;
    if (info.string && kind == kFnInput && c.data && *reinterpret_cast<const char *>(c.data)) {
      LStrHandle text = nullptr;
      if (EvalStringExpr(reinterpret_cast<const char *>(c.data), &text, symbols) && text) {
        d.text = true;
        d.string.assign(reinterpret_cast<const char *>((*text)->str), static_cast<size_t>((*text)->cnt));
        defaults.push_back(d);
      }
      // Tested apart from the result above, so that a handle left by a failed evaluation is freed
      // too.
      if (text) DSDisposeHandle(reinterpret_cast<UHandle>(text));
    } else if (!info.string && !info.array && !k->indicator && NumericDefault(c, info.numType, &d.number)) {
      defaults.push_back(d);
    }

    // The wires to the node come once the node is made.
    inTerms.push_back(k->indicator ? 0 : term);
    // Exactly one of the two entries is nonzero; a zero tells the wiring loop to leave that side
    // alone.
    outTerms.push_back(k->indicator ? term : 0);
    if (session && !k->indicator && (conv->options & kFnOptDiagram)) {
      // The session handed on: an indicator copy wired straight through.
      p.copy = controls;
      const int32 copy = Control(p.notation, label + " out", true, Point{at.v, static_cast<int16>(at.h + 128)});
      if (!copy) return 2;
      // Kept by source terminal, so that the wiring loop can give the node and this indicator one
      // common wire.
      copies.push_back({term, copy});
    }
    // Appended only when nothing can fail any more, together with the record, which keeps their
    // indexes equal.
    out.params.push_back(p);
    out.records.push_back(rec);
    return 0;
  }

  std::vector<int32> inTerms, outTerms;
  std::vector<std::pair<int32, int32>> copies;
};

void Alert(const std::string &text) {
  // The hook may be unset; the caller's log entry is then the only sign.
  if (auto *alert = ObjQueryHooks().oneButtonAlert) {
    uInt8 p[256];
    // A Pascal string has one length byte, so longer texts are cut at 255.
    const size_t n = std::min<size_t>(text.size(), 255);
    p[0] = static_cast<uInt8>(n);
    std::memcpy(p + 1, text.data(), n);
    alert(0, p, nullptr, Point{-32768, -32768});
  }
}

}  // namespace

// A result of mgNoErr does not prove that a VI was made; with keep given, a null *keep tells that
// it was not. On success the VI passes to the caller through keep, or is disposed after saving
// when keep is null.
MgErr BuildFnPanelVI(FnConversion *conv, const CSymbolList *symbols, int32 entry, InstrHandle *keep,
                     FnBuiltVI *built) {
  if (keep) *keep = nullptr;
  if (!conv || !FnEntryWanted(*conv, entry)) return mgNoErr;
  FnPanel *panel = conv->entries[static_cast<size_t>(entry)].panel;
  if (panel->panelNumber < 0) {
    FnLogEntry(&conv->log, kPanelNotConverted, {panel->name}, true);
    return mgNoErr;
  }
  FnBuiltVI local;
  FnBuiltVI &out = built ? *built : local;
  // Cleared only here, so a panel that is not wanted or has a negative number leaves the caller's
  // result as it was.
  out = {};
  const FnNames names = FnVIName(*conv, entry);
  out.name = names.vi;
  out.function = names.function;

  VIMaker m(names.vi.c_str());
  if (!m.vi()) {
    // A VI of that name is in memory already.
    Alert("A VI named \"" + names.vi + "\" is already in memory.");
    FnLogEntry(&conv->log, kPanelNotConverted, {panel->name}, true);
    return mgNoErr;
  }
  FnLogEntry(&conv->log, kBuildingVI, {names.vi, panel->name, std::to_string(panel->controlCount)}, false);

  // The survey: user types mapped to intrinsic ones, the return value.
  const int32 count = panel->controls ? panel->controlCount : 0;
  bool hasReturn = false;
  for (int32 i = 0; i < count; ++i) {
    // A reference on purpose: the mapped type is written back into the panel, where Parameter
    // reads it later.
    FnControl &c = (*panel->controls)[i];
    if (!FnIsParameter(c)) continue;
    if (c.dataType >= kFnFirstUserType && conv->info && conv->info->types) {
      for (int32 t = 0; t < conv->info->typeCount; ++t) {
        const FnDataType &dt = (*conv->info->types)[t];
        if (dt.number != static_cast<uInt16>(c.dataType) || !dt.name) continue;
        const int32 mapped = FnUserTypeNames(dt.name);
        if (mapped >= 0) c.dataType = static_cast<int16>(mapped);
        // The first named entry with this number decides, even if its name maps to nothing.
        break;
      }
    }
    if (c.paramPosition == -1) hasReturn = true;
  }

  Builder b{conv, symbols, m, out, {}, 0, {}, {}, {}};
  // Without a return value a record of kind 4 takes index 0, with no control and no terminals, so
  // the first real parameter still has index 1 on the node.
  if (!hasReturn) {
    EFNParam v;
    v.kind = 4;
    out.records.push_back(v);
    out.params.push_back({-1, -1, -1, "", "", false, {}});
    b.inTerms.push_back(0);
    b.outTerms.push_back(0);
  }
  // Position -1 is the return value and must come first. Controls listed with positions 2, -1, 1
  // are built as -1, 1, 2.
  for (int32 pos = -1; pos <= count; ++pos) {
    for (int32 i = 0; i < count; ++i) {
      const FnControl &c = (*panel->controls)[i];
      if (!FnIsParameter(c) || c.paramPosition != pos) continue;
      const int32 r = b.Parameter(c);
      if (r == 1) {
        // A parameter left out: the VI is not made; the run goes on.
        DisposeVI(m.vi(), 1);
        FnLogEntry(&conv->log, kPanelNotConverted, {panel->name}, true);
        return mgNoErr;
      }
      if (r == 2) {
        DisposeVI(m.vi(), 1);
        return mFullErr;
      }
    }
  }

  if (conv->options & kFnOptDiagram) {
    const int32 convention = (conv->options & kFnOptCCall) ? 1 : 0;
    const int32 thread = (conv->options & kFnOptIVI) ? 1 : 0;
    out.node = m.LibraryCall(conv->libraryHostPath, names.function, out.records, convention, thread);
    const int32 n = static_cast<int32>(out.records.size());
    for (int32 k = 0; k < n && out.node; ++k) {
      out.params[static_cast<size_t>(k)].legs = WireFnParameter(n, k);
      const int32 in = b.inTerms[static_cast<size_t>(k)], res = b.outTerms[static_cast<size_t>(k)];
      std::vector<int32> sinks;
      if (in) {
        // Parameter k has its input at terminal 2k and its output at 2k + 1, so parameter 3 uses 6
        // and 7.
        sinks.push_back(m.Term(out.node, 2 * k));
        for (auto [from, copy] : b.copies)
          if (from == in) sinks.push_back(copy);
        m.Wire(in, sinks);
      }
      if (res) m.Wire(m.Term(out.node, 2 * k + 1), {res});
    }
  }
  // Defaults need the places that the compile assigns, and the file must contain the defaults, so
  // this order is fixed. The first error skips the remaining steps.
  MgErr err = m.Compile();
  for (const Default &d : b.defaults)
    if (!err) err = d.text ? m.SetText(d.control, d.string) : m.SetNumber(d.control, d.number);
  if (!err) err = m.SaveAs(conv->outputHostPath + "/" + names.vi);
  if (err || !keep) {
    DisposeVI(m.vi(), 1);
    return err;
  }
  *keep = m.vi();
  return mgNoErr;
}
