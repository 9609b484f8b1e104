// The call-library-function node: link names, linking against a real -m32
// library with a C and a standard-convention function, calls of each
// convention through hand-assembled code, and the node's dump lines.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxappinit.h"
#include "kxextfunc.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxtypemgr.h"
#include "mainrsc.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

using Bytes = std::vector<uInt8>;
constexpr uInt8 kVIName[] = {4, 'a', '.', 'v', 'i'};

// A function type: a cluster named after the function, void return (or
// int32) and two int32 parameters.
Bytes FuncType(const std::string &name) {
  Bytes b = {0, 0, kTDCluster, 0, 3, 0, 4, 0, kTDI32, 0, 4, 0, kTDI32, 0, 4, 0, kTDI32, 0};
  if (!name.empty()) {
    b[3] |= kTDFlagName;
    b.push_back(uInt8(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    if (b.size() & 1) b.push_back(0);
  }
  kx::TDPut16(b.data(), int32(b.size()));
  kx::TDPut16(b.data() + 4, 3);
  return b;
}

class ExtFunc : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TMInit(), 0);
    ASSERT_EQ(InitLinker(), 0);
    InstallLoadProcedures();
    dir_ = fs::path(kxtest::TempRoot()) / ("extfunc_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::copy_file(KXSB_TESTLIB, dir_ / "libtest.so", fs::copy_options::overwrite_existing);
    vi_ = new paneltest::VI;
    (*vi_->vi)[kInstrName] = 4;
    std::memcpy(*vi_->vi + kInstrName + 1, "a.vi", 4);
    // The diagram heap is the externs' owner: a public of its VI's name.
    int32 idx = 0;
    LinkAddPublic(reinterpret_cast<int32>(vi_->bd), kVIName, nullptr, kLinkCodeBDHP, nullptr, &idx);
    ASSERT_NE(idx, 0);
  }
  void TearDown() override {
    for (int32 node : nodes_) {
      EFNRemoveLink(vi_->bd, node);
      if (Path p = reinterpret_cast<Path>(kx::OHeapWord(vi_->bd, node + kEFNLibPath))) FDisposePath(p);
    }
    LinkRemovePublic(kVIName, kLinkCodeBDHP);
    delete vi_;
    ExitLinker();
    TMExit();
    fs::remove_all(dir_);
  }
  // A node of the library at `lib` (empty: none) calling `func` in the
  // convention given.
  int32 Node(const std::string &lib, const std::string &func, int32 callType) {
    const int32 node = NewOHeapObj(vi_->bd, kEFNRecordSize, kClassExternalFunctionNode);
    Bytes td = FuncType(func);
    kx::OHeapWord(vi_->bd, node + kEFNFuncTD) = TMAddTypeDesc(vi_->bd, td.data());
    kx::OHeapWord(vi_->bd, node + kEFNCallType) = callType;
    Path p = lib.empty() ? FNotAPath(nullptr) : rsctest::EnginePath((dir_ / lib).string());
    kx::OHeapWord(vi_->bd, node + kEFNLibPath) = reinterpret_cast<int32>(p);
    nodes_.push_back(node);
    return node;
  }
  int32 FuncPtr(int32 node) { return kx::OHeapWord(vi_->bd, node + kEFNFuncPtr); }
  fs::path dir_;
  paneltest::VI *vi_ = nullptr;
  std::vector<int32> nodes_;
};

// Calls fn(a, b) through machine code as compiled code emits it: the
// arguments pushed last to first, then for the C convention the caller
// removes them. A wrong convention leaves the stack unbalanced.
int32 CallAssembled(int32 fn, int32 a, int32 b, bool cConvention) {
  std::vector<uInt8> code;
  auto imm = [&](uInt8 op, int32 v) {
    code.push_back(op);
    for (int i = 0; i < 4; ++i) code.push_back(uInt8(uInt32(v) >> (8 * i)));
  };
  code.push_back(0x56);                // push esi
  code.insert(code.end(), {0x89, 0xE6});  // mov esi, esp
  imm(0x68, b);                        // push b
  imm(0x68, a);                        // push a
  imm(0xB8, fn);                       // mov eax, fn
  code.insert(code.end(), {0xFF, 0xD0});  // call eax
  if (cConvention) code.insert(code.end(), {0x83, 0xC4, 0x08});  // add esp, 8
  // The stack must be back where it was: else answer a marker.
  code.insert(code.end(), {0x39, 0xE6});  // cmp esi, esp
  code.insert(code.end(), {0x74, 0x07});  // je +7
  code.insert(code.end(), {0x89, 0xF4});  // mov esp, esi
  imm(0xB8, int32(0xBADBAD));          // mov eax, marker
  code.push_back(0x5E);                // pop esi
  code.push_back(0xC3);                // ret
  void *mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return int32(0xDEAD);
  std::memcpy(mem, code.data(), code.size());
  const int32 r = reinterpret_cast<int32 (*)()>(mem)();
  munmap(mem, 4096);
  return r;
}

