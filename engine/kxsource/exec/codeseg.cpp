// Code segments in executable memory and the way into compiled code.
#include <cstring>

#include "kxcode.h"
#include "kxdataspace.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "module.h"

namespace {

// The handle's master record: *cs is the code, then its size. `own` marks
// code in the platform's code memory (NewCodeSegment), whose pages are
// executable and read-only except while a CodeSegmentPatch is open; code
// over a caller's block (WrapCodeBlock) is left as the caller has it.
struct CodeSegMaster {
  UPtr code;
  int32 size;
  int32 own;
  int32 writable;  // code memory not yet made executable
};

CodeSegMaster *Master(UHandle cs) { return reinterpret_cast<CodeSegMaster *>(cs); }

}  // namespace

MgErr NewCodeSegment(const void *bytes, int32 size, UHandle *cs, bool sealed) {
  *cs = nullptr;
  if (size < 0) return mgArgErr;
  auto *master = reinterpret_cast<CodeSegMaster *>(DSNewPClr(int32(sizeof(CodeSegMaster))));
  if (!master) return mFullErr;
  auto *code = static_cast<UPtr>(kxplat::ExecAlloc(size_t(size > 0 ? size : 1)));
  if (!code) {
    DSDisposePtr(reinterpret_cast<UPtr>(master));
    return mFullErr;
  }
  // Written while writable, then executable and no longer writable: no page
  // of the process is both at once.
  if (bytes && size > 0) std::memcpy(code, bytes, size_t(size));
  if (sealed && !kxplat::ExecProtect(code, kxplat::ExecAccess::Run)) {
    kxplat::ExecFree(code);
    DSDisposePtr(reinterpret_cast<UPtr>(master));
    return mFullErr;
  }
  master->code = code;
  master->size = size;
  master->own = 1;
  master->writable = sealed ? 0 : 1;
  *cs = &master->code;
  return mgNoErr;
}

bool SealCodeSegment(UHandle cs) {
  if (!cs || !*cs) return false;
  CodeSegMaster *master = Master(cs);
  if (!master->own || !master->writable) return true;
  if (!kxplat::ExecProtect(master->code, kxplat::ExecAccess::Run)) return false;
  master->writable = 0;
  FlushCaches(master->code, master->size);
  return true;
}

void DisposeCodeSegment(UHandle cs) {
  if (!cs) return;
  CodeSegMaster *master = Master(cs);
  kxplat::ExecFree(master->code);
  DSDisposePtr(reinterpret_cast<UPtr>(master));
}

CodeSegmentPatch::CodeSegmentPatch(UHandle cs) : cs_(cs) {
  if (!cs_ || !*cs_) return;
  const CodeSegMaster *m = Master(cs_);
  open_ = !m->own || m->writable || kxplat::ExecProtect(m->code, kxplat::ExecAccess::Write);
}

CodeSegmentPatch::~CodeSegmentPatch() {
  if (!open_ || !Master(cs_)->own) return;
  Master(cs_)->writable = 1;
  if (!SealCodeSegment(cs_)) DBAssert(__FILE__, __LINE__, "patched code could not be made executable again");
}

MgErr WrapCodeBlock(UPtr code, int32 size, UHandle *cs) {
  *cs = nullptr;
  if (size < 0) return mgArgErr;
  auto *master = reinterpret_cast<CodeSegMaster *>(DSNewPClr(int32(sizeof(CodeSegMaster))));
  if (!master) return mFullErr;
  master->code = code;
  master->size = size;
  *cs = &master->code;
  return mgNoErr;
}

void DisposeCodeSegmentHandle(UHandle cs) {
  if (cs) DSDisposePtr(reinterpret_cast<UPtr>(cs));
}

int32 CodeSegmentSize(UHandle cs) { return cs ? reinterpret_cast<CodeSegMaster *>(cs)->size : 0; }

int32 CodeSegRelocListOffset(const uInt8 *code, int32 size) {
  if (!code || size < kCodeSegHeaderSize) return -1;
  int32 relocs = 0;
  std::memcpy(&relocs, code + kCodeSegRelocList, 4);
  if (relocs == 0) return 0;
  if (relocs < kCodeSegHeaderSize || relocs > size - 4 || (relocs & 3)) return -1;
  return relocs;
}

Bool32 CodeSegmentUsesRetired(UHandle cs) {
  if (!cs || !*cs) return 0;
  const int32 size = CodeSegmentSize(cs);
  const int32 list = CodeSegRelocListOffset(*cs, size);
  if (list <= 0) return 0;
  return KXRTListUsesRetiredBounded(reinterpret_cast<const KXRTPatch *>(*cs + list), size - list) ? 1 : 0;
}

// The stack stays 16-byte aligned at the call, as compiled C++ expects of
// its callers: five saved registers and eight bytes of padding put the
// four pushed arguments on a boundary.
asm(R"(
  .text
  .globl CallGeneratedCode
  .type CallGeneratedCode, @function
CallGeneratedCode:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl %ecx
  movl 24(%esp), %edx
  movl 28(%esp), %ecx
  movl 32(%esp), %eax
  movl 36(%esp), %ebx
  movl 40(%esp), %esi
  subl $8, %esp
  pushl %esi
  pushl %ebx
  pushl %eax
  pushl %ecx
  movl %ecx, %ebp
  call *%edx
  addl $24, %esp
  popl %ecx
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
  .size CallGeneratedCode, .-CallGeneratedCode
)");

CodeAddr RunElementCode(QElement *qe, DataSpace *ds, CodeAddr pc) {
  return reinterpret_cast<CodeAddr>(
      CallGeneratedCode(pc, ds, reinterpret_cast<intptr_t>(qe), 0, 0));
}
