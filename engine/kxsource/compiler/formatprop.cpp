// Type propagation of Format Into String and Scan From String and of their
// argument controllers (kxformatprop.h).
#include "kxformatprop.h"

#include <type_traits>

#include "kxclasses.h"
#include "kxformatnode.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"

using namespace kxtp;

namespace {

// Settles the types of a format or scan node's arguments and marks what does not fit.
// FormatNodePropType gives the arguments provisional types, collects them in a table that runs
// parallel to the argument list, has FormatCheckArgs match the table with the format string, then
// writes the answers back as types, wire state and node flags before it propagates the outputs.
// ArgPropType handles a single argument when a source type reaches it. While CheckOnly holds,
// neither changes a controller's type, but both still record their flags.
constexpr int32 kWireBroken = 0x100;

// Clears before it sets, so a bit named in both masks ends up set.
void SetNodeFlags(OHeap heap, int32 node, int32 set, int32 clear) {
  SetW(heap, node, 0, (W(heap, node, 0) & ~clear) | set);
}
// OHeap is itself a pointer type, and Ptr<T> yields a T*, so the pointer is taken off first to get
// the same type back.
OHeap SrcHeap(ObjArg a) { return a.Ptr<std::remove_pointer_t<OHeap>>(); }
// Names are stripped first so that a named type gives the code of what it names; an empty type
// gives 0.
int32 CodeOf(const Bytes &t) { return t.empty() ? 0 : TDCode(TDStripNames(t.data())); }
bool HasData(const Bytes &t) { return !t.empty() && TDHasData(t.data()); }
bool Wired(OHeap heap, int32 term) { return term && WireOf(heap, term) != 0; }
bool NumericCode(int32 c) { return c >= 1 && c <= 30; }
// These codes are also numeric, so a caller that treats units apart has to test for them first.
// Subtracting 16 gives the plain number: 27 becomes 11.
bool UnitCode(int32 c) { return c >= 25 && c <= 30; }

// The type a Scan From String argument takes from an indicator its output
// is wired to: the first panel terminal among the wire's sinks whose
// control is a number, boolean, string or path. Empty when none.
Bytes IndicatorType(OHeap heap, int32 out) {
  const int32 wire = WireOf(heap, out);
  if (!wire) return {};
  const std::vector<int32> terms = List(heap, W(heap, wire, kSigTermList));
  // Entry 0 is skipped because the search is for sinks. The first panel terminal decides alone: if
  // it has no controller or an unsuitable type, the answer is empty and later terminals are not
  // tried.
  for (size_t i = 1; i < terms.size(); ++i) {
    if (OHeapObjClass(heap, terms[i]) != kClassFPTerminal) continue;
    OHeap ph = nullptr;
    int32 ctl = 0;
    GetTermDataController(heap, terms[i], &ph, &ctl);
    if (!ph || !ctl) return {};
    const Bytes t = TypeOfDCO(ph, ctl);
    const int32 c = CodeOf(t);
    if (UnitCode(c)) return Simple(c - 16);
    if (NumericCode(c) || c == kTDBool || c == kTDString || c == kTDPath || c == kTDSubString) return Unnamed(t);
    return {};
  }
  return {};
}

int32 FormatNodePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  const bool scan = OHeapObjClass(heap, node) == kClassScanFromString;
  const bool locked = CheckOnly(heap);
  // The results of the previous pass go first, since the code below only adds flags.
  SetNodeFlags(heap, node, 0, kFormatNodeCheckFlags);
  const LStrHandle format = FindFormatString(heap, node, nullptr, 0);
  const bool hasFormat = format && *format;
  const std::vector<int32> args = FormatNodeArgs(heap, node);
  std::vector<FormatCheckArg> table;
  int32 broken = 0;
  for (int32 arg : args) {
    const int32 in = FormatArgInput(heap, arg);
    const bool inWired = Wired(heap, in);
    if (!scan) {
      const Bytes t = TypeOfDCO(heap, arg);
      if (!HasData(t) || !inWired) broken = kFormatNodeBroken;
      // Without a format string nothing else can supply a type, so a double is the default. The
      // table entry below still carries the code from before this default.
      if (!HasData(t) && !hasFormat && !locked && SetDCOType(heap, arg, Simple(kTDF64)) == kCmpFailed) return 2;
      table.push_back({CodeOf(t), !inWired});
      continue;
    }
    if (!inWired) {
      const Bytes shown = IndicatorType(heap, FormatArgOutput(heap, arg));
      // With no wire on the input, a connected indicator has first say. Failing that, a node with
      // a format string gets a descriptor of code 0, leaving the type to the format check, and one
      // without gets a double.
      if (!shown.empty()) {
        if (!locked && SetDCOType(heap, arg, shown) == kCmpFailed) return 2;
      } else if (!locked && SetDCOType(heap, arg, hasFormat ? Bytes{4, 0, 0, 0} : Simple(kTDF64)) == kCmpFailed) {
        return 2;
      }
    }
    // Read again because the branch above may just have changed the type.
    const Bytes t = TypeOfDCO(heap, arg);
    if (!hasFormat && !HasData(t)) broken = kFormatNodeBroken;
    table.push_back({CodeOf(t), !inWired});
  }
  if (hasFormat) {
    const int32 answer = FormatCheckArgs((*format)->str, (*format)->cnt, &table, scan);
    if (answer) SetNodeFlags(heap, node, FormatAnswerFlag(answer) | kFormatNodeBroken, 0);
    // The table entry at k belongs to args[k], so both must keep the same order and length. State
    // 2 asks for a new type, and state 3 marks the wire on the argument's input as broken.
    for (size_t k = 0; k < args.size(); ++k) {
      const FormatCheckArg &e = table[k];
      if (e.state == 2 && !locked && SetDCOType(heap, args[k], Simple(e.newCode)) == kCmpFailed) return 2;
      if (e.state == 3) OrWireState(heap, WireOf(heap, FormatArgInput(heap, args[k])), kWireBroken);
      if (!HasData(TypeOfDCO(heap, args[k]))) broken = kFormatNodeBroken;
    }
  }
  SetNodeFlags(heap, node, broken, 0);
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

// An argument takes the type wired to its input (a Scanf Arg a number
// without its unit); a fixed controller keeps its own and records the
// comparison.
int32 ArgPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src, bool scan) {
  OHeap sh = SrcHeap(srcHeap);
  const Bytes from = TypeOfDCO(sh, src.Int());
  if (from.empty()) return SetTermTypeFlags(heap, dco, 0x100);
  const int32 c = CodeOf(from);
  const bool fixed = (W(heap, dco, 0) & kFormatDCOFixed) != 0;
  const bool takes = !fixed && (NumericCode(c) || c == kTDBool || c == kTDString || c == kTDPath ||
                                c == kTDSubString || (!scan && c == kTDByteStr37));
  const int32 constSource = (DSW(sh, src.Int()) & kDSWConstant) ? kCmpConstSource : 0;
  // This also catches a free controller whose source is of a kind it cannot take, such as a byte
  // string arriving at a scan argument. The type stays, and a comparison with the sign bit set is
  // recorded as 0x100.
  if (!takes) {
    const Bytes now = TypeOfDCO(heap, dco);
    int32 r = now.empty() ? 0x100 : TDCompare(now.data(), from.data());
    if (r & int32(0x80000000u)) r = 0x100;
    return SetTermTypeFlags(heap, dco, r | constSource);
  }
  const bool dropUnit = scan && UnitCode(c);
  // A scan argument offered code 25 takes code 9; other accepted types are copied without their
  // names.
  const Bytes want = dropUnit ? Simple(c - 16) : Unnamed(from);
  int32 r = 0;
  if (!CheckOnly(heap)) {
    r = SetDCOType(heap, dco, want);
    if (r == kCmpFailed) return kCmpFailed;
  }
  // A format argument drops the comparison result and records only whether the source is constant;
  // a scan argument keeps the result and adds 0x800 when a unit was removed.
  if (!scan) return SetTermTypeFlags(heap, dco, constSource);
  return SetTermTypeFlags(heap, dco, r | (dropUnit ? 0x800 : 0) | constSource);
}

int32 PrintfArgPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  return ArgPropType(heap, dco, srcHeap, src, false);
}
int32 ScanfArgPropType(OHeap heap, int32 dco, ObjArg srcHeap, ObjArg src) {
  return ArgPropType(heap, dco, srcHeap, src, true);
}

}  // namespace

void RegisterFormatNodeTyping() {
  ObjSetMethod<kMsgPropType>(kClassFormatIntoString, FormatNodePropType);
  ObjSetMethod<kMsgPropType>(kClassScanFromString, FormatNodePropType);
  ObjSetMethod<kMsgPropType>(kClassPrintfArg, PrintfArgPropType);
  ObjSetMethod<kMsgPropType>(kClassScanfArg, ScanfArgPropType);
}
