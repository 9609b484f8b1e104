// The call-library-function node: link names, linking against a real -m32
// library with a C and a standard-convention function, calls of each
// convention through hand-assembled code, and the node's dump lines.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxappinit.h"
#include "kxextfunc.h"
#include "kxgrownode.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxvirecord.h"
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
// A Pascal string: the length byte 4, then the characters of a.vi. It must match the name SetUp
// writes into the VI record.
constexpr uInt8 kVIName[] = {4, 'a', '.', 'v', 'i'};

// A function type: a cluster named after the function, void return (or
// int32) and two int32 parameters.
Bytes FuncType(const std::string &name) {
  // Little-endian descriptor: size, code, flags and an element count of 3, then three int32
  // elements of 4 bytes each, 18 bytes in all. The size is filled in at the end, once the name is
  // attached. With add_numbers the total is 18 + 1 + 11 = 30; a name of even length gives an odd
  // total and gets one zero byte of padding.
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
  // The type manager and linker start before the VI is made, because its heap is registered with
  // the linker and stores type IDs. The library is copied under a fixed file name, since that name
  // becomes part of the link names the tests expect. The process ID in the folder name keeps
  // concurrent runs apart.
  void SetUp() override {
    ASSERT_EQ(TMInit(), 0);
    ASSERT_EQ(InitLinker(), 0);
    dir_ = fs::path(kxtest::TempRoot()) / ("extfunc_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::copy_file(KXSB_TESTLIB, dir_ / "libtest.so", fs::copy_options::overwrite_existing);
    vi_ = new paneltest::VI;
    Rec(vi_->vi)->name[0] = 4;
    std::memcpy(Rec(vi_->vi)->name + 1, "a.vi", 4);
    // The diagram heap is the externs' owner: a public of its VI's name.
    int32 idx = 0;
    LinkAddPublic(reinterpret_cast<int32>(vi_->bd), kVIName, nullptr, kLinkCodeBDHP, nullptr, &idx);
    ASSERT_NE(idx, 0);
  }
  // Undoes the set-up in reverse. Links and paths go first, because the node records that hold
  // them lie in the VI's heap. A path word of zero is skipped, which lets a test dispose of a path
  // itself as long as it clears the word.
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
    // Fills the record directly, without the Init message, so the node has no rows and is not
    // linked until EFNUpdateLink is called. An empty library name stores a real path object that
    // is not a path, not a null word. The node's path belongs to the fixture, which frees it in
    // TearDown.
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
  // Appends a one-byte opcode and its 32-bit operand, low byte first: imm(0x68, 3) gives 68 03 00
  // 00 00.
  auto imm = [&](uInt8 op, int32 v) {
    code.push_back(op);
    for (int i = 0; i < 4; ++i) code.push_back(uInt8(uInt32(v) >> (8 * i)));
  };
  // A called function must preserve esi, so it can carry the stack pointer across the call for the
  // comparison afterwards. The caller's own esi is pushed first and popped at the end.
  code.push_back(0x56);                // push esi
  code.insert(code.end(), {0x89, 0xE6});  // mov esi, esp
  imm(0x68, b);                        // push b
  imm(0x68, a);                        // push a
  imm(0xB8, fn);                       // mov eax, fn
  code.insert(code.end(), {0xFF, 0xD0});  // call eax
  // Eight bytes are the two int32 arguments. A standard-convention function has already removed
  // them, so this step would then leave esp 8 too high.
  if (cConvention) code.insert(code.end(), {0x83, 0xC4, 0x08});  // add esp, 8
  // The stack must be back where it was: else answer a marker.
  code.insert(code.end(), {0x39, 0xE6});  // cmp esi, esp
  // The jump skips the 2 bytes of mov esp and the 5 bytes of mov eax, so a balanced call keeps the
  // function's result in eax. Its distance must change with those two instructions.
  code.insert(code.end(), {0x74, 0x07});  // je +7
  // Puts the stack right even after a bad call; otherwise pop esi and ret would take the wrong
  // words.
  code.insert(code.end(), {0x89, 0xF4});  // mov esp, esi
  imm(0xB8, int32(0xBADBAD));          // mov eax, marker
  code.push_back(0x5E);                // pop esi
  code.push_back(0xC3);                // ret
  // The code needs a page that is writable and executable. It is 36 bytes at most, so one page is
  // ample. A failed mapping answers 0xDEAD, which fails the caller's expectation instead of
  // crashing the test.
  void *mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return int32(0xDEAD);
  std::memcpy(mem, code.data(), code.size());
  const int32 r = reinterpret_cast<int32 (*)()>(mem)();
  munmap(mem, 4096);
  return r;
}

TEST_F(ExtFunc, LinkNamesAndErrorBits) {
  // A link name is the library's file name, the function and a letter for the convention: C for
  // call type 1, D for 0. Each faulty case sets one error bit, and then both the name and the
  // function pointer are empty.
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
    // The bits EFNUpdateLink returns must also stand in the node's first word.
    EXPECT_EQ(uInt32(kx::OHeapWord(vi_->bd, node)) & kEFNErrorBits, c.bits) << c.func;
    EXPECT_EQ(EFNLinkName(vi_->bd, node), c.bits ? "" : c.name) << c.func;
    EXPECT_EQ(FuncPtr(node) != 0, c.bits == 0) << c.func;
  }
  // Linked nodes call through their funcPtr in their own convention.
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[0]), 2, 3, true), 5);
  // Node 1 is the second case, sub_std: 9 - 4 = 5, with the function removing its own arguments.
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[1]), 9, 4, false), 5);
  // Here the function and the caller each remove 8 bytes, so esp no longer equals esi and the
  // marker comes back instead of 5.
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[1]), 9, 4, true), int32(0xBADBAD)) << "the wrong convention shows";
  // An error bit set by hand empties the link name until the next update.
  kx::OHeapWord(vi_->bd, nodes_[0]) |= int32(kEFNErr20);
  EXPECT_EQ(EFNLinkName(vi_->bd, nodes_[0]), "");
  // The update works the bits out anew, so the one set by hand disappears and the node can be
  // called again.
  EXPECT_EQ(EFNUpdateLink(vi_->bd, nodes_[0]), 0u);
  EXPECT_EQ(CallAssembled(FuncPtr(nodes_[0]), 40, 2, true), 42);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(ExtFunc, DumpLinesAndStandardize) {
  // This node is never linked, which is why its dump ends with a zero funcPtr.
  const int32 node = Node("libtest.so", "add_numbers", 1);
  kx::OHeapWord(vi_->bd, node + kEFNDSOffset) = 600;
  kx::OHeapWord(vi_->bd, node + kEFNThreadInfo) = 1;
  const std::string dump = EFNDumpFields(vi_->bd, node);
  const int32 id = kx::OHeapWord(vi_->bd, node + kEFNFuncTD);
  char td[64];
  // The dump prints the descriptor's address, so the expected line is built from the address at
  // run time.
  std::snprintf(td, sizeof td, "funcTD=%ld [DTHP] 0x%lx\n", long(id),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(TMGetTypeDesc(vi_->bd, id))));
  LStrHandle text = nullptr;
  FPathToAZString(reinterpret_cast<Path>(kx::OHeapWord(vi_->bd, node + kEFNLibPath)), &text);
  const std::string lib(reinterpret_cast<char *>((*text)->str), size_t((*text)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
  EXPECT_EQ(dump, "dsOffset=600\n" + std::string(td) + "callType=1\nlibPath=" + lib +
                      "\nthreadInfo=1\nfuncPtr=0x0\nunused=0\n");
  const int32 none = Node("", "f", 0);
  // The path is freed here and its word cleared, so the dump has a null path to show and TearDown
  // does not free it again.
  FDisposePath(reinterpret_cast<Path>(kx::OHeapWord(vi_->bd, none + kEFNLibPath)));
  kx::OHeapWord(vi_->bd, none + kEFNLibPath) = 0;
  EXPECT_NE(EFNDumpFields(vi_->bd, none).find("\nlibPath=NULL\n"), std::string::npos);
  // dsOffset, funcTD and callType are swapped; threadInfo is not.
  EFNStandardize(vi_->bd, node, 1);
  // 600 is 0x258 and becomes 0x58020000; the call type 1 becomes 0x01000000.
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNDSOffset), int32(__builtin_bswap32(600)));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNCallType), int32(__builtin_bswap32(1)));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNFuncTD), int32(__builtin_bswap32(uInt32(id))));
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNThreadInfo), 1);
  // The second call, with 0 as its last argument, swaps the same fields back, so the type ID is
  // usable again.
  EFNStandardize(vi_->bd, node, 0);
  EXPECT_EQ(kx::OHeapWord(vi_->bd, node + kEFNFuncTD), id);
}

