// The engine wired as a program wires it (kxrun): every required hook of
// the manager layer and of the subsystems is installed, the start runs on
// that wiring with every class's methods and every routine of the run-time
// library in place, and an empty required slot is named by the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appenv.h"
#include "codegen/codegentest.h"
#include "configneighbours.h"
#include "execneighbours.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxbackend.h"
#include "kxdevice.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "kxclose.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxbreakpts.h"
#include "kxcode.h"
#include "kxdata.h"
#include "kxdevmgr.h"
#include "kxerrclust.h"
#include "kxfpexec.h"
#include "kxkernel.h"
#include "kxmain.h"
#include "kxolevar.h"
#include "kxpubfun.h"
#include "kxrunctl.h"
#include "kxrunprocs.h"
#include "kxunitacc.h"
#include "kxuserevents.h"
#include "kxvicall.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mglowlevel.h"
#include "mgmath.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgsort.h"
#include "mgstring.h"
#include "kxenginewiring.h"
#include "diagbuild.h"
#include "kxload.h"
#include "kxtypeprop.h"
#include "testenv.h"
#include "vibuilder.h"
#include "kxhookcheck.h"
#include "kxobjmsg.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxslideact.h"
#include "kxprim.h"
#include "kxselect.h"
#include "kxkeynav.h"
#include "kxpanelord.h"
#include "winput.h"
#include "panelbuild.h"
#include "kxtextpart.h"
#include "panelheap.h"
#include "rtroutines.h"
#include "failurelog.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxslide.h"
#include "kxvisa.h"
#include "scalebuild.h"
#include "shellneighbours.h"

namespace {

class EngineWiring : public apptest::AppEnvTest {
 protected:
  // The program's order: the managers' wiring, the managers, the
  // subsystems' wiring. The program's own main loop is the one slot a
  // program fills itself.
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
  }
  static std::vector<std::string> Missing() {
    std::vector<std::string> missing;
    AddMissingEngineHooks(&missing);
    return missing;
  }
};

TEST_F(EngineWiring, EveryRequiredHookIsInstalledAndTheEngineStarts) {
  Wire();
  EXPECT_EQ(Missing(), std::vector<std::string>{});
  // The listing holds both kinds: the check is not empty by construction.
  int32 required = 0, optional = 0;
  for (const EngineHookSlot &s : EngineHookSlots()) (s.required ? required : optional)++;
  EXPECT_GT(required, 0);
  EXPECT_GT(optional, 0);

  ASSERT_EQ(AppInit(), 0);
  // Compiled code reaches every routine of the run-time library by its index.
  int32 count = 0;
  const RTRoutine *rows = RTLibRoutines(&count);
  ASSERT_GT(count, 0);
  for (int32 i = 0; i < count; ++i)
    EXPECT_EQ(KXRTRoutine(rows[i].index), rows[i].address) << rows[i].name << " at " << rows[i].index;
  // Each area's class methods are registered: every message that an area
  // fills is understood by some class.
  for (int slot : {kMsgGetDataPtr, kMsgGetTypeID, kMsgStandardize, kMsgLoad, kMsgSave, kMsgSaveScript, kMsgHitTest,
                   kMsgDraw, kMsgInval, kMsgGetBounds, kMsgMarkOverlap, kMsgInvalInRect}) {
    int32 understood = 0;
    for (int32 c = 0; c < gObjClassTable.count; ++c) understood += !ObjSlotIsErrorMethod(c, slot);
    EXPECT_GT(understood, 0) << "message " << slot;
  }
  // The structures and their diagrams make their own code.
  const auto genCode = [](int32 cls) { return ObjClassRecByIndex(cls)->methods[kMsgGenCode]; };
  for (int32 c : {kClassSelect, kClassSequence, kClassForLoop, kClassWhileLoop})
    EXPECT_NE(genCode(c), genCode(kClassStandardNode)) << "class " << c;
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassDiagram, kMsgGenCode));
  EXPECT_NE(genCode(kClassDiagram), genCode(kClassStandardNode));
  AppCleanup();
}

