// The registry of primitive generators, the lookup of a Function node's
// generator, the group dispatchers and the shared opening checks
// (kxgenprims.h).
#include "kxgenprims.h"

#include <initializer_list>

#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxgenbinop.h"
#include "kxgencopy.h"
#include "kxgenformat.h"
#include "kxgenmisc.h"
#include "kxgenprocs.h"
#include "kxgenunary.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

int32 GenUnaryPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  return GenUnaryOpNode(heap, node, number, pass);
}

// Max & Min enters the binary operators with its own number, or compares
// whole values with the node's compare-aggregates bit.
int32 GenMaxMin(OHeap heap, int32 node, int32 pass) {
  constexpr int32 kCompareAggregates = 0x80000;
  if (kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) &&
      (kx::ObjRec<FunctionRec>(heap, node)->flags & kCompareAggregates))
    return GenMaxMinWhole(heap, node, pass);
  return GenBinaryPrim(heap, node, kBinopMaxMinNumber, pass);
}

// Group 3 numbers that make no code by design: 'U8$ ', '$U8 ', 'NHND',
// 'HPEK', 'HPOK'.
bool MiscWithoutCode(int32 number) { return number == 6 || number == 7 || (number >= 19 && number <= 21); }

// A primitive whose generator is not built yet fails the compile: its VI
// must never run without the node's code.
int32 NoGenerator(OHeap heap, int32 node) {
  const auto *f = kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node) : nullptr;
  GenCompilerError("no code generator for primitive %ld", long(f ? f->resID : 0));
  return 0;
}

}  // namespace

const PrimGenGroup PrimGenGroups[7] = {
    {nullptr, nullptr},
    {GenUnaryPrim, nullptr},
    {GenBinaryPrim, nullptr},
    {GenMiscPrim, GenMiscPrimProc},
    {GenIoPrim, GenIoPrimProc},
    {GenArrayPrim, nullptr},
    {GpibGenDispatch, GpibProcDispatch},
};

const PrimGenProc MiscGenTable[kMiscGenCount] = {
    // 0 'BTS#', '#BTS', 'FLAT', 'UNFL', 'ATOC', 'CTOA', 'U8$ ', '$U8 ', 'CAST', 'SIZE'
    GenBoolsToNumber, GenNumberToBools, GenFlatten, GenUnflatten, GenArrayToCluster, GenClusterToArray, nullptr, nullptr,
    GenTypeCast, GenArraySize,
    // 10 'REST', 'SHUT', 'RAND', 'BSEL', 'TICK', 'GDAT', 'S2DT', 'DT2S', 'INTL', 'NHND'
    GenStop, GenQuit, GenRandom, GenSelect, GenTicks, GenSeconds, GenSecsToDate, GenDateToSecs, GenDateTimeTexts,
    nullptr,
    // 20 'HPEK', 'HPOK', 'ROXL', 'ROXR', '$SUB', '$SPL', 'IDXC', 'SELC', 'FMTC', 'LINC'
    nullptr, nullptr, GenRotateLeftCarry, GenRotateRightCarry, GenStrSubset, GenStrSplit, GenStrIndexAppend,
    GenStrSelectAppend, GenFormatAppend, GenPickLine,
    // 30 'IDXs', 'SELs', 'FMTs', 'T2A ', 'A2T ', 'MATC', 'RNG '
    GenStrIndexAppend, GenStrSelectAppend, GenFormatAppend, GenTableToArray, GenArrayToTable, GenMatchPattern,
    GenInRange,
    // 37 'MXMN'
    GenMaxMin,
    // 38 'GNOC', 'WTOC', 'STOC', 'SETH', 'GETH', 'CHLP', 'CALL', 'TOLE', 'TOLV'
    GenNewOccurrence, GenWaitOnOccurrence, GenSetOccurrence, GenSetHelpPath, GenGetHelpPath, GenControlOnlineHelp,
    GenCallChainPrim, GenToVariant, GenVariantToData,
    // 47 'FDTS', 'TKST'
    GenFormatDateTime, nullptr,
    // 49 'CMNU', 'GMNU', 'EMNU', 'IMNU', 'DMNU', 'GMIF', 'SMIF', 'GMSC'
    GenCurrentMenubar, GenGetMenuSelection, GenEnableMenuTracking, GenInsertMenuItems, GenDeleteMenuItems,
    GenGetMenuItemInfo, GenSetMenuItemInfo, GenGetMenuShortcutInfo};