TEST_F(ExtFunc, LinkNamesAndErrorBits) {
  const struct { const char *lib, *func; int32 callType; const char *name; uInt32 bits; } cases[] = {
      {"libtest.so", "add_numbers", 1, "libtest.so:add_numbers:C", 0},
      {"libtest.so", "sub_std", 0, "libtest.so:sub_std:D", 0},
      {"libtest.so", "missing", 1, "libtest.so:missing:C", kEFNNotFound},
      {"", "add_numbers", 1, "", kEFNNoLibPath},
      {"libtest.so", "", 1, "", kEFNNoFuncName},
  };
  for (const auto &c : cases) {
    const int32 node = Node(c.lib, c.func, c.callType);
    EXPECT_EQ(EFNUpdateLink(vi_->bd, node), c.bits) << c.func;
    EXPECT_EQ(uInt32(kx::OHeapWord(vi_->bd, node)) & kEFNErrorBits, c.bits) << c.func;
    EXPECT_EQ(EFNLinkName(vi_->bd, node), c.bits ? "" : c.name) << c.func;
    EXPECT_EQ(FuncPtr(node) != 0, c.bits == 0) << c.func;
  }
  // Linked nodes call through their funcPtr in their own convention.
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[0]), 2, 3, true), 5);
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[1]), 9, 4, false), 5);
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[1]), 9, 4, true), int32(0xBADBAD)) << "the wrong convention shows";
  // An error bit set by hand empties the link name until the next update.
  kx::OHeapWord(vi_->bd, nodes_[0]) |= int32(kEFNErr20);
  EXPECT_EQ(EFNLinkName(vi_->bd, nodes_[0]), "");
  EXPECT_EQ(EFNUpdateLink(vi_->bd, nodes_[0]), 0u);
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[0]), 40, 2, true), 42);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(ExtFunc, DumpLinesAndStandardize) {
  const int32 node = Node("libtest.so", "add_numbers", 1);
  kx::OHeapWord(vi_->bd, node + kEFNDSOffset) = 600;
  kx::OHeapWord(vi_->bd, node + kEFNThreadInfo) = 1;
  const std::string dump = EFNDumpFields(vi_->bd, node);
  const int32 id = kx::OHeapWord(vi_->bd, node + kEFNFuncTD);
  char td[64];
  std::snprintf(td, sizeof td, "funcTD=%ld [DTHP] 0x%lx\n", long(id),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(TMGetTypeDesc(vi_->bd, id))));
  LStrHandle text = nullptr;
  FPathToAZString(reinterpret_cast<Path>(kx::OHeapWord(vi_->bd, node + kEFNLibPath)), &text);
  const std::string lib(reinterpret_cast<char *>((*text)->str), size_t((*text)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
  EXPECT_EQ(dump, "dsOffset=600\n" + std::string(td) + "callType=1\nlibPath=" + lib +
                      "\nthreadInfo=1\nfuncPtr=0x0\nunused=0\n");
  const int32 none = Node("", "f", 0);
  FDisposePath(reinterpret_cast<Path>(kx::OHeapWord(vi_->bd, none + kEFNLibPath)));
  kx::OHeapWord(vi_->bd, none + kEFNLibPath) = 0;
  EXPECT_NE(EFNDumpFields(vi_->bd, none).find("\nlibPath=NULL\n"), std::string::npos);
  // dsOffset, funcTD and callType are swapped; threadInfo is not.
  EFNStandardize(vi_->bd, node, 1);
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNDSOffset), int32(__builtin_bswap32(600)));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNCallType), int32(__builtin_bswap32(1)));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNFuncTD), int32(__builtin_bswap32(uInt32(id))));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNThreadInfo), 1);
  EFNStandardize(vi_->bd, node, 0);
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNFuncTD), id);
}

// The prototype texts come from the built main resource file.
class Prototype : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ini_ = (fs::path(kxtest::TempRoot()) / ("extfunc_" + std::to_string(::getpid()) + ".ini")).string();
    rsctest::UseConfigFile(ini_);
    rsctest::UseMainFile(KX_MAIN_RSC);
    ASSERT_EQ(OpenEngineResFiles(), 0);
  }
  static void TearDownTestSuite() {
    CloseEngineResFiles();
    fs::remove(ini_);
  }
  static inline std::string ini_;
};

EFNParam Num(const std::string &name, int32 repr, int32 passBy = 0) {
  EFNParam p;
  p.name = name;
  p.repr = repr;
  p.passBy = passBy;
  return p;
}