// Compiled code and external code call the engine by index: in a started
// engine every index that names a routine of the engine holds that routine
// (the run-time library's from its own list, the others below), and every
// other index holds the stub.
// The code generator's back end is started with the application: its table
// is filled by the initialisation step, and code made through the table
// runs in the started engine.
TEST_F(EngineWiring, TheCodeGeneratorsTableIsFilledAtStartAndItsCodeRuns) {
  Backend() = BackendTable{};
  Wire();
  EXPECT_EQ(Backend().genCallKXRT, nullptr);
  ASSERT_EQ(AppInit(), 0);
  const BackendTable &t = Backend();
  EXPECT_EQ(t.genCallKXRT, &GenCallKXRT);
  EXPECT_EQ(t.genCaseJumpTable, &GenCaseJumpTable);
  EXPECT_EQ(t.opndKinds, OpndKinds);
  EXPECT_EQ(t.regRoles, RegRoles);
  EXPECT_EQ(t.regRoles2, t.regRoles) << "one array behind both entries";
  EXPECT_EQ(t.frameOps, FrameOps);
  EXPECT_EQ(t.fStackDepth, 8);
  EXPECT_EQ(t.fSpillType, 11);
  EXPECT_EQ(t.hook1, nullptr);
  EXPECT_EQ(t.hook4, nullptr);
  EXPECT_EQ(t.genMove, &GenMove);
  EXPECT_EQ(t.genDRLoad, &genDRLoad);
  EXPECT_EQ(t.genPushNodeArgs, &GenPushNodeArgs);
  // The variant routines of generated moves (the run-time library's own,
  // which the stand-ins give way to), and the VISA manager's session of a
  // refnum.
  EXPECT_EQ(KXRTRoutine(1604), reinterpret_cast<void *>(&ConvertToOLEVariant));
  EXPECT_EQ(KXRTRoutine(1607), reinterpret_cast<void *>(&CopyOleVariant));
  EXPECT_EQ(KXRTRoutine(1618), reinterpret_cast<void *>(&VCookieToSesn));
  EXPECT_EQ(BackendFloat().genFBinop, &UfpBinop);
  // EAX := argument + 5, kept in EBX across a call of the started engine's
  // ClearMem (index 317) on two words of the data space.
  cgtest::Proc p([] {
    Backend().genAdd(3, kOpImm, 5, OpReg(kEAX), 0);
    EncMov(3, OpReg(kEAX), 0, OpReg(kEBX), 0);
    const ExtCallArg args[2] = {{-8, kOpDS, 528, 0}, {3, kOpImm, 8, 0}};
    Backend().genCallKXRT(317, 2, args);
    EncMov(3, OpReg(kEBX), 0, OpReg(kEAX), 0);
  });
  ASSERT_TRUE(p.ok());
  cgtest::DataImage ds;
  ds.At(528) = ds.At(532) = ds.At(536) = 0x55;
  EXPECT_EQ(p.Run(ds.ptr(), 37), 42);
  EXPECT_EQ(ds.At(528), 0);
  EXPECT_EQ(ds.At(532), 0);
  EXPECT_EQ(ds.At(536), 0x55);
  // 2^10 through the float table and the started engine's PowerX (624),
  // then 200 bytes moved by its MoveBlock (319).
  cgtest::Proc q([] {
    const BackendFloatTable &f = BackendFloat();
    UfpBegin();
    f.genFLoadOp(0, 10, kOpDS, 600, 10);
    f.genFLoadOp(0, 10, kOpDS, 608, 10);
    f.genFBinop(144, 0, 1, 1);
    f.genFStoreTop(10, kOpDS, 616, 1);
    UfpEnd();
    EncLea(kOpDS, 700, OpReg(kESI));
    EncLea(kOpDS, 1000, OpReg(kEDI));
    Backend().genMoveBlock(200, kESI, 0, kEDI);
  });
  ASSERT_TRUE(q.ok());
  cgtest::DataImage d2;
  const double base = 2, power = 10;
  std::memcpy(&d2.At(600), &base, 8);
  std::memcpy(&d2.At(608), &power, 8);
  for (int i = 0; i < 50; ++i) d2.At(700 + 4 * i) = i + 1;
  q.Run(d2.ptr());
  double r = 0;
  std::memcpy(&r, &d2.At(616), 8);
  EXPECT_EQ(r, 1024.0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(d2.At(1000 + 4 * i), i + 1) << i;
  AppCleanup();
}

// Primitive nodes reach their generators through the started engine: a
// primitive whose group has no generator yet fails the compile instead of
// leaving its VI to run without the node's code.
TEST_F(EngineWiring, PrimitiveNodesReachTheirGeneratorsInTheStartedEngine) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  for (int32 cls : {kClassFunction, kClassCompoundArithmeticNode, kClassCastUnit, kClassFormatIntoString,
                    kClassScanFromString})
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgGenCode)) << cls;
  paneltest::VI v;
  diagbuild::Diagram d(v.bd);
  auto node = [&](const char (&code)[5]) {
    const int32 n = d.Node(kClassFunction);
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kx::FourCC(code)));
    kx::ObjRec<FunctionRec>(v.bd, n)->index = int16(index);
    kx::ObjRec<FunctionRec>(v.bd, n)->resID = int16(PrimResID(index));
    return n;
  };
  const int32 add = node("ADD "), open = node("1BDL");
  cgtest::Emitted e = cgtest::Emit([&] { EXPECT_EQ(ObjSendGenCode(v.bd, add, 0, 0, 0), 0); });
  EXPECT_EQ(e.errors, 0u) << "an unwired Add makes nothing";
  e = cgtest::Emit([&] { ObjSendGenCode(v.bd, open, 0, 0, 0); });
  EXPECT_TRUE(e.errors & kGenErrReported) << "the dialogs have no generator yet";
  kx::ClearRaisedFailures();
  // The array, text and scalar primitives have theirs: unwired, they make
  // nothing and report nothing.
  for (const char *code : {"SORT", "MMAX", "$SUB", "MATC", "BTS#", "CAST", "RNG ", "FDTS"}) {
    char c[5];
    std::memcpy(c, code, 5);
    const int32 n = node(reinterpret_cast<const char(&)[5]>(*c));
    e = cgtest::Emit([&] { EXPECT_EQ(ObjSendGenCode(v.bd, n, 0, 0, 0), 0); });
    EXPECT_EQ(e.errors, 0u) << code;
    EXPECT_TRUE(e.bytes.empty()) << code;
  }
  kx::ClearRaisedFailures();
  AppCleanup();
}