// Group 4 by number: the file primitives with an error cluster and the
// device primitives so far; the other numbers fail the compile until their
// generators exist.
const PrimGenProc IoGenTable[kIoGenCount] = {
    // 0 'NFLD', 'OPEN', 'NEW ', 'CLOS', 'FLSH', 'READ', 'WRIT', 'SEEK', 'EOF '
    GenNewFolder, GenFileOpen, GenFileNew, GenFileClose, GenFileFlush, GenFileRead, GenFileWrite, GenFileSeek, GenFileEOF,
    // 9 'LOCK', 'ACCS', 'FINF', 'VINF', 'MOVE', 'COPY', 'DEL ', 'LIST'
    GenFileLock, GenAccessRights, GenFileInfo, GenVolumeInfo, GenFileMove, GenFileCopy, GenFileDelete, GenListFolder,
    // 17 'BPTH', 'SPTH', 'PTYP', 'ATOP', 'PTOA', 'VILB', 'VIFL', 'HOME'
    GenBuildPath, GenStripPath, GenPathType, GenArrToPath, GenPathToArr, GenVILibFolder, GenVIPathFolder,
    GenDefaultFolder,
    // 25 '1BDL', '2BDL', 'WAIT', 'WATI'
    nullptr, nullptr, GenWaitMs, GenWaitNextMultiple,
    // 29 'DOPN', 'RDEV', 'WDEV', 'CSDV'
    GenDeviceOpen, GenDeviceRead, GenDeviceWrite, GenDeviceCtrlStat,
    // 33 'FDLG', 'T&C ', 'TMPD'
    nullptr, GenTypeAndCreator, GenTempFolder,
    // 36 .. 74
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    // 75 'TIPS', 'TSIP', 'TCWL', 'TCCN', 'TCWT', 'TCOC', 'TCRD', 'TCCL', 'TCFR', 'TCFW', 'TFLR', 'TFLW', 'TWAC'
    GenTCPIPToString, GenTCPStringToIP, GenTCPWaitOnListener, GenTCPCloseConnection, GenTCPWrite, GenTCPOpenConnection,
    GenTCPRead, GenTCPCreateListener, GenTCPFlatRead, GenTCPFlatWrite, GenTCPFlexRead, GenTCPFlexWrite,
    GenTCPWaitActivity,
    // 88 'COPN', 'CCLS', 'CAOP', 91 .. 97
    GenOpenVIRef, GenCloseRef, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const PrimGenProc ArrayGenTable[kArrayGenCount] = {
    // '1DRV', 'RTAT', 'SPLT', '2DAT', 'SRHX', 'SUMA', 'MULA', 'ORA ', 'ANDA', 'IPOL', 'THRS', 'MMAX', 'SORT'
    GenReverseArray, GenRotateArray, GenSplitArray, GenTransposeArray, GenSearchArray, GenSumArray, GenProductArray,
    GenOrArray, GenAndArray, GenInterpolateArray, GenThresholdArray, GenMaxMinArray, GenSortArray};

void *PrimGenLookup(int32 primIndex, int32 slot, uInt8 *number) {
  if (!GenCheck(primIndex >= 0 && primIndex < PrimRowCount(), "prim", 2884, "a primitive index outside the table"))
    return nullptr;
  const int32 group = PrimGroup(primIndex);
  if (number) *number = uInt8(PrimNumber(primIndex));
  if (group < 0 || group > 6 || slot < 0 || slot > 1) return nullptr;
  return slot == 0 ? reinterpret_cast<void *>(PrimGenGroups[group].code)
                   : reinterpret_cast<void *>(PrimGenGroups[group].proc);
}

int32 GenPrimCode(OHeap heap, int32 node, int32 pass) {
  if (!GenCheck(kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))), "prim", 2884, "a Function node too small"))
    return 0;
  const FunctionRec *f = kx::ObjRec<FunctionRec>(heap, node);
  uInt8 number = 0;
  auto code = reinterpret_cast<PrimGroupGen>(PrimGenLookup(f->index, 0, &number));
  if (GenState().errors && !code) return 0;
  GenState().nodeSource = f->resID;
  if (!code) return NoGenerator(heap, node);
  return code(heap, node, number, pass);
}

int32 GenPrimProc(OHeap heap, int32 node, int32 mode) {
  if (!kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec)))) return 0;
  uInt8 number = 0;
  auto proc = reinterpret_cast<PrimGroupProcGen>(PrimGenLookup(kx::ObjRec<FunctionRec>(heap, node)->index, 1, &number));
  if (!proc || (mode != 0 && mode != 1 && mode != 4)) return 0;
  return proc(heap, node, number, mode);
}

int32 GenMiscPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  if (number < 0 || number >= kMiscGenCount) return NoGenerator(heap, node);
  if (PrimGenProc gen = MiscGenTable[number]) return gen(heap, node, pass);
  return MiscWithoutCode(number) ? 0 : NoGenerator(heap, node);
}

int32 GenArrayPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  if (number < 0 || number >= kArrayGenCount) return NoGenerator(heap, node);
  if (PrimGenProc gen = ArrayGenTable[number]) return gen(heap, node, pass);
  return NoGenerator(heap, node);
}

