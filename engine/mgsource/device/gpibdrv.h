/* The binding of the GPIB driver library "ieeedrv.dll". The library is not
   linked: the first call of any stub below loads it by name, and each stub
   binds its own entry point on its first use. Every stub has the driver
   function's name, arguments and the standard calling convention, so that
   the GPIB routines call it as they would call the driver.

   The stubs of the board, device and IEEE 488.2 functions copy the driver's
   status words into the engine's copies after every call. Without an
   acceptable driver they call nothing and return the status copy, which is
   then 0x8000 with error copy 0 and the platform's error in both counts. */
#ifndef GPIBDRV_H
#define GPIBDRV_H

#include <cstddef>

#include "mgtypes.h"

#define KX_GPIB_STD __attribute__((stdcall))

/* An IEEE 488.2 address: primary address in the low byte, secondary in the
   high byte; lists end with kGpibNoAddr. */
typedef uInt16 GpibAddr;
constexpr GpibAddr kGpibNoAddr = 0xFFFF;

/* name, parameters, arguments: the functions whose stubs copy the status. */
#define KX_GPIB_STATUS_FUNCTIONS(X)                                                             \
  X(ibcac, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibclr, (int32 ud), (ud))                                                                    \
  X(ibcmd, (int32 ud, const void *buf, long cnt), (ud, buf, cnt))                               \
  X(ibconfig, (int32 ud, int32 option, int32 v), (ud, option, v))                               \
  X(ibdev, (int32 board, int32 pad, int32 sad, int32 tmo, int32 eot, int32 eos),                \
    (board, pad, sad, tmo, eot, eos))                                                           \
  X(ibdma, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibeos, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibeot, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibfindA, (const char *name), (name))                                                        \
  X(ibgts, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibist, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibloc, (int32 ud), (ud))                                                                    \
  X(ibonl, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibpad, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibpct, (int32 ud), (ud))                                                                    \
  X(ibppc, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibrd, (int32 ud, void *buf, long cnt), (ud, buf, cnt))                                      \
  X(ibrda, (int32 ud, void *buf, long cnt), (ud, buf, cnt))                                     \
  X(ibrpp, (int32 ud, char *ppr), (ud, ppr))                                                    \
  X(ibrsc, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibrsp, (int32 ud, char *spr), (ud, spr))                                                    \
  X(ibrsv, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibsad, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibsic, (int32 ud), (ud))                                                                    \
  X(ibsre, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibstop, (int32 ud), (ud))                                                                   \
  X(ibtmo, (int32 ud, int32 v), (ud, v))                                                        \
  X(ibtrg, (int32 ud), (ud))                                                                    \
  X(ibwait, (int32 ud, int32 mask), (ud, mask))                                                 \
  X(ibwrt, (int32 ud, const void *buf, long cnt), (ud, buf, cnt))                               \
  X(ibwrta, (int32 ud, const void *buf, long cnt), (ud, buf, cnt))                              \
  X(AllSpoll, (int32 board, const GpibAddr *list, int16 *results), (board, list, results))      \
  X(DevClear, (int32 board, GpibAddr a), (board, a))                                            \
  X(DevClearList, (int32 board, const GpibAddr *list), (board, list))                           \
  X(EnableLocal, (int32 board, const GpibAddr *list), (board, list))                            \
  X(EnableRemote, (int32 board, const GpibAddr *list), (board, list))                           \
  X(FindLstn, (int32 board, const GpibAddr *pads, GpibAddr *results, int32 limit),              \
    (board, pads, results, limit))                                                              \
  X(FindRQS, (int32 board, const GpibAddr *list, int16 *result), (board, list, result))         \
  X(PPoll, (int32 board, int16 *result), (board, result))                                       \
  X(PPollConfig, (int32 board, GpibAddr a, int32 line, int32 sense), (board, a, line, sense))   \
  X(PPollUnconfig, (int32 board, const GpibAddr *list), (board, list))                          \
  X(PassControl, (int32 board, GpibAddr a), (board, a))                                         \
  X(RcvRespMsg, (int32 board, void *buf, long cnt, int32 term), (board, buf, cnt, term))        \
  X(ReadStatusByte, (int32 board, GpibAddr a, int16 *result), (board, a, result))               \
  X(Receive, (int32 board, GpibAddr a, void *buf, long cnt, int32 term),                        \
    (board, a, buf, cnt, term))                                                                 \
  X(ReceiveSetup, (int32 board, GpibAddr a), (board, a))                                        \
  X(ResetSys, (int32 board, const GpibAddr *list), (board, list))                               \
  X(Send, (int32 board, GpibAddr a, const void *buf, long cnt, int32 eot),                      \
    (board, a, buf, cnt, eot))                                                                  \
  X(SendCmds, (int32 board, const void *buf, long cnt), (board, buf, cnt))                      \
  X(SendDataBytes, (int32 board, const void *buf, long cnt, int32 eot), (board, buf, cnt, eot)) \
  X(SendIFC, (int32 board), (board))                                                            \
  X(SendLLO, (int32 board), (board))                                                            \
  X(SendList, (int32 board, const GpibAddr *list, const void *buf, long cnt, int32 eot),        \
    (board, list, buf, cnt, eot))                                                               \
  X(SendSetup, (int32 board, const GpibAddr *list), (board, list))                              \
  X(SetRWLS, (int32 board, const GpibAddr *list), (board, list))                                \
  X(TestSRQ, (int32 board, int16 *result), (board, result))                                     \
  X(TestSys, (int32 board, const GpibAddr *list, int16 *results), (board, list, results))       \
  X(Trigger, (int32 board, GpibAddr a), (board, a))                                             \
  X(TriggerList, (int32 board, const GpibAddr *list), (board, list))                            \
  X(WaitSRQ, (int32 board, int16 *result), (board, result))