TEST_F(EngineWiring, EveryNamedIndexHoldsItsRoutineAndEveryOtherTheStub) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  const auto R = [](auto *f) { return reinterpret_cast<void *>(f); };
  struct Row {
    int32 index;
    void *routine;
  };
  const Row rows[] = {
      {37, R(&QSort)}, {56, R(&DecStrToNum)}, {57, R(&UDecStrToNum)}, {58, R(&HexStrToNum)},
      {59, R(&OctStrToNum)}, {94, R(&RandomGen)}, {96, R(&MilliSecs)}, {97, R(&TimeInSecs)},
      {101, R(&SecsToDate)}, {102, R(&DateToSecs)}, {103, R(&LStrCmp)}, {286, R(&AZSetHandleSize)},
      {303, R(&DSSetHSzClr)}, {313, R(&DSSetHandleSize)}, {317, R(&ClearMem)}, {318, R(&SwapBlock)},
      {319, R(&MoveBlock)}, {347, R(&FEmptyPath)}, {451, R(&DevOpen)}, {452, R(&DevWrtRd)},
      {453, R(&DevCtrlStat)}, {454, R(&DevAbort)}, {455, R(&DevClose)}, {859, R(&ProdDriver)},
      {1056, R(&GetKXAppWindHandle)}, {456, R(&Occur)}, {457, R(&AllocOccur)},
      {458, R(&DeallocOccur)}, {459, R(&AllocOccurHdlr)}, {460, R(&DeallocOccurHdlr)}, {461, R(&OnOccurrence)},
      {462, R(&CancelOnOccur)}, {463, R(&OccurAtTime)}, {465, R(&FireOccurHdlr)}, {514, R(&ComplexAcos)},
      {515, R(&ComplexAcosh)}, {516, R(&ComplexAsin)}, {517, R(&ComplexAsinh)}, {518, R(&ComplexAtan)},
      {519, R(&ComplexAtanh)}, {520, R(&ComplexPToR)}, {521, R(&ComplexRToP)}, {522, R(&ComplexRecip)},
      {523, R(&ComplexSinc)}, {617, R(&Sinh)}, {618, R(&Cosh)}, {619, R(&Tanh)}, {620, R(&Asinh)},
      {621, R(&Acosh)}, {622, R(&Atanh)}, {623, R(&Lognp1)}, {624, R(&PowerX)}, {628, R(&ShowRoutineAlert)},
      {698, R(&FlattenInKXStr_Old)}, {723, R(&CopyHandle)}, {768, R(&VIEntrance)}, {769, R(&EnQRunQ)},
      {770, R(&CondSchedClmp)}, {771, R(&VIExit)}, {773, R(&Done)}, {774, R(&ExecCloseFP)},
      {775, R(&ExecOpenFP)}, {776, R(&WriteDCOTransferData)}, {777, R(&PostReset)}, {778, R(&SingleNodeExec)},
      {779, R(&StopStep)}, {780, R(&Suspend)}, {782, R(&OpenSubWindow)}, {783, R(&SubVIStartUp)},
      {784, R(&SubVIFinish)}, {794, R(&CopyString)}, {809, R(&RTSciStrToNum)}, {855, R(&FPathToDSString)},
      {856, R(&FStringToPath)}, {861, R(&MillisecCmp)}, {863, R(&CopyPath)}, {883, R(&RTToUpper)},
      {884, R(&RTToLower)}, {885, R(&FIsAPath)}, {893, R(&VIErrorNotify)}, {895, R(&FIsEmptyPath)},
      {1035, R(&ToUpper)}, {1036, R(&ToLower)}, {1037, R(&Write2DStripChartHistoryData)},
      {1039, R(&BindOccurHdlr)}, {1041, R(&DBFail)}, {1050, R(&OnOccurrenceWithTimeout)},
      {1051, R(&HandlerTimedOut)}, {1052, R(&KXShutDown)}, {1072, R(&DeflateSubData_Old)},
      {1083, R(&UnFlattenKXStrConvert_Old)}, {1090, R(&GetCDReg)}, {1446, R(&WriteVectStripChartHistoryData)},
      {1475, R(&SetErrorIOClust)}, {1476, R(&SetErrorIOClustFromRsrc)}, {1500, R(&Rest)},
      {1501, R(&WakeUpRest)}, {1502, R(&ComplexCot)}, {1503, R(&ComplexTan)}, {1504, R(&ComplexTanh)},
      {1505, R(&ComplexCos)}, {1506, R(&ComplexCosh)}, {1507, R(&ComplexDivide)}, {1509, R(&ComplexSin)},
      {1510, R(&ComplexSincos)}, {1511, R(&ComplexSinh)}, {1512, R(&ProfileStopStartAccum)},
      {1515, R(&SetErrorIOClustWithArg)},
      {1553, R(&PrimeDiagNodes)}, {1565, R(&GetFloat64Time)}, {1583, R(&GetCallChain)}, {1585, R(&CallChain)},
      {1595, R(&EnqPrRunQ)}, {1596, R(&RemQEVIEntry)}, {1597, R(&UnitAccess)},
      {1598, R(&AllocStdUnitAccessRec)}, {1599, R(&DisposeUnitAccessRec)}, {1600, R(&AttributeNodeTransfer)},
      {1603, R(&CopyData2HO)}, {1611, R(&LStrCaseCmp)}, {1626, R(&CopyBndFixString)},
      {1627, R(&InitDisposeDCOOpDataFlags)}, {1628, R(&SetDCOOpDataFlags)}, {1629, R(&ReadDCOTransferData)},
      {1630, R(&LatchedBoolTxDataHasBeenRead)}, {1631, R(&InitDisposeProtectedStripChartRec)},
      {1648, R(&PostUserEvent)}, {1649, R(&GetSetKXInfo)}, {1651, R(&VIRefRelease)},
      {781, R(&KillKXObjAsyncRef)}, {1667, R(&KXAppRefRelease)}, {1670, R(&VIRefFinishNativeCall)},
      {1662, R(&FormatDateTimeString)}, {1664, R(&InitQETable)}, {1665, R(&QueueUpdate)},
      {1666, R(&CopySString)}, {1668, R(&SubrVIEntrance)}, {1669, R(&SubrVIExit)}, {1672, R(&SetNodeTmpBreak)},
      {1677, R(&CopyFlatArray)}, {1692, R(&RealWait)}, {1697, R(&VINormalInitCProcsHelper)}, {1698, R(&ConfigExec)},
      {1700, R(&WriteFlatTransferData)}, {1701, R(&WriteFlatHandleTransferData)},
      {1702, R(&ReadFlatTransferData)}, {1703, R(&ReadFlatHandleTransferData)},
      {kKXRTFPathCmpLexical, R(&FPathCmpLexical)},
  };
  std::map<int32, void *> expected;
  for (const Row &r : rows) expected[r.index] = r.routine;
  int32 count = 0;
  const RTRoutine *lib = RTLibRoutines(&count);
  for (int32 i = 0; i < count; ++i) EXPECT_TRUE(expected.emplace(lib[i].index, lib[i].address).second) << lib[i].index;
  for (int32 index = 0; index < kKXRTNumRoutines; ++index) {
    const auto it = expected.find(index);
    EXPECT_EQ(KXRTRoutine(index), it == expected.end() ? R(&NoSuchRoutine) : it->second) << index;
  }
  // The ends of the table and beyond.
  EXPECT_EQ(KXRTRoutine(-1), R(&NoSuchRoutine));
  EXPECT_EQ(KXRTRoutine(kKXRTNumRoutines), R(&NoSuchRoutine));
  AppCleanup();
}