// The prototype texts come from the built main resource file.
class Prototype : public testing::Test {
 protected:
  // Opening the resource files once per suite is enough, as the tests only read texts from them.
  // The configuration file and the main file must be chosen before OpenEngineResFiles.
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

// Describes a number. In the cases below repr 2 comes out as int32, 6 as the 32-bit float type and
// 7 as double; passBy 1 makes the parameter a pointer.
EFNParam Num(const std::string &name, int32 repr, int32 passBy = 0) {
  EFNParam p;
  p.name = name;
  p.repr = repr;
  p.passBy = passBy;
  return p;
}

TEST_F(Prototype, FunctionTypesAndTheirTexts) {
  // Kind is left at its default for numbers; 1 is an array, 2 a string, 3 adapt to type and 4
  // void.
  EFNParam ret = Num("", 2), voidRet;
  voidRet.kind = 4;
  EFNParam arrPtr = Num("data", 7), arrHdl = Num("h", 2), cstr = Num("s", 2), lstr = Num("t", 2), adapt = Num("x", 2);
  arrPtr.kind = 1;
  arrPtr.isConst = true;
  arrHdl.kind = 1;
  // Array format 1 passes a handle, so with two dimensions the text reads Array2DInt32 **h; the
  // default format passes a pointer to the data.
  arrHdl.arrayFormat = 1;
  arrHdl.dims = 2;
  cstr.kind = 2;
  cstr.isConst = true;
  lstr.kind = 2;
  // String format 2 is an LStrHandle; the default is a C string.
  lstr.stringFormat = 2;
  adapt.kind = 3;
  // The first record is the return value, so parameters count from 1. One without a name is
  // printed by its position, as arg2 in the second case.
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
    // Decoding still answers "func" for a type without a stored name, so only the flag shows that
    // the name was left out.
    EXPECT_EQ((TDFlags(td.data()) & kTDFlagName) != 0, std::string(c.func) != "func") << c.func;
    EXPECT_EQ(TDCount(td.data()), int32(c.params.size()));
  }
  // The element types as the node's rows see them.
  const Bytes td = EFNBuildFuncType("add", {ret, Num("a", 2), Num("p", 6, 1)});
  // Element 0 is the return value. A pointer parameter is an outer descriptor with a 4-byte
  // header, so the type it points at starts at e2 + 4.
  ConstTDPtr e1 = TDElem(td.data(), 1), e2 = TDElem(td.data(), 2);
  EXPECT_EQ(TDCode(e1), kTDI32);
  EXPECT_EQ(TDCode(e2), kTDOpaque83);
  EXPECT_EQ(TDCode(e2 + 4), kTDF32);
  // The return value has no name, so its element is the bare 4-byte int32.
  EXPECT_EQ(TDCompare(TDElem(td.data(), 0), Bytes({4, 0, kTDI32, 0}).data()), 0);
}

