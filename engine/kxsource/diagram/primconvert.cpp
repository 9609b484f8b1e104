// Load-time conversion of older primitive nodes: which nodes a VI of an
// older engine marks for conversion while it loads, and which it adjusts at
// once.
#include "kxprimconvert.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxdiagedit.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgprintf.h"

namespace {

bool In(int32 resID, std::initializer_list<int32> ids) { return std::find(ids.begin(), ids.end(), resID) != ids.end(); }
bool Within(int32 resID, int32 lo, int32 hi) { return resID >= lo && resID <= hi; }

// The clear mask is applied after the set mask, so a bit named in both ends up cleared. All other
// flag bits keep their value.
void SetNodeFlags(OHeap heap, int32 node, int32 set, int32 clear = 0) {
  FunctionRec *f = kx::ObjRec<FunctionRec>(heap, node);
  f->flags = (f->flags | set) & ~clear;
}

int32 TermCount(OHeap heap, int32 node) {
  const int32 list = kx::ObjRec<FunctionRec>(heap, node)->termList;
  return list ? ObjListCount(heap, list) : 0;
}

// The parameter of terminal n of a node, 0 when there is none.
int32 TermParm(OHeap heap, int32 node, int32 n) {
  const int32 list = kx::ObjRec<FunctionRec>(heap, node)->termList;
  // A short or missing terminal list is an ordinary case here and answers 0. Only the upper bound
  // of n is tested, so callers pass n from 0 up.
  if (!list || n >= ObjListCount(heap, list)) return 0;
  const int32 term = ObjListEntry(heap, list, n);
  // The terminal, and below it its parameter, is checked to be live at its full record size before
  // a field is read. A damaged or missing entry then gives 0 instead of a read from a wrong place.
  if (!term || !kx::ObjLive(heap, term, sizeof(TerminalRec))) return 0;
  const int32 parm = kx::ObjRec<TerminalRec>(heap, term)->dco;
  return parm && kx::ObjLive(heap, parm, sizeof(ParameterRec)) ? parm : 0;
}

}  // namespace

// Sorts the node by its resource ID into one branch of the chain. Some branches adjust flags or
// parameters on the spot, others only decide whether the node is marked. The marking itself
// happens once, at the end. MutatePrim makes its own version tests later, so a mark means that the
// node is to be looked at, not that it will surely be replaced.
void PrimMarkForConversion(OHeap heap, int32 node, int32 index) {
  const UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi) return;
  const int32 resID = PrimResID(index);
  // Two engine versions take part: the one LoadEngineVersion answers serves the branches that
  // compare with the engine, while the last line of the function compares with the constant
  // kEngineVersion.
  const VIVersionCode v = kx::HeapVIVersion(heap), engine = LoadEngineVersion();
  const bool convert4x = PrimConvert4xData();
  const int32 decimalLevel = Settings().key[kCfgDecimalPeriodLevel];
  bool mark = false;
  if (In(resID, {1108, 1127})) {
    mark = v < 0x04502023;
  } else if (In(resID, {1120, 1900, 1906})) {
    // These three IDs are adjusted whatever the VI's version, and are never marked. A node lacking
    // terminal 0 or 1, or a terminal without a parameter, simply skips that half.
    if (int32 p = TermParm(heap, node, 0)) kx::ObjRec<ParameterRec>(heap, p)->ip = 2;
    if (int32 p = TermParm(heap, node, 1)) kx::ObjRec<ParameterRec>(heap, p)->dco.flags |= kParmFlag16;
  } else if (In(resID, {1160, 1161, 1166})) {
    mark = convert4x && v < 0x04502000;
  } else if (In(resID, {1183, 1187, 1505, 1506, 1512, 1534})) {
    // Every VI older than the engine gets the mark here, which is wider than what MutatePrim acts
    // on. For 1183 in a VI of version 0x04502015 or later, for example, it answers 0 and keeps the
    // node.
    mark = v < engine;
  } else if (In(resID, {1303, 1403, 1404, 1409, 1410, 1411})) {
    mark = v < 0x04006012;
  } else if (In(resID, {1308, 1309, 1600})) {
    mark = v < 0x05006037;
  } else if (Within(resID, 1352, 1355) || resID == 1430 || Within(resID, 1921, 1931) || Within(resID, 1940, 1942) ||
             Within(resID, 1944, 1949) || In(resID, {1991, 1992, 1994, 1997, 1998}) || Within(resID, 2300, 2303) ||
             Within(resID, 9000, 9007)) {
    // A flag is all these nodes need: they are changed at once and not marked.
    if (v < 0x05008010) SetNodeFlags(heap, node, kNodeFlagBit7);
  } else if (In(resID, {1407, 1408})) {
    mark = v < 0x04006012 || (convert4x && v < 0x04502000);
  } else if (resID == 1414) {
    mark = v < 0x05008001;
  } else if (resID == 1418) {
    if (v < 0x05008010) SetNodeFlags(heap, node, kNodeFlagBit7);
    mark = v < 0x03202001;
  } else if (In(resID, {1402, 1405, 1406, 1412, 1413, 1415, 1416, 1417, 1434})) {
    mark = v < 0x03202001;
  } else if (resID == 1429) {
    mark = v < 0x04502010;
    // Independent of the mark: a VI between 0x04502010 and 0x0450204F gets its flags changed
    // without being marked for conversion.
    if (v < 0x04502050) SetNodeFlags(heap, node, kNodeFlagBit7, kNodeFlagBit8);
  } else if (In(resID, {1340, 1341})) {
    if (v < 0x04502050) SetNodeFlags(heap, node, kNodeFlagBit7, kNodeFlagBit8);
  } else if (In(resID, {1539, 1540})) {
    // The old form is recognised by version and terminal count together: 4 terminals for 1539, 3
    // for 1540. MutatePrim repeats the same count test before it re-creates the node.
    mark = (v < 0x03202009 && TermCount(heap, node) == (resID == 1539 ? 4 : 3)) || (v < engine && decimalLevel > 0);
  } else if (resID == 1712) {
    mark = v < 0x05006009;
  } else if (Within(resID, 1932, 1935) || In(resID, {1938, 1939, 1943, 1993})) {
    mark = v < 0x05004011;
    if (mark && v < 0x05008010) SetNodeFlags(heap, node, kNodeFlagBit7);
  } else if (In(resID, {1995, 1996})) {
    mark = v < 0x04006002;
    if (mark && v < 0x05008010) SetNodeFlags(heap, node, kNodeFlagBit7);
  } else if (resID == 1952) {
    mark = v < 0x04012008;
  } else if (resID == 8010) {
    // Same boundary as in MutatePrim, which tests v < 0x05006027 for this ID.
    mark = v <= 0x05006026;
  }
  // Last gate for all branches: a VI saved by the present engine is never marked, even if a branch
  // asked for it.
  if (mark && v < kEngineVersion) MarkObjForMutation(heap, node);
}

// ---- The built-in tables ----