// The scale mapping reaches the slide display and the data operations
// through the hooks the engine's wiring fills.
TEST_F(EngineWiring, TheScaleMappingServesTheSlidesAndTheDataOperations) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  int32 slots = 0;
  for (const EngineHookSlot &s : EngineHookSlots()) slots += s.name.rfind("CtrlNeighbours.", 0) == 0;
  EXPECT_EQ(slots, 25);  // with the graphs' attribute and cursor groups, access and list tail, the
                         // listbox's and table's undo backups and the table's undo restart
  // The control attributes reach the panel's captions, multi-labels,
  // sliders and focus through the wiring.
  EXPECT_NE(CtrlHooks().createCaptionFromLabel, nullptr);
  EXPECT_NE(CtrlHooks().multiLabelShowString, nullptr);
  EXPECT_NE(CtrlHooks().slideSetActiveThumb, nullptr);
  EXPECT_NE(CtrlHooks().heapCommitKbdFocus, nullptr);
  // The panel paints the scales' colour strips and greys disabled items'
  // labels; slides, knobs and ramps act through their own methods.
  EXPECT_NE(CtrlHooks().drawScaleColorStrip, nullptr);
  EXPECT_NE(CtrlHooks().scaleItemGreyed, nullptr);
  EXPECT_NE(PanelHooks().listboxCustomSymbol, nullptr);
  for (int32 cls : {int32{kClassSlide}, int32{kClassKnob}})
    EXPECT_EQ(ObjClassRecByIndex(cls)->methods[kMsgDoit], reinterpret_cast<ObjMethodAny>(&SlideODoitMethod)) << cls;
  EXPECT_EQ(ObjClassRecByIndex(kClassColorRamp)->methods[kMsgDoit], reinterpret_cast<ObjMethodAny>(&ColorRampODoitMethod));
  {
    scaletest::ScalePanel p;
    p.Linear(0, 10, 100, 0);
    const SlideNeighbours &slide = SlideHooks();
    ObjDataNeighbours &data = ObjDataHooks();
    EXPECT_EQ(slide.scaleValueToPixel(p.fp, p.scale, 2.5), 75);
    EXPECT_EQ(slide.scaleValueToPixel(p.fp, p.scale, 20), 0);
    double lo = -1, hi = -1;
    slide.scaleRange(p.fp, p.scale, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(data.scaleDSOffset(p.fp, p.scale), p.kAt);
    // A new range: the ticks for the labels that fit on 100 pixels (a
    // scale without a label part counts one per 24 pixels: 5).
    ASSERT_EQ(data.scaleSetRange(p.fp, p.scale, 0, 20), 0);
    EXPECT_EQ(p.Data().dMin, 0);
    EXPECT_EQ(p.Data().dMax, 20);
    EXPECT_EQ(p.Data().dIncr, 5);
    EXPECT_EQ(p.Data().dStart, 0);
    ASSERT_EQ(data.scaleRecalcBounds(p.fp, p.scale), 0);
    EXPECT_EQ(p.Rec().nMajDivs, 5);
    // A knob's needle: the top of its arc for the middle value.
    ScaleData &d = p.Data();
    d.rRef = 5 * 3.14159265358979323846 / 4;
    d.rRng = 3 * 3.14159265358979323846 / 2;
    d.center = Point{50, 60};
    d.radius = 30;
    Point pt{0, 0};
    slide.scaleValueToPoint(p.fp, p.scale, 10, &pt);
    EXPECT_EQ(pt.h, 60);
    EXPECT_EQ(pt.v, 20);
    // The scale's own methods: its colour box answers the colour at its
    // end, and as a control's scale it writes no VI strings.
    const int32 box = NewOHeapObj(p.fp, 40, kClassCosmetic);
    kx::PartHdr(p.fp, box)->partID = 8012;
    d.loColor = 0x0000FF, d.hiColor = 0xFF0000;
    const auto *c = reinterpret_cast<const DColor *>(static_cast<intptr_t>(ObjSendGetDataPtr(p.fp, p.scale, box, 0, 0)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, 0xFF0000u) << "the top box of a scale whose values grow upwards";
    EXPECT_EQ(ObjSendTrackSelect(p.fp, p.scale, 52, nullptr), 0);
    EXPECT_NE(data.scaleOwnerLabels, nullptr);
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  AppCleanup();
}

// The compiler's entries reach the compile driver from every area below it
// that asks for a compile: the VI manager (a new VI), the execution
// systems, closing and reverting VIs, the object layer.
TEST_F(EngineWiring, TheAreasBelowTheCompilerReachItsDriver) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  static std::vector<std::string> seen;
  seen.clear();
  CompilerHooks().compileStep = [](InstrHandle, int32 step) {
    if (step == 1) seen.push_back("compile");
  };
  CompilerHooks().propagateVITypes = [](InstrHandle) { seen.push_back("propagate"); };
  const auto has = [](const char *what) { return std::find(seen.begin(), seen.end(), what) != seen.end(); };
  InstrHandle vi = NewVI(1);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"propagate", "compile"}));  // made with its requests set
  seen.clear();
  ExecNeighboursOf().compileAllVIs();
  EXPECT_TRUE(has("propagate") && has("compile"));
  seen.clear();
  CloseNeighbourHooks().propagateAllVIs();
  EXPECT_TRUE(has("propagate"));
  EXPECT_FALSE(has("compile"));
  seen.clear();
  ObjEditHooks().compileVI(vi);
  EXPECT_EQ(seen, (std::vector<std::string>{"propagate", "compile"}));
  // No code generator yet: the VI keeps its requests and gets no code.
  EXPECT_EQ(Rec(vi)->state & 0x3000, 0x3000u);
  EXPECT_EQ(Rec(vi)->cs, nullptr);
  CompilerHooks() = CompilerNeighbours{};
  DisposeVI(vi, 1);
  AppCleanup();
}