TEST(ExtFuncRows, TypeResultsShowTypeChangesAndMessages) {
  // The type with code 0 marks a parameter that adapts to its wire.
  const Bytes i32 = {4, 0, kTDI32, 0}, f64 = {4, 0, kTDF64, 0}, adapt = {4, 0, 0, 0};
  const Bytes ptrI32 = {8, 0, kTDOpaque83, 0, 4, 0, kTDI32, 0};
  const Bytes visa = {6, 0, kTDRefnum, 0, kRefVisa, 0}, ivi = {6, 0, kTDRefnum, 0, kRefIviSession, 0};
  const Bytes other = {6, 0, kTDRefnum, 0, kRefNetConn, 0};
  const Bytes str = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes clu = {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0};
  // A non-zero result is compared exactly. Where it is 0, the zero column decides: true demands a
  // result of 0, false accepts any other value. An int32 row on a double wire must therefore only
  // differ from 0.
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
  // Each outcome has 0x200 set. Bit 7 joins it when the preference is 1 and threadInfo is 0,
  // giving 0x280, and goes when both are 1. A non-zero function pointer clears kEFNNotFound. If an
  // error bit remains, 4 is added to the incoming result: 8 becomes 12.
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
  // The messages come in ascending order, one per error bit that is set.
  EXPECT_EQ(EFNErrorMessages(kEFNErrorBits), (std::vector<int32>{20042, 20043, 20044, 20045, 20047, 20048}));
  EXPECT_EQ(EFNErrorMessages(kEFNNoFuncName | kEFNNotFound), (std::vector<int32>{20043, 20045}));
  EXPECT_TRUE(EFNErrorMessages(1u << 22).empty());
}


// ---- The node on the diagram: rows, configuration, methods ----

// Nodes made by Init and configured through dialog 6500, with the texts of
// the built main resource file.
class EFNNode : public ExtFunc {
 protected:
  static void SetUpTestSuite() {
    ini_ = (fs::path(kxtest::TempRoot()) / ("efnnode_" + std::to_string(::getpid()) + ".ini")).string();
    rsctest::UseConfigFile(ini_);
    rsctest::UseMainFile(KX_MAIN_RSC);
    ASSERT_EQ(OpenEngineResFiles(), 0);
  }
  static void TearDownTestSuite() {
    CloseEngineResFiles();
    fs::remove(ini_);
  }
  // Starts from default hooks, then replaces the dialog by a script whose steps run in order on
  // the real dialog object. An empty script answers 0, as a cancelled dialog does. The lambda
  // captures nothing, so the script has to be a static member, and it is cleared here because it
  // outlives each test.
  void SetUp() override {
    ExtFunc::SetUp();
    EFNNeighbourHooks() = EFNNeighbours{};
    script_.clear();
    EFNNeighbourHooks().runDialog = [](EFNDialog *d) -> Bool32 {
      for (const auto &step : script_) {
        step(d);
      }
      return script_.empty() ? 0 : 1;
    };
  }
  // The Dispose message lets a node release what it holds before ObjDispose frees the object, and
  // both need the heap that the base class deletes. A test that disposes of a node itself must
  // take it out of made_ first.
  void TearDown() override {
    for (int32 node : made_) {
      EXPECT_EQ(ObjSendDispose(vi_->bd, node), 0);
      ObjDispose(vi_->bd, node);
    }
    EFNNeighbourHooks() = EFNNeighbours{};
    ExtFunc::TearDown();
  }
  // Unlike Node, this goes through the Init message, so the node gets its rows and its default
  // type. The point is vertical first: {50, 100} means 50 down and 100 across.
  int32 Made(Point at = {50, 100}) {
    const int32 node = NewOHeapObj(vi_->bd, kEFNRecordSize, kClassExternalFunctionNode);
    EXPECT_EQ(ObjSendInit(vi_->bd, node, &at), 0);
    made_.push_back(node);
    return node;
  }
  int32 W(int32 obj, int32 at) { return kx::OHeapWord(vi_->bd, obj + at); }
  // The engine's text of a path in the test folder, as a user types it.
  std::string Lib(const std::string &leaf = "libtest.so") {
    // The text comes from the engine's own path conversion, so it has the form the dialog parses.
    // Path and handle are freed here; the caller gets a plain string.
    Path p = rsctest::EnginePath((dir_ / leaf).string());
    LStrHandle t = nullptr;
    FPathToAZString(p, &t);
    std::string text(reinterpret_cast<char *>((*t)->str), size_t((*t)->cnt));
    AZDisposeHandle(reinterpret_cast<UHandle>(t));
    FDisposePath(p);
    return text;
  }
  Rect Bounds(int32 node) {
    Rect r;
    // Copies the rectangle out of the heap, because objects are offsets and the block behind the
    // handle may move when the heap grows. Read it again after a change to the node.
    std::memcpy(&r, *vi_->bd + node + kNodeBounds, sizeof r);
    return r;
  }
  Bytes RowType(int32 node, int32 row) {
    // Returns a copy of the row's type, or no bytes if the type manager has no descriptor for it.
    TDPtr td = TMGetTypeDesc(vi_->bd, W(GrowNodeRowDCO(vi_->bd, node, row), kDCOTypeDesc));
    return td ? Bytes(td, td + TDSize(td)) : Bytes{};
  }
  // A dialog script step: set a text or a value, then report the change.
  static std::function<void(EFNDialog *)> Text(int32 item, std::string t) {
    return [=](EFNDialog *d) { d->SetText(item, t), d->Hit(item); };
  }
  static std::function<void(EFNDialog *)> Value(int32 item, int32 v) {
    return [=](EFNDialog *d) { d->SetValue(item, v), d->Hit(item); };
  }
  static std::function<void(EFNDialog *)> Click(int32 item) {
    return [=](EFNDialog *d) { d->Hit(item); };
  }
  static inline std::vector<std::function<void(EFNDialog *)>> script_;
  static inline std::string ini_;
  std::vector<int32> made_;
};

