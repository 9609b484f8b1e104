// The call-library-function node: its link to the library function, its
// dump lines and its byte-order conversion. The linker loads the library
// through the XFun link and writes the function's address into the node.
#include "kxextfunc.h"

#include <cstdio>
#include <cstring>

#include "kxdatatype.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

int32 &Word(OHeap heap, int32 node, int32 at) { return kx::OHeapWord(heap, node + at); }

Path LibPath(OHeap heap, int32 node) { return reinterpret_cast<Path>(Word(heap, node, kEFNLibPath)); }

// The function's name: the function type's name (a cluster named after the
// function), or empty.
std::string FuncName(OHeap heap, int32 node) {
  const int32 id = Word(heap, node, kEFNFuncTD);
  TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  ConstPStr name = td ? TDName(td) : nullptr;
  return name ? std::string(reinterpret_cast<const char *>(name + 1), name[0]) : std::string();
}

std::string PStrText(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

void ToPStr(const std::string &s, uInt8 *out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

}  // namespace

std::string EFNLinkName(OHeap heap, int32 node) {
  if (uInt32(Word(heap, node, 0)) & kEFNErrorBits) return "";
  Path lib = LibPath(heap, node);
  uInt8 file[256] = {0};
  if (!lib || !FIsAPath(lib) || FDepth(lib) < 1 || FNamePtr(lib, file) || !file[0]) return "";
  const std::string func = FuncName(heap, node);
  if (func.empty()) {
    DBAssert("extfunc.c", __LINE__, "EFNLinkName: the function type has no name");
    return "";
  }
  return PStrText(file) + ":" + func + (Word(heap, node, kEFNCallType) == 0 ? ":D" : ":C");
}

void EFNRemoveLink(OHeap heap, int32 node) {
  // The name the extern was registered under: the link name of the node as
  // it was, without its error bits.
  if (FuncName(heap, node).empty()) return;  // never registered
  const int32 flags = Word(heap, node, 0);
  Word(heap, node, 0) = int32(uInt32(flags) & ~kEFNErrorBits);
  const std::string name = EFNLinkName(heap, node);
  Word(heap, node, 0) = flags;
  if (name.empty()) return;
  uInt8 owner[256] = {0}, target[256];
  ObjHeapVIName(heap, owner);
  ToPStr(name, target);
  RemExtern(reinterpret_cast<int32>(heap), node, owner, kLinkCodeBDHP, target, kLinkCodeXFun);
  Word(heap, node, kEFNFuncPtr) = 0;
}

uInt32 EFNUpdateLink(OHeap heap, int32 node) {
  uInt32 bits = 0;
  // Registered afresh: an extern of the node's present name goes first (a
  // node never registered has none, and nothing happens).
  EFNRemoveLink(heap, node);
  Word(heap, node, 0) = int32(uInt32(Word(heap, node, 0)) & ~kEFNErrorBits);
  Path lib = LibPath(heap, node);
  if (!lib || !FIsAPath(lib) || FIsEmptyPath(lib)) bits |= kEFNNoLibPath;
  if (FuncName(heap, node).empty()) bits |= kEFNNoFuncName;
  if (!bits) {
    const std::string name = EFNLinkName(heap, node);
    uInt8 owner[256] = {0}, target[256];
    ObjHeapVIName(heap, owner);
    ToPStr(name, target);
    TDPtr td = TMGetTypeDesc(heap, Word(heap, node, kEFNFuncTD));
    // Registering loads the library and patches funcPtr.
    AddExtern(reinterpret_cast<int32>(heap), node, owner, kLinkCodeBDHP, target, td, kLinkCodeXFun, lib, lib);
    if (!Word(heap, node, kEFNFuncPtr)) bits |= kEFNNotFound;
  }
  Word(heap, node, 0) = int32(uInt32(Word(heap, node, 0)) | bits);
  return bits;
}

std::string EFNDumpFields(OHeap heap, int32 node) {
  char line[64];
  std::string out;
  std::snprintf(line, sizeof line, "dsOffset=%ld\n", long(Word(heap, node, kEFNDSOffset)));
  out += line;
  const int32 id = Word(heap, node, kEFNFuncTD);
  TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  std::snprintf(line, sizeof line, "funcTD=%ld [DTHP] 0x%lx\n", long(id),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(td)));
  out += line;
  std::snprintf(line, sizeof line, "callType=%ld\n", long(Word(heap, node, kEFNCallType)));
  out += line;
  out += "libPath=";
  Path lib = LibPath(heap, node);
  LStrHandle text = nullptr;
  if (lib && !FPathToAZString(lib, &text) && text) {
    out.append(reinterpret_cast<const char *>((*text)->str), size_t((*text)->cnt));
    out += "\n";
  } else {
    out += "NULL\n";
  }
  if (text) AZDisposeHandle(reinterpret_cast<UHandle>(text));
  std::snprintf(line, sizeof line, "threadInfo=%ld\n", long(Word(heap, node, kEFNThreadInfo)));
  out += line;
  std::snprintf(line, sizeof line, "funcPtr=0x%lx\n", static_cast<unsigned long>(uInt32(Word(heap, node, kEFNFuncPtr))));
  out += line;
  std::snprintf(line, sizeof line, "unused=%ld\n", long(Word(heap, node, kEFNReserved)));
  out += line;
  return out;
}

void EFNStandardize(OHeap heap, int32 node, int32 direction) {
  (void)direction;  // a byte swap reads alike both ways
  for (int32 at : {kEFNDSOffset, kEFNCallType, kEFNFuncTD}) {
    uInt32 v = uInt32(Word(heap, node, at));
    Word(heap, node, at) = int32(__builtin_bswap32(v));
  }
}