// Type propagation in the started engine: a VI written by the test VI
// builder is typed when it is loaded, and typed again by PropagateAllVIs
// after an edit.
TEST_F(EngineWiring, ALoadedVIIsTypedAndTypedAgainAfterAnEdit) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  EXPECT_EQ(CompilerHooks().propagateVITypes, PropagateVITypes);
  EXPECT_EQ(PrimHooks().typeProp[1], PropTypeUnaryPrim);
  const vibuild::Bytes i32 = {4, 0, kTDI32, 0}, f64 = {4, 0, kTDF64, 0}, str = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  vibuild::VIBuilder b("typed.vi");
  b.State(kVIStateTypePropNeeded).Panel().TypeList({i32, f64, str}).Diagram([](OHeap bd) {
    diagbuild::Diagram d(bd);
    const int32 n = d.Node(kClassStandardNode);
    const int32 in = d.Term(n, d.DCO(kClassBlockDiagDataController, 1));
    d.Wire(d.Constant(2), {in});
  });
  kxtest::TempFolder dir("typed");
  Path p = apptest::EnginePath(dir.File("typed.vi"));
  ASSERT_EQ(b.Write(p), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadInstrument(p, 0, nullptr, rf, &vi, 0), 2) << gKXLoadErrorCode;  // loaded
  ASSERT_NE(vi, nullptr);
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  ASSERT_NE(bd, nullptr);
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  const int32 node = diagbuild::Entry(bd, top, kDiagNodeList, 1);
  const int32 in = kx::ObjRec<TerminalRec>(bd, diagbuild::Entry(bd, node, kNodeTermList, 0))->dco;
  const int32 constant = kx::ObjRec<TerminalRec>(bd, diagbuild::Entry(bd, diagbuild::Entry(bd, top, kDiagNodeList, 0),
                                                                      kNodeTermList, 0))->dco;
  EXPECT_EQ(kxtp::TypeOfDCO(bd, in), f64);
  EXPECT_EQ(Rec(vi)->state & kVIStateWantsTypeProp, 0u);
  EXPECT_EQ(Rec(vi)->flags & kVIBrokenMask, 0u);
  ASSERT_NE(Rec(vi)->connTM, nullptr);
  // An edit: the constant becomes a string.
  kx::ObjRec<DataControllerRec>(bd, constant)->typeDesc = 3;
  Rec(vi)->state |= kVIStateTypePropNeeded;
  PropagateAllVIs();
  EXPECT_EQ(kxtp::TypeOfDCO(bd, in), str);
  EXPECT_EQ(Rec(vi)->state & kVIStateWantsTypeProp, 0u);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  DisposeVI(vi, 1);
  RCloseFile(rf);
  AppCleanup();
}