TEST_F(EFNNode, InitMakesAVoidNodeOfOneRowAroundTheDropPoint) {
  const int32 node = Made({50, 100});
  const Rect b = Bounds(node);
  EXPECT_EQ(b.right - b.left, 32);
  EXPECT_EQ(b.bottom - b.top, 21);
  EXPECT_TRUE(b.left < 100 && b.right > 100 && b.top < 50 && b.bottom > 50);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 1);
  const int32 ret = GrowNodeRowDCO(vi_->bd, node, 0);
  EXPECT_EQ(OHeapObjClass(vi_->bd, ret), kClassEFNParameter);
  // Row 0 is the return value. Its terminal 0 is the input and terminal 1 the output, which refers
  // back to the input in its word at 16.
  EXPECT_EQ(W(ret, 0) & kEFNRowReturn, kEFNRowReturn);
  EXPECT_EQ(W(GrowNodeRowTerm(vi_->bd, node, 0, 1), 0) & kTermFlagOutput, kTermFlagOutput);
  EXPECT_EQ(W(GrowNodeRowTerm(vi_->bd, node, 0, 1), 16), GrowNodeRowTerm(vi_->bd, node, 0, 0));
  TDPtr func = TMGetTypeDesc(vi_->bd, W(node, kEFNFuncTD));
  ASSERT_NE(func, nullptr);
  EXPECT_EQ(TDCode(func), kTDCluster);
  // The function type holds just the return value, whose type code 0 stands for void.
  EXPECT_EQ(TDCount(func), 1);
  EXPECT_EQ(TDCode(RowType(node, 0).data()), 0);
  EXPECT_FALSE(FIsAPath(reinterpret_cast<Path>(W(node, kEFNLibPath))));
  // Without a library and a function name the node is bad with bits 16 and
  // 17 and lists messages 20042 and 20043.
  EXPECT_EQ(uInt32(W(node, 0)) & kEFNErrorBits, kEFNNoLibPath | kEFNNoFuncName);
  // Bit 4 of the answer reports a node with errors.
  EXPECT_EQ(ObjSendShowTypeChanges(vi_->bd, node) & 4, 4);
  std::vector<int32> listed;
  static std::vector<int32> *out;
  // The hook cannot capture a local, so it reaches the list through a static pointer. That pointer
  // is good only during this test; TearDown resets the hook.
  out = &listed;
  EFNNeighbourHooks().errorListAdd = [](OHeap, int32, int32 m) { out->push_back(m); };
  ObjSendHiliteError(vi_->bd, node);
  EXPECT_EQ(listed, (std::vector<int32>{20042, 20043}));
  // Missing settings are the user's errors, not damage, so the node's structure still passes.
  EXPECT_EQ(ObjSendSanity(vi_->bd, node), 0);
}

