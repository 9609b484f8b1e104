// Load-time conversion of older primitive nodes: which nodes a VI of an
// older engine marks for conversion while it loads, and which it adjusts at
// once.
#include "kxprimconvert.h"

#include <algorithm>
#include <initializer_list>

#include "kxload.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxsettings.h"

namespace {

// Index into Settings().key. PrimMarkForConversion reads it for resIDs 1539 and 1540 alone, where
// a level above 0 widens what is marked.
constexpr int32 kCfgDecimalPeriodLevel = 170;

bool In(int32 resID, std::initializer_list<int32> ids) { return std::find(ids.begin(), ids.end(), resID) != ids.end(); }
bool Within(int32 resID, int32 lo, int32 hi) { return resID >= lo && resID <= hi; }

// Bits in set go in before bits in clear come out, so a bit named in both ends up clear, and bits
// named in neither keep their value.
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
  if (!list || n >= ObjListCount(heap, list)) return 0;
  const int32 term = ObjListEntry(heap, list, n);
  // An object number is tested for 0 and with ObjLive at its record's size before the record is
  // read; a failed test gives 0, which the caller takes as nothing to adjust.
  if (!term || !kx::ObjLive(heap, term, sizeof(TerminalRec))) return 0;
  const int32 parm = kx::ObjRec<TerminalRec>(heap, term)->dco;
  return parm && kx::ObjLive(heap, parm, sizeof(ParameterRec)) ? parm : 0;
}

}  // namespace

// The resID picks at most one branch, and version codes compare as plain integers. A branch may
// change flags or parameters at once, while mark takes effect only in the last line.
void PrimMarkForConversion(OHeap heap, int32 node, int32 index) {
  const UHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi) return;
  const int32 resID = PrimResID(index);
  const VIVersionCode v = kx::HeapVIVersion(heap), engine = LoadEngineVersion();
  const bool convert4x = PrimConvert4xData();
  const int32 decimalLevel = Settings().key[kCfgDecimalPeriodLevel];
  bool mark = false;
  if (In(resID, {1108, 1127})) {
    mark = v < 0x04502023;
  } else if (In(resID, {1120, 1900, 1906})) {
    // No version test here: the change is made on each load and the node is not marked. 2 is the
    // one-based place of the array input in kArrUnary and kArrRotate.
    if (int32 p = TermParm(heap, node, 0)) kx::ObjRec<ParameterRec>(heap, p)->ip = 2;
    if (int32 p = TermParm(heap, node, 1)) kx::ObjRec<ParameterRec>(heap, p)->dco.flags |= kParmFlag16;
  } else if (In(resID, {1160, 1161, 1166})) {
    mark = convert4x && v < 0x04502000;
  } else if (In(resID, {1183, 1187, 1505, 1506, 1512, 1534})) {
    mark = v < engine;
  } else if (In(resID, {1303, 1403, 1404, 1409, 1410, 1411})) {
    mark = v < 0x04006012;
  } else if (In(resID, {1308, 1309, 1600})) {
    mark = v < 0x05006037;
  } else if (Within(resID, 1352, 1355) || resID == 1430 || Within(resID, 1921, 1931) || Within(resID, 1940, 1942) ||
             Within(resID, 1944, 1949) || In(resID, {1991, 1992, 1994, 1997, 1998}) || Within(resID, 2300, 2303) ||
             Within(resID, 9000, 9007)) {
    if (v < 0x05008010) SetNodeFlags(heap, node, kNodeFlagBit7);
  } else if (In(resID, {1407, 1408})) {
    // The second bound is the higher one, so convert4x widens the range of marked versions rather
    // than narrowing it.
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
    if (v < 0x04502050) SetNodeFlags(heap, node, kNodeFlagBit7, kNodeFlagBit8);
  } else if (In(resID, {1340, 1341})) {
    if (v < 0x04502050) SetNodeFlags(heap, node, kNodeFlagBit7, kNodeFlagBit8);
  } else if (In(resID, {1539, 1540})) {
    // The old counts are one short of today's lists: kToArraySS has 5 slots against 4,
    // kFromArraySS 4 against 3. A node that already has the newer terminal fails this half of the
    // test.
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
    // The bound is inclusive, unlike the others: a VI of exactly this version is marked.
    mark = v <= 0x05006026;
  }
  // Whatever the branch decided, a VI at or above kEngineVersion is not marked; flag and parameter
  // changes made above stay in place.
  if (mark && v < kEngineVersion) MarkObjForMutation(heap, node);
}