// The panel's wiring through the started engine: the execution engine's
// panel questions are answered by the panel, and a hit test and an overlap
// walk run through the class table's methods.
TEST_F(EngineWiring, ThePanelAnswersThroughTheStartedEngine) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  {
    panelheap::Panel p;
    int32 dco = 0;
    const int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 50}, &dco);
    p.RectPart(num, kPartContent, Rect{10, 10, 30, 50});
    const int32 list = FPExecHooks().controllerList(p.heap);
    EXPECT_EQ(list, panelheap::W(p.heap, p.fp, kClusterDdoList));
    EXPECT_EQ(ObjListEntry(p.heap, list, 0), dco);
    panelheap::Hdr(p.heap, p.fp).flags |= 0x1000000;
    EXPECT_EQ(FPExecHooks().panelFlags(p.heap) & 0x1000000u, 0x1000000u);
    EXPECT_FALSE(ExecNeighboursOf().panelHasWindow(p.VI()));
    FPExecHooks().invalControl(p.heap, num);  // no window: nothing to invalidate
    ObjPathStep path[kObjPathSteps] = {};
    HitReply r;
    HitReplyInit(&r, Point{20, 20});
    HitTestMsg m{kHitOperate, Point{20, 20}, 0};
    EXPECT_EQ(HeapHitTest(p.heap, &m, path, &r), kHROperate);
    EXPECT_EQ(r.operateObj, num);
    const int32 cosm = p.Cosm(kClassCosmetic, Rect{5, 5, 20, 20}, 0, 0xFFFFFF);
    p.Place(cosm);
    ObjEditHooks().updateCosmImageFlag(p.heap, cosm);
    EXPECT_NE(panelheap::Hdr(p.heap, cosm).flags & kPFlagOpaque, 0);
    HeapMarkOverlap(p.heap);
    EXPECT_EQ(panelheap::Hdr(p.heap, num).flags & kPFlagOverlap, 0);
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  AppCleanup();
}

