// A VI's code segment as the loader hands it to the engine: ExecAttachCode
// reads its header and relocates it against the run-time routine table
// through its relocation list.
//
// Input: the segment's bytes. The segment is never run. Whatever it holds,
// nothing outside the block may change, and inside it only the 4-byte
// fields that its relocation list names (each lying wholly inside the
// block and off the list's own bytes, so the list never changes); code
// that is not marked bad has its slot-filling procedure inside
// the block, past the header; a list naming a retired entry of the table is
// found by the same check the linker asks, and such code is never patched;
// every bad record of a list that is patched is reported once.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxcode.h"
#include "kxrunctl.h"
#include "mgmemory.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > (1 << 16)) return 0;
  const int32 n = int32(size);
  // The block with the input, then a guard that must stay untouched.
  std::vector<uInt8> block(size + 64, 0xA5);
  if (n) std::memcpy(block.data(), data, size);
  UHandle cs = nullptr;
  Check(WrapCodeBlock(block.data(), n, &cs) == 0);
  InstrRec rec{};
  rec.viType = kVITypeNormal;
  InstrRec *recp = &rec;
  UHandle vi = reinterpret_cast<UHandle>(&recp);
  std::vector<uInt8> dsBytes(kDataSpaceHeaderSize, 0);
  auto *ds = reinterpret_cast<DataSpace *>(dsBytes.data());
  ds->verifier = kDataSpaceTag;
  ds->vi = vi;
  // The list as the checks must read it, before anything is patched.
  int32 listAt = 0;
  if (n >= kCodeSegHeaderSize) std::memcpy(&listAt, data + kCodeSegRelocList, 4);
  const bool listInside = n >= kCodeSegHeaderSize && listAt >= kCodeSegHeaderSize && listAt <= n - 4 && !(listAt & 3);
  Check((CodeSegRelocListOffset(block.data(), n) > 0) == listInside);
  bool retired = false;
  if (listInside) {
    for (int32 at = listAt; at + 8 <= n; at += 8) {
      int32 offset = 0, index = 0;
      std::memcpy(&offset, data + at, 4);
      std::memcpy(&index, data + at + 4, 4);
      if (offset == 0) break;
      if (index >= kKXRTFirstRetired && index <= kKXRTLastRetired) {
        retired = true;
        break;
      }
    }
  }
  Check(CodeSegmentUsesRetired(cs) == (retired ? 1 : 0));
  int32 entryAt = 0;
  if (n >= kCodeSegHeaderSize) std::memcpy(&entryAt, data, 4);
  const bool patched = listInside && !retired && entryAt >= kCodeSegHeaderSize && entryAt < n;
  int32 badRecords = 0;
  if (patched) {
    const int32 listBytes = n - listAt;
    for (int32 at = 0; at + 4 <= listBytes; at += 8) {
      int32 offset = 0, index = 0;
      std::memcpy(&offset, data + listAt + at, 4);
      if (offset == 0 || at + 8 > listBytes) break;
      std::memcpy(&index, data + listAt + at + 4, 4);
      const bool special = index == kKXRTEngineAnchor || index == kKXRTRoutineArray || index == kKXRTOccurFlags;
      // A field on the list's own bytes is as bad as one outside the block.
      const bool onList = offset < n && offset + 4 > listAt;
      if (offset < 0 || offset > n - 4 || onList || (!special && (index < 0 || index >= kKXRTNumRoutines)))
        badRecords++;
    }
  }
  kx::SetDebugging(true);
  kx::ClearRaisedFailures();
  ExecAttachCode(cs, ds);
  int32 reports = 0;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && (f.text.rfind("kxrt patch out of range", 0) == 0 ||
                                                    f.text.rfind("kxrt index out of range", 0) == 0))
      reports++;
  kx::ClearRaisedFailures();
  kx::SetDebugging(false);
  Check(reports == badRecords);
  if (retired) Check(std::memcmp(block.data(), data, size) == 0 && (rec.flags & kVIFlagCompileBad));
  for (size_t i = size; i < block.size(); i++) Check(block[i] == 0xA5);
  // Which bytes a valid record may have written.
  std::vector<bool> mayChange(size, false);
  int32 relocs = 0;
  if (n >= kCodeSegHeaderSize) std::memcpy(&relocs, data + kCodeSegRelocList, 4);
  if (relocs >= kCodeSegHeaderSize && relocs <= n - 4) {
    for (int32 at = relocs; at + 8 <= n; at += 8) {
      int32 offset = 0;
      std::memcpy(&offset, data + at, 4);
      if (offset == 0) break;
      if (offset >= 0 && offset <= n - 4)
        for (int32 k = 0; k < 4; k++) mayChange[size_t(offset + k)] = true;
    }
  }
  for (size_t i = 0; i < size; i++) Check(mayChange[i] || block[i] == data[i]);
  // The list itself never changes, so each record is read as it was.
  if (listInside) Check(std::memcmp(block.data() + listAt, data + listAt, size_t(n - listAt)) == 0);
  if (!(rec.flags & kVIFlagCompileBad)) {
    CodeAddr entry = ds->procs[viCodeInitCodePtrsProc];
    Check(entry >= block.data() + kCodeSegHeaderSize && entry < block.data() + n);
  } else {
    Check((rec.flags & (kVIFlagCompileBad | kVIFlagCompilerBug)) == (kVIFlagCompileBad | kVIFlagCompilerBug));
  }
  DisposeCodeSegmentHandle(cs);
  return 0;
}
