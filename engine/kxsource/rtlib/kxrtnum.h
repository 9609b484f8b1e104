// The numeric run-time routines that compiled code calls through the
// run-time routine table and external code calls by name.
//
// Every family has a float32 (S), a float64 (D) and an extended (X) member
// at three consecutive routine indices, S first; the list below gives the S
// member's index and the shape of the arguments. Numbers travel by pointer;
// an extended value is 10 bytes, a complex value two values of its part
// type, real part first. Outputs marked optional may be null. The output may
// be the same storage as an input.
#pragma once

#include "mgtypes.h"

// X(stem, index of the S member, shape). Shapes:
//   InOut   (x, out)
//   InOut2  (x, out1, out2), both outputs optional
//   Bin     (a, b, out)
//   BinInt  (x, pointer to int32 n, out)
//   Bin2    (x, y, out1, out2), both outputs optional
//   Pred    int32 (x): 0 or 1
//   Pred2   int32 (a, b): 0 or 1
#define KX_RT_NUM_FAMILIES(X)                                                                      \
  /* real, one input */                                                                            \
  X(RTfAbs, 1100, InOut) X(RTfRound, 1103, InOut) X(RTfNeg, 1106, InOut) X(RTfSqrt, 1109, InOut)   \
  X(RTfLogn, 1112, InOut) X(RTfLog10, 1115, InOut) X(RTfLog2, 1118, InOut)                         \
  X(RTfLognp1, 1121, InOut) X(RTfExp, 1124, InOut) X(RTfExpm1, 1127, InOut)                        \
  X(RTfPow10, 1130, InOut) X(RTfPow2, 1133, InOut) X(RTfRecip, 1136, InOut)                        \
  X(RTfCeil, 1139, InOut) X(RTfFloor, 1142, InOut) X(RTfInc, 1145, InOut) X(RTfDec, 1148, InOut)   \
  X(RTfSign, 1151, InOut) X(RTfSin, 1154, InOut) X(RTfCos, 1157, InOut) X(RTfTan, 1160, InOut)     \
  X(RTfSec, 1163, InOut) X(RTfCsc, 1166, InOut) X(RTfCot, 1169, InOut) X(RTfAsin, 1172, InOut)     \
  X(RTfAcos, 1175, InOut) X(RTfAtan, 1178, InOut) X(RTfSinh, 1181, InOut)                          \
  X(RTfCosh, 1184, InOut) X(RTfTanh, 1187, InOut) X(RTfAsinh, 1190, InOut)                         \
  X(RTfAcosh, 1193, InOut) X(RTfAtanh, 1196, InOut) X(RTfSinc, 1200, InOut)                        \
  X(RTfGetMantExp, 1203, InOut2) X(RTfSinCos, 1206, InOut2)                                        \
  /* complex, one input */                                                                         \
  X(RTcRToP, 1209, InOut) X(RTcPToR, 1212, InOut) X(RTcConj, 1215, InOut) X(RTcAbs, 1218, InOut)   \
  X(RTcRound, 1221, InOut) X(RTcNeg, 1224, InOut) X(RTcSqrt, 1227, InOut) X(RTcLogn, 1230, InOut)  \
  X(RTcLog10, 1233, InOut) X(RTcLog2, 1236, InOut) X(RTcLognp1, 1239, InOut)                       \
  X(RTcExp, 1242, InOut) X(RTcExpm1, 1245, InOut) X(RTcPow10, 1248, InOut)                         \
  X(RTcPow2, 1251, InOut) X(RTcRecip, 1254, InOut) X(RTcCeil, 1257, InOut)                         \
  X(RTcFloor, 1260, InOut) X(RTcInc, 1263, InOut) X(RTcDec, 1266, InOut) X(RTcSign, 1269, InOut)   \
  X(RTcSin, 1272, InOut) X(RTcCos, 1275, InOut) X(RTcTan, 1278, InOut) X(RTcSec, 1281, InOut)      \
  X(RTcCsc, 1284, InOut) X(RTcCot, 1287, InOut) X(RTcAsin, 1290, InOut) X(RTcAcos, 1293, InOut)    \
  X(RTcAtan, 1296, InOut) X(RTcSinh, 1300, InOut) X(RTcCosh, 1303, InOut)                          \
  X(RTcTanh, 1306, InOut) X(RTcAsinh, 1309, InOut) X(RTcAcosh, 1312, InOut)                        \
  X(RTcAtanh, 1315, InOut) X(RTcSinc, 1318, InOut) X(RTcSinCos, 1321, InOut2)                      \
  X(RTcfCToRTh, 1324, InOut2) X(RTcfCToReIm, 1327, InOut2)                                         \
  /* predicates */                                                                                 \
  X(RTfIsNan, 1330, Pred) X(RTcIsNan, 1333, Pred) X(RTfEQ0, 1336, Pred) X(RTfNE0, 1339, Pred)      \
  X(RTfGE0, 1342, Pred) X(RTfLE0, 1345, Pred) X(RTfGT0, 1348, Pred) X(RTfLT0, 1351, Pred)          \
  X(RTcEQ0, 1354, Pred) X(RTcNE0, 1357, Pred)                                                      \
  /* two inputs */                                                                                 \
  X(RTfAdd, 1360, Bin) X(RTfSub, 1363, Bin) X(RTfMul, 1366, Bin) X(RTfDiv, 1369, Bin)              \
  X(RTfLogx, 1372, Bin) X(RTfPowx, 1375, Bin) X(RTfAtan2, 1378, Bin) X(RTfiScale, 1381, BinInt)    \
  X(RTfQRem, 1384, Bin2) X(RTfcRThToC, 1387, Bin) X(RTfcReImToC, 1390, Bin) X(RTcAdd, 1393, Bin)   \
  X(RTcSub, 1396, Bin) X(RTcMul, 1399, Bin) X(RTcDiv, 1402, Bin) X(RTcLogx, 1405, Bin)             \
  X(RTcPowx, 1408, Bin) X(RTcAtan2, 1411, Bin) X(RTciScale, 1414, BinInt)                          \
  /* comparisons */                                                                                \
  X(RTfEQ, 1417, Pred2) X(RTfNE, 1420, Pred2) X(RTfGE, 1423, Pred2) X(RTfLE, 1426, Pred2)          \
  X(RTfGT, 1429, Pred2) X(RTfLT, 1432, Pred2) X(RTcEQ, 1435, Pred2) X(RTcNE, 1438, Pred2)          \
  X(RTfMaxMin, 1441, Bin2)                                                                         \
  /* the remainder of RTfQRem under two names (S and D are one routine each) */                    \
  X(RTfMod, 1686, Bin) X(RTfRem, 1689, Bin)