namespace {

// Maps are indexed by the new node's terminal, and each value names the old terminal whose wire
// goes there. X leaves the new terminal unwired. The values are int16, so readers widen them
// through uInt16 before testing the flag bits.
constexpr int16 X = static_cast<int16>(kMapUnwired);
// Marks old terminal n as one whose wire is not moved: CarryWires calls UnbundleAtSource for it
// instead of MoveWire.
constexpr int16 U(int16 n) { return static_cast<int16>(kMapUnbundle | n); }

// Traced through CarryWires: new terminal 1 takes the wire of old terminal 2, new terminal 3 stays
// unwired and new terminal 4 takes old terminal 8. Old terminals 1 and 4 to 7 are not named, so
// their wires are removed. The largest entry is 11, so MapFits asks for at least 12 old terminals.
constexpr int16 kMapTcpRead[] = {0, 2, 3, X, 8, 9, 10, 11};
constexpr int16 kMapIPToString[] = {7, 3, 2};
constexpr int16 kMapGpibRead[] = {5, 4, 3, X, 2, 1, 0, X};
constexpr int16 kMapGpibInit[] = {U(6), 5, 4, 1, X, 3, 2, 0};
constexpr int16 kMapReceive[] = {U(1), 0, 2, 3, X, 4, 5, 6, 7};
constexpr int16 kMapInstrRead[] = {8, 7, 6, 5, 3, 2, 0};
constexpr int16 kMapViMap[] = {0, 3, X, 8, 6, 7, 9, 10};
constexpr int16 kMapInstrMap[] = {8, 6, X, 2, 5, 1, 3, 0};
constexpr int16 kMapVisaMove[] = {0, 1, 2, 4, 5, 7, 9, 11, 12, 13, 15};
constexpr int16 kMapWaitOnEvent[] = {0, 1, 2, 3, 7, 6, X, 8, 9};
// Attribute readers (session attributes; those of an event context) and
// writers; entries with bit 15 or 14 keep the old terminal in their low bits.
constexpr int16 kMapReader[] = {5, 6, 0, 3, static_cast<int16>(0x8004)};
// The flagged last entry still moves a wire in MutateVIToProp, from old terminal 6 to new terminal
// 4, and also records a property item there. CarryWires would skip such an entry, so these maps
// belong to property nodes only.
constexpr int16 kMapEventReader[] = {0, 5, 3, 7, static_cast<int16>(0x8006)};
// Two flagged entries, so a writer yields two property items: item 0 at new terminal 4, fed from
// old terminal 4, and item 1 at new terminal 5, fed from old terminal 1.
constexpr int16 kMapWriter[] = {5, 6, 0, 3, static_cast<int16>(0x8004), 0x4001};

// Expands to two initialisers, the map and its length. The sizeof division works only on a real
// array, not on a pointer to one.
#define KX_MAP(m) m, static_cast<int16>(sizeof(m) / sizeof(m[0]))
// A row applies only to versions strictly below its limit. A VI saved at exactly the limit is left
// alone.
constexpr VIVersionCode kTcpLimit = 0x04506017, kOldLimit = 0x04006012, kMoveLimit = 0x05004011;
// The values from 0 up index kExpected, so both must keep the same order. kNoType makes
// BuiltInVIExpectedType answer null, which lets a connector of whatever type pass.
enum { kNoType = -1, kReceiveType = 0, kSendType = 1, kTriggerType = 2 };

}  // namespace

// kBuiltInVIs refers to these rows by position through KX_PROP, so a row added here also needs its
// KX_PROP entry there, or its name is never found. A get and a set row may share one attribute
// code, as both FDCChnl rows do; their maps tell them apart. The number after the code equals the
// count of flagged entries in the row's map.
const AttributeRow kAttributes[kAttributeRows] = {
    {"viGetAttrEventType", 0x3FFF4010, 1, KX_MAP(kMapEventReader)},
    {"viGetAttrFDCChnl", 0x3FFF000D, 1, KX_MAP(kMapReader)},
    {"viGetAttrFDCMode", 0x3FFF000F, 1, KX_MAP(kMapReader)},
    {"viGetAttrFDCUsePair", 0x3FFF0013, 1, KX_MAP(kMapReader)},
    {"viGetAttrGPIBPrimaryAddr", 0x3FFF0172, 1, KX_MAP(kMapReader)},
    {"viGetAttrGPIBSecondaryAddr", 0x3FFF0173, 1, KX_MAP(kMapReader)},
    {"viGetAttrIOProt", 0x3FFF001C, 1, KX_MAP(kMapReader)},
    {"viGetAttrIntfNum", 0x3FFF0176, 1, KX_MAP(kMapReader)},
    {"viGetAttrIntfType", 0x3FFF0171, 1, KX_MAP(kMapReader)},
    {"viGetAttrMainframeLa", 0x3FFF0070, 1, KX_MAP(kMapReader)},
    {"viGetAttrManfID", 0x3FFF00D9, 1, KX_MAP(kMapReader)},
    {"viGetAttrMaxQueueLength", 0x3FFF0005, 1, KX_MAP(kMapReader)},
    {"viGetAttrMemBase", 0x3FFF00AD, 1, KX_MAP(kMapReader)},
    {"viGetAttrMemSize", 0x3FFF00DD, 1, KX_MAP(kMapReader)},
    {"viGetAttrMemSpace", 0x3FFF00DE, 1, KX_MAP(kMapReader)},
    {"viGetAttrModelCode", 0x3FFF00DF, 1, KX_MAP(kMapReader)},
    {"viGetAttrRecvTrigID", 0x3FFF4012, 1, KX_MAP(kMapEventReader)},
    {"viGetAttrRsrcImplVersion", 0x3FFF0003, 1, KX_MAP(kMapReader)},
    {"viGetAttrRsrcManfID", 0x3FFF0175, 1, KX_MAP(kMapReader)},
    {"viGetAttrRsrcManfName", 0xBFFF0174, 1, KX_MAP(kMapReader)},
    {"viGetAttrRsrcSpecVersion", 0x3FFF0170, 1, KX_MAP(kMapReader)},
    {"viGetAttrSigpStatusID", 0x3FFF4011, 1, KX_MAP(kMapEventReader)},
    {"viGetAttrSendEndEn", 0x3FFF0016, 1, KX_MAP(kMapReader)},
    {"viGetAttrSlot", 0x3FFF00E8, 1, KX_MAP(kMapReader)},
    {"viGetAttrSuppressEndEn", 0x3FFF0036, 1, KX_MAP(kMapReader)},
    {"viGetAttrTermChar", 0x3FFF0018, 1, KX_MAP(kMapReader)},
    {"viGetAttrTermCharEn", 0x3FFF0038, 1, KX_MAP(kMapReader)},
    {"viGetAttrTmoValue", 0x3FFF001A, 1, KX_MAP(kMapReader)},
    {"viGetAttrTrigID", 0x3FFF0177, 1, KX_MAP(kMapReader)},
    {"viGetAttrUserData", 0x3FFF0007, 1, KX_MAP(kMapReader)},
    {"viGetAttrVXILa", 0x3FFF00D5, 1, KX_MAP(kMapReader)},
    {"viGetAttrWinAccess", 0x3FFF00C3, 1, KX_MAP(kMapReader)},
    {"viGetAttrWinBaseAddr", 0x3FFF0098, 1, KX_MAP(kMapReader)},
    {"viGetAttrWinSize", 0x3FFF009A, 1, KX_MAP(kMapReader)},
    {"viSetAttrFDCChnl", 0x3FFF000D, 2, KX_MAP(kMapWriter)},
    {"viSetAttrFDCMode", 0x3FFF000F, 2, KX_MAP(kMapWriter)},
    {"viSetAttrFDCUsePair", 0x3FFF0013, 2, KX_MAP(kMapWriter)},
    {"viSetAttrIOProt", 0x3FFF001C, 2, KX_MAP(kMapWriter)},
    {"viSetAttrMaxQueueLength", 0x3FFF0005, 2, KX_MAP(kMapWriter)},
    {"viSetAttrSendEndEn", 0x3FFF0016, 2, KX_MAP(kMapWriter)},
    {"viSetAttrSuppressEndEn", 0x3FFF0036, 2, KX_MAP(kMapWriter)},
    {"viSetAttrTermChar", 0x3FFF0018, 2, KX_MAP(kMapWriter)},
    {"viSetAttrTermCharEn", 0x3FFF0038, 2, KX_MAP(kMapWriter)},
    {"viSetAttrTmoValue", 0x3FFF001A, 2, KX_MAP(kMapWriter)},
    {"viSetAttrTrigID", 0x3FFF0177, 2, KX_MAP(kMapWriter)},
    {"viSetAttrUserData", 0x3FFF0007, 2, KX_MAP(kMapWriter)},
};

