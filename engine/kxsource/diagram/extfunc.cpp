// The call-library-function node: its link to the library function, its
// dump lines and its byte-order conversion. The linker loads the library
// through the XFun link and writes the function's address into the node.
#include "kxextfunc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "mainchain.h"
#include "kxdatatype.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxtypemgr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

// Returns a reference, so the same call reads and writes the node's word; `at` counts bytes from
// the node's start, not words.
int32 &Word(OHeap heap, int32 node, int32 at) { return kx::OHeapWord(heap, node + at); }

// The path sits in the node as a plain 32-bit word, so this cast relies on pointers of that width.
// A zero word comes back as a null path, which callers test for.
Path LibPath(OHeap heap, int32 node) { return reinterpret_cast<Path>(Word(heap, node, kEFNLibPath)); }

// The function's name: the function type's name (a cluster named after the
// function), or empty.
std::string FuncName(OHeap heap, int32 node) {
  const int32 id = Word(heap, node, kEFNFuncTD);
  TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  ConstPStr name = td ? TDName(td) : nullptr;
  // Names are Pascal strings: byte 0 holds the length and the text follows without a terminator,
  // so {3, 's', 'i', 'n'} gives "sin".
  return name ? std::string(reinterpret_cast<const char *>(name + 1), name[0]) : std::string();
}

std::string PStrText(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

// The length must fit in one byte, so longer text is cut: 300 characters are stored as the first
// 255. The buffer must hold up to 256 bytes.
void ToPStr(const std::string &s, uInt8 *out) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = uInt8(n);
  std::memcpy(out + 1, s.data(), n);
}

}  // namespace

// Builds the key under which the linker knows the function: file name, function name and calling
// convention. Library a.dll, function f and call type 1 give "a.dll:f:C"; call type 0 ends in
// ":D". An empty result means that no usable name can be formed.
std::string EFNLinkName(OHeap heap, int32 node) {
  // Any error bit left in the flags suppresses the name, so a caller that wants one must clear
  // those bits first, as EFNUpdateLink does.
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
  // The extern goes under the name it was registered with, whatever the
  // node's fields say now.
  uInt8 owner[256] = {0}, target[256] = {0};
  ObjHeapVIName(heap, owner);
  if (!LinkGetExternName(owner, kLinkCodeBDHP, node, kLinkCodeXFun, target)) return;
  RemExtern(reinterpret_cast<int32>(heap), node, owner, kLinkCodeBDHP, target, kLinkCodeXFun);
  // The address came from the extern just removed, so it goes with it; EFNUpdateLink later takes a
  // zero here as "not found".
  Word(heap, node, kEFNFuncPtr) = 0;
}