TEST_F(EFNNode, ReconfiguringFromThreeParametersToOneAndBack) {
  const int32 node = Made();
  // Dialog items in these scripts: 3 library, 5 function name, 7 parameter name, 8 selected
  // parameter (0 is the return value), 9 kind, 11 data type, 13 pass by, 18 add after, 19 delete,
  // 1 OK. The kind ring counts differently for the return value: there 1 is numeric, whereas for a
  // parameter 0 is numeric and 1 an array.
  const std::string lib = Lib();
  // int32 add_numbers(int32 a, float64 *b, CStr s): three parameters.
  script_ = {Text(3, lib), Text(5, "add_numbers"), Value(9, 1),  // return: numeric int32
             Click(18), Text(7, "a"),
             Click(18), Text(7, "b"), Value(11, 7), Value(13, 1),
             Click(18), Text(7, "s"), Value(9, 2),
             Click(1)};
  EXPECT_EQ(EFNConfigure(vi_->bd, node), 1);
  // The return value and three parameters make four rows.
  ASSERT_EQ(GrowNodeRowCount(vi_->bd, node), 4);
  EXPECT_EQ(Bounds(node).bottom - Bounds(node).top, kGrowHeaderHeight + 4 * kGrowRowHeight);
  EXPECT_EQ(EFNLinkName(vi_->bd, node), "libtest.so:add_numbers:C");
  // Linking goes by name and convention alone: the function is found although the three parameters
  // described here are not those it really takes.
  EXPECT_NE(W(node, kEFNFuncPtr), 0);
  EXPECT_EQ(W(GrowNodeRowDCO(vi_->bd, node, 0), 0) & kEFNRowVoid, 0) << "the return value is no longer void";
  // Size 6, the int32 code, the name flag 0x40, then a name of length 1.
  EXPECT_EQ(RowType(node, 1), Bytes({6, 0, kTDI32, 0x40, 1, 'a'}));
  EXPECT_EQ(TDCode(RowType(node, 2).data()), kTDF64) << "a pointer row takes its inner type";
  EXPECT_EQ(TDCode(RowType(node, 3).data()), kTDString) << "a C string row is a string";
  // Rows lie one under another below the header.
  for (int32 row = 0; row < 4; ++row) {
    Rect r;
    std::memcpy(&r, *vi_->bd + GrowNodeRowDCO(vi_->bd, node, row) + kDCOTermBounds, sizeof r);
    EXPECT_EQ(r.top, Bounds(node).top + kGrowHeaderHeight + row * kGrowRowHeight);
  }
  // The object's offset identifies the row, so comparing it later shows whether the row was kept
  // or built again.
  const int32 keep = GrowNodeRowDCO(vi_->bd, node, 1);

  // Down to one: the last two rows go, the first parameter's row stays.
  script_ = {Value(8, 3), Click(19), Click(19), Click(1)};
  // Parameter 3 is selected and deleted, which selects parameter 2, and the second delete removes
  // that one. Only the return value and parameter 1 remain.
  EXPECT_EQ(EFNConfigure(vi_->bd, node), 1);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 2);
  EXPECT_EQ(GrowNodeRowDCO(vi_->bd, node, 1), keep);
  EXPECT_EQ(Bounds(node).bottom - Bounds(node).top, kGrowHeaderHeight + 2 * kGrowRowHeight);
  // Two rows with two terminals each.
  EXPECT_EQ(ObjListCount(vi_->bd, W(node, kNodeTermList)), 4);

  // And back to three: two rows after the last.
  script_ = {Value(8, 1), Click(18), Click(18), Value(9, 1), Click(1)};
  // Each added parameter becomes the selected one, so the kind set last applies to the third
  // parameter and makes it an array.
  EXPECT_EQ(EFNConfigure(vi_->bd, node), 1);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 4);
  EXPECT_EQ(GrowNodeRowDCO(vi_->bd, node, 1), keep);
  EXPECT_EQ(W(GrowNodeRowDCO(vi_->bd, node, 3), 0) & kEFNRowReturn, 0);
  EXPECT_EQ(TDCode(RowType(node, 3).data()), kTDArray);
  EXPECT_EQ(ObjSendSanity(vi_->bd, node), 0);
  // A cancelled dialog changes nothing.
  script_.clear();
  EXPECT_EQ(EFNConfigure(vi_->bd, node), 0);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 4);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(EFNNode, TheDialogShowsItemsByKindAndKeepsThePrototype) {
  EFNConfig c;
  c.funcName = "f";
  EFNParam ret;
  ret.kind = 4;
  c.params = {ret};
  // The dialog works on a bare configuration here, without a node or the scripted hook.
  EFNDialog d(&c);
  EXPECT_EQ(d.Text(20), "void f(void);");
  EXPECT_EQ(d.Text(16), "Function prototype:");
  // With the return value selected, nothing can be inserted before it and it cannot be deleted.
  EXPECT_FALSE(d.Enabled(17));
  EXPECT_FALSE(d.Enabled(19));
  EXPECT_EQ(d.RingItems(10).size(), 2u) << "no handle item for the return value";
  d.Hit(18);  // a new parameter: numeric int32 by value, selected
  EXPECT_EQ(d.Value(8), 1);
  EXPECT_EQ(d.Text(20), "void f(int32 arg1);");
  EXPECT_EQ(d.RingItems(10).size(), 3u);
  // Items shown by kind (9: the kind ring of a parameter).
  const struct { int32 kind; std::vector<int32> shown; } kinds[] = {
      {0, {11, 13}}, {1, {11, 12, 14}}, {2, {10}}, {3, {}}};
  // The kinds run in this order on one parameter, so the loop ends on adapt to type, which the
  // prototype checked next shows as void *.
  for (const auto &k : kinds) {
    d.SetValue(9, k.kind);
    d.Hit(9);
    std::vector<int32> shown;
    for (int32 item = 10; item <= 16; ++item)
      if (d.Shown(item)) shown.push_back(item);
    EXPECT_EQ(shown, k.shown) << k.kind;
  }
  EXPECT_EQ(d.Text(20), "void f(void *arg1);");
  d.SetText(7, "x");
  d.Hit(7);
  d.Hit(17);  // before the selected one
  EXPECT_EQ(d.Value(8), 1);
  // The new parameter has no name and takes its text from position 1; x keeps its name as it moves
  // to position 2.
  EXPECT_EQ(d.Text(20), "void f(int32 arg1, void *x);");
  d.SetValue(8, 2);
  d.Hit(8);
  d.Hit(19);  // deleting the last selects the one before
  EXPECT_EQ(d.Value(8), 1);
  EXPECT_EQ(d.Text(20), "void f(int32 arg1);");
  // Selecting 0 goes back to the return value.
  d.SetValue(8, 0);
  d.Hit(8);
  d.SetValue(9, 2);  // the return value as a string
  d.Hit(9);
  EXPECT_EQ(d.Text(20), "CStr f(int32 arg1);");
  d.SetText(5, "g");
  d.Hit(5);
  // Hit answers 1 when OK closes the dialog and 2 for cancel. The configuration is read after OK,
  // and holds the new name, the return value and one parameter.
  EXPECT_EQ(d.Hit(1), 1);
  EXPECT_EQ(c.funcName, "g");
  EXPECT_EQ(c.params.size(), 2u);
  EXPECT_EQ(c.params[0].kind, 2);
  EXPECT_EQ(d.Hit(2), 2);
  // Browsing asks with the library's file name and takes the chosen path.
  static std::string asked;
  static Path pick;
  pick = rsctest::EnginePath((dir_ / "libtest.so").string());
  // The prompt is a Pascal string, so its first byte gives the length to copy. The lambda captures
  // nothing, which is why the prompt and the chosen path are static.
  EFNNeighbourHooks().chooseFile = [](ConstPStr prompt, Path, Path *chosen) -> Bool32 {
    asked.assign(reinterpret_cast<const char *>(prompt + 1), prompt[0]);
    *chosen = pick;
    return 1;
  };
  d.SetText(3, "old.so");
  d.Hit(4);
  EXPECT_EQ(asked, "Find the shared library \"old.so\".");
  EXPECT_EQ(d.Text(3), Lib());
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  // The return value is still selected, so this delete raises the first failure; item 22, which
  // the dialog does not handle, raises the second.
  d.Hit(19);  // deleting the return value is a consistency failure
  d.Hit(22);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
}