// No map and length 0: CarryWires then pairs old and new terminals by position.
#define KX_PLAIN nullptr, 0
// Takes name and map from the attribute row, so that the name search here and the attribute search
// in MutateVIToProp cannot drift apart.
#define KX_PROP(i) {kAttributes[i].name, kPropertyNodeResID, kAttributes[i].map, kAttributes[i].mapLen, kNoType, kOldLimit}
// Searched from the top by name without regard to case. Several names may lead to one primitive,
// and the map belongs to the name, not to the primitive: "Instr Map.vi" and "viMapAddress" both
// become 1932 but number their old terminals differently.
const BuiltInVIRow kBuiltInVIs[kBuiltInVIRows] = {
    // TCP.
    {"IP to String.vi", 1710, KX_MAP(kMapIPToString), kNoType, kTcpLimit},
    {"String to IP.vi", 1711, KX_PLAIN, kNoType, kTcpLimit},
    {"TCP Wait on Listener.vi", 1712, KX_PLAIN, kNoType, kTcpLimit},
    {"TCP Close Connection.vi", 1713, KX_PLAIN, kNoType, kTcpLimit},
    {"TCP Write.vi", 1714, KX_PLAIN, kNoType, kTcpLimit},
    {"TCP Open Connection.vi", 1715, KX_PLAIN, kNoType, kTcpLimit},
    {"TCP Read.vi", 1716, KX_MAP(kMapTcpRead), kNoType, kTcpLimit},
    {"TCP Create Listener.vi", 1717, KX_PLAIN, kNoType, kTcpLimit},
    // GPIB, 1950 to 1990 in order.
    {"GPIB Write.vi", 1950, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Read.vi", 1951, KX_MAP(kMapGpibRead), kNoType, kOldLimit},
    {"Wait for GPIB RQS.vi", 1952, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Trigger.vi", 1953, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Clear.vi", 1954, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Serial Poll.vi", 1955, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Misc.vi", 1956, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Initialization.vi", 1957, KX_MAP(kMapGpibInit), kNoType, kOldLimit},
    {"GPIB Wait.vi", 1958, KX_PLAIN, kNoType, kOldLimit},
    {"GPIB Status.vi", 1959, KX_PLAIN, kNoType, kOldLimit},
    {"AllSpoll.vi", 1960, KX_PLAIN, kNoType, kOldLimit},
    {"DevClear.vi", 1961, KX_PLAIN, kNoType, kOldLimit},
    {"DevClearList.vi", 1962, KX_PLAIN, kNoType, kOldLimit},
    {"EnableLocal.vi", 1963, KX_PLAIN, kNoType, kOldLimit},
    {"EnableRemote.vi", 1964, KX_PLAIN, kNoType, kOldLimit},
    {"FindLstn.vi", 1965, KX_PLAIN, kNoType, kOldLimit},
    {"FindRQS.vi", 1966, KX_PLAIN, kNoType, kOldLimit},
    {"MakeAddr.vi", 1967, KX_PLAIN, kNoType, kOldLimit},
    {"PassControl.vi", 1968, KX_PLAIN, kNoType, kOldLimit},
    {"PPoll.vi", 1969, KX_PLAIN, kNoType, kOldLimit},
    {"PPollConfig.vi", 1970, KX_PLAIN, kNoType, kOldLimit},
    {"PPollUnconfig.vi", 1971, KX_PLAIN, kNoType, kOldLimit},
    {"RcvRespMsg.vi", 1972, KX_PLAIN, kNoType, kOldLimit},
    {"ReadStatus.vi", 1973, KX_PLAIN, kNoType, kOldLimit},
    {"Receive.vi", 1974, KX_MAP(kMapReceive), kReceiveType, kOldLimit},
    {"ReceiveSetup.vi", 1975, KX_PLAIN, kNoType, kOldLimit},
    {"ResetSys.vi", 1976, KX_PLAIN, kNoType, kOldLimit},
    {"Send.vi", 1977, KX_PLAIN, kSendType, kOldLimit},
    {"SendCmds.vi", 1978, KX_PLAIN, kNoType, kOldLimit},
    {"SendDataBytes.vi", 1979, KX_PLAIN, kNoType, kOldLimit},
    {"SendIFC.vi", 1980, KX_PLAIN, kNoType, kOldLimit},
    {"SendList.vi", 1981, KX_PLAIN, kNoType, kOldLimit},
    {"SendLLO.vi", 1982, KX_PLAIN, kNoType, kOldLimit},
    {"SendSetup.vi", 1983, KX_PLAIN, kNoType, kOldLimit},
    {"SetRWLS.vi", 1984, KX_PLAIN, kNoType, kOldLimit},
    {"SetTimeOut.vi", 1985, KX_PLAIN, kNoType, kOldLimit},
    {"TestSRQ.vi", 1986, KX_PLAIN, kNoType, kOldLimit},
    {"TestSys.vi", 1987, KX_PLAIN, kNoType, kOldLimit},
    {"Trigger.vi", 1988, KX_PLAIN, kTriggerType, kOldLimit},
    {"TriggerList.vi", 1989, KX_PLAIN, kNoType, kOldLimit},
    {"WaitSRQ.vi", 1990, KX_PLAIN, kNoType, kOldLimit},
    // Instrument sessions.
    {"Instr Open.vi", 1921, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Close.vi", 1922, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Find.vi", 1923, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Read.vi", 1925, KX_MAP(kMapInstrRead), kNoType, kOldLimit},
    {"Instr Write.vi", 1926, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Clear.vi", 1927, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Read STB.vi", 1928, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Trigger.vi", 1929, KX_PLAIN, kNoType, kOldLimit},
    {"Instr In 16.vi", 1930, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Out 16.vi", 1931, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Map.vi", 1932, KX_MAP(kMapInstrMap), kNoType, kOldLimit},
    {"Instr Unmap.vi", 1933, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Poke 16.vi", 1935, KX_PLAIN, kNoType, kOldLimit},
    {"Instr Peek 16.vi", 1934, KX_PLAIN, kNoType, kOldLimit},
    {"viAssertTrigger", 1929, KX_PLAIN, kNoType, kOldLimit},
    {"viClear", 1927, KX_PLAIN, kNoType, kOldLimit},
    {"viClose", 1922, KX_PLAIN, kNoType, kOldLimit},
    {"viFindRsrc", 1923, KX_PLAIN, kNoType, kOldLimit},
    {"viStatusDesc", 1924, KX_PLAIN, kNoType, kOldLimit},
    {"viIn16", 1930, KX_PLAIN, kNoType, kOldLimit},
    {"viIn8", 1936, KX_PLAIN, kNoType, kOldLimit},
    {"viMapAddress", 1932, KX_MAP(kMapViMap), kNoType, kOldLimit},
    {"VISA Move.vi", 2303, KX_MAP(kMapVisaMove), kNoType, kMoveLimit},
    {"viOpen", 1921, KX_PLAIN, kNoType, kOldLimit},
    {"viOut16", 1931, KX_PLAIN, kNoType, kOldLimit},
    {"viOut8", 1937, KX_PLAIN, kNoType, kOldLimit},
    {"viPeek16", 1934, KX_PLAIN, kNoType, kOldLimit},
    {"viPeek8", 1938, KX_PLAIN, kNoType, kOldLimit},
    {"viPoke16", 1935, KX_PLAIN, kNoType, kOldLimit},
    {"viPoke8", 1939, KX_PLAIN, kNoType, kOldLimit},
    {"viRead", 1925, KX_MAP(kMapInstrRead), kNoType, kOldLimit},
    {"viReadSTB", 1928, KX_PLAIN, kNoType, kOldLimit},
    {"viUnmapAddress", 1933, KX_PLAIN, kNoType, kOldLimit},
    {"viWrite", 1926, KX_PLAIN, kNoType, kOldLimit},
    {"viDisableEvent", 1940, KX_PLAIN, kNoType, kOldLimit},
    {"viDiscardEvents", 1941, KX_PLAIN, kNoType, kOldLimit},
    {"viEnableEvent", 1942, KX_PLAIN, kNoType, kOldLimit},
    {"viWaitOnEvent", 1943, KX_MAP(kMapWaitOnEvent), kNoType, kOldLimit},
    // Property nodes: the attribute table's names.
    KX_PROP(0),  KX_PROP(1),  KX_PROP(2),  KX_PROP(3),  KX_PROP(4),  KX_PROP(5),  KX_PROP(6),  KX_PROP(7),
    KX_PROP(8),  KX_PROP(9),  KX_PROP(10), KX_PROP(11), KX_PROP(12), KX_PROP(13), KX_PROP(14), KX_PROP(15),
    KX_PROP(16), KX_PROP(17), KX_PROP(18), KX_PROP(19), KX_PROP(20), KX_PROP(21), KX_PROP(22), KX_PROP(23),
    KX_PROP(24), KX_PROP(25), KX_PROP(26), KX_PROP(27), KX_PROP(28), KX_PROP(29), KX_PROP(30), KX_PROP(31),
    KX_PROP(32), KX_PROP(33), KX_PROP(34), KX_PROP(35), KX_PROP(36), KX_PROP(37), KX_PROP(38), KX_PROP(39),
    KX_PROP(40), KX_PROP(41), KX_PROP(42), KX_PROP(43), KX_PROP(44), KX_PROP(45),
};
#undef KX_PROP
#undef KX_PLAIN
#undef KX_MAP

// Each row has one of two forms: a class name with a control ID, or a control file with its
// library. MutateCtl tells them apart by the ID, so a row that names a file must keep the ID 0.
const ControlRow kControls[kControlRows] = {
    {"Instr Source.ctl", "String", 3200, nullptr, nullptr, kOldLimit},
    {"viSource.ctl", "String", 3200, nullptr, nullptr, kOldLimit},
    {"Instr Instrument Descriptor.ctl", "String", 3200, nullptr, nullptr, kOldLimit},
    {"viDescriptor.ctl", "String", 3200, nullptr, nullptr, kOldLimit},
    {"Instr Handle Control.ctl", "RefNum", 3409, nullptr, nullptr, kOldLimit},
    {"Instr Handle Indicator.ctl", "RefNum", 3409, nullptr, nullptr, kOldLimit},
    {"viHandleIn.ctl", "RefNum", 3409, nullptr, nullptr, kOldLimit},
    {"viHandleOut.ctl", "RefNum", 3409, nullptr, nullptr, kOldLimit},
    {"Instr Error In Cluster.ctl", nullptr, 0, "Error In.ctl", "errclust.kxa", kOldLimit},
    {"viErrorIn.ctl", nullptr, 0, "Error In.ctl", "errclust.kxa", kOldLimit},
    {"Instr Error Out Cluster.ctl", nullptr, 0, "Error Out.ctl", "errclust.kxa", kOldLimit},
    {"viErrorOut.ctl", nullptr, 0, "Error Out.ctl", "errclust.kxa", kOldLimit},
};

// ---- Finding what converts ----

namespace {

// Filled from outside through PrimConvertHooks. Each hook may be empty and is tested before it is
// called here.
PrimConvertNeighbours gConvertHooks;

bool SameNoCase(ConstPStr a, const char *b) {
  const size_t n = std::strlen(b);
  // The length byte is compared first, which also bounds the loop. Names therefore match as a
  // whole, never as a prefix: "Trigger.vi" does not match "TriggerList.vi".
  if (a[0] != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(a[1 + i]) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void ToPStr(const char *text, PStr out) {
  // Null gives an empty string, and longer text is cut at 255 characters, the most a length byte
  // can hold. The output needs room for 256 bytes.
  const size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  out[0] = static_cast<uInt8>(n);
  if (n) std::memcpy(out + 1, text, n);
}

// The expected connector types: function types of an element count, a
// 16-bit word, one zero word per element, then the element types.
struct Expected {
  int16 word;
  std::vector<int32> elems;  // standard type indices
};
// Indexed by kReceiveType, kSendType and kTriggerType, in that order.
const Expected kExpected[3] = {
    {0x60, {3, 2, 21, 15, 3, 6, 2, 2}},  // Receive.vi
    {0x58, {3, 2, 21, 15, 5, 2, 2}},     // Send.vi
    {0x28, {2, 21, 2, 2}},               // Trigger.vi
};

// Builds the descriptor in place: total size in bytes 0 and 1, type code in byte 2, element count
// at 4, the extra word at 6, one zero word per element from 8 on, then the element descriptors.
// Trigger.vi has 4 elements, so its first element descriptor starts at byte 16.
std::vector<uInt8> FunctionTD(const Expected &e) {
  std::vector<uInt8> b(8 + 2 * e.elems.size(), 0);
  b[2] = static_cast<uInt8>(kTDFunction);
  kx::TDPut16(b.data() + 4, static_cast<int32>(e.elems.size()));
  kx::TDPut16(b.data() + 6, e.word);
  for (int32 idx : e.elems) {
    ConstTDPtr td = TDTableEntry(idx);
    b.insert(b.end(), td, td + TDSize(td));
  }
  // The size goes in last, because it is known only after the element descriptors of varying
  // length have been appended.
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  return b;
}

// A conversion answer: the version test, then the type test (any
// difference but the function bit refuses).
bool TypeFits(ConstTDPtr connType, ConstTDPtr expected) {
  // A missing type on either side counts as a fit: a row without an expected type accepts every
  // connector, and a node whose connector type is unknown is judged by its name and version alone.
  return !connType || !expected || (TDCompare(connType, expected) & ~kTDDiffFunc) == 0;
}

VIVersionCode EngineVersion() { return LoadEngineVersion(); }

// The extern of a node or control in a link class: its target's name.
bool ExternName(OHeap heap, int32 obj, int32 ownerCode, int32 targetCode, PStr name) {
  uInt8 viName[256];
  ObjHeapVIName(heap, viName);
  // Emptied beforehand, so that a lookup that finds nothing leaves an empty name. An empty name
  // counts as a failure even when the lookup itself succeeds.
  name[0] = 0;
  return LinkGetExternName(viName, ownerCode, obj, targetCode, name) && name[0];
}

// The connector type of a sub-VI node: the type ID it keeps after the node
// record (null when none).
constexpr int32 kSubVIType = 40;
ConstTDPtr SubVIConnType(OHeap heap, int32 node) {
  // The type ID lies beyond the ordinary node record, so an object shorter than 44 bytes does not
  // have one. It then gives null, which TypeFits accepts.
  if (GetOHeapObjSize(heap, node) < kSubVIType + 4) return nullptr;
  const TypeID id = kx::OHeapWord(heap, node + kSubVIType);
  return id > 0 ? TMGetTypeDesc(heap, id) : nullptr;
}

}  // namespace

PrimConvertNeighbours &PrimConvertHooks() { return gConvertHooks; }

// Each type is built on first use and kept for the rest of the run. The pointer goes to that kept
// copy, so callers must neither change nor free it.
ConstTDPtr BuiltInVIExpectedType(const BuiltInVIRow &row) {
  static std::vector<uInt8> made[3];
  if (row.expected < 0 || row.expected > 2) return nullptr;
  if (made[row.expected].empty()) made[row.expected] = FunctionTD(kExpected[row.expected]);
  return made[row.expected].data();
}

// Looks in the built-in table first, then asks the findConvertedVI hook for another sub-VI. Every
// output pointer may be null. After a 0 answer only the replacing name has been cleared and the
// other outputs keep what they held, so callers initialise them. After a 1 answer an empty
// replacing name means a built-in node and a filled one names the VI to call instead.
int32 PrimFindConvertedVI(ConstPStr name, ConstTDPtr connType, int32 *resID, int32 *classIndex, PStr replacing,
                          const int16 **map, int32 *mapLen, VIVersionCode version) {
  if (replacing) replacing[0] = 0;
  if (!name || version >= EngineVersion()) return 0;
  for (const BuiltInVIRow &row : kBuiltInVIs) {
    if (!row.name || !SameNoCase(name, row.name) || version >= row.limit) continue;
    // A known name with a different connector ends the search at once; the hook is not asked. This
    // keeps a user's own VI that happens to be called "Send.vi" from being replaced.
    if (!TypeFits(connType, BuiltInVIExpectedType(row))) return 0;
    if (resID) *resID = row.resID;
    // The property node's resource ID serves as a marker in the table: its rows become a node of
    // another class, not a primitive.
    if (classIndex) *classIndex = row.resID == kPropertyNodeResID ? kClassPropertyNode : kClassFunction;
    if (map) *map = row.map;
    if (mapLen) *mapLen = row.mapLen;
    return 1;
  }
  uInt8 other[256] = {0};
  const int16 *otherMap = nullptr;
  int32 otherLen = 0;
  if (!gConvertHooks.findConvertedVI || !gConvertHooks.findConvertedVI(name, connType, version, other, &otherMap, &otherLen))
    return 0;
  if (resID) *resID = 0;
  if (classIndex) *classIndex = kClassSubVI;
  // One length byte plus that many characters, so the caller's buffer must hold a full 256-byte
  // Pascal string.
  if (replacing) std::memcpy(replacing, other, 1 + other[0]);
  if (map) *map = otherMap;
  if (mapLen) *mapLen = otherLen;
  return 1;
}

// Unlike the VI search, this one clears all outputs before it looks, so a 0 answer leaves them
// empty. The unnamed last argument is ignored: controls are matched by name and version only.
int32 PrimFindConvertedCtl(ConstPStr name, PStr className, int32 *controlId, PStr file, PStr library,
                           VIVersionCode version, ConstTDPtr) {
  if (className) className[0] = 0;
  if (file) file[0] = 0;
  if (library) library[0] = 0;
  if (controlId) *controlId = 0;
  if (!name || version >= EngineVersion()) return 0;
  for (const ControlRow &row : kControls) {
    if (!SameNoCase(name, row.name) || version >= row.limit) continue;
    if (className) ToPStr(row.className, className);
    if (controlId) *controlId = row.controlId;
    if (file) ToPStr(row.file, file);
    if (library) ToPStr(row.library, library);
    return 1;
  }
  uInt8 other[256] = {0};
  if (!gConvertHooks.findConvertedCtl || !gConvertHooks.findConvertedCtl(name, version, other)) return 0;
  // The hook supplies just a file name. The control ID stays 0 and the library empty, which sends
  // MutateCtl down its file branch.
  if (file) std::memcpy(file, other, 1 + other[0]);
  return 1;
}

// Asks PrimFindConvertedVI with no outputs wanted. The answer is also true when the hook would put
// another sub-VI in the node's place, not only for built-in nodes.
Bool32 SubVIConvertsToBuiltIn(OHeap heap, int32 node) {
  uInt8 name[256];
  if (!ExternName(heap, node, kLinkCodeBDHP, kLinkCodeKXIN, name)) return 0;
  return PrimFindConvertedVI(name, SubVIConnType(heap, node), nullptr, nullptr, nullptr, nullptr, nullptr,
                             kx::HeapVIVersion(heap));
}

Bool32 CtlConvertsToBuiltIn(OHeap heap, int32 ctl) {
  uInt8 name[256];
  if (!ExternName(heap, ctl, kLinkCodeFPHP, kLinkCodeKXCC, name)) return 0;
  return PrimFindConvertedCtl(name, nullptr, nullptr, nullptr, nullptr, kx::HeapVIVersion(heap), nullptr);
}

// The version is compared first, so nodes of current VIs cost no link lookup.
void MarkSubVIForPrimMutation(OHeap heap, int32 node) {
  if (kx::HeapVIVersion(heap) < kEngineVersion && SubVIConvertsToBuiltIn(heap, node)) MarkObjForMutation(heap, node);
}

void MarkCtlForPrimMutation(OHeap heap, int32 ctl) {
  if (kx::HeapVIVersion(heap) < kEngineVersion && CtlConvertsToBuiltIn(heap, ctl)) MarkObjForMutation(heap, ctl);
}

// Hands the two tests to the load methods through their hooks. It has to run before a VI is loaded
// that should be asked about them.
void InstallPrimConversion() {
  LoadMethodHooks().subVIReplacedByBuiltIn = SubVIConvertsToBuiltIn;
  LoadMethodHooks().ctlReplacedByBuiltIn = CtlConvertsToBuiltIn;
}

// ---- Replacing nodes ----

namespace {

// Answer bits that callers combine with |=. kReplaced says the old node is gone and its offset
// must not be used again. kNotMade is the memory-full bit 0x10 and leaves the old node in place.
constexpr int32 kReplaced = 0x8000, kNotMade = 16;

// Whether every entry of a map that moves a wire names an old terminal.
bool MapFits(OHeap heap, int32 node, const int16 *map, int32 len, bool keepMarked) {
  const int32 old = NodeTermCount(heap, node);
  for (int32 p = 0; p < len; ++p) {
    const int32 e = static_cast<uInt16>(map[p]);
    // With keepMarked the flagged entries are checked too, because MutateVIToProp takes their
    // terminal number. An empty map passes whatever the node looks like.
    if ((e & kMapUnwired) && !keepMarked) continue;
    if ((e & kMapTermBits) >= old) return false;
  }
  return true;
}

// The wires of the old terminals moved by the map onto the new node, the
// wires of the terminals it does not name removed, the old node removed.
void CarryWires(OHeap heap, int32 oldNode, int32 newNode, const int16 *map, int32 len) {
  const int32 oldCount = NodeTermCount(heap, oldNode), newCount = NodeTermCount(heap, newNode);
  // Tracks which old terminals have been dealt with; the wires of the rest are removed at the end.
  std::vector<bool> named(oldCount, false);
  // Without a map only the terminals both nodes have are paired. With 6 old and 4 new terminals, 0
  // to 3 keep their wires and those of 4 and 5 are removed.
  if (len == 0) {
    for (int32 i = 0; i < std::min(oldCount, newCount); ++i) {
      MoveWire(heap, NodeTerm(heap, oldNode, i), NodeTerm(heap, newNode, i));
      named[i] = true;
    }
  }
  // Entries beyond the new node's last terminal are ignored. Their old terminals stay unnamed, so
  // their wires are removed as well.
  for (int32 p = 0; p < len && p < newCount; ++p) {
    const int32 e = static_cast<uInt16>(map[p]);
    if (e & kMapUnwired) continue;
    const int32 n = e & kMapTermBits;
    // Relies on MapFits having passed for this node and map; n is not checked against the old
    // count again.
    named[n] = true;
    if (e & kMapUnbundle) UnbundleAtSource(heap, NodeTerm(heap, oldNode, n), NodeTerm(heap, newNode, p));
    else MoveWire(heap, NodeTerm(heap, oldNode, n), NodeTerm(heap, newNode, p));
  }
  for (int32 i = 0; i < oldCount; ++i)
    if (!named[i]) RemoveWire(heap, NodeTerm(heap, oldNode, i));
  // Must come last: the loops above still fetch terminals from the old node.
  RemoveNode(heap, oldNode);
}

// A primitive of resID in place of the node, the wires carried by the map.
int32 ReplaceByPrim(OHeap heap, int32 node, int32 resID, const int16 *map, int32 len, int32 *made) {
  // Tested before anything is created, so a node with an unexpected number of terminals stays
  // exactly as it was and the answer is 0.
  if (!MapFits(heap, node, map, len, false)) return 0;
  const int32 fresh = PrimNewNode(heap, resID, NodeCentre(heap, node));
  // Still nothing changed at this point: the old node and its wires are intact when memory runs
  // out.
  if (!fresh) return kNotMade;
  DiagEditRecord(kEditNewNode, heap, fresh, resID, kClassFunction);
  CarryWires(heap, node, fresh, map, len);
  if (made) *made = fresh;
  return kReplaced;
}

// Replaces a node by a new one of the same resource ID whose terminals are numbered differently.
// The map is checked here as well as in ReplaceByPrim so that the log line appears only for nodes
// the map fits.
int32 ReplaceMapped(OHeap heap, int32 node, std::initializer_list<int16> map, bool logged, int32 *made) {
  const int32 resID = kx::ObjRec<FunctionRec>(heap, node)->resID;
  if (!MapFits(heap, node, map.begin(), static_cast<int32>(map.size()), false)) return 0;
  if (logged) DBPrintf("mutate prim w/ resID = %ld", static_cast<long>(resID));
  return ReplaceByPrim(heap, node, resID, map.begin(), static_cast<int32>(map.size()), made);
}

// A fresh node of the same resID, wires kept by position.
int32 Recreate(OHeap heap, int32 node, int32 *made) {
  // The new node is made before the old one is touched, so a failure leaves the diagram unchanged.
  // `made` must not be null here and is written only on success.
  const int32 resID = kx::ObjRec<FunctionRec>(heap, node)->resID;
  const int32 fresh = PrimNewNode(heap, resID, NodeCentre(heap, node));
  if (!fresh) return kNotMade;
  DiagEditRecord(kEditNewNode, heap, fresh, resID, kClassFunction);
  NodeReplaceKeepWires(heap, node, fresh);
  *made = fresh;
  return kReplaced;
}

// The type code at the source of the wire feeding terminal k.
int32 SourceCode(OHeap heap, int32 node, int32 k) {
  const int32 wire = TermWire(heap, NodeTerm(heap, node, k));
  const int32 src = wire ? WireSource(heap, wire) : 0;
  if (!src) return 0;
  // The data controller of a front panel terminal is an object of the linked heap, so its offset
  // and type ID must be looked up there. For other sources both belong to this heap.
  OHeap typeHeap = OHeapObjClass(heap, src) == kClassFPTerminal ? kx::HeapLinkedHeap(heap) : heap;
  const int32 dco = kx::ObjRec<TerminalRec>(heap, src)->dco;
  if (!typeHeap || !dco || !kx::ObjLive(typeHeap, dco, sizeof(DataControllerRec))) return 0;
  ConstTDPtr td = TMGetTypeDesc(typeHeap, kx::ObjRec<DataControllerRec>(typeHeap, dco)->typeDesc);
  return td ? TDCode(td) : 0;
}

// Puts a conversion node into the wire feeding terminal k when its source is an enum, with the
// primitive chosen by the enum's width: a 16-bit enum gets 1144. An unwired terminal or another
// type is left alone. k counts the terminals of the node as it is now, so the call belongs after a
// replacement.
void EnumFix(OHeap heap, int32 node, int32 k, VIVersionCode v) {
  if (v > 0x04006011) return;
  switch (SourceCode(heap, node, k)) {
    case kTDEnum8: InsertConversionNode(heap, node, k, 1143, -16); break;
    case kTDEnum16: InsertConversionNode(heap, node, k, 1144, -16); break;
    case kTDEnum32: InsertConversionNode(heap, node, k, 1145, -16); break;
    default: break;
  }
}

// The line holds VI names, so the fallback prints it through "%s"; a percent sign in a name is
// then not read as a format.
void CompileLog(const char *line) {
  if (gConvertHooks.compileLog) gConvertHooks.compileLog(line);
  else DBPrintf("%s", line);
}

void SetFlags(OHeap heap, int32 node, int32 bits) { kx::ObjRec<FunctionRec>(heap, node)->flags |= bits; }

}  // namespace

// Chooses by resource ID and version among three treatments: setting a flag, re-creating the node
// with its wires by position, or replacing it through a map where terminals were renumbered.
// `made` stays 0 unless a new node exists, and the follow-up steps depend on it. An answer of 0
// may still mean that flags were changed or a decimal conversion was tried.
int32 MutatePrim(OHeap heap, int32 node) {
  if (!heap || OHeapObjClass(heap, node) != kClassFunction || GetOHeapObjSize(heap, node) < int32(sizeof(FunctionRec)))
    return 0;
  const int32 resID = kx::ObjRec<FunctionRec>(heap, node)->resID;
  const VIVersionCode v = kx::HeapVIVersion(heap);
  const int32 decimalLevel = Settings().key[kCfgDecimalPeriodLevel];
  const bool convert4x = PrimConvert4xData();
  int32 result = 0, made = 0;
  // "then as OPEN": re-create unless replaced, then the enum fix.
  auto asOpen = [&](std::initializer_list<int32> enumTerms) {
    // Versions from 0x04006012 on need neither step, even when the case calls this without a test
    // of its own.
    if (v > 0x04006011) return;
    // Runs for VIs too new for the map and also when the map did not fit. After a successful map
    // the old node is gone, so it must not be re-created again.
    if (!(result & kReplaced)) result |= Recreate(heap, node, &made);
    if (made)
      for (int32 k : enumTerms) EnumFix(heap, made, k, v);
  };
  switch (resID) {
    case 1108: case 1127:
      if (v < 0x04502023) SetFlags(heap, node, 0x80000);
      break;
    case 1160: case 1161: case 1166:
      if (convert4x && v < 0x04502000) SetFlags(heap, node, 0x400000);
      break;
    case 1183: case 1187: case 1505: case 1506:
      if (v < 0x04502015) {
        result |= Recreate(heap, node, &made);
        // Level 1 and up creates an object at the new node's decimal point terminal, number 2 for
        // 1187 and 1 for the others. Level 2 and up also logs the change.
        if (made && decimalLevel > 0) DoCreateObjFromTerm(heap, made, resID == 1187 ? 2 : 1, 1);
        if (made && decimalLevel > 1) {
          uInt8 prim[256], vi[256];
          PrimName(PrimIndexFromResID(resID), prim);
          ObjHeapVIName(heap, vi);
          char line[600];
          SPrintf(line, "\t\t##  '%p': Force decimal period in [%p].", prim, vi);
          CompileLog(line);
        }
      }
      break;
    case 1512: case 1534:
      // Here the existing node is kept and handed over directly, and the answer stays 0.
      if (decimalLevel > 0) DecimalPeriodConvert(heap, node, resID == 1512 ? 1 : 3);
      break;
    case 1539: case 1540:
      if (v < 0x03202009 && NodeTermCount(heap, node) == (resID == 1539 ? 4 : 3)) {
        result |= Recreate(heap, node, &made);
        // Works on the new node: terminal 4 of 1539 and terminal 3 of 1540 lie just past the end
        // of the old forms, which had 4 and 3 terminals.
        if (made && decimalLevel > 0) DecimalPeriodConvert(heap, made, resID == 1539 ? 4 : 3);
      }
      break;
    case 1303:
      if (v < 0x04006012) {
        result |= Recreate(heap, node, &made);
        // The conversion goes into an existing wire, so an unwired terminal 0 gets none.
        if (made && TermWire(heap, NodeTerm(heap, made, 0))) InsertConversionNode(heap, made, 0, 1145, 16);
      }
      break;
    case 1308: case 1309:
      if (v < 0x05006037) result |= Recreate(heap, node, &made);
      break;
    case 1402:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(0), 1, X, 2, 3, 4}, true, &made);
      break;
    case 1403:
      // The old order is turned round: new terminal 0 takes old 5, new 1 takes old 4, and new 6
      // takes an element unbundled at the source of old 0's wire. The enum check that follows uses
      // the new numbers, so its terminals 1 and 2 are the old 4 and 3.
      if (v < 0x03202001) result |= ReplaceMapped(heap, node, {5, 4, 3, X, 2, 1, U(0)}, false, &made);
      asOpen({1, 2});
      break;
    case 1404:
      if (v < 0x03202001) result |= ReplaceMapped(heap, node, {U(0), 1, 4, 2, 3, X, 5, 6, 7}, false, &made);
      asOpen({6});
      break;
    case 1405:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(0), X, X, 1}, true, &made);
      break;
    case 1406:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(2), 1, X, 0}, true, &made);
      break;
    case 1407: case 1408:
      if (v < 0x03202001)
        result |= resID == 1407 ? ReplaceMapped(heap, node, {U(0), 1, 2, 3, 7, 4, 5, 6, X, 8, 9, 10}, false, &made)
                                : ReplaceMapped(heap, node, {U(0), 1, 2, 3, 5, 4, X, 6, 7, 8}, false, &made);
      asOpen({resID == 1407 ? 10 : 8});
      // The flag must go on whichever node is now in the diagram, since `node` is gone once it has
      // been replaced.
      if (convert4x && v < 0x04502000) SetFlags(heap, made ? made : node, 0x400000);
      break;
    case 1409: case 1410:
      if (v < 0x03202001) result |= ReplaceMapped(heap, node, {U(0), 1, 2, X, 3, 4, 5}, false, &made);
      asOpen({5});
      break;
    case 1411:
      if (v < 0x03202001) result |= ReplaceMapped(heap, node, {U(6), 5, 3, 4, X, 2, 1, 0}, false, &made);
      asOpen({6});
      break;
    case 1412:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(3), 0, 1, 2, X, 7, X, 4, 5, 6}, true, &made);
      break;
    case 1413:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(4), 3, 2, X, 1, X, 0}, true, &made);
      break;
    case 1414:
      if (v < 0x03202001) result |= ReplaceMapped(heap, node, {U(0), 1, 2, 3, 4, X, 5}, true, &made);
      // Catches the versions after the map's limit as well as older nodes the map did not fit. The
      // bit test keeps a node that was just replaced from being made twice.
      if (v <= 0x05008000 && !(result & kReplaced)) result |= Recreate(heap, node, &made);
      break;
    case 1415: case 1416:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(0), 1, X, 2, 3}, true, &made);
      break;
    case 1417:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(0), X, X, 1}, true, &made);
      break;
    case 1418:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(6), 5, 4, 3, X, 2, 1, 0}, true, &made);
      break;
    case 1429:
      // Both version bands re-create the node; only the older one also looks for an enum at
      // terminal 2.
      if (v < 0x04006012) {
        result |= Recreate(heap, node, &made);
        if (made) EnumFix(heap, made, 2, v);
      } else if (v < 0x04502010) {
        result |= Recreate(heap, node, &made);
      }
      break;
    case 1434:
      if (v <= 0x03202000) result |= ReplaceMapped(heap, node, {U(2), 0, 1, X, X, 3, 4, 5}, true, &made);
      break;
    case 1600:
      if (v < 0x05006037) {
        result |= Recreate(heap, node, &made);
        // EnumFix has its own version limit, so a VI between 0x04006012 and 0x05006036 gets the
        // new node without a conversion.
        if (made) EnumFix(heap, made, 4, v);
      }
      break;
    case 1712:
      if (v < 0x05006009) result |= Recreate(heap, node, &made);
      break;
    case 1929:
      // Terminals 0 to 4 keep their places. The map still matters: wires at old terminals from 5
      // on are removed, and a node with fewer than 5 terminals is left as it is.
      if (v < 0x04006011) result |= ReplaceMapped(heap, node, {0, 1, 2, 3, 4}, false, &made);
      break;
    case 1932:
      // Old terminal 1 has no place in the new node; its wire is removed and the later ones move
      // down by one.
      if (v < 0x04006002) result |= ReplaceMapped(heap, node, {0, 2, 3, 4, 5, 6, 7, 8}, false, &made);
      break;
    case 1933:
      if (v <= 0x04006001) result |= ReplaceMapped(heap, node, {0, 1, 2, 4}, false, &made);
      break;
    case 1934: case 1938: case 1995:
      if (v < 0x04006002) result |= ReplaceMapped(heap, node, {0, 1, 2, 4, 5, 6}, false, &made);
      break;
    case 1935: case 1939: case 1996:
      if (v <= 0x04006001) result |= ReplaceMapped(heap, node, {0, 1, 3, 4, 5, 6}, false, &made);
      break;
    case 1943:
      if (v <= 0x04006001) {
        result |= ReplaceMapped(heap, node, {0, 1, 2, 3, 5, 4, X, 6, 7}, false, &made);
        // New terminal 6 is the one the map leaves unwired, so an object is created for it.
        if (made) DoCreateObjFromTerm(heap, made, 6, 0);
      }
      break;
    case 1993:
      // The five old terminals are spread out to new terminals 0, 2, 4, 6 and 7.
      if (v < 0x05004011) result |= ReplaceMapped(heap, node, {0, X, 1, X, 2, X, 3, 4}, false, &made);
      break;
    case 8010:
      if (v < 0x04502054) {
        std::vector<int16> map;
        for (int32 i = 0; i < NodeTermCount(heap, node); ++i)
          map.push_back(static_cast<int16>(i == 3 ? 6 : i == 6 ? 3 : i));
        // Terminals 3 and 6 change places, so 7 terminals give the map 0, 1, 2, 6, 4, 5, 3. With
        // fewer than 7 there is no terminal 6 to swap and the node stays.
        if (map.size() > 6) result |= ReplaceByPrim(heap, node, resID, map.data(), int32(map.size()), &made);
      } else if (v < 0x05006027) {
        result |= Recreate(heap, node, &made);
      }
      break;
    default:
      break;
  }
  return result;
}

