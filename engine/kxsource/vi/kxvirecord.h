// The VI record and the VI file format: the 452-byte `InstrRec` that names a
// loaded VI and is stored as the header resource 'KXIN', the packed version
// word, the resources a VI file holds and the order they are written in, the
// identity of a VI inside a resource file, and the small sub-records whose
// words are converted between the file's and the processor's byte order.
#pragma once

#include <cstddef>

#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "kxinstrrec.h"
#include "mgtypes.h"

// ---- Stored header ----

// Converts the 14 stored numeric fields between the file's and the
// processor's byte order in place. The same routine serves both
// directions: doing it twice gives the record back.
void InstrHdrToStandard(InstrRec *rec);
void InstrHdrFromStandard(InstrRec *rec);
// The handle forms of the two conversions.
void InstrHandleToStandard(InstrHandle vi);
void InstrHandleFromStandard(InstrHandle vi);

// Reads a stored 'KXIN' of any size: cut or zero-extended to 452 bytes and
// converted to the processor's order. Every field is as stored; the loader
// clears and sets the run-time fields itself.
void ReadStoredInstrHdr(const void *bytes, int32 size, InstrRec *rec);
// The header as the saver writes it: the engine's version in `kxVers`, no
// checkout handle, no change bits, the locked bit set when the VI has a
// password, `resID` and `lastID` as given, in standard byte order.
void MakeStoredInstrHdr(const InstrRec &rec, Bool32 hasPassword, int32 resID, int32 lastID,
                        uInt8 out[kInstrRecSizeBytes]);

// Whether the VI can be saved: it is not bad, or it is asked about loaded
// and its diagram is still there.
Bool32 VIIsSavable(InstrHandle vi, Bool32 askLoaded);

// ---- Version words ----

enum : uInt32 { kVersStageDevelopment = 0x20, kVersStageAlpha = 0x40, kVersStageBeta = 0x60, kVersStageRelease = 0x80 };
// The packed word of a version: major 0..99, minor, fix 0..9, stage, build 0..99.
VIVersionCode MakeVIVersion(int32 major, int32 minor, int32 fix, int32 stage, int32 build);
// Versions order as unsigned numbers: -1, 0 or 1.
int32 VIVersionCompare(VIVersionCode a, VIVersionCode b);
// "4.5d42", "4.0.2d1", "5.0". Returns out.
PStr VIVersionText(VIVersionCode v, PStr out);
// The version word at the start of a 'vers' resource; 0 or the resource
// error (13 for a resource shorter than the word).
MgErr ReadVersResource(ResFileRefNum rf, int32 id, VIVersionCode *out);

// ---- Identity inside a file ----

// The id of the VI named `name`: the data of the 'RSID' resource of that
// name (compared without case), or 0 when there is none or it is damaged.
int32 VIResIDOfName(ResFileRefNum rf, ConstPStr name);
// Adds the 'RSID' resource of a VI.
MgErr AddVIResID(ResFileRefNum rf, ConstPStr name, int32 id);

// ---- Resource order ----

// How a resource of a VI file is numbered and named.
enum VIResId : int32 { kVIResIdOfVI, kVIResIdFixed, kVIResIdCounter };
enum VIResName : int32 { kVIResNameOfVI, kVIResNameNone, kVIResNameModule };
struct VIResourceRow {
  int32 order;        // 1.. in the order the saver adds them
  int32 type;         // resource type
  VIResId idKind;
  int32 fixedId;      // with kVIResIdFixed
  VIResName nameKind;
  int32 step;         // the save step under which a failure is reported; -1 none
  const char *when;   // when the resource is written
};
// The rows in saving order; *count receives their number.
const VIResourceRow *VIResourceOrder(int32 *count);
// The row of a resource type, or null.
const VIResourceRow *VIResourceRowOf(int32 type);

// ---- Sub-records ----

// 'COUT': three int32 words. The first is written as 1 when the VI is not
// locked and 0 when it is; the other two as they stand.
constexpr int32 kCheckoutSize = 12;
void MakeStoredCheckout(const int32 words[3], Bool32 locked, uInt8 out[kCheckoutSize]);
// 13 when the record is shorter than 12 bytes.
MgErr ReadStoredCheckout(const void *bytes, int32 size, int32 words[3]);

