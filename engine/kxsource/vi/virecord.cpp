// The VI record, its stored header and the small records of a VI file.
#include "kxvirecord.h"

#include <cstring>

#include "bigendian.h"
#include "kxarchive.h"
#include "kxcfgkeys.h"
#include "kxhistoryrec.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "mgsupport.h"

namespace {

// Converts the VI record's stored header and the small records of a VI file between memory order
// and the file's big-endian order. Loading copies the stored bytes into a zeroed record and then
// swaps its numeric fields; saving fills in a copy of the record and swaps that. Around this,
// other functions pack version words, look up a VI's resource id by name, describe the resource
// order and classify files. The only state that lasts between calls is a resource counter, which
// can be noted in a heap object and restored from it.
constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC"), kKXSB = kx::FourCC("KXSB"), kXFun = kx::FourCC("XFun"),
                kRMNU = kx::FourCC("RMNU"), kHTLA = kx::FourCC("HTLA"), kLMNU = kx::FourCC("LMNU"), kRSID = kx::FourCC("RSID"),
                kVers = kx::FourCC("vers");

// The stored numeric fields of the header: the only bytes that change
// order. The name is a byte string and everything else is run-time data.
constexpr int32 kHdr32[] = {0, 400, 40, 44, 52, 56, 96, 412, 404, 424};
constexpr int32 kHdr16[] = {84, 86, 88, 90};

// Reverses each listed field in place. Applying it twice gives the first bytes back, so both
// directions share it, and a header must pass through it exactly once per conversion.
void SwapHeader(uInt8 *p) {
  for (int32 at : kHdr32) RevBL(p + at);
  for (int32 at : kHdr16) SwapBW(p + at);
}

int32 gRsrcCounter = 0;

}  // namespace

// ---- Stored header ----

void InstrHdrToStandard(InstrRec *rec) { SwapHeader(reinterpret_cast<uInt8 *>(rec)); }
void InstrHdrFromStandard(InstrRec *rec) { SwapHeader(reinterpret_cast<uInt8 *>(rec)); }

void InstrHandleToStandard(InstrHandle vi) {
  // The size test keeps the swap inside the block, since the field offsets reach past 400; a
  // smaller handle is reported and left unchanged.
  if (vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes) SwapHeader(*vi);
  else DBAssert(__FILE__, __LINE__, "InstrHandleToStandard: not a VI record");
}
void InstrHandleFromStandard(InstrHandle vi) {
  if (vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes) SwapHeader(*vi);
  else DBAssert(__FILE__, __LINE__, "InstrHandleFromStandard: not a VI record");
}

void ReadStoredInstrHdr(const void *bytes, int32 size, InstrRec *rec) {
  uInt8 *p = reinterpret_cast<uInt8 *>(rec);
  std::memset(p, 0, kInstrRecSizeBytes);
  // A shorter header fills only the front of the zeroed record: with size 100, the fields from
  // offset 400 on read as 0. Bytes beyond kInstrRecSizeBytes are ignored, and null bytes give an
  // all-zero record.
  if (bytes && size > 0) std::memcpy(p, bytes, static_cast<size_t>(size < kInstrRecSizeBytes ? size : kInstrRecSizeBytes));
  SwapHeader(p);
}

void MakeStoredInstrHdr(const InstrRec &rec, Bool32 hasPassword, int32 resID, int32 lastID,
                        uInt8 out[kInstrRecSizeBytes]) {
  // The edits and the swap are made on copies, so the live record keeps its native order and its
  // checkout pointer.
  InstrRec copy = rec;
  copy.kxVers = kEngineVersion;
  copy.checkout = nullptr;
  copy.docMods = 0;
  // The lock flag is only added here; without a password, a flag already set in the record is
  // stored as it is.
  if (hasPassword) copy.flags |= kVIFlagLocked;
  copy.resID = resID;
  copy.lastID = lastID;
  std::memcpy(out, &copy, kInstrRecSizeBytes);
  SwapHeader(out);
}