// Turns a call of an attribute VI into a property node. For a reader's map the wires of old
// terminals 5, 6, 0, 3 and 4 go to new terminals 0 to 4, the last of them with property item 0,
// and those of old terminals 1 and 2 are removed.
int32 MutateVIToProp(OHeap heap, int32 node, ConstPStr name, const int16 *map, int32 mapLen, int32 *made) {
  const AttributeRow *attr = nullptr;
  for (const AttributeRow &a : kAttributes)
    if (SameNoCase(name, a.name)) attr = &a;
  if (!attr) return 0;
  // A caller may pass null to use the map of the attribute row found by name.
  if (!map) map = attr->map, mapLen = attr->mapLen;
  // Flagged entries move wires here, so they too must name an existing terminal; hence keepMarked.
  if (!MapFits(heap, node, map, mapLen, true)) return 0;
  const int32 prop = NewClassNodeAt(heap, kClassPropertyNode, NodeCentre(heap, node), mapLen);
  if (!prop) return kNotMade;
  int32 item = 0;
  const int32 count = NodeTermCount(heap, prop);
  std::vector<bool> named(NodeTermCount(heap, node), false);
  for (int32 p = 0; p < count && p < mapLen; ++p) {
    const int32 e = static_cast<uInt16>(map[p]);
    const int32 n = e & kMapTermBits;
    named[n] = true;
    MoveWire(heap, NodeTerm(heap, node, n), NodeTerm(heap, prop, p));
    if (e & (kMapUnwired | kMapUnbundle)) {
      // The item is recorded only when the hook knows the attribute. The item number advances
      // either way, so a following item keeps its position.
      if (gConvertHooks.attributeInfo && gConvertHooks.attributeInfo(attr->attribute))
        DiagEditRecord(kEditPropertyItem, heap, prop, item, (e & kMapUnwired) ? 1 : 0, static_cast<int32>(attr->attribute));
      else
        DBPrintf("MutateVIToProp: no obj info?");
      ++item;
    }
  }
  for (int32 i = 0; i < int32(named.size()); ++i)
    if (!named[i]) RemoveWire(heap, NodeTerm(heap, node, i));
  RemoveNode(heap, node);
  if (made) *made = prop;
  // Contains the kReplaced bit, which is what makes Unlinked drop the old call.
  return 0x8080;
}