// The selection through the started engine: the object layer's and the
// execution engine's selection questions, the panel's group command and its
// marquee sweep.
TEST_F(EngineWiring, TheSelectionAnswersThroughTheStartedEngine) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  {
    panelheap::Panel p;
    const int32 a = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
    const int32 b = p.Cosm(kClassCosmetic, Rect{30, 30, 40, 40});
    p.Place(a);
    p.Place(b);
    HitReply r;
    HitReplyInit(&r, Point{0, 0});
    r.track = Rect{0, 0, 50, 50};
    ObjPathStep path[2] = {{p.fp, kx::FourCC("FPSC"), kSelf, -1}, {}};
    EXPECT_EQ(ObjSendDoit(p.heap, p.fp, 10, path, &r), 0);
    EXPECT_TRUE(ObjEditHooks().heapIsObjSelected(p.heap, a));
    EXPECT_TRUE(kx::HeapIsObjSelected(p.heap, b));
    ASSERT_NE(PanelHooks().groupSelection, nullptr);
    EXPECT_EQ(PanelHooks().groupSelection(p.heap, 1), 0);
    EXPECT_EQ(panelheap::Hdr(p.heap, a).owner, ObjListEntry(p.heap, panelheap::W(p.heap, p.fp, kClusterZPlaneList), 0));
    ExecNeighboursOf().heapClearSelection(p.VI());
    EXPECT_FALSE(kx::HeapIsObjSelected(p.heap, a));
    EXPECT_EQ(HeapSelCount(p.heap), 0);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.text;
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  AppCleanup();
}