uInt32 EFNUpdateLink(OHeap heap, int32 node) {
  uInt32 bits = 0;
  // Registered afresh: an extern of the node's present name goes first (a
  // node never registered has none, and nothing happens).
  EFNRemoveLink(heap, node);
  // Must come before EFNLinkName below, which returns an empty name while an error bit is set. It
  // also lets the bits be worked out from nothing.
  Word(heap, node, 0) = int32(uInt32(Word(heap, node, 0)) & ~kEFNErrorBits);
  Path lib = LibPath(heap, node);
  if (!lib || !FIsAPath(lib) || FIsEmptyPath(lib)) bits |= kEFNNoLibPath;
  if (FuncName(heap, node).empty()) bits |= kEFNNoFuncName;
  // Registration needs both a path and a function name. With either one missing, the node stays
  // unregistered and its flags say which.
  if (!bits) {
    const std::string name = EFNLinkName(heap, node);
    uInt8 owner[256] = {0}, target[256];
    ObjHeapVIName(heap, owner);
    ToPStr(name, target);
    TDPtr td = TMGetTypeDesc(heap, Word(heap, node, kEFNFuncTD));
    // Registering loads the library and patches funcPtr.
    AddExtern(reinterpret_cast<int32>(heap), node, owner, kLinkCodeBDHP, target, td, kLinkCodeXFun, lib, lib);
    // The address was cleared by EFNRemoveLink above, so a value here can only come from this
    // registration; zero means that the function was not found.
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
  // FPathToAZString reports an error as nonzero. A null path, a failed conversion and a missing
  // text all end in the NULL line.
  if (lib && !FPathToAZString(lib, &text) && text) {
    out.append(reinterpret_cast<const char *>((*text)->str), size_t((*text)->cnt));
    out += "\n";
  } else {
    out += "NULL\n";
  }
  // Released whenever it was set, also when the conversion reported an error, so neither branch
  // leaks the handle.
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
  // Reverses the bytes of these three words in place, for example 0x00000001 to 0x01000000. A
  // second call restores the first state, so the conversion must run exactly once per transfer.
  for (int32 at : {kEFNDSOffset, kEFNCallType, kEFNFuncTD}) {
    uInt32 v = uInt32(Word(heap, node, at));
    Word(heap, node, at) = int32(__builtin_bswap32(v));
  }
}

// ---- The function type and its prototype ----

namespace {

// Indexed by EFNParam::repr. The order must match list texts 12 to 19, which TypeText and the
// dialog's representation ring index the same way; index 2 is the 32-bit signed integer.
constexpr int32 kReprCodes[8] = {kTDI8, kTDI16, kTDI32, kTDU8, kTDU16, kTDU32, kTDF32, kTDF64};
constexpr int32 kListEFN = 14300;

std::string ListText(int32 index) {
  uInt8 text[256];
  if (GetMainResString(kListEFN, index, text)) return "";
  return PStrText(text);
}

// Stores the size of the type that starts at `at`, counted to the end of the buffer. That type
// must therefore be the last thing in the buffer when this runs: start 6 in a 10-byte buffer
// stores 4.
void Fix(std::vector<uInt8> &b, size_t at) { kx::TDPut16(b.data() + at, int32(b.size() - at)); }

// Sets the name flag and appends the Pascal string, padded to an even length counted from the
// type's own start: a 4-byte type named "ab" grows to 7 and is padded to 8. The size field is left
// stale, so callers run Fix afterwards.
void PutName(std::vector<uInt8> &b, size_t at, const std::string &name) {
  if (name.empty()) return;
  b[at + 3] |= kTDFlagName;
  const size_t n = name.size() > 255 ? 255 : name.size();
  b.push_back(uInt8(n));
  b.insert(b.end(), name.begin(), name.begin() + n);
  if ((b.size() - at) & 1) b.push_back(0);
}

// Appends the element type of one record.
void AppendElem(std::vector<uInt8> &b, const EFNParam &p) {
  // A type starts with a 16-bit size, low byte first, then a code byte and a flag byte. The kinds
  // differ in what follows; pointer forms put a 4-byte kTDOpaque83 header before the inner type.
  // The const bit is stored for those and for the two string handle codes, and for no other form.
  const size_t at = b.size();
  const uInt8 constFlag = p.isConst ? 1 : 0;
  auto numeric = [&]() { b.insert(b.end(), {4, 0, uInt8(kReprCodes[p.repr & 7]), 0}); };
  // Header, 16-bit dimension count, four 0xFF bytes per dimension, then the element type. Two
  // dimensions take 4 + 2 + 8 + 4 = 18 bytes, or 22 inside the pointer wrapper. The size is fixed
  // last so that it covers the element.
  auto array = [&]() {
    const size_t a = b.size();
    b.insert(b.end(), {0, 0, kTDArray, 0});
    b.push_back(uInt8(p.dims));
    b.push_back(uInt8(p.dims >> 8));
    for (int32 i = 0; i < p.dims; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    numeric();
    Fix(b, a);
  };
  auto wrapped = [&](auto inner) {
    b.insert(b.end(), {0, 0, kTDOpaque83, constFlag});
    inner();
  };
  switch (p.kind) {
    case 0:
      if (p.passBy) wrapped(numeric);
      else numeric();
      break;
    case 1:
      if (p.arrayFormat == 0) wrapped(array);
      else array();
      break;
    case 2:
      if (p.stringFormat == 2) b.insert(b.end(), {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF});
      else b.insert(b.end(), {4, 0, uInt8(p.stringFormat == 0 ? kTDHandle34 : kTDHandle35), constFlag});
      break;
    default:  // adapt to type and void
      b.insert(b.end(), {4, 0, 0, 0});
      break;
  }
  Fix(b, at);
  PutName(b, at, p.name);
  // The name and its padding have lengthened the element, so its size is written again.
  Fix(b, at);
}

std::string NameOf(ConstTDPtr td) {
  if (!(TDFlags(td) & kTDFlagName)) return "";
  ConstPStr n = TDName(td);
  return n ? PStrText(n) : "";
}

// Inverse of kReprCodes. An unlisted code returns false and leaves *repr as it was.
bool ReprOf(int32 code, int32 *repr) {
  for (int32 i = 0; i < 8; ++i)
    if (kReprCodes[i] == code) return *repr = i, true;
  return false;
}

// Reverses AppendElem. A false result means a number or array element whose representation is not
// among the eight the dialog offers.
bool DecodeElem(ConstTDPtr e, bool isReturn, EFNParam *p) {
  p->name = NameOf(e);
  const int32 code = TDCode(e);
  p->isConst = (TDFlags(e) & 1) != 0;
  auto arrayOf = [&](ConstTDPtr a) {
    p->kind = 1;
    p->dims = TDCount(a);
    return ReprOf(TDCode(TDArrayElem(a)), &p->repr);
  };
  switch (code) {
    case 0:
      // Code 0 has two meanings told apart by position: void (4) for the return value, adapt to
      // type (3) for a parameter.
      p->kind = isReturn ? 4 : 3;
      return true;
    case kTDOpaque83: {
      // The wrapped type starts right after the 4-byte header. An array there is an array passed
      // by data pointer; other inner codes are read as a number passed by pointer.
      ConstTDPtr inner = e + 4;
      if (TDCode(inner) == kTDArray) {
        p->arrayFormat = 0;
        return arrayOf(inner);
      }
      p->kind = 0;
      p->passBy = 1;
      return ReprOf(TDCode(inner), &p->repr);
    }
    case kTDArray:
      p->arrayFormat = 1;
      return arrayOf(e);
    case kTDHandle34: case kTDHandle35: case kTDString:
      p->kind = 2;
      p->stringFormat = code == kTDHandle34 ? 0 : code == kTDHandle35 ? 1 : 2;
      return true;
    default:
      p->kind = 0;
      return ReprOf(code, &p->repr);
  }
}

std::string TypeText(const EFNParam &p) {
  const std::string repr = ListText(12 + (p.repr & 7));
  const std::string cnst = p.isConst ? ListText(11) : "";
  switch (p.kind) {
    case 0:
      return repr + (p.passBy ? "*" : "");
    case 1:
      if (p.arrayFormat == 0) return repr + cnst + "*";
      {
        char dims[32];
        // List text 7 serves as the format and is handed one long, the dimension count; the result
        // is cut to fit the buffer.
        std::snprintf(dims, sizeof dims, ListText(7).c_str(), long(p.dims));
        std::string elem = repr;
        if (!elem.empty()) elem[0] = char(std::toupper(uInt8(elem[0])));
        return dims + elem + cnst + "**";
      }
    case 2:
      return cnst + ListText(p.stringFormat == 0 ? 9 : p.stringFormat == 1 ? 10 : 8);
    case 3:
      return ListText(20) + " *";
    default:
      return ListText(6) + " ";
  }
}

}  // namespace

// Element 0 is the return value and the parameters follow in call order. The cluster's name
// carries the function's name, which FuncName reads back for the link.
std::vector<uInt8> EFNBuildFuncType(const std::string &funcName, const std::vector<EFNParam> &params) {
  std::vector<uInt8> b = {0, 0, kTDCluster, 0, uInt8(params.size()), uInt8(params.size() >> 8)};
  for (const EFNParam &p : params) AppendElem(b, p);
  // List text 2 is what EFNDecodeFuncType reports for a nameless type, so it is turned back into
  // no name. Stored as a real name, it would keep EFNUpdateLink from setting kEFNNoFuncName.
  PutName(b, 0, funcName == ListText(2) ? std::string() : funcName);
  Fix(b, 0);
  return b;
}

bool EFNDecodeFuncType(ConstTDPtr td, std::string *funcName, std::vector<EFNParam> *params) {
  params->clear();
  if (TDCode(td) != kTDCluster) return false;
  *funcName = NameOf(td);
  if (funcName->empty()) *funcName = ListText(2);
  // Skips the 4-byte header and the 2-byte element count; from there each element's own size leads
  // to the next. On failure the elements decoded so far stay in *params.
  ConstTDPtr e = td + 6;
  for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
    EFNParam p;
    if (!DecodeElem(e, i == 0, &p)) {
      DBAssert("extfunc.c", __LINE__, "EFNDecodeFuncType: an element type the dialog does not know");
      return false;
    }
    params->push_back(p);
  }
  return true;
}

std::string EFNPrototype(const std::string &funcName, const std::vector<EFNParam> &params) {
  std::string out = params.empty() ? ListText(6) + " " : TypeText(params[0]);
  out += funcName + "(";
  // With just a return value, or no records at all, the parentheses hold list text 6, the one also
  // used for a void return type.
  if (params.size() <= 1) out += ListText(6);
  for (size_t i = 1; i < params.size(); ++i) {
    if (i > 1) out += ", ";
    std::string name = params[i].name;
    if (name.empty()) {
      char n[64];
      // An unnamed parameter is numbered by its index. Since record 0 is the return value, the
      // first parameter gets 1.
      std::snprintf(n, sizeof n, ListText(5).c_str(), long(i));
      name = n;
    }
    out += TypeText(params[i]) + name;
  }
  return out + ");";
}

// ---- Type checks and error reports ----

int32 EFNParamTypeResult(ConstTDPtr element, int32 index, ConstTDPtr rowType, ConstTDPtr wireType) {
  const int32 code = TDCode(element);
  if (index > 0 && code == 0) return 0;
  // A number passed by pointer is judged by the number behind the pointer, since that is what the
  // wire carries.
  ConstTDPtr num = code == kTDOpaque83 ? element + 4 : element;
  const int32 numCode = TDCode(num);
  // A VISA or IVI session refnum wired to a number gets its own result, 18, before the general
  // comparison can judge the two types.
  if (numCode >= 1 && numCode <= 30 && wireType && TDCode(wireType) == kTDRefnum) {
    const int32 kind = kx::TDGet16(wireType + 4);
    if (kind == kRefVisa || kind == kRefIviSession) return 18;
  }
  return TDCompare(rowType, wireType);
}

int32 EFNShowTypeChanges(uInt32 *flags, int32 threadInfo, int32 prefExecSystem, int32 funcPtr, int32 common) {
  *flags |= 1u << 9;
  if (threadInfo == 0 && prefExecSystem != 0) *flags |= 1u << 7;
  else *flags &= ~(1u << 7);
  // A known address overrules an earlier "not found". Error bits that remain add 4 to the caller's
  // result, so 0 becomes 4.
  if (funcPtr) *flags &= ~kEFNNotFound;
  return (*flags & kEFNErrorBits) ? common | 4 : common;
}

std::vector<int32> EFNErrorMessages(uInt32 flags) {
  // Bit 16 to 21 in order; 20046 is not used.
  static constexpr int32 kMessages[6] = {20042, 20043, 20044, 20045, 20047, 20048};
  std::vector<int32> out;
  // Flags 0x50000 have bits 16 and 18 set and give 20042 and 20044; bit 20 gives 20047.
  for (int32 b = 0; b < 6; ++b)
    if (flags & (1u << (16 + b))) out.push_back(kMessages[b]);
  return out;
}