TEST_F(EFNNode, LibraryPathsFromTheDialogsText) {
  // These paths are only taken apart and joined; the test creates neither the folder vis nor the
  // VI's file.
  Path viPath = rsctest::EnginePath((dir_ / "vis" / "a.vi").string());
  const std::string folder = (dir_ / "vis").string();
  // A bare file name stays relative, for the library search; a longer
  // relative path joins the VI's folder, or keeps only its file name.
  const struct { bool withFolder; std::string text; std::string joined; bool isPath; } cases[] = {
      {true, "libtest.so", "", true},
      {true, "sub\\libtest.so", folder + "/sub/libtest.so", true},
      {false, "sub\\libtest.so", "", true},
      {true, "", "", false},
  };
  for (const auto &c : cases) {
    const int32 node = Made();
    // The record borrows the path; the test still owns it and frees it after the loop.
    reinterpret_cast<InstrRec *>(*vi_->vi)->viPath = c.withFolder ? viPath : nullptr;
    script_ = {Text(3, c.text), Text(5, "add_numbers"), Click(1)};
    EXPECT_EQ(EFNConfigure(vi_->bd, node), 1);
    Path p = reinterpret_cast<Path>(W(node, kEFNLibPath));
    EXPECT_EQ(bool(FIsAPath(p)), c.isPath) << c.text;
    if (!c.isPath) continue;
    if (c.joined.empty()) {
      uInt8 file[256] = {0};
      EXPECT_TRUE(FIsAPathOfType(p, kRelPath)) << c.text;
      // Depth 1 means that a single name is left, with no folder before it.
      EXPECT_EQ(FDepth(p), 1) << c.text;
      FNamePtr(p, file);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(file + 1), file[0]), "libtest.so");
      continue;
    }
    Path expect = rsctest::EnginePath(c.joined);
    EXPECT_EQ(FDepth(p), FDepth(expect)) << c.text;
    // Flattening with a null buffer only returns the size, so the buffers can be allocated before
    // the second call fills them. Equal bytes then prove that the paths are equal.
    EXPECT_EQ(FFlattenPath(p, nullptr), FFlattenPath(expect, nullptr)) << c.text;
    Bytes a(size_t(FFlattenPath(p, nullptr))), e(size_t(FFlattenPath(expect, nullptr)));
    FFlattenPath(p, a.data());
    FFlattenPath(expect, e.data());
    EXPECT_EQ(a, e) << c.text;
    FDisposePath(expect);
  }
  // Cleared before the path is freed, so the VI record is not left with a dangling pointer.
  reinterpret_cast<InstrRec *>(*vi_->vi)->viPath = nullptr;
  FDisposePath(viPath);
}