Bool32 VIIsSavable(InstrHandle vi, Bool32 askLoaded) {
  if (!vi || !*vi) return 0;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  // Any state but viBad is enough. A bad VI passes only when askLoaded is set and the record does
  // not carry kVIFlagNoDiagram.
  if ((r->execState & kVIStateMask) != viBad) return 1;
  return askLoaded && !(r->flags & kVIFlagNoDiagram);
}

// ---- Version words ----

VIVersionCode MakeVIVersion(int32 major, int32 minor, int32 fix, int32 stage, int32 build) {
  auto nib = [](int32 v) { return static_cast<uInt32>(v) & 0xF; };
  // Major and build take two decimal digits each, minor and fix one hex digit: major 12, minor 3,
  // fix 1, stage 0x80, build 5 gives 0x12318005. Each digit is cut to four bits, so a minor of 16
  // would be stored as 0.
  return nib(major / 10) << 28 | nib(major % 10) << 24 | nib(minor) << 20 | nib(fix) << 16 |
         (static_cast<uInt32>(stage) & 0xFF) << 8 | nib(build / 10) << 4 | nib(build % 10);
}

// The major digits lie in the top bits and the build in the lowest, so comparing whole words ranks
// by major, then minor, fix, stage and build.
int32 VIVersionCompare(VIVersionCode a, VIVersionCode b) { return a < b ? -1 : a > b ? 1 : 0; }

// The printed form is the support library's packed-version text.
PStr VIVersionText(VIVersionCode v, PStr out) { return FormatVersionPStr(static_cast<int32>(v), out); }

MgErr ReadVersResource(ResFileRefNum rf, int32 id, VIVersionCode *out) {
  *out = 0;
  UHandle h = nullptr;
  if (MgErr err = RGet(rf, kVers, id, &h)) return err;
  // Only the first four bytes are used, so a longer resource is accepted; a shorter one counts as
  // missing and leaves the result 0.
  if (AZGetHandleSize(h) < 4) return rFNotFound;
  *out = kx::LoadBE<uInt32>(*h);
  return mgNoErr;
}

// ---- Identity ----

int32 VIResIDOfName(ResFileRefNum rf, ConstPStr name) {
  // Every failure gives 0, here and below, so a caller cannot tell a stored id of 0 from a missing
  // one.
  if (!name || !name[0]) return 0;
  UHandle h = nullptr;
  if (RGetNamed(rf, kRSID, name, &h) != mgNoErr || !h) return 0;
  if (AZGetHandleSize(h) < 4) return 0;
  return kx::LoadBE<int32>(*h);
}

MgErr AddVIResID(ResFileRefNum rf, ConstPStr name, int32 id) {
  UHandle h = AZNewHandle(4);
  if (!h) return mFullErr;
  kx::StoreBE<int32>(*h, id);
  // The id serves both as the resource's own id and as its content, which VIResIDOfName reads back
  // by name. The handle is disposed of here only when adding fails.
  MgErr err = RAdd(h, rf, kRSID, id, name);
  if (err) AZDisposeHandle(h);
  return err;
}

// ---- Resource order ----

