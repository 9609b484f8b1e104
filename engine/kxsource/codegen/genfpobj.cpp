// Code of front-panel objects that keep state beside their value
// (kxgenprocs.h): a strip chart's history append and a latching Boolean's
// written mark, for the copy procedures' cases.
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxgenprocs.h"

namespace {
constexpr int32 I32 = 3;
constexpr int32 kRtWriteVectStripChartHistoryData = 1446, kRtSetDCOOpDataFlags = 1628;
}  // namespace

int32 GenChartAppend(const ChartAppend &c) {
  // ESI, the control's value, is kept around the call.
  EncPush(I32, OpReg(kESI), 0);
  if (c.oneDimArray) {
    EncMov(I32, OpMem(kESI), c.valueOffset, OpReg(kESI), 0);  // the handle
    EncMov(I32, OpMem(kESI), 0, OpReg(kESI), 0);              // its block
    EncMov(I32, OpMem(kESI), 0, OpReg(kEDX), 0);              // the count
    EncAlu(kAluAdd, I32, kOpImm, c.firstOffset, OpReg(kESI), 0);
  } else {
    if (c.valueOffset) EncAlu(kAluAdd, I32, kOpImm, c.valueOffset, OpReg(kESI), 0);
    EncMov(I32, kOpImm, 1, OpReg(kEDX), 0);
  }
  const ExtCallArg args[7] = {{I32, kOpImm, c.elemSize, 0},   {I32, kOpImm, c.firstOffset, 0},
                              {I32, OpReg(kEBP), 0, 0},       {I32, kOpImm, c.chartObject, 0},
                              {I32, OpReg(kESI), 0, 0},       {I32, OpReg(kEDX), 0, 0},
                              {I32, kOpImm, c.historyOffset, 0}};
  GenCallKXRT(kRtWriteVectStripChartHistoryData, 7, args);
  EncPop(I32, OpReg(kESI), 0);
  return 1;
}

int32 GenLatchWrite(int32 valueOffset, int32 defaultPosition, int32 block) {
  const int32 same = GenNewLabel();
  EncMovx(false, 5, OpMem(kESI), valueOffset, kEAX);
  EncMovx(false, 5, kOpDS, defaultPosition, kECX);
  EncAlu(kAluXor, I32, OpReg(kECX), 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 1, same);
  const ExtCallArg args[3] = {{-8, kOpDS, block, 0}, {I32, kOpImm, 2, 0}, {I32, kOpImm, 1, 0}};
  GenCallKXRT(kRtSetDCOOpDataFlags, 3, args);
  GenDefineLabel(same);
  EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  return 1;
}