TEST_F(EFNNode, CopyDisposeHitTestAndPopup) {
  const int32 node = Made({50, 100});
  // Item 6 set to 0 chooses the standard convention, which sub_std needs and which puts the D into
  // its link name.
  script_ = {Text(3, Lib()), Text(5, "sub_std"), Value(6, 0), Value(9, 1), Click(18),
             Click(1)};
  ASSERT_EQ(EFNConfigure(vi_->bd, node), 1);
  ASSERT_NE(W(node, kEFNFuncPtr), 0);
  uInt8 owner[256] = {0};
  ObjHeapVIName(vi_->bd, owner);
  // The length byte 0x14 is 20: 10 for libtest.so, 7 for sub_std, 1 for D and two colons. Should
  // the library's name ever begin with a hex digit, the escape would swallow it and have to be
  // split off.
  uInt8 name[] = "\x14libtest.so:sub_std:D";
  EXPECT_TRUE(LinkHasExtern(owner, kLinkCodeBDHP, name, kLinkCodeXFun));

  // A copy in the same heap: its own rows, type and path, linked again.
  EXPECT_EQ(ObjSendCopy(vi_->bd, node, vi_->bd), 0);
  // Copying leaves the copy's offset in the word 8 bytes before the original. That word is how a
  // second request finds the node already copied.
  const int32 copy = W(node, -8);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(ObjSendCopy(vi_->bd, node, vi_->bd), 0) << "a forwarded node is not copied again";
  // Clears the forwarding words, so that the rest of the test deals with two ordinary nodes.
  kx::OHeapWord(vi_->bd, node - 8) = 0;
  kx::OHeapWord(vi_->bd, copy - 8) = 0;
  // Registered so that TearDown disposes of the copy if a fatal check ends the test early.
  made_.push_back(copy);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, copy), 2);
  EXPECT_NE(GrowNodeRowDCO(vi_->bd, copy, 1), GrowNodeRowDCO(vi_->bd, node, 1));
  // The word at 4 in a row's object is its owner, which must be the copy and not the original.
  EXPECT_EQ(W(GrowNodeRowDCO(vi_->bd, copy, 1), 4), copy);
  EXPECT_EQ(W(copy, kEFNFuncTD), W(node, kEFNFuncTD)) << "identical types share their ID in one heap";
  EXPECT_NE(W(copy, kEFNLibPath), W(node, kEFNLibPath));
  EXPECT_EQ(EFNLinkName(vi_->bd, copy), "libtest.so:sub_std:D");
  EXPECT_EQ(W(copy, kEFNFuncPtr), W(node, kEFNFuncPtr));
  EXPECT_EQ(ObjSendSanity(vi_->bd, copy), 0);

  // Hits: a double click while editing is the configure request.
  const Rect b = Bounds(node);
  struct Hit { int32 kind, flags; Point at; bool editing; int32 result, code; };
  // A point 2 below the top hits the header, 15 below it a row, and 1 above it misses. Flag 0x80
  // is the double click: it gives 22 and the configure code for kinds 2 and 4 while the VI is
  // edited, but a plain 1 for kind 3 or outside editing. Kind 5 asks for the bounds and ignores
  // the point.
  const Hit hits[] = {
      {2, 0, {int16(b.top + 2), int16(b.left + 2)}, false, 1, 0},
      {2, 0, {int16(b.top + 15), int16(b.left + 2)}, false, 1, 0},  // a terminal row answers 1
      {2, 0, {int16(b.top - 1), int16(b.left + 2)}, false, 0, 0},
      {2, 0x80, {int16(b.top + 2), int16(b.left + 2)}, true, 22, kEFNConfigureRequest},
      {4, 0x80, {int16(b.top + 15), int16(b.left + 2)}, true, 22, kEFNConfigureRequest},
      {2, 0x80, {int16(b.top + 2), int16(b.left + 2)}, false, 1, 0},
      {3, 0x80, {int16(b.top + 2), int16(b.left + 2)}, true, 1, 0},
      {5, 0, {0, 0}, false, 2, 0},
  };
  for (const Hit &h : hits) {
    // Bit 19 of the VI's state is what the hit test takes as editing.
    reinterpret_cast<InstrRec *>(*vi_->vi)->state = h.editing ? (1u << 19) : 0;
    NodeHitRequest r;
    r.kind = h.kind;
    r.flags = h.flags;
    r.where = h.at;
    EXPECT_EQ(ObjSendHitTest(vi_->bd, node, &r), h.result) << h.kind << " " << h.at.v;
    EXPECT_EQ(r.code, h.code) << h.kind;
    if (h.kind == 5) {
      EXPECT_EQ(std::memcmp(&r.bounds, &b, sizeof b), 0);
    }
  }
  reinterpret_cast<InstrRec *>(*vi_->vi)->state = 0;

  // The popup offers the configuration and runs it when chosen; Doit runs
  // it for the configure request. A change marks the VI.
  static std::vector<uInt32> mods;
  mods.clear();
  ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { mods.push_back(code); };
  NodePopup offer;
  // In its default mode the request only collects the menu items and answers 0; with the mode set
  // to chosen it carries out the item and answers 1.
  EXPECT_EQ(ObjSendPopup(vi_->bd, node, &offer), 0);
  ASSERT_EQ(offer.items.size(), 1u);
  EXPECT_EQ(offer.items[0].id, 233);
  EXPECT_EQ(offer.items[0].text, "Configure...");
  NodePopup chosen;
  chosen.mode = kPopupChosen;
  chosen.chosen = 233;
  // Selects the first parameter and deletes it, which leaves the return value's row.
  script_ = {Value(8, 1), Click(19), Click(1)};
  EXPECT_EQ(ObjSendPopup(vi_->bd, node, &chosen), 1);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 1);
  script_ = {Click(18), Click(1)};
  EXPECT_EQ(ObjSendDoit(vi_->bd, node, kEFNConfigureRequest), 0);
  EXPECT_EQ(GrowNodeRowCount(vi_->bd, node), 2);
  // Two changes were made, one through the popup and one through Doit, and each reports once.
  EXPECT_EQ(mods, (std::vector<uInt32>{0x80000004u, 0x80000004u}));
  // TearDown resets the node's own hooks but not this one, so the test has to.
  ObjEditHooks().viDocMod = nullptr;

  // Disposing of the copy removes its extern; the node's stays.
  made_.pop_back();
  EXPECT_EQ(ObjSendDispose(vi_->bd, copy), 0);
  ObjDispose(vi_->bd, copy);
  // Both nodes used the same extern name, so it must last until the second of them is gone.
  EXPECT_TRUE(LinkHasExtern(owner, kLinkCodeBDHP, name, kLinkCodeXFun));
  made_.pop_back();
  EXPECT_EQ(ObjSendDispose(vi_->bd, node), 0);
  ObjDispose(vi_->bd, node);
  EXPECT_FALSE(LinkHasExtern(owner, kLinkCodeBDHP, name, kLinkCodeXFun));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_F(EFNNode, PropTypeMarksUnwiredParametersAndSanityFindsBrokenRows) {
  const int32 node = Made();
  script_ = {Text(3, Lib()), Text(5, "add_numbers"), Click(18), Click(1)};
  ASSERT_EQ(EFNConfigure(vi_->bd, node), 1);
  EXPECT_EQ(ObjSendPropType(vi_->bd, node), 0);
  EXPECT_EQ(W(node, 0) & int32(kEFNFlagUnwired), int32(kEFNFlagUnwired)) << "an unwired parameter";
  // Terminal 0 of row 1 is the parameter's input, and its word at 8 refers to the wire. A made-up
  // 1 is enough to count as wired; it is taken out again below.
  const int32 in = GrowNodeRowTerm(vi_->bd, node, 1, 0);
  kx::OHeapWord(vi_->bd, in + 8) = 1;  // a wire
  EXPECT_EQ(ObjSendPropType(vi_->bd, node), 0);
  EXPECT_EQ(W(node, 0) & int32(kEFNFlagUnwired), 0);
  kx::OHeapWord(vi_->bd, in + 8) = 0;
  const int32 dco = GrowNodeRowDCO(vi_->bd, node, 1);
  // Cuts the row's link to its owner, which Sanity reports as 1, then restores it so that the node
  // can be disposed of normally.
  kx::OHeapWord(vi_->bd, dco + 4) = 0;
  EXPECT_EQ(ObjSendSanity(vi_->bd, node), 1);
  kx::OHeapWord(vi_->bd, dco + 4) = node;
  EXPECT_EQ(ObjSendSanity(vi_->bd, node), 0);
}