#define KX_RT_DECL_InOut(name, T) void name(const T *x, T *out);
#define KX_RT_DECL_InOut2(name, T) void name(const T *x, T *out1, T *out2);
#define KX_RT_DECL_Bin(name, T) void name(const T *a, const T *b, T *out);
#define KX_RT_DECL_BinInt(name, T) void name(const T *x, const int32 *n, T *out);
#define KX_RT_DECL_Bin2(name, T) void name(const T *x, const T *y, T *out1, T *out2);
#define KX_RT_DECL_Pred(name, T) int32 name(const T *x);
#define KX_RT_DECL_Pred2(name, T) int32 name(const T *a, const T *b);
#define KX_RT_DECL_FAMILY(stem, index, shape) \
  KX_RT_DECL_##shape(stem##S, float32) KX_RT_DECL_##shape(stem##D, float64) KX_RT_DECL_##shape(stem##X, void)

extern "C" {
KX_RT_NUM_FAMILIES(KX_RT_DECL_FAMILY)

// Routine indices of the members without S, D and X forms.
enum {
  kRTStrToNumIndex = 1099,
  kRTThresholdIndex = 1444,
  kRTInterpolateIndex = 1445,
  kRTiMulIndex = 1459,
  kRTuMulIndex = 1460,
  kRTiDivIndex = 1461,
  kRTuDivIndex = 1462
};

// The low 32 bits of a * b (one routine under both names).
int32 RTiMul(int32 a, int32 b);
int32 RTuMul(int32 a, int32 b);
// Quotient (truncated towards zero) in the low half, remainder (with the
// sign of a) in the high half. A zero divisor gives quotient 0 and the
// dividend as remainder; -2^31 / -1 gives -2^31 and 0.
uInt64 RTiDiv(int32 a, int32 b);
uInt64 RTuDiv(uInt32 a, uInt32 b);

// Parses a number at byte `offset` of the string under format code 1
// (floating), 64 (decimal), 66 (hexadecimal) or 67 (octal) into `out` of
// NumType `type`; returns the offset after the parsed text (the given
// offset when nothing was read or the code is another).
int32 RTStrToNum(LStrHandle s, int32 offset, int32 code, int32 type, void *out);

// Threshold crossing and interpolation of a one-dimensional numeric array
// (high half of the type word: the values' numeric code) or of an array of
// points (low half non-zero: the x values' code, each point a cluster of x
// and y). Results in float64.
void RTThreshold(int32 typeWord, UHandle array, int32 start, const float64 *threshold, float64 *result);
void RTInterpolate(int32 typeWord, UHandle array, const float64 *x, float64 *result);
}