/* The driver's per-thread status, passed straight on. */
#define KX_GPIB_THREAD_FUNCTIONS(X) X(ThreadIbsta) X(ThreadIberr) X(ThreadIbcnt)

extern "C" {
#define KX_GPIB_DECLARE(name, params, args) int32 KX_GPIB_STD name params;
KX_GPIB_STATUS_FUNCTIONS(KX_GPIB_DECLARE)
#undef KX_GPIB_DECLARE
#define KX_GPIB_DECLARE(name) int32 KX_GPIB_STD name();
KX_GPIB_THREAD_FUNCTIONS(KX_GPIB_DECLARE)
#undef KX_GPIB_DECLARE
}

/* Status word bits and error codes the engine reads. */
enum : int32 {
  kGpibErr = 0x8000,
  kGpibTimo = 0x4000,
  kGpibEnd = 0x2000,
  kGpibSrqi = 0x1000,
  kGpibRqs = 0x0800,
  kGpibCmpl = 0x0100,
  kGpibCic = 0x0020,
};
enum : int32 { kGpibEdvr = 0, kGpibEabo = 6, kGpibEcap = 11 };
/* What a per-thread function answers without a driver. */
constexpr int32 kGpibNoThreadStatus = int32(0xDDDDDEAD);

/* The engine's copies of the driver's status words, as the last call made
   by any thread left them. */
struct GpibStatus {
  int32 ibsta, iberr, ibcnt, ibcntl;
};
GpibStatus GpibStatusCopies();

/* The library's file name and its data exports. */
constexpr char kGpibLibraryName[] = "ieeedrv.dll";
constexpr char kGpibIdentExport[] = "gpib_driver_ident";
/* The identification the maker's driver carries; the four characters from
   position 13 are its year, which the check ignores. */
constexpr char kGpibIdentExpected[] = "GPIB32 build 1999, kx instrument bus driver";
constexpr size_t kGpibIdentYearAt = 13, kGpibIdentYearLength = 4;

/* Whether a driver's identification text matches, year aside. At most
   `available` bytes of `text` are read, and never past its terminator; the
   text itself is left as it is. */
bool GpibIdentAccepted(const char *text, size_t available);

#endif