namespace {
// The old node's call goes with it: its extern no longer names a place.
int32 Unlinked(OHeap heap, int32 node, ConstPStr name, int32 result) {
  // A node that was not replaced still calls its VI, so its extern has to stay. The result passes
  // through unchanged in both cases.
  if (result & kReplaced) {
    uInt8 viName[256];
    ObjHeapVIName(heap, viName);
    RemExtern(reinterpret_cast<int32>(heap), node, viName, kLinkCodeBDHP, name, kLinkCodeKXIN);
  }
  return result;
}
}  // namespace

// Finds what the called VI converts to and takes one of three ways: a node of another sub-VI, a
// property node or a primitive. Each goes through Unlinked, which drops the old call only when the
// node was really replaced.
int32 MutateSubVIToPrim(OHeap heap, int32 node) {
  uInt8 name[256], replacing[256];
  if (!ExternName(heap, node, kLinkCodeBDHP, kLinkCodeKXIN, name)) return 0;
  const VIVersionCode v = kx::HeapVIVersion(heap);
  int32 resID = 0, cls = 0, mapLen = 0;
  const int16 *map = nullptr;
  const int32 nodeFlags = kx::OHeapWord(heap, node);
  if (!PrimFindConvertedVI(name, SubVIConnType(heap, node), &resID, &cls, replacing, &map, &mapLen, v)) {
    // A datalog-access node that converts to nothing is kept, but in older VIs it is registered
    // anew.
    if ((nodeFlags & 0x4000000) && v < 0x04502027 && gConvertHooks.reregisterDatalog)
      gConvertHooks.reregisterDatalog(heap, node);
    return 0;
  }
  if (replacing[0]) {
    // Another sub-VI: a node of that VI takes the old node's flags 20 to 23,
    // description and display form.
    if (!MapFits(heap, node, map, mapLen, false)) return 0;
    const int32 fresh = NewClassNodeAt(heap, kClassSubVI, NodeCentre(heap, node), NodeTermCount(heap, node));
    if (!fresh) return kNotMade;
    int32 flags = nodeFlags & 0xF00000;
    if (nodeFlags & 0x40) flags |= 0x40;
    // The datalog form carries one more flag along, 0x80, whether or not the old node had it.
    if (nodeFlags & 0x4000000) flags |= 0x4000080;
    kx::OHeapWord(heap, fresh) |= flags;
    kx::OHeapWord(heap, fresh + 32) = kx::OHeapWord(heap, node + 32);
    // The word has just been handed to the new node. It is cleared here, before CarryWires removes
    // the old node, so that the two never both hold it at the removal.
    kx::OHeapWord(heap, node + 32) = 0;
    CarryWires(heap, node, fresh, map, mapLen);
    return Unlinked(heap, node, name, kReplaced);
  }
  if (resID == kPropertyNodeResID)
    return Unlinked(heap, node, name, MutateVIToProp(heap, node, name, map, mapLen, nullptr));
  int32 made = 0;
  const int32 r = ReplaceByPrim(heap, node, resID, map, mapLen, &made);
  // Terminal 6 of these two primitives gets an object created for it. For 1943 it is the terminal
  // that kMapWaitOnEvent leaves unwired.
  if (made && (resID == 1921 || resID == 1943)) DoCreateObjFromTerm(heap, made, 6, 0);
  return Unlinked(heap, node, name, r);
}