namespace {
// Rows with the same leading number belong to one step, as HBIN, HBUF and HIST do in step 15. The
// fourth value holds the id where it is fixed: 4 for vers, 0 for TITL, 128 for FTAB. Each type
// occurs once, which lets VIResourceRowOf stop at its first match.
constexpr VIResourceRow kOrder[] = {
    {1, kx::FourCC("RSID"), kVIResIdOfVI, 0, kVIResNameOfVI, 44, "always"},
    {2, kx::FourCC("DTHP"), kVIResIdOfVI, 0, kVIResNameOfVI, 53, "always"},
    {3, kx::FourCC("LIfp"), kVIResIdOfVI, 0, kVIResNameOfVI, 4, "the VI has a panel heap"},
    {4, kx::FourCC("FPHP"), kVIResIdOfVI, 0, kVIResNameOfVI, 5, "the VI has a panel heap"},
    {5, kx::FourCC("LIbd"), kVIResIdOfVI, 0, kVIResNameOfVI, 8, "the diagram is saved"},
    {6, kx::FourCC("BDHP"), kVIResIdOfVI, 0, kVIResNameOfVI, 9, "the diagram is saved"},
    {7, kx::FourCC("VICD"), kVIResIdOfVI, 0, kVIResNameOfVI, 24, "the VI has code"},
    {8, kx::FourCC("CPTM"), kVIResIdOfVI, 0, kVIResNameOfVI, 12, "the VI has one"},
    {9, kx::FourCC("CPCT"), kVIResIdOfVI, 0, kVIResNameOfVI, 12, "the VI has one"},
    {10, kx::FourCC("LIds"), kVIResIdOfVI, 0, kVIResNameOfVI, 13, "the VI has a data space"},
    {11, kx::FourCC("DFDS"), kVIResIdOfVI, 0, kVIResNameOfVI, 14, "always"},
    {12, kx::FourCC("DSTM"), kVIResIdOfVI, 0, kVIResNameOfVI, 15, "the VI has one"},
    {13, kx::FourCC("vers"), kVIResIdFixed, 4, kVIResNameNone, 16, "the main file has it"},
    {14, kx::FourCC("STRG"), kVIResIdOfVI, 0, kVIResNameOfVI, 18, "the VI has a description"},
    {15, kx::FourCC("HBIN"), kVIResIdOfVI, 0, kVIResNameOfVI, 47, "kinds 2, 4, 6 with the diagram saved"},
    {15, kx::FourCC("HBUF"), kVIResIdOfVI, 0, kVIResNameOfVI, 47, "kinds 2, 4, 6 with the diagram saved"},
    {15, kx::FourCC("HIST"), kVIResIdOfVI, 0, kVIResNameOfVI, 47, "kinds 2, 4, 6 with the diagram saved"},
    {16, kx::FourCC("COUT"), kVIResIdOfVI, 0, kVIResNameOfVI, 47, "the VI has one"},
    {17, kx::FourCC("HLPP"), kVIResIdOfVI, 0, kVIResNameOfVI, 18, "the help path is a non-empty path"},
    {18, kx::FourCC("HLPT"), kVIResIdOfVI, 0, kVIResNameOfVI, 18, "the VI has one"},
    {19, kx::FourCC("RTMP"), kVIResIdOfVI, 0, kVIResNameOfVI, 18, "the VI has one"},
    {20, kx::FourCC("TITL"), kVIResIdFixed, 0, kVIResNameOfVI, 49, "the VI has one"},
    {21, kx::FourCC("ICON"), kVIResIdOfVI, 0, kVIResNameOfVI, 19, "the VI has an icon"},
    {22, kx::FourCC("PLAT"), kVIResIdCounter, 0, kVIResNameModule, -1, "the VI uses external code modules"},
    {22, kx::FourCC("KXSB"), kVIResIdCounter, 0, kVIResNameModule, -1, "the VI uses external code modules"},
    {22, kx::FourCC("LIsb"), kVIResIdCounter, 0, kVIResNameModule, -1, "the VI uses external code modules"},
    {23, kx::FourCC("LIvi"), kVIResIdOfVI, 0, kVIResNameOfVI, 21, "always"},
    {24, kx::FourCC("PRT "), kVIResIdOfVI, 0, kVIResNameNone, -1, "the VI has one"},
    {25, kx::FourCC("DLDR"), kVIResIdOfVI, 0, kVIResNameOfVI, 39, "kind 2 with a datalog record"},
    {25, kx::FourCC("DLLP"), kVIResIdOfVI, 0, kVIResNameOfVI, 40, "kind 2 with a datalog record"},
    {25, kx::FourCC("FPTD"), kVIResIdOfVI, 0, kVIResNameOfVI, 11, "kind 2 with a datalog record"},
    {25, kx::FourCC("CPMp"), kVIResIdOfVI, 0, kVIResNameOfVI, 11, "kind 2 with a datalog record"},
    {26, kx::FourCC("BDPW"), kVIResIdOfVI, 0, kVIResNameNone, 54, "kind 2"},
    {27, kx::FourCC("KXIN"), kVIResIdOfVI, 0, kVIResNameOfVI, 22, "always"},
    {28, kx::FourCC("FTAB"), kVIResIdFixed, 128, kVIResNameNone, -1, "always, also after a failed step"},
};
}  // namespace

const VIResourceRow *VIResourceOrder(int32 *count) {
  *count = static_cast<int32>(sizeof kOrder / sizeof kOrder[0]);
  return kOrder;
}