// A parameter row checks the type on its wire: numbers compare, an
// instrument session is accepted on a number (18), an adapt-to-type row
// takes the wire's type unless the types stand; each result is recorded.
TEST_F(EFNNode, ParameterRowsCheckTheirWires) {
  // Static because the hooks cannot capture locals. Both are reset here, as their values would
  // otherwise carry over if the test ran again in the same process.
  static std::vector<std::pair<int32, int32>> recorded;
  static bool kept = false;
  recorded.clear();
  kept = false;
  EFNNeighbourHooks().setTermTypeFlags = [](OHeap, int32 dco, int32 r) { recorded.push_back({dco, r}); };
  EFNNeighbourHooks().typesKept = [](OHeap) -> Bool32 { return kept; };
  const int32 node = Made();
  // add_numbers(int32, <adapt to type>)
  script_ = {Text(3, Lib()), Text(5, "add_numbers"), Click(18), Click(18), Value(9, 3), Click(1)};
  ASSERT_EQ(EFNConfigure(vi_->bd, node), 1);
  // Row 0 is the return value, so the int32 parameter is row 1 and the adapting one row 2.
  const int32 number = GrowNodeRowDCO(vi_->bd, node, 1), adapt = GrowNodeRowDCO(vi_->bd, node, 2);
  // One front-panel object plays the source of the wire; each case gives it a new type in the
  // panel's own heap.
  const int32 wire = paneltest::VI::New(vi_->fp, "FrontPanelDataController");
  // A session refnum carries its class name (here empty).
  const Bytes i32 = {4, 0, kTDI32, 0}, f64 = {4, 0, kTDF64, 0}, visa = {8, 0, kTDRefnum, 0, kRefVisa, 0, 0, 0};
  const Bytes clu = {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0};
  const Bytes str = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The order matters: the last case expects the string that the case before it left in the
  // adapting row, which proves that a kept type is not replaced by the cluster on the wire.
  const struct { const char *what; int32 dco; const Bytes *wire; bool keep; int32 result; const Bytes *rowAfter; } cases[] = {
      {"same number", number, &i32, false, 0, &i32},
      {"a session on a number", number, &visa, false, 18, &i32},
      {"adapt to a cluster", adapt, &clu, false, 0, &clu},
      {"adapt to a string", adapt, &str, false, 0, &str},
      {"types kept", adapt, &clu, true, 0, &str},
  };
  for (const auto &c : cases) {
    // A copy is needed because the table's descriptors are const and TMAddTypeDesc is given a
    // writable buffer.
    Bytes w = *c.wire;
    kx::OHeapWord(vi_->fp, wire + kDCOTypeDesc) = TMAddTypeDesc(vi_->fp, w.data());
    kept = c.keep;
    EXPECT_EQ(ObjSendPropType(vi_->bd, c.dco, vi_->fp, wire), c.result) << c.what;
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back(), std::make_pair(c.dco, c.result)) << c.what;
    EXPECT_EQ(RowType(node, c.dco == number ? 1 : 2), *c.rowAfter) << c.what;
  }
  // Another number is a coercion, not a match.
  Bytes w = f64;
  kx::OHeapWord(vi_->fp, wire + kDCOTypeDesc) = TMAddTypeDesc(vi_->fp, w.data());
  EXPECT_NE(ObjSendPropType(vi_->bd, number, vi_->fp, wire), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  // A row its node does not list is a consistency failure.
  kx::OHeapWord(vi_->bd, number + 4) = 0;
  // With no owner the row cannot be checked: the answer is 256 and one assertion is raised.
  EXPECT_EQ(ObjSendPropType(vi_->bd, number, vi_->fp, wire), 256);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  // The owner goes back in before TearDown disposes of the node and its rows.
  kx::OHeapWord(vi_->bd, number + 4) = node;
  // Drops the failure provoked above, so it does not stay on record after this test.
  kx::ClearRaisedFailures();
}

}  // namespace