// Replaces a control by its built-in or library successor, centred on the same spot. The answer is
// the new control's offset, not the bits the node functions use; 0 means the old control is still
// there.
int32 MutateCtl(OHeap heap, int32 ctl) {
  uInt8 name[256], className[256], file[256], library[256];
  int32 controlId = 0;
  if (!ExternName(heap, ctl, kLinkCodeFPHP, kLinkCodeKXCC, name)) return 0;
  if (!PrimFindConvertedCtl(name, className, &controlId, file, library, kx::HeapVIVersion(heap), nullptr)) return 0;
  // Copied by value, because creating the new control may move the heap and a pointer into it
  // would go stale.
  const Rect b = kx::PartHdr(heap, ctl)->bounds;
  const Point at{static_cast<int16>((b.top + b.bottom) / 2), static_cast<int16>((b.left + b.right) / 2)};
  int32 made = 0;
  if (controlId) {
    const int32 cls = ObjClassIndexOfName(className);
    if (cls <= 0) {
      // The class name comes from kControls, so this reports a table that disagrees with the
      // registered classes.
      DBAssert(__FILE__, __LINE__, "MutateCtl: the class of the new control cannot be found");
      return 0;
    }
    made = CreateObjAtPoint(heap, cls, controlId, at);
  } else if (gConvertHooks.controlFromFile) {
    made = gConvertHooks.controlFromFile(heap, library, file, at);
    if (made) kx::OHeapWord(heap, made) |= kx::OHeapWord(heap, ctl) & 0x20000;
  }
  // Covers failed creation in both branches and an empty controlFromFile hook. The old control has
  // not been touched yet.
  if (!made) return 0;
  ReplaceControl(heap, ctl, made);
  // Recorded only for a control that came from a file, not for one created by class and ID.
  if (!controlId) DiagEditRecord(kEditAdoptCleared, heap, made);
  return made;
}