// 'DLDR': seven int32 words of which the sixth is not converted; only the
// first (a log path is present) means anything in a file.
constexpr int32 kDatalogRecSize = 28;
void DatalogRecToStandard(uInt8 rec[kDatalogRecSize]);
void DatalogRecFromStandard(uInt8 rec[kDatalogRecSize]);

// 'CPMp': int16 count, then count int16 entries. Converted in place within
// `size` bytes; 13 when the count does not fit (nothing is converted).
MgErr ConPaneMapStandardize(uInt8 *bytes, int32 size, int32 direction);

// 'HIST': the 40-byte history record; its last word is converted only when
// its version (the first word) is 2 or more.
constexpr int32 kHistoryRecSize = 40;
// 13 when fewer than 40 bytes lie at `bytes`.
MgErr HistoryRecStandardize(uInt8 *bytes, int32 size, int32 direction);

// 'VICD': whether the code is for this processor. The newer header has
// 'code' at offset 20 and the platform tag at 4; the older one has the tag
// at 16. False for a header too short to tell.
Bool32 VICodeIsForThisPlatform(const void *code, int32 size);

// ---- Resource counter ----

// The engine-wide counter that numbers the resources objects write beside
// their heaps. Set to the VI's id + 1 before a VI is written; every request
// increments it and answers the new value.
int32 SetRsrcCounter(int32 value);
int32 GetRsrcCounter();
int32 PeekRsrcCounter();
// Before an object's Save method: the counter goes into its scratch word;
// before its Load method: the counter is set back from that word, so the
// Load method asks for the ids its Save method used.
void ObjNoteRsrcCounter(UHandle heap, int32 obj);
void ObjRestoreRsrcCounter(UHandle heap, int32 obj);

// ---- File types ----

// The code of a file type in the file lists of a save with options; an
// unknown type is reported and answers 0.
int32 FileTypeToTypeEnum(int32 fileType, int32 referrerType);
// The wildcard type of a name search: a VI or a custom control.
constexpr int32 kVIWildcardType = kx::FourCC("VI* ");
// 1 when the file exists and has the type (for the wildcard, 'KXIN' or
// 'KXCC'); a path whose folder is a VI library is looked up as a member.
Bool32 FileHasVIType(Path path, int32 type);

// The resource types of a VI file.
namespace virsrc {
constexpr int32 kBDHP = kx::FourCC("BDHP"), kBDPW = kx::FourCC("BDPW"), kCOUT = kx::FourCC("COUT"),
                kCPCT = kx::FourCC("CPCT"), kCPMp = kx::FourCC("CPMp"), kCPST = kx::FourCC("CPST"),
                kCPTM = kx::FourCC("CPTM"), kDFDS = kx::FourCC("DFDS"), kDLDR = kx::FourCC("DLDR"),
                kDLLP = kx::FourCC("DLLP"), kDSTM = kx::FourCC("DSTM"), kDTHP = kx::FourCC("DTHP"),
                kFPHP = kx::FourCC("FPHP"), kFPTD = kx::FourCC("FPTD"), kFTAB = kx::FourCC("FTAB"),
                kHBIN = kx::FourCC("HBIN"), kHBUF = kx::FourCC("HBUF"), kHIST = kx::FourCC("HIST"),
                kHLPP = kx::FourCC("HLPP"), kHLPT = kx::FourCC("HLPT"), kICON = kx::FourCC("ICON"),
                kKSTX = kx::FourCC("KSTX"), kKXCC = kx::FourCC("KXCC"), kKXIN = kx::FourCC("KXIN"),
                kKXSB = kx::FourCC("KXSB"), kLIbd = kx::FourCC("LIbd"), kLIds = kx::FourCC("LIds"),
                kLIfp = kx::FourCC("LIfp"), kLIsb = kx::FourCC("LIsb"), kLIvi = kx::FourCC("LIvi"),
                kPLAT = kx::FourCC("PLAT"), kPTH0 = kx::FourCC("PTH0"), kRSID = kx::FourCC("RSID"),
                kRTMP = kx::FourCC("RTMP"), kSTRG = kx::FourCC("STRG"), kTITL = kx::FourCC("TITL"),
                kTRec = kx::FourCC("TRec"), kVICD = kx::FourCC("VICD"), kVers = kx::FourCC("vers"),
                kicl4 = kx::FourCC("icl4"), kicl8 = kx::FourCC("icl8");
}  // namespace virsrc