int32 GenIoPrim(OHeap heap, int32 node, int32 number, int32 pass) {
  if (number >= 0 && number < kIoGenCount)
    if (PrimGenProc gen = IoGenTable[number]) return gen(heap, node, pass);
  // The VISA and IVI numbers between and after the table's own rows.
  const int32 made = GenVisaPrim(heap, node, number, pass);
  if (made >= 0) return made;
  return NoGenerator(heap, node);
}

int32 GenIoPrimProc(OHeap, int32 node, int32 number, int32 mode) {
  // Device Read, Write and Control/Status and the millisecond waits keep
  // their occurrence subroutines after their code: +3 INIT, +4 DISPOSE,
  // +1 RESET.
  // The TCP nodes that may wait keep only an abort entry (+1, RESET).
  if (number == 77 || (number >= 79 && number <= 81)) {
    if (mode == 4) GenCall(kOpLabel, node + 1);
    return 0;
  }
  // VISA read, write and the operations that may take a board's lock
  // (numbers no other row here uses).
  GenVisaPrimProc(node, number, mode);
  if ((number < 30 || number > 32) && number != 27 && number != 28 && number != 88 && number != 89) return 0;
  const int32 label = mode == 0 ? node + 3 : mode == 1 ? node + 4 : mode == 4 ? node + 1 : 0;
  if (label) GenCall(kOpLabel, label);
  return 0;
}

int32 GenMiscPrimProc(OHeap heap, int32 node, int32 number, int32 mode) {
  // Wait on Occurrence and Get Menu Selection keep subroutines after their
  // code under labels made from the node's offset: +3 INIT, +4 DISPOSE,
  // +1 RESET. The occurrence of Generate Occurrence is made by its own
  // procedure code.
  if (number == 38) {
    GenNewOccurrenceProc(heap, node, mode);
    return 0;
  }
  if (number != 39 && number != 50) return 0;
  const int32 label = mode == 0 ? node + 3 : mode == 1 ? node + 4 : mode == 4 ? node + 1 : 0;
  if (label) GenCall(kOpLabel, label);
  return 0;
}

// ---- Services ----

std::vector<PrimTerm> PrimTerms(OHeap heap, int32 node) {
  std::vector<PrimTerm> out;
  if (!kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec)))) return out;
  const int32 index = kx::ObjRec<FunctionRec>(heap, node)->index;
  if (index < 0 || index >= PrimRowCount()) return out;
  out.resize(size_t(PrimTermCount(index)));
  const int32 list = kx::ObjRec<FunctionRec>(heap, node)->termList;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 t = ObjListEntry(heap, list, i);
    if (!kx::ObjBodyFits(heap, t, int32(sizeof(TerminalRec)))) continue;
    const int32 d = kx::ObjRec<TerminalRec>(heap, t)->dco;
    if (!d || OHeapObjClass(heap, d) != kClassParameter || !kx::ObjBodyFits(heap, d, int32(sizeof(ParameterRec))))
      continue;
    const int32 slot = kx::ObjRec<ParameterRec>(heap, d)->c;
    if (slot >= int32(out.size())) continue;
    out[size_t(slot)] = {t, d, kx::ObjRec<TerminalRec>(heap, t)->ownerSig != 0};
  }
  return out;
}

TypedLocation PrimSlotLocation(OHeap heap, const std::vector<PrimTerm> &terms, int32 slot) {
  if (slot < 0 || slot >= int32(terms.size()) || !terms[size_t(slot)].dco) return {kOpDS, 0, 0, nullptr};
  TypedLocation l = GenDCOLocation(heap, terms[size_t(slot)].dco);
  if (l.td) l.td = TDStripNames(l.td);
  return l;
}

bool DCOIsConstant(OHeap heap, int32 dco) {
  return dco && (kx::ObjRec<DataControllerRec>(heap, dco)->dsw & kDSWConstant) != 0;
}

int32 GenPrimSkips(OHeap heap, const std::vector<PrimTerm> &terms, std::initializer_list<int32> outputs, int32 pass) {
  int32 first = -1;
  for (int32 s : outputs)
    if (s >= 0 && s < int32(terms.size()) && terms[size_t(s)].wired) {
      first = s;
      break;
    }
  if (first < 0) return 0;
  if (pass == 0 && DCOIsConstant(heap, terms[size_t(first)].dco)) return 1;
  return -1;
}

namespace {
int32 FunctionGenCode(OHeap heap, int32 node, ObjArg pass, ObjArg, ObjArg) { return GenPrimCode(heap, node, pass.Int()); }
void FunctionGenDefault(CodeGenState &, OHeap heap, int32 node, int32 kind) { GenPrimProc(heap, node, kind); }
}  // namespace

void InstallPrimitiveCode() {
  ObjSetMethod<kMsgGenCode>(kClassFunction, FunctionGenCode);
  SetGenDefaultMethod(kClassFunction, FunctionGenDefault);
  RegisterOperatorNodeCode();
  RegisterFormatNodeCode();
}
