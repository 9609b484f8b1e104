/*
 * Ties the index of each run-time routine to its name and entry address. The rows are written by
 * subject, then copied once into an array sorted by index, and the three public functions all work
 * from that copy: one hands out the whole table, one finds a single row by binary search, and one
 * passes each index and address to KXRTSetRoutine. Whichever of them is called first causes the
 * sorted copy to be built. Nothing changes it afterwards, so they can be called in any order.
 */
#include "rtroutines.h"

#include <algorithm>
#include <iterator>

#include "kxarrays.h"
#include "kxcode.h"
#include "kxfileio.h"
#include "kxgpib.h"
#include "kxolevar.h"
#include "kxrtarrays.h"
#include "kxrtformat.h"
#include "kxrtnum.h"
#include "kxrtstring.h"
#include "connect.h"
#include "kxtcp.h"
#include "kxuiservice.h"
#include "kxvisa.h"

namespace {

// The braces fill RTRoutine by position, as index, name text and address, so reordering that
// struct's members means reordering this line too. Text and address both come from the one
// argument, which keeps them in step. The cast drops the function's type, so the compiler cannot
// check a later call: whoever calls through the address must already know the routine's signature
// and calling convention. A name with several overloads will not compile here, because the cast
// gives nothing to choose between them.
#define KX_RT_ROW(name, index) {index, #name, reinterpret_cast<void *>(&name)}
// A family takes three consecutive indices from its base: with base 100, the S member gets 100, D
// gets 101 and X gets 102. The bases of two families must therefore lie at least three apart. The
// expansion ends in its own comma, which is why the line that uses it in the list below has none.
// The shape argument is accepted because the family list supplies it, but a row does not depend on
// it.
#define KX_RT_FAMILY_ROWS(stem, index, shape) \
  KX_RT_ROW(stem##S, index), KX_RT_ROW(stem##D, index + 1), KX_RT_ROW(stem##X, index + 2),

// The order of the rows has no effect, since lookups and installation see only the sorted copy, so
// a new row can go under whichever subject fits. Its index must be unique, though: the sort
// promises nothing about the order of equal indices, so with a duplicate it would be open which
// row a lookup returns and which address is installed last.
const RTRoutine kUnsorted[] = {
    // Array handles and sizing.
    KX_RT_ROW(SetArraySize, 731),
    KX_RT_ROW(NumericArrayResize, 887),
    KX_RT_ROW(SetArraySzAndInflateNewElt, 1602),
    KX_RT_ROW(FlatHandleResize, 1644),
    KX_RT_ROW(NArrayElts, 1645),
    KX_RT_ROW(NSubArrayElts, 1646),
    KX_RT_ROW(MakeSubArray, 1647),
    KX_RT_ROW(ArrayResize, 1678),
    KX_RT_ROW(VectorResize, 1679),
    KX_RT_ROW(ArrayResize_Old, 707),
    KX_RT_ROW(ArrayResize2_Old, 708),
    KX_RT_ROW(VectorResize_Old, 715),
    KX_RT_ROW(VectorResize2_Old, 716),
    KX_RT_ROW(FlatVectorResize, 717),
    KX_RT_ROW(FlatVectorResize2, 718),
    KX_RT_ROW(FlatArrayResize, 713),
    KX_RT_ROW(FlatArrayResize2, 714),
    // Array routines.
    KX_RT_ROW(TransposeArray, kTransposeArrayIndex),
    KX_RT_ROW(ReverseArray, kReverseArrayIndex),
    KX_RT_ROW(RotateArray, kRotateArrayIndex),
    KX_RT_ROW(ReshapeArray, kReshapeArrayIndex),
    KX_RT_ROW(InitArray, kInitArrayIndex),
    KX_RT_ROW(CountDSHandles_Old, kCountDSHandlesOldIndex),
    KX_RT_ROW(LockFlat, kLockFlatIndex),
    KX_RT_ROW(UnlockUnflat, kUnlockUnflatIndex),
    KX_RT_ROW(TypeCast, kTypeCastIndex),
    KX_RT_ROW(TypeCastConvert, kTypeCastConvertIndex),
    // Numeric routines.
    KX_RT_NUM_FAMILIES(KX_RT_FAMILY_ROWS)
    KX_RT_ROW(RTStrToNum, kRTStrToNumIndex),
    KX_RT_ROW(RTThreshold, kRTThresholdIndex),
    KX_RT_ROW(RTInterpolate, kRTInterpolateIndex),
    KX_RT_ROW(RTiMul, kRTiMulIndex),
    KX_RT_ROW(RTuMul, kRTuMulIndex),
    KX_RT_ROW(RTiDiv, kRTiDivIndex),
    KX_RT_ROW(RTuDiv, kRTuDivIndex),
    // String routines and match patterns.
    KX_RT_ROW(LexClass, kLexClassIndex),
    KX_RT_ROW(SubString, kSubStringIndex),
    KX_RT_ROW(SplitString, kSplitStringIndex),
    KX_RT_ROW(LStrToXStr, kLStrToXStrIndex),
    KX_RT_ROW(XStrToLStr, kXStrToLStrIndex),
    KX_RT_ROW(TokenizeString, kTokenizeStringIndex),
    KX_RT_ROW(IndexConcat, kIndexConcatIndex),
    KX_RT_ROW(IndexLineConcat, kIndexLineConcatIndex),
    KX_RT_ROW(IndexStrip, kIndexStripIndex),
    KX_RT_ROW(SelectConcat, kSelectConcatIndex),
    KX_RT_ROW(SelectStrip, kSelectStripIndex),
    KX_RT_ROW(RTMakeDecStr, kRTMakeDecStrIndex),
    KX_RT_ROW(RTMakeExpStr, kRTMakeExpStrIndex),
    KX_RT_ROW(RTMakeFraStr, kRTMakeFraStrIndex),
    KX_RT_ROW(RTMakeHexStr, kRTMakeHexStrIndex),
    KX_RT_ROW(RTMakeOctStr, kRTMakeOctStrIndex),
    KX_RT_ROW(RTMakeEngStr, kRTMakeEngStrIndex),
    KX_RT_ROW(RTMakeUDecStr, kRTMakeUDecStrIndex),
    KX_RT_ROW(MakePattern, kMakePatternIndex),
    KX_RT_ROW(MatchPattern, kMatchPatternIndex),
    // Format and scan.
    KX_RT_ROW(ArrayToTable, kArrayToTableIndex),
    KX_RT_ROW(TableToArray, kTableToArrayIndex),
    KX_RT_ROW(FormatConcat, kFormatConcatIndex),
    KX_RT_ROW(FormatStrip, kFormatStripIndex),
    KX_RT_ROW(DoPrintfNode, kDoPrintfNodeIndex),
    KX_RT_ROW(DoScanfNode, kDoScanfNodeIndex),
    // File routines.
    KX_RT_ROW(FPAccessRights, kFPAccessRightsIndex),
    KX_RT_ROW(FPArrToPath, kFPArrToPathIndex),
    KX_RT_ROW(FPBuildPath, kFPBuildPathIndex),
    KX_RT_ROW(RTFPClose, kRTFPCloseIndex),
    KX_RT_ROW(FPCopy, kFPCopyIndex),
    KX_RT_ROW(FPDelete, kFPDeleteIndex),
    KX_RT_ROW(FPEOF, kFPEOFIndex),
    KX_RT_ROW(FPFileOrFolderInfo, kFPFileOrFolderInfoIndex),
    KX_RT_ROW(FPFlush, kFPFlushIndex),
    KX_RT_ROW(FPDefaultFolder, kFPDefaultFolderIndex),
    KX_RT_ROW(FPListFolder, kFPListFolderIndex),
    KX_RT_ROW(FPLockRange, kFPLockRangeIndex),
    KX_RT_ROW(FPMove, kFPMoveIndex),
    KX_RT_ROW(RTFPNewFile, kRTFPNewFileIndex),
    KX_RT_ROW(FPNewFolder, kFPNewFolderIndex),
    KX_RT_ROW(RTFPOpen, kRTFPOpenIndex),
    KX_RT_ROW(FPPathToArr, kFPPathToArrIndex),
    KX_RT_ROW(FPPathType, kFPPathTypeIndex),
    KX_RT_ROW(FPRead, kFPReadIndex),
    KX_RT_ROW(FPRefnumToPath, kFPRefnumToPathIndex),
    KX_RT_ROW(FPNothing, kFPNothingIndex),
    KX_RT_ROW(FPSeek, kFPSeekIndex),
    KX_RT_ROW(FPStripPath, kFPStripPathIndex),
    KX_RT_ROW(FPVIPath, kFPVIPathIndex),
    KX_RT_ROW(FPVILib, kFPVILibIndex),
    KX_RT_ROW(FPVolumeInfo, kFPVolumeInfoIndex),
    KX_RT_ROW(FPWrite, kFPWriteIndex),
    KX_RT_ROW(DateLStr, kDateLStrIndex),
    KX_RT_ROW(TimeLStr, kTimeLStrIndex),
    KX_RT_ROW(NewPostedEvtHandle, kNewPostedEvtHandleIndex),
    KX_RT_ROW(FPIsARefnum, kFPIsARefnumIndex),
    KX_RT_ROW(FIsARefNum, kFIsARefNumIndex),
    KX_RT_ROW(FNewRefNum, kFNewRefNumIndex),
    KX_RT_ROW(FDisposeRefNum, kFDisposeRefNumIndex),
    KX_RT_ROW(FRefNumToFD, kFRefNumToFDIndex),
    KX_RT_ROW(FRefNumToPath, kFRefNumToPathIndex),
    KX_RT_ROW(FArrToPath, kFArrToPathIndex),
    KX_RT_ROW(FPathToArr, kFPathToArrIndex),
    KX_RT_ROW(FPTypeAndCreator, kFPTypeAndCreatorIndex),
    KX_RT_ROW(FPReadConvert, kFPReadConvertIndex),
    KX_RT_ROW(FPTmpDir, kFPTmpDirIndex),
    KX_RT_ROW(RTSetCleanupProc, kRTSetCleanupProcIndex),
    // OLE variants.
    KX_RT_ROW(ConvertToOLEVariant, kConvertToOLEVariantIndex),
    KX_RT_ROW(ConvertToKXData, kConvertToKXDataIndex),
    KX_RT_ROW(SetOLEVariantErrorIOClust, kSetOLEVariantErrorIOClustIndex),
    KX_RT_ROW(CopyOleVariant, kCopyOleVariantIndex),
    KX_RT_ROW(SetUpOLEVariantCleanUp, kSetUpOLEVariantCleanUpIndex),
    KX_RT_ROW(NewArgVariant, kNewArgVariantIndex),
    KX_RT_ROW(ClearArgVariant, kClearArgVariantIndex),
    KX_RT_ROW(ProcessEmptyOptVariantParam, kProcessEmptyOptVariantParamIndex),
    // GPIB: address and command strings, units, traditional and IEEE 488.2
    // routines.
    KX_RT_ROW(ParseAddressString, kParseAddressStringIndex),
    KX_RT_ROW(ParseMiscString, kParseMiscStringIndex),
    KX_RT_ROW(GPIBUnitAccess, kGPIBUnitAccessIndex),
    KX_RT_ROW(TradGPIBWrite, kTradGPIBWriteIndex),
    KX_RT_ROW(TradGPIBRead, kTradGPIBReadIndex),
    KX_RT_ROW(TradGPIBClr, kTradGPIBClrIndex),
    KX_RT_ROW(TradGPIBTrg, kTradGPIBTrgIndex),
    KX_RT_ROW(TradGPIBWait, kTradGPIBWaitIndex),
    KX_RT_ROW(TradGPIBStatus, kTradGPIBStatusIndex),
    KX_RT_ROW(TradGPIBSPoll, kTradGPIBSPollIndex),
    KX_RT_ROW(TradGPIBMisc, kTradGPIBMiscIndex),
    KX_RT_ROW(TradGPIBInit, kTradGPIBInitIndex),
    KX_RT_ROW(GPIB4882, kGPIB4882Index),
    KX_RT_ROW(GPIB4882WaitSRQ, kGPIB4882WaitSRQIndex),
    KX_RT_ROW(MakeAddress, kMakeAddressIndex),
    KX_RT_ROW(SetGPIBTimeout, kSetGPIBTimeoutIndex),
    KX_RT_ROW(GPIBCloseDevOrUnit, kGPIBCloseDevOrUnitIndex),
    // TCP covers.
    KX_RT_ROW(TCPWaitListenCover, kTCPWaitListenCoverIndex),
    KX_RT_ROW(TCPCloseConCover, kTCPCloseConCoverIndex),
    KX_RT_ROW(TCPWriteCover, kTCPWriteCoverIndex),
    KX_RT_ROW(TCPOpenConCover, kTCPOpenConCoverIndex),
    KX_RT_ROW(TCPReadCover, kTCPReadCoverIndex),
    KX_RT_ROW(TCPCreateListenCover, kTCPCreateListenCoverIndex),
    KX_RT_ROW(TCPFinishWait, kTCPFinishWaitIndex),
    KX_RT_ROW(NCClose, kNCCloseIndex),
    KX_RT_ROW(NCStrToIP2, kNCStrToIP2Index),
    KX_RT_ROW(NCIPToStr2, kNCIPToStr2Index),
    // The help window and the run-time menus.
    KX_RT_ROW(ControlHelpWindow, kControlHelpWindowIndex),
    KX_RT_ROW(GetHelpWindowStatus, kGetHelpWindowStatusIndex),
    KX_RT_ROW(ControlOnlineHelp, kControlOnlineHelpIndex),
    KX_RT_ROW(RTMSetErrorIOClust, kRTMSetErrorIOClustIndex),
    KX_RT_ROW(RTMGetMenuSelection, kRTMGetMenuSelectionIndex),
    KX_RT_ROW(RTMEnableMenuTracking, kRTMEnableMenuTrackingIndex),
    KX_RT_ROW(RTMInsertMenuItem, kRTMInsertMenuItemIndex),
    KX_RT_ROW(RTMDeleteMenuItem, kRTMDeleteMenuItemIndex),
    KX_RT_ROW(RTMGetMenuItemInfo, kRTMGetMenuItemInfoIndex),
    KX_RT_ROW(RTMSetMenuItemInfo, kRTMSetMenuItemInfoIndex),
    KX_RT_ROW(RTMGetMenuShortcutInfo, kRTMGetMenuShortcutInfoIndex),
    KX_RT_ROW(RTMAddMenuSelOccur, kRTMAddMenuSelOccurIndex),
    // VISA: the manager and the I/O operations.
    KX_RT_ROW(VisaOpen, kVisaOpenIndex),
    KX_RT_ROW(VisaFindRsrc, kVisaFindRsrcIndex),
    KX_RT_ROW(VisaFindNext, kVisaFindNextIndex),
    KX_RT_ROW(VisaClose, kVisaCloseIndex),
    KX_RT_ROW(VisaSetAttribute, kVisaSetAttributeIndex),
    KX_RT_ROW(VisaGetAttribute, kVisaGetAttributeIndex),
    KX_RT_ROW(VisaStatusDesc, kVisaStatusDescIndex),
    KX_RT_ROW(VisaEnableEvent, kVisaEnableEventIndex),
    KX_RT_ROW(VisaDisableEvent, kVisaDisableEventIndex),
    KX_RT_ROW(VisaDiscardEvents, kVisaDiscardEventsIndex),
    KX_RT_ROW(VisaWaitOnEvent, kVisaWaitOnEventIndex),
    KX_RT_ROW(VisaInstallHandler, kVisaInstallHandlerIndex),
    KX_RT_ROW(VisaUninstallHandler, kVisaUninstallHandlerIndex),
    KX_RT_ROW(VisaRead, kVisaReadIndex),
    KX_RT_ROW(VisaWrite, kVisaWriteIndex),
    KX_RT_ROW(VisaAssertTrigger, kVisaAssertTriggerIndex),
    KX_RT_ROW(VisaReadSTB, kVisaReadSTBIndex),
    KX_RT_ROW(VisaClear, kVisaClearIndex),
    KX_RT_ROW(VisaIn8, kVisaIn8Index),
    KX_RT_ROW(VisaOut8, kVisaOut8Index),
    KX_RT_ROW(VisaIn16, kVisaIn16Index),
    KX_RT_ROW(VisaOut16, kVisaOut16Index),
    KX_RT_ROW(VisaMapAddress, kVisaMapAddressIndex),
    KX_RT_ROW(VisaUnmapAddress, kVisaUnmapAddressIndex),
    KX_RT_ROW(VisaPeek8, kVisaPeek8Index),
    KX_RT_ROW(VisaPoke8, kVisaPoke8Index),
    KX_RT_ROW(VisaPeek16, kVisaPeek16Index),
    KX_RT_ROW(VisaPoke16, kVisaPoke16Index),
    KX_RT_ROW(VisaAccess, kVisaAccessIndex),
    KX_RT_ROW(VisaIn32, kVisaIn32Index),
    KX_RT_ROW(VisaOut32, kVisaOut32Index),
    KX_RT_ROW(VisaMIn8, kVisaMIn8Index),
    KX_RT_ROW(VisaMOut8, kVisaMOut8Index),
    KX_RT_ROW(VisaMIn16, kVisaMIn16Index),
    KX_RT_ROW(VisaMOut16, kVisaMOut16Index),
    KX_RT_ROW(VisaMIn32, kVisaMIn32Index),
    KX_RT_ROW(VisaMOut32, kVisaMOut32Index),
    KX_RT_ROW(VisaLock, kVisaLockIndex),
    KX_RT_ROW(VisaUnlock, kVisaUnlockIndex),
    KX_RT_ROW(VisaPeek32, kVisaPeek32Index),
    KX_RT_ROW(VisaPoke32, kVisaPoke32Index),
    KX_RT_ROW(VisaMemAlloc, kVisaMemAllocIndex),
    KX_RT_ROW(VisaMemFree, kVisaMemFreeIndex),
    KX_RT_ROW(VGetAllOpenSessions, kVGetAllOpenSessionsIndex),
    KX_RT_ROW(VNewSesn, kVNewSesnIndex),
    KX_RT_ROW(VDisposeSesn, kVDisposeSesnIndex),
    KX_RT_ROW(VCookieToSesn, kVCookieToSesnIndex),
    KX_RT_ROW(VNewRMSesn, kVNewRMSesnIndex),
    KX_RT_ROW(VisaSetBuf, kVisaSetBufIndex),
    KX_RT_ROW(VisaFlush, kVisaFlushIndex),
    KX_RT_ROW(VisaMove, kVisaMoveIndex),
    KX_RT_ROW(IVIGetAttribute, kIVIGetAttributeIndex),
    KX_RT_ROW(IVISetAttribute, kIVISetAttributeIndex),
};
// Taken from the array itself, so adding a row also resizes the sorted copy and moves the end of
// the search, with no second number to keep up to date. A numeric family counts as three rows.
constexpr int32 kCount = int32(std::size(kUnsorted));

// Owns a copy of all the rows in ascending index order. The constructor sets up that order, and
// the binary search in RTLibRoutineAt relies on it.
struct Sorted {
  RTRoutine rows[kCount];
  Sorted() {
    std::copy(std::begin(kUnsorted), std::end(kUnsorted), rows);
    // The index alone is compared, the same key the lookup searches by, so the two comparisons
    // must change together. For example, the rows 731, 887 and 707, listed in that sequence above,
    // come out as 707, 731, 887.
    std::sort(rows, rows + kCount, [](const RTRoutine &a, const RTRoutine &b) { return a.index < b.index; });
  }
};
// Builds the sorted copy on the first call and returns the same object from then on, so row
// pointers given to callers stay good while the program runs. The language runs this
// initialisation once even if several threads arrive together. The first call must come after
// kUnsorted has been initialised, because the copy is made only once and would keep whatever it
// found; a static initialiser in another source file is therefore not a place to call it from.
const Sorted &Table() {
  static const Sorted table;
  return table;
}

}  // namespace

// Gives out the table itself, not a copy, so the caller must not free it. The count pointer is
// written unconditionally and must not be null. Rows ascend by index, but indices can have gaps,
// so a row's position is not its index.
const RTRoutine *RTLibRoutines(int32 *count) {
  *count = kCount;
  return Table().rows;
}

// Returns the row with exactly this index, or null when there is none. Negative or too large
// values need no check beforehand, as they simply match nothing.
const RTRoutine *RTLibRoutineAt(int32 index) {
  const RTRoutine *rows = Table().rows;
  // Finds the first row whose index is not less than the one wanted, which need not be a match. If
  // 708 and 713 are neighbours in the table, a search for 710 stops at 713.
  const RTRoutine *it =
      std::lower_bound(rows, rows + kCount, index, [](const RTRoutine &r, int32 i) { return r.index < i; });
  // The end test has to come first: an index above the last row leaves the iterator one past the
  // array, where there is no row to read. The equality test then turns a near miss, such as 713
  // for 710, into null.
  return it != rows + kCount && it->index == index ? it : nullptr;
}

// Passes on the index and address of each row, lowest index first; the name stays in this table. A
// routine that has no row above is not installed from here.
void InstallRTLibRoutines() {
  for (const RTRoutine &row : Table().rows) KXRTSetRoutine(row.index, row.address);
}
