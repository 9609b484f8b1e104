// The formula parser over arbitrary texts (formula texts are stored in VI
// files): the input's first byte chooses which of eight variables the node
// has and their directions, the rest is the text, read from the fuzzer's
// own buffer so that a read past its end is caught. Whatever the text, the
// parse ends with a known code, an error offset inside the text, a
// balanced set of labels (every label placed once, every jump to a placed
// label), and the clean text's events in a shape the emitter can use.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "enginefuzz.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgtextedit.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using diagbuild::Make;
using diagbuild::Word;

const char *const kNames[8] = {"x", "y", "z", "a", "b", "x1", "rate", "y"};

struct Node {
  OHeap heap = nullptr;
  int32 list[256] = {};  // the terminal list of each choice of variables
  std::vector<TRec> texts;
};

Node &Nodes() {
  static Node n = [] {
    Node n;
    StartEngineForFuzzing();
    Check(TMInit() == 0);
    InstallClassMethods();
    n.heap = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    int32 dcos[8], terms[8];
    for (int32 i = 0; i < 8; ++i) {
      dcos[i] = Make(n.heap, kClassFormulaBoxDCO);
      terms[i] = Make(n.heap, kClassTerminal);
      Word(n.heap, terms[i], offsetof(TerminalRec, dco)) = dcos[i];
      const Rect r{0, 0, 12, 30};
      TRec te = TNew(&r, 0x4423, reinterpret_cast<const uInt8 *>(kNames[i]), int32(strlen(kNames[i])), gAppFont, 0,
                     0xFFFFFF);
      Check(te != nullptr);
      n.texts.push_back(te);
      Word(n.heap, dcos[i], offsetof(FormulaBoxDCORec, vblName)) = reinterpret_cast<int32>(te);
    }
    for (int32 choice = 0; choice < 256; ++choice) {
      int32 list = NewOHeapObj(n.heap, 8, kClassList);
      Word(n.heap, list, 0) = 0;
      for (int32 i = 0; i < 8; ++i)
        if (choice & (1 << i)) ObjListInsert(n.heap, &list, terms[i], ObjListCount(n.heap, list));
      n.list[choice] = list;
    }
    return n;
  }();
  return n;
}

struct Seen {
  std::vector<std::pair<int32, int32>> events;
};
Seen gSeen;
void Record(int32 event, int32 argument) {
  gSeen.events.emplace_back(event, argument);
  FormulaState().pendingVariable = 0;
  FormulaState().pendingNumber = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Node &n = Nodes();
  const int32 choice = data[0];
  // Directions: y and z are outputs, and x1 when the choice is odd.
  const int32 list = n.list[choice];
  for (int32 i = 0, c = ObjListCount(n.heap, list); i < c; ++i) {
    const int32 dco = Word(n.heap, ObjListEntry(n.heap, list, i), offsetof(TerminalRec, dco));
    const std::vector<uInt8> name = FormulaVariableName(n.heap, dco);
    const bool output = name == std::vector<uInt8>{'y'} || name == std::vector<uInt8>{'z'} ||
                        (name == std::vector<uInt8>{'x', '1'} && (choice & 1));
    Word(n.heap, dco, 0) = output ? kFVarOutput | kFVarUnassigned : 0;
  }
  gSeen.events.clear();
  int32 offset = -1;
  const int32 length = int32(size - 1);
  const int32 code = FormulaParseText(n.heap, list, data + 1, length, &offset, Record, nullptr);
  Check(code == 0 || (code >= kFormulaUsesRand && code <= kFormulaTooDeep));
  Check(offset >= 0 && offset <= length);
  if (code > kFormulaUsesRand) return 0;
  // A clean text: labels placed once each, every jump to a placed label,
  // and every statement ends with a store.
  std::set<int32> placed, jumped;
  for (const auto &[event, argument] : gSeen.events) {
    Check(event == 0 || event == 3 || event == 5 || (event >= 6 && event <= 10) || (event >= 18 && event <= 26) ||
          (event >= 28 && event <= 33));
    if (event == kFEvLabel) Check(placed.insert(argument).second);
    if (event == kFEvJump || event == kFEvJumpTrue || event == kFEvJumpFalse) jumped.insert(argument);
    if (event == kFEvFunction) Check(argument >= 0 && argument < kFormulaNameCount && kFormulaNameTable[argument].args != -3);
  }
  for (int32 l : jumped) Check(placed.count(l) == 1);
  if (!gSeen.events.empty()) Check(gSeen.events.back().first == kFEvAssign && gSeen.events.back().second != 0);
  return 0;
}