// Moving, sizing and text settings through the started engine: the panel
// classes answer Offset and SetBounds (a dropped control carries its
// label's text), the text parts ask the panel about loose type
// definitions, and text settings reach a selected label.
TEST_F(EngineWiring, PanelObjectsMoveAndTakeTextSettingsInTheStartedEngine) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  {
    panelheap::Panel p;
    const int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 50});
    const int32 label = p.Part(num, p.Label(Rect{0, 10, 10, 50}, "n"), kPartLabel);
    for (int32 c : {kClassCosmetic, kClassLabel, kClassNumeric, kClassArray}) {
      EXPECT_FALSE(ObjSlotIsErrorMethod(c, kMsgOffset)) << c;
      EXPECT_FALSE(ObjSlotIsErrorMethod(c, kMsgSetBounds)) << c;
    }
    EXPECT_FALSE(ObjSlotIsErrorMethod(kClassFPDataController, kMsgOffset));
    ASSERT_NE(TextPartHooks().inNonStrictTypeDef, nullptr);
    EXPECT_FALSE(TextPartHooks().inNonStrictTypeDef(p.heap, label));
    HeapSelectObj(p.heap, num);
    EXPECT_NE(HeapDropSelection(p.heap, nullptr, 0, Point{4, 6}, 0, 0) & 0x80, 0);
    Rect view{};
    TGetRect(kx::panel::TextRecOf(p.heap, label), &view, nullptr);
    EXPECT_EQ(view.top, 4);
    EXPECT_EQ(view.left, 16);
    HeapClearSelection(p.heap);
    HeapSelectObj(p.heap, num);
    TextAttrParam a{kAttrJust, kTEJustCentre, {0, 0}, 0, 0, -1, -1};
    // The label takes the setting (0x40), or refits to the engine's font
    // and answers that its bounds changed instead (0x80).
    EXPECT_NE(ObjSendTrackSelect(p.heap, p.fp, &a, 32) & 0xC0, 0);
    EXPECT_EQ(TGetMode(kx::panel::TextRecOf(p.heap, label)) & kTEJustMask, kTEJustCentre);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.text;
  AppCleanup();
}

// Key navigation through the started engine: the object layer's focus
// slots hold the panel's routines, the dialog reads its layout and texts
// from the engine's resources, Return reaches the bound button, a new
// panel order is applied.
TEST_F(EngineWiring, KeyNavigationAndThePanelOrderRunInTheStartedEngine) {
  Wire();
  ASSERT_EQ(AppInit(), 0);
  EXPECT_EQ(ObjEditHooks().heapSetKbdFocus, &HeapSetKbdFocus);
  {
    panelheap::Panel p;
    const int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 50});
    const int32 button = p.Control(kClassBoolean, Rect{40, 10, 60, 50});
    DlgScriptPush(kKeyNavDialogId, {{kKNRing, 1}, {kKNOK, 0}});
    EXPECT_EQ(KeyNavDialog(p.heap, button), 0);
    ASSERT_FALSE(DlgHistory().empty());
    EXPECT_EQ(DlgHistory().back().items.size(), 8u);
    EXPECT_EQ(ObjListEntry(p.heap, KeyMappingList(p.heap), 0), button);
    WEvent ret{};
    ret.kind = weKey;
    ret.data[kEvWordKey] = vkEnter;
    EXPECT_EQ(HeapKeyEvent(&ret, p.heap), 1);
    EXPECT_EQ(panelheap::W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord), button);
    kx::HeapKillKbdFocus(p.heap);
    EXPECT_EQ(panelheap::W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord), 0);
    ASSERT_EQ(PrepareOrdering(p.heap, p.fp), 0);
    WEvent click{};
    click.kind = weMouseDown;
    const Point at{45, 20};
    std::memcpy(&click.data[kEvWordPoint], &at, sizeof at);
    PanelOrderClick(p.heap, &click);
    EndPanelOrdering(p.heap);
    const int32 ddo = panelheap::W(p.heap, p.fp, kClusterDdoList);
    EXPECT_EQ(panelheap::W(p.heap, ObjListEntry(p.heap, ddo, 0), offsetof(FrontPanelDataControllerRec, ddo)), button);
    EXPECT_EQ(panelheap::W(p.heap, ObjListEntry(p.heap, ddo, 1), offsetof(FrontPanelDataControllerRec, ddo)), num);
    DlgScriptClear();
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

TEST_F(EngineWiring, AnEmptyRequiredSlotIsNamed) {
  Wire();
  // A required slot of a subsystem's table and one of a manager's table,
  // each emptied in turn and put back.
  auto &cleanup = ExecNeighboursOf().runIdleCleanupProcs;
  auto &newFont = ConfigNeighbourHooks().newFont;
  const auto savedCleanup = cleanup;
  cleanup = nullptr;
  EXPECT_EQ(Missing(), std::vector<std::string>{"ExecNeighbours.runIdleCleanupProcs"});
  cleanup = savedCleanup;
  const auto savedNewFont = newFont;
  newFont = nullptr;
  EXPECT_EQ(Missing(), std::vector<std::string>{"config.newFont"});
  newFont = savedNewFont;
  EXPECT_EQ(Missing(), std::vector<std::string>{});
}

}  // namespace