TEST_F(Prototype, FunctionTypesAndTheirTexts) {
  EFNParam ret = Num("", 2), voidRet;
  voidRet.kind = 4;
  EFNParam arrPtr = Num("data", 7), arrHdl = Num("h", 2), cstr = Num("s", 2), lstr = Num("t", 2), adapt = Num("x", 2);
  arrPtr.kind = 1;
  arrPtr.isConst = true;
  arrHdl.kind = 1;
  arrHdl.arrayFormat = 1;
  arrHdl.dims = 2;
  cstr.kind = 2;
  cstr.isConst = true;
  lstr.kind = 2;
  lstr.stringFormat = 2;
  adapt.kind = 3;
  const struct { const char *func; std::vector<EFNParam> params; const char *text; } cases[] = {
      {"func", {voidRet}, "void func(void);"},
      {"add", {ret, Num("a", 2), Num("", 7, 1)}, "int32 add(int32 a, double *arg2);"},
      {"fill", {voidRet, arrPtr, arrHdl}, "void fill(double const *data, Array2DInt32 **h);"},
      {"text", {ret, cstr, lstr, adapt}, "int32 text(const CStr s, LStrHandle t, void *x);"},
  };
  for (const auto &c : cases) {
    const Bytes td = EFNBuildFuncType(c.func, c.params);
    EXPECT_EQ(EFNPrototype(c.func, c.params), c.text);
    // Decoding gives the records back; the default name is not stored.
    std::string name;
    std::vector<EFNParam> back;
    ASSERT_TRUE(EFNDecodeFuncType(td.data(), &name, &back)) << c.func;
    EXPECT_EQ(name, c.func);
    EXPECT_TRUE(back == c.params) << c.func;
    EXPECT_EQ((TDFlags(td.data()) & kTDFlagName) != 0, std::string(c.func) != "func") << c.func;
    EXPECT_EQ(TDCount(td.data()), int32(c.params.size()));
  }
  // The element types as the node's rows see them.
  const Bytes td = EFNBuildFuncType("add", {ret, Num("a", 2), Num("p", 6, 1)});
  ConstTDPtr e1 = TDElem(td.data(), 1), e2 = TDElem(td.data(), 2);
  EXPECT_EQ(TDCode(e1), kTDI32);
  EXPECT_EQ(TDCode(e2), kTDOpaque83);
  EXPECT_EQ(TDCode(e2 + 4), kTDF32);
  EXPECT_EQ(TDCompare(TDElem(td.data(), 0), Bytes({4, 0, kTDI32, 0}).data()), 0);
}

TEST(ExtFuncRows, TypeResultsShowTypeChangesAndMessages) {
  const Bytes i32 = {4, 0, kTDI32, 0}, f64 = {4, 0, kTDF64, 0}, adapt = {4, 0, 0, 0};
  const Bytes ptrI32 = {8, 0, kTDOpaque83, 0, 4, 0, kTDI32, 0};
  const Bytes visa = {6, 0, kTDRefnum, 0, kRefVisa, 0}, ivi = {6, 0, kTDRefnum, 0, kRefIviSession, 0};
  const Bytes other = {6, 0, kTDRefnum, 0, kRefNetConn, 0};
  const Bytes str = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes clu = {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0};
  const struct { const char *what; const Bytes *elem; int32 index; const Bytes *row, *wire; bool zero; int32 result; } cases[] = {
      {"same number", &i32, 1, &i32, &i32, true, 0},
      {"other number", &i32, 1, &i32, &f64, false, 0},
      {"session on a number", &i32, 1, &i32, &visa, false, 18},
      {"session on a pointer", &ptrI32, 2, &i32, &ivi, false, 18},
      {"session on the return value", &i32, 0, &i32, &visa, false, 18},
      {"another refnum", &i32, 1, &i32, &other, false, 0},
      {"adapt to a cluster", &adapt, 1, &clu, &clu, true, 0},
      {"adapt to a string", &adapt, 3, &str, &str, true, 0},
  };
  for (const auto &c : cases) {
    const int32 r = EFNParamTypeResult(c.elem->data(), c.index, c.row->data(), c.wire->data());
    if (c.result) {
      EXPECT_EQ(r, c.result) << c.what;
    } else {
      EXPECT_EQ(r == 0, c.zero) << c.what;
    }
  }
  const struct { uInt32 flags; int32 threadInfo, pref, funcPtr; uInt32 after; int32 result; } shows[] = {
      {0, 0, 1, 0x1000, 0x280, 8},
      {1u << 7, 1, 1, 0x1000, 0x200, 8},
      {kEFNNotFound, 1, 0, 0x1000, 0x200, 8},
      {kEFNNotFound, 1, 0, 0, 0x200 | kEFNNotFound, 12},
      {kEFNNoLibPath, 0, 0, 0, 0x200 | kEFNNoLibPath, 12},
  };
  for (const auto &c : shows) {
    uInt32 f = c.flags;
    EXPECT_EQ(EFNShowTypeChanges(&f, c.threadInfo, c.pref, c.funcPtr, 8), c.result) << c.flags;
    EXPECT_EQ(f, c.after) << c.flags;
  }
  EXPECT_EQ(EFNErrorMessages(kEFNErrorBits), (std::vector<int32>{20042, 20043, 20044, 20045, 20047, 20048}));
  EXPECT_EQ(EFNErrorMessages(kEFNNoFuncName | kEFNNotFound), (std::vector<int32>{20043, 20045}));
  EXPECT_TRUE(EFNErrorMessages(1u << 22).empty());
}

}  // namespace