const VIResourceRow *VIResourceRowOf(int32 type) {
  for (const VIResourceRow &r : kOrder)
    if (r.type == type) return &r;
  return nullptr;
}

// ---- Sub-records ----

static_assert(sizeof(CheckoutRec) == kCheckoutSize, "the checkout record is kCheckoutSize bytes");

void MakeStoredCheckout(const int32 words[3], Bool32 locked, uInt8 out[kCheckoutSize]) {
  CheckoutRec rec;
  std::memcpy(&rec, words, sizeof rec);
  // The stored word has the opposite sense of the argument: locked writes 0, otherwise 1. The
  // first of the caller's words is not used.
  kx::StoreBE<int32>(out + offsetof(CheckoutRec, unlocked), locked ? 0 : 1);
  kx::StoreBE<uInt32>(out + offsetof(CheckoutRec, changeTime), rec.changeTime);
  kx::StoreBE<int32>(out + offsetof(CheckoutRec, kept), rec.kept);
}

MgErr ReadStoredCheckout(const void *bytes, int32 size, int32 words[3]) {
  if (!bytes || size < kCheckoutSize) return rFNotFound;
  const auto *p = static_cast<const uInt8 *>(bytes);
  const CheckoutRec rec{kx::LoadBE<int32>(p + offsetof(CheckoutRec, unlocked)),
                        kx::LoadBE<uInt32>(p + offsetof(CheckoutRec, changeTime)),
                        kx::LoadBE<int32>(p + offsetof(CheckoutRec, kept))};
  std::memcpy(words, &rec, sizeof rec);
  return mgNoErr;
}

namespace {
// The datalog record's sixth word stays as it is.
void SwapDatalogRec(uInt8 *rec) {
  for (int32 at : {0, 4, 8, 12, 16, 24}) RevBL(rec + at);
}
}  // namespace
void DatalogRecToStandard(uInt8 rec[kDatalogRecSize]) { SwapDatalogRec(rec); }
void DatalogRecFromStandard(uInt8 rec[kDatalogRecSize]) { SwapDatalogRec(rec); }

MgErr ConPaneMapStandardize(uInt8 *bytes, int32 size, int32 direction) {
  if (!bytes || size < 2) return rFNotFound;
  // The count in the order the record is in now.
  int16 native;
  std::memcpy(&native, bytes, 2);
  const int32 count = direction ? native : kx::LoadBE<int16>(bytes);
  // A count of 3 needs 2 + 2 * 3 = 8 bytes. The test comes before any swap, so a refused map is
  // left unchanged.
  if (count < 0 || 2 + 2 * count > size) return rFNotFound;
  // Index 0 is the count itself, hence the <=: a count of 3 swaps four words.
  for (int32 i = 0; i <= count; ++i) SwapBW(bytes + 2 * i);
  return mgNoErr;
}

static_assert(sizeof(HistoryRec) == kHistoryRecSize, "the history record is kHistoryRecSize bytes");

MgErr HistoryRecStandardize(uInt8 *bytes, int32 size, int32 direction) {
  if (!bytes || size < kHistoryRecSize) return rFNotFound;
  // The version decides the last word: read before swapping going out,
  // after swapping coming in.
  int32 version = 0;
  if (direction) std::memcpy(&version, bytes + offsetof(HistoryRec, version), 4);
  for (std::size_t at : {offsetof(HistoryRec, version), offsetof(HistoryRec, flags), offsetof(HistoryRec, revision),
                         offsetof(HistoryRec, windowHeap), offsetof(HistoryRec, commentSize),
                         offsetof(HistoryRec, textBuffer), offsetof(HistoryRec, binary)})
    RevBL(bytes + at);
  constexpr std::size_t window = offsetof(HistoryRec, windowSize);
  for (std::size_t at : {offsetof(Rect, top), offsetof(Rect, left), offsetof(Rect, bottom), offsetof(Rect, right)})
    SwapBW(bytes + window + at);
  if (!direction) std::memcpy(&version, bytes + offsetof(HistoryRec, version), 4);
  // Below version 2 this word keeps its bytes as they are. Both directions judge by the native
  // version number, so a record written and read back is treated alike.
  if (version >= 2) RevBL(bytes + offsetof(HistoryRec, historyLines));
  return mgNoErr;
}

Bool32 VICodeIsForThisPlatform(const void *code, int32 size) {
  const uInt8 *p = static_cast<const uInt8 *>(code);
  if (!p || size < 20) return 0;
  const int32 i386 = kx::FourCC("i386");
  // Two layouts are told apart by the tag at offset 20: with it the platform lies at offset 4,
  // without it at offset 16. The tag is looked at only when there are 24 bytes to hold it.
  if (size >= 24 && kx::LoadBE<int32>(p + 20) == kx::FourCC("code")) return kx::LoadBE<int32>(p + 4) == i386;
  return kx::LoadBE<int32>(p + 16) == i386;
}

// ---- Resource counter ----

int32 SetRsrcCounter(int32 value) { return gRsrcCounter = value; }
// Advances before returning, so after SetRsrcCounter(7) the next number is 8. PeekRsrcCounter
// shows the current value without using one up.
int32 GetRsrcCounter() { return ++gRsrcCounter; }
int32 PeekRsrcCounter() { return gRsrcCounter; }

void ObjNoteRsrcCounter(UHandle heap, int32 obj) { kx::OHeapWord(heap, obj - 8) = gRsrcCounter; }
// Overwrites the counter with the word ObjNoteRsrcCounter left at obj - 8, so numbers handed out
// since then can come up again.
void ObjRestoreRsrcCounter(UHandle heap, int32 obj) { gRsrcCounter = kx::OHeapWord(heap, obj - 8); }

// ---- File types ----

int32 FileTypeToTypeEnum(int32 fileType, int32 referrerType) {
  static const struct {
    int32 type, code;
  } kCodes[] = {{kKXIN, 0}, {kKXCC, 1}, {kKXSB, 2}, {kXFun, 4}, {kRMNU, 5}, {kHTLA, 6}, {kLMNU, 7}};
  for (const auto &c : kCodes)
    if (c.type == fileType) return c.type == kKXSB && referrerType == kKXSB ? 3 : c.code;
  char line[80];
  // %4c prints the code's bytes as they lie in memory: reading order first.
  SPrintf(line, "FileTypeToTypeEnum: unknown file type %4c", static_cast<int32>(__builtin_bswap32(static_cast<uInt32>(fileType))));
  DBPrintf("%s", line);
  DBAssert(__FILE__, __LINE__, line);
  // An unknown type is reported but still returns 0, which is also the code for KXIN.
  return 0;
}

Bool32 FileHasVIType(Path path, int32 type) {
  uInt8 name[256];
  if (!path || FNamePtr(path, name) != mgNoErr || !name[0]) return 0;
  int32 actual = 0;
  Path folder = FEmptyPath(nullptr);
  if (!folder) return 0;
  // The path is a library member only if its folder can be taken, is not empty and is itself a VI
  // library; the type is then asked of the library, not of the file system.
  const bool member = FDirName(path, folder) == mgNoErr && FDepth(folder) > 0 && IsVILibraryFile(folder);
  if (member) {
    if (ArchiveGetMemberInfo(folder, name, &actual) != mgNoErr) actual = 0;
  } else if (FExists(path) != 1 || RGetFileTypeCreator(path, &actual, nullptr) != mgNoErr) {
    actual = 0;
  }
  FDisposePath(folder);
  // 0 stands for no type found, so a missing or unreadable file matches nothing, not even a type
  // argument of 0.
  if (!actual) return 0;
  if (type == kVIWildcardType) return actual == kKXIN || actual == kKXCC;
  return actual == type;
}

int32 EngineHistoryOptions() {
  static constexpr int32 kOptions[] = {kCfgViChangeOption1, kCfgViChangeOption2, kCfgViChangeOption3,
                                       kCfgViChangeOption4};
  int32 bits = 0;
  // Option i sets bit i: with only the first and third settings on, the result is 1 + 4 = 5.
  for (int32 i = 0; i < 4; ++i)
    if (Settings().key[kOptions[i]]) bits |= 1 << i;
  return bits;
}
