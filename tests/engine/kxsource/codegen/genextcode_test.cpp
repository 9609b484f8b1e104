// Calls of external code generated and run: a call-library-function node
// calling the functions of a library of our own (loaded through the
// external-code loader) with every parameter kind, both conventions and
// the results they answer, the stack pointer compared before and after;
// serialised calls one at a time, the unit released on every way out; a
// Code Interface Node calling its module's entries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagbuild.h"
#include "genprimtest.h"
#include "hostpath.h"
#include "kxbookkeep.h"
#include "kxdiagrecs.h"
#include "kxexec.h"
#include "kxextfunc.h"
#include "kxgenextcode.h"
#include "kxgrownode.h"
#include "kxobjslots.h"
#include "kxunitacc.h"
#include "mgextcode.h"
#include "rtroutines.h"

namespace {

using primtest::Image;
using primtest::NewStr;
using primtest::StrOf;

void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

constexpr int32 kQE = 216;  // the clump's element the code is made for

// repr is one of the kI8 to kF64 positions below; passBy 1 hands the function the number's address
// instead of its value.
EFNParam Num(int32 repr, int32 passBy = 0) {
  EFNParam p;
  p.kind = 0;
  p.repr = repr;
  p.passBy = passBy;
  return p;
}
EFNParam Str(int32 format) {
  EFNParam p;
  p.kind = 2;
  p.stringFormat = format;
  return p;
}
EFNParam ArrPtr(int32 repr) {
  EFNParam p;
  p.kind = 1;
  p.repr = repr;
  p.arrayFormat = 0;
  return p;
}
// Stands for the return value of a function that has none. It still takes row 0, so the first real
// parameter stays at at_[1].
EFNParam Void() {
  EFNParam p;
  p.kind = 4;
  return p;
}
enum : int32 { kI8, kI16, kI32, kU8, kU16, kU32, kF32, kF64 };

std::string Lib() {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(KX_EXTFUNC_LIB, &text), kxplat::HostPathStatus::ok);
  return text;
}

// A test builds a node, generates its code with Call or Code, makes a data image with Img, fills
// the rows through at_ and runs the code, then reads Err, Done or Aborted. Node overwrites at_ and
// xfun_, so a test with two nodes must copy them after the first.
class ExtCalls : public primtest::PrimNodes {
 protected:
  void TearDown() override {
    for (void *l : libs_) UnloadExternalLib(l);
    if (unit_) DisposeUnitAccessRec(unit_);
    PrimNodes::TearDown();
  }
  void *Bind(const char *function) {
    void *lib = nullptr, *address = nullptr;
    const MgErr err = LoadExternalLibFunc(Lib().c_str(), function, &lib, &address, nullptr);
    // The library is kept even when the function is not found in it, so TearDown unloads it in
    // that case too.
    if (lib) libs_.push_back(lib);
    return err ? nullptr : address;
  }
  template <class F>
  F Fn(const char *function) {
    return reinterpret_cast<F>(Bind(function));
  }

  // A node of the function type made of the records (the return value
  // first), one row per record, the rows in `wiredOut` with their output
  // wired. Row data at at_[row].
  int32 Node(const std::vector<EFNParam> &params, int32 convention, bool serial, const std::vector<int32> &wiredOut) {
    const std::vector<uInt8> type = EFNBuildFuncType("f", params);
    return NodeOfType(type, convention, serial, wiredOut);
  }
  int32 NodeOfType(std::vector<uInt8> type, int32 convention, bool serial, const std::vector<int32> &wiredOut) {
    const int32 node = d_.Node(kClassExternalFunctionNode);
    const int32 funcID = TMAddTypeDesc(v_.bd, type.data());
    kx::OHeapWord(v_.bd, node + kEFNFuncTD) = funcID;
    kx::OHeapWord(v_.bd, node + kEFNCallType) = convention;
    // This bit in the node's first word asks for calls that go through the unit one at a time.
    if (serial) kx::OHeapWord(v_.bd, node) |= 0x80;
    // A slot of the data image for the function's address and the unit; Img fills it before the
    // run.
    xfun_ = DSAllocBlock(c_, kXFunSlotSize, 0, 4);
    kx::OHeapWord(v_.bd, node + kEFNDSOffset) = xfun_;
    AddRows(node, TMGetTypeDesc(v_.bd, funcID), wiredOut);
    return node;
  }
  void AddRows(int32 node, ConstTDPtr func, const std::vector<int32> &wiredOut, int32 cls = kClassEFNParameter) {
    at_.clear();
    // The row types are copied out first, so the walk over func is finished before the loop below
    // adds descriptors to the heap it may lie in.
    std::vector<std::vector<uInt8>> rows;
    ConstTDPtr e = func + 6;
    for (int32 i = 0; i < TDCount(func); ++i, e += TDSize(e)) rows.push_back(EFNRowType(e));
    for (size_t i = 0; i < rows.size(); ++i) {
      const TypeID id = TMAddTypeDesc(v_.bd, rows[i].data());
      const int32 dco = d_.DCO(cls, id);
      diagbuild::Append(v_.bd, node, kGrowDCOList, dco);
      // The first terminal is the row's input and stays unwired; the second is its output, wired
      // to a sink when wiredOut names the row.
      d_.Term(node, dco);
      const int32 out = d_.Term(node, dco);
      BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, dco);
      int32 tm = -1;
      r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(v_.bd, id), &tm, 0);
      r->tdOffset = tm;
      at_.push_back(r->dsOffset);
      for (int32 w : wiredOut)
        if (w == int32(i)) d_.Wire(out, {d_.Sink(id)});
    }
  }

  // The node's code as a subroutine of the procedure: marks_ + 0 the error
  // code of an error exit, + 4 set when the code ran to its end, + 8 and
  // + 12 the stack pointer before and after, + 16 set at an abort.
  std::unique_ptr<cgtest::Proc> Code(const std::function<void()> &gen) {
    // Allocated once and shared by the procedures a test makes, so the marks in an image belong to
    // the latest run on it.
    if (!marks_) marks_ = DSAllocBlock(c_, 20, 0, 4);
    auto p = std::make_unique<cgtest::Proc>([&] {
      GenState().ctx = &c_;
      const int32 sub = GenNewLabel(), err = GenNewLabel(), end = GenNewLabel();
      EncMov(3, OpReg(kESP), 0, kOpDS, marks_ + 8);
      // Called as a subroutine, so that the returns at the three exits below all land on the next
      // instruction, where the stack pointer is taken again.
      EncCallLabel(sub);
      EncMov(3, OpReg(kESP), 0, kOpDS, marks_ + 12);
      EncJmpLabel(4, end);
      GenDefineLabel(sub);
      // Failing code jumps to this label. It is set only while gen emits and cleared afterwards,
      // so later code does not pick up a label of this procedure.
      GenState().subrErrorLabel = err;
      UfpBegin();
      gen();
      UfpEnd();
      GenState().subrErrorLabel = 0;
      // Reached just when the generated code falls through to its end, which is what Done reports.
      EncMov(3, kOpImm, 1, kOpDS, marks_ + 4);
      GenReturn();
      GenDefineLabel(err);
      // The error exit arrives with its code in EAX.
      EncMov(3, OpReg(kEAX), 0, kOpDS, marks_);
      GenReturn();
      // An abort leaves through the diagram's end label. There is no diagram around this code, so
      // the label is defined here to record the abort and return.
      GenDefineLabel(kLabelDiagramEnd);
      EncMov(3, kOpImm, 1, kOpDS, marks_ + 16);
      GenReturn();
      GenDefineLabel(end);
    });
    // Failures raised during generation become test failures and are then cleared, so they are not
    // reported again by the next procedure.
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  std::unique_ptr<cgtest::Proc> Call(int32 node) {
    return Code([&] { GenCallExtFunc(v_.bd, node); });
  }
  // A data image with the element the code runs for and the function.
  Image Img(void *function, int32 xfun = 0) {
    // Needed when a test has made several nodes, as xfun_ then names the slot of the last one.
    if (xfun) xfun_ = xfun;
    Image m;
    MapInto(m);
    auto *qe = reinterpret_cast<QElement *>(m.At(kQE));
    qe->verifier = kQElementTag;
    // The generated code reaches the execution context through its element, so a test can set up a
    // queue in context_ or read back what the code stored there.
    qe->ec = &context_;
    if (xfun_) {
      m.Put<void *>(xfun_ + kXFunAddress, function);
      // Copied when the image is made, so MakeUnit has to come before Img; without a unit the slot
      // holds null.
      m.Put<void *>(xfun_ + kXFunUnit, unit_);
    }
    return m;
  }
  // Zero also when the code left early without an error, so tests pair it with Done where that
  // matters.
  int32 Err(Image &m) { return m.Get<int32_t>(marks_); }
  bool Done(Image &m) { return m.Get<int32_t>(marks_ + 4) != 0; }
  bool Aborted(Image &m) { return m.Get<int32_t>(marks_ + 16) != 0; }
  // The two conventions differ in who removes the arguments, the caller or the function; a mistake
  // in either would show as a difference here.
  void ExpectBalanced(Image &m) { EXPECT_EQ(m.Get<uint32_t>(marks_ + 8), m.Get<uint32_t>(marks_ + 12)); }
  // A unit whose owner goes on in its own context.
  void MakeUnit() { unit_ = AllocUnitAccessRec(sizeof(UnitAccessRec), kNumExecPriorities, kEClassSameAsCaller, 1); }
  static void Free(Image &m, int32 at) {
    if (UHandle h = m.Get<UHandle>(at)) DSDisposeHandle(h);
  }

  std::vector<void *> libs_;
  int32 xfun_ = 0, marks_ = 0;
  UnitAccessRec *unit_ = nullptr;
  ExecContext context_{};
};

TEST_F(ExtCalls, IntegersPassUnderBothConventionsAndTheStackComesBack) {
  struct Case {
    const char *function;
    int32 convention;
  } cases[] = {{"ef_sum_c", 1}, {"ef_sum_std", 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.function);
    const int32 node = Node({Num(kI32), Num(kI8), Num(kI16), Num(kI32), Num(kU8), Num(kU16)}, k.convention, false, {0});
    auto p = Call(node);
    Image m = Img(Bind(k.function));
    m.Put<int8_t>(at_[1], -5);
    m.Put<int16_t>(at_[2], -300);
    m.Put<int32_t>(at_[3], 100000);
    m.Put<uint8_t>(at_[4], 200);
    m.Put<uint16_t>(at_[5], 60000);
    p->Run(m.ptr());
    EXPECT_TRUE(Done(m));
    EXPECT_EQ(Err(m), 0);
    // Comes to 159895. The inputs are chosen so that a wrong extension changes the sum: 200 read
    // as signed would be -56, and 60000 would be -5536.
    EXPECT_EQ(m.Get<int32_t>(at_[0]), -5 - 300 + 100000 + 200 + 60000);
    ExpectBalanced(m);
  }
}

TEST_F(ExtCalls, FloatsPassAndReturnUnderBothConventions) {
  const int32 c = Node({Num(kF64), Num(kF32), Num(kF64), Num(kI32)}, 1, false, {0});
  auto pc = Call(c);
  // Kept now, because building the second node replaces both at_ and xfun_.
  const std::vector<int32> cAt = at_;
  const int32 cX = xfun_;
  const int32 s = Node({Num(kF32), Num(kF64), Num(kF32)}, 0, false, {0});
  auto ps = Call(s);
  const std::vector<int32> sAt = at_;
  const int32 sX = xfun_;

  Image m = Img(Bind("ef_mix_c"), cX);
  m.Put<float>(cAt[1], 1.25f);
  m.Put<double>(cAt[2], 1e10);
  m.Put<int32_t>(cAt[3], -7);
  pc->Run(m.ptr());
  EXPECT_EQ(Err(m), 0);
  EXPECT_TRUE(Done(m));
  // The float32 parameter counts twice, which gives 9999999995.5; a float32 passed in the wrong
  // width would also shift the parameters after it.
  EXPECT_DOUBLE_EQ(m.Get<double>(cAt[0]), 2.5 + 1e10 - 7);
  ExpectBalanced(m);

  Image n = Img(Bind("ef_mix_std"), sX);
  n.Put<double>(sAt[1], 10.5);
  n.Put<float>(sAt[2], 0.25f);
  ps->Run(n.ptr());
  EXPECT_FLOAT_EQ(n.Get<float>(sAt[0]), 10.25f);
  ExpectBalanced(n);
}

TEST_F(ExtCalls, StringsConvertThereAndBackWhenTheirOutputIsWired) {
  struct Case {
    const char *function;
    int32 format, convention;
    bool wired;
    const char *in, *out;
    int32 result;
  } cases[] = {
      {"ef_upper", 0, 1, true, "abc x", "ABC X", 5},
      {"ef_upper", 0, 1, false, "abc", "abc", 3},
      {"ef_reverse", 1, 0, true, "abcd", "dcba", 4},
      {"ef_reverse", 1, 0, false, "abc", "abc", 3},
      {"ef_upper", 0, 1, true, "", "", 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.function) + " " + k.in);
    // Row 1 is the string. Unless its output is wired, the converted text is not copied back, so
    // "abc" stays as it was while the returned length is still 3.
    const std::vector<int32> wired = k.wired ? std::vector<int32>{0, 1} : std::vector<int32>{0};
    const int32 node = Node({Num(kI32), Str(k.format)}, k.convention, false, wired);
    auto p = Call(node);
    Image m = Img(Bind(k.function));
    m.Put(at_[1], NewStr(k.in));
    p->Run(m.ptr());
    EXPECT_EQ(Err(m), 0);
    EXPECT_EQ(m.Get<int32_t>(at_[0]), k.result);
    EXPECT_EQ(StrOf(m.Get<UHandle>(at_[1])), k.out);
    ExpectBalanced(m);
    // Again: the node's kept handle is reused.
    p->Run(m.ptr());
    // The length is the same on the second run. The text is not compared again, since reversing
    // "dcba" a second time would bring back "abcd".
    EXPECT_EQ(m.Get<int32_t>(at_[0]), k.result);
    ExpectBalanced(m);
    Free(m, at_[1]);
    for (int32 at = 528; at < 8192 * 4 - 4; at += 4) (void)at;
  }
}

TEST_F(ExtCalls, ArraysPassTheirFirstElementAndNumbersByPointerTheirAddress) {
  const int32 sum = Node({Num(kF64), ArrPtr(kF64), Num(kI32)}, 1, false, {0, 1});
  auto ps = Call(sum);
  const std::vector<int32> sumAt = at_;
  const int32 sumX = xfun_;
  const int32 inc = Node({Void(), Num(kI32, 1)}, 1, false, {1});
  auto pi = Call(inc);
  const std::vector<int32> incAt = at_;
  const int32 incX = xfun_;

  Image m = Img(Bind("ef_sum_doubled"), sumX);
  m.Put(sumAt[1], primtest::NewArray<double>({1.5, 2, 3}));
  m.Put<int32_t>(sumAt[2], 3);
  ps->Run(m.ptr());
  // 1.5 + 2 + 3 is 6.5, the sum of the values as they came in; the next check sees them doubled in
  // place, so the function worked on the array's own data.
  EXPECT_DOUBLE_EQ(m.Get<double>(sumAt[0]), 6.5);
  EXPECT_EQ(primtest::ArrayOf<double>(m.Get<UHandle>(sumAt[1])), (std::vector<double>{3, 4, 6}));
  ExpectBalanced(m);
  Free(m, sumAt[1]);
  // An empty array (no handle) passes a null pointer.
  Image e = Img(Bind("ef_sum_doubled"), sumX);
  // The count still says 3, so the zero result below depends on the function being handed a null
  // pointer and not a stale address.
  e.Put<int32_t>(sumAt[2], 3);
  ps->Run(e.ptr());
  EXPECT_TRUE(Done(e));
  EXPECT_EQ(e.Get<double>(sumAt[0]), 0);

  Image n = Img(Bind("ef_increment"), incX);
  n.Put<int32_t>(incAt[1], 41);
  pi->Run(n.ptr());
  EXPECT_EQ(n.Get<int32_t>(incAt[1]), 42);
  ExpectBalanced(n);
}

TEST_F(ExtCalls, AReturnedCStringBecomesTheReturnString) {
  // The type holds just the return value, so this call passes no parameters.
  const int32 node = Node({Str(0)}, 1, false, {0});
  auto p = Call(node);
  Image m = Img(Bind("ef_greeting"));
  p->Run(m.ptr());
  EXPECT_EQ(Err(m), 0);
  EXPECT_EQ(StrOf(m.Get<UHandle>(at_[0])), "hello, world");
  ExpectBalanced(m);
  Free(m, at_[0]);
}

TEST_F(ExtCalls, AFunctionThatLeavesTheX87UnitChangedIsFollowedByAReset) {
  for (const char *function : {"ef_dirty_stack", "ef_dirty_control", "ef_sum_c"}) {
    SCOPED_TRACE(function);
    // ef_sum_c leaves the x87 unit alone and is the case to compare against: the same checks must
    // hold without a disturbance.
    const bool sum = std::string(function) == "ef_sum_c";
    const int32 node = sum ? Node({Num(kI32), Num(kI8), Num(kI16), Num(kI32), Num(kU8), Num(kU16)}, 1, false, {0})
                           : Node({Num(kI32)}, 1, false, {0});
    auto p = Call(node);
    Image m = Img(Bind(function));
    p->Run(m.ptr());
    uint16_t status = 0, control = 0;
    // Read straight after the run, before other floating-point code in the test can change the
    // unit.
    __asm__ volatile("fnstsw %0" : "=m"(status));
    __asm__ volatile("fnstcw %0" : "=m"(control));
    // These bits are the top-of-stack field of the status word, zero once the unit is reset or its
    // pushes and pops balance.
    EXPECT_EQ(status & 0x3800, 0) << "nothing left on the stack";
    // The control word FNINIT sets: exceptions masked, extended precision, rounding to nearest.
    EXPECT_EQ(control, 0x37F);
    // The integer result must survive the reset. The sum is 0 because its parameters are left at
    // zero in the image.
    EXPECT_EQ(m.Get<int32_t>(at_[0]), sum ? 0 : std::string(function) == "ef_dirty_stack" ? 5 : 6);
    ExpectBalanced(m);
  }
}

TEST_F(ExtCalls, AMissingLibraryOrFunctionIsError25) {
  EXPECT_EQ(Bind("no_such_function"), nullptr);
  void *lib = nullptr, *address = nullptr;
  // A failed load leaves address null, and that null goes into the image below as the function to
  // call.
  EXPECT_NE(LoadExternalLibFunc("/no/such/library.so", "ef_sum_c", &lib, &address, nullptr), 0);
  EXPECT_EQ(address, nullptr);
  for (bool serial : {false, true}) {
    // The second pass takes the serialised path, where the error exit must also give up the unit.
    if (serial) MakeUnit();
    const int32 node = Node({Num(kI32), Num(kI32, 1)}, 1, serial, {0, 1});
    auto p = Call(node);
    Image m = Img(address);
    p->Run(m.ptr());
    EXPECT_EQ(Err(m), kExtNotFound);
    EXPECT_FALSE(Done(m));
    if (unit_) {
      EXPECT_EQ(unit_->owner, nullptr);
    }
  }
}

TEST_F(ExtCalls, ATypeTheCallCannotPassFailsTheGeneration) {
  // A 64-bit integer parameter.
  std::vector<uInt8> type = kx::TDFromNotation("{i32,i64}");
  // Built from the raw type, as the number kinds listed above have no 64-bit integer.
  const int32 node = NodeOfType(type, 1, false, {0});
  // Emit generates without running. It bypasses Code, so the compile context has to be set by
  // hand.
  const uint32_t errors = cgtest::Emit([&] {
                            GenState().ctx = &c_;
                            GenCallExtFunc(v_.bd, node);
                          }).errors;
  EXPECT_NE(errors & kGenErrReported, 0u);
  // A convention other than 0 and 1 is a consistency failure.
  const int32 odd = Node({Num(kI32)}, 2, false, {0});
  const uint32_t oddErrors = cgtest::Emit([&] {
                               GenState().ctx = &c_;
                               GenCallExtFunc(v_.bd, odd);
                             }).errors;
  EXPECT_NE(oddErrors, 0u);
  EXPECT_FALSE(kx::RaisedFailures().empty());
  // The failure was provoked on purpose; left in the list, it would be reported by the next
  // procedure built with Code.
  kx::ClearRaisedFailures();
}

TEST_F(ExtCalls, AFailedConversionReleasesTheUnitSoTheNextCallerRuns) {
  MakeUnit();
  const int32 node = Node({Num(kI32), Str(0)}, 1, true, {0, 1});
  auto p = Call(node);
  void *upper = Bind("ef_upper");
  Image a = Img(upper);
  // A count no handle can be made for: the conversion fails.
  LStrHandle huge = NewStr("abc");
  (*huge)->cnt = INT32_MAX - 2;
  // The string's count now claims 2147483645 characters, though the handle holds three.
  a.Put(at_[1], huge);
  p->Run(a.ptr());
  EXPECT_EQ(Err(a), kExtConvertFailed);
  EXPECT_FALSE(Done(a));
  EXPECT_EQ(unit_->owner, nullptr);
  // Another element finds the unit free and calls.
  Image b = Img(upper);
  b.Put(at_[1], NewStr("second"));
  // The same code runs again on a second image. Only the unit is shared, so a unit left owned by
  // the first element would keep this run from finishing.
  p->Run(b.ptr());
  EXPECT_TRUE(Done(b));
  EXPECT_EQ(StrOf(b.Get<UHandle>(at_[1])), "SECOND");
  EXPECT_EQ(unit_->owner, nullptr);
  Free(a, at_[1]);
  Free(b, at_[1]);
}

TEST_F(ExtCalls, AnAbortFoundAtTheUnitLeavesWithoutCalling) {
  MakeUnit();
  const int32 node = Node({Num(kI32), Num(kI32)}, 1, true, {0});
  auto p = Call(node);
  Image m = Img(Bind("ef_sum_c"));
  // Set before the run, so the request is already pending when the code comes to the unit.
  reinterpret_cast<QElement *>(m.At(kQE))->resetState = 1;
  p->Run(m.ptr());
  // The code left through the diagram's end label, neither finishing nor keeping the unit.
  EXPECT_TRUE(Aborted(m));
  EXPECT_FALSE(Done(m));
  EXPECT_EQ(unit_->owner, nullptr);
  ExpectBalanced(m);
}

TEST_F(ExtCalls, SerialisedCallsFromTwoThreadsRunOneAtATime) {
  MakeUnit();
  // The element handed the unit goes to its context's queue.
  PrEQ queue{};
  queue.verifier = kPrEQTag;
  ASSERT_EQ(NewExeQueue(kNumExecPriorities, &queue.runQ), 0);
  ASSERT_EQ(NewExeQueue(1, &queue.restQ), 0);
  // Points at a local object, so it is cleared again before the test returns.
  context_.prEQ = &queue;
  const int32 node = Node({Num(kI32), Num(kI32)}, 1, true, {0});
  auto p = Call(node);
  void *held = Bind("ef_held");
  Fn<void (*)()>("ef_reset")();
  // One piece of code with two images: the elements and parameters are separate, while the unit is
  // common to both.
  Image a = Img(held), b = Img(held);
  a.Put<int32_t>(at_[1], 10);
  b.Put<int32_t>(at_[1], 20);
  std::thread first([&] { p->Run(a.ptr()); });
  // Waiting for this flag makes sure the first thread is inside the function, and so owns the
  // unit, before the second starts.
  auto holding = Fn<int32_t (*)()>("ef_holding");
  while (!holding()) std::this_thread::yield();
  // The second caller waits for the unit: its code gives its thread back.
  std::thread second([&] { p->Run(b.ptr()); });
  // The join returns although the first call is still held, which shows that a waiting caller does
  // not block its thread.
  second.join();
  EXPECT_FALSE(Done(b));
  EXPECT_EQ(unit_->owner, reinterpret_cast<QElement *>(a.At(kQE)));
  // Lets the held function return; the first caller then finishes and passes the unit on.
  Fn<void (*)()>("ef_release")();
  first.join();
  EXPECT_TRUE(Done(a));
  EXPECT_EQ(a.Get<int32_t>(at_[0]), 11);
  // The release handed the unit to the waiting element and queued it.
  auto *qb = reinterpret_cast<QElement *>(b.At(kQE));
  EXPECT_EQ(unit_->owner, qb);
  EXPECT_EQ(ExeQRemoveHead(queue.runQ), qb);
  // The element is off the queue, so its link is cleared before it runs again.
  qb->next = nullptr;
  // Resumed, it runs its call and gives the unit back.
  p->Run(b.ptr());
  // The second run enters the code from the start; its element already owns the unit, so this time
  // it goes through to the call.
  EXPECT_TRUE(Done(b));
  EXPECT_EQ(b.Get<int32_t>(at_[0]), 21);
  EXPECT_EQ(unit_->owner, nullptr);
  // At most one caller was inside the function at a time, and the two callers made two calls in
  // total: the parked run did not call.
  EXPECT_EQ(Fn<int32_t (*)()>("ef_most_inside")(), 1);
  EXPECT_EQ(Fn<int32_t (*)()>("ef_calls")(), 2);
  context_.prEQ = nullptr;
  DisposeExeQueue(queue.runQ);
  DisposeExeQueue(queue.restQ);
}

// ---- Code Interface Nodes ----

// The entries of a module of our own: each records its selector and what
// it was handed.
struct ModuleLog {
  std::vector<int32> selectors;
  int32 *arg = nullptr;
  // What EntryRun returns; a nonzero answer is the module's error.
  int32 answer = 0;
};
// Global because the entries are plain C functions with no place for a context; SetUp clears it
// for each test.
ModuleLog gLog;
extern "C" int32 EntryInit() { gLog.selectors.push_back(0); return 0; }
extern "C" int32 EntryDispose() { gLog.selectors.push_back(4); return 0; }
extern "C" int32 EntryAbort() { gLog.selectors.push_back(8); return 0; }
extern "C" int32 EntryRun(int32 *a, int32 *b) {
  gLog.selectors.push_back(12);
  *b = *a * 3;
  // Kept so a test can check that the parameter's address lies in the data image and is not that
  // of a copy.
  gLog.arg = a;
  return gLog.answer;
}
// A module before version 4: one dispatcher, the selector in its header.
KXSBHeader *gOld = nullptr;
extern "C" int32 Dispatcher(int32 *a, int32 *b) {
  // The generated code writes the selector into the header before the call, since a single entry
  // has to serve for everything.
  gLog.selectors.push_back(gOld->moduleWords[1]);
  if (gOld->moduleWords[1] == 12) *b = *a + 1;
  return 0;
}
// The order matters. With 4-byte pointers the recorded selectors are byte offsets into this table:
// 0 init, 4 dispose, 8 abort, 12 run, the fourth entry.
void *gTable[8] = {reinterpret_cast<void *>(&EntryInit), reinterpret_cast<void *>(&EntryDispose),
                   reinterpret_cast<void *>(&EntryAbort), reinterpret_cast<void *>(&EntryRun)};

class ModuleCalls : public ExtCalls {
 protected:
  void SetUp() override {
    // The static makes the scratch heap once per process, while the assertion checks the outcome
    // in each test.
    static const bool scratch = [] { return InitScratchHeap() == 0; }();
    ASSERT_TRUE(scratch);
    ExtCalls::SetUp();
    gLog = {};
    header_.version = 4;
    // A version 4 module gives a table of entries here; an older one gives the address of its
    // single dispatcher.
    header_.mainEntry = gTable;
  }
  int32 Cin() {
    const int32 node = d_.Node(kClassCodeInterfaceNode);
    auto *r = kx::ObjRec<kx::bd::CINNodeRec>(v_.bd, node);
    // The name is stored with its length in front: 3, then the three characters.
    r->fName[0] = 3;
    std::memcpy(r->fName + 1, "mod", 3);
    const std::vector<uInt8> type = kx::TDFromNotation("{i32,i32}");
    // There is no return value among the rows: at_[0] is the first argument and at_[1] the second,
    // whose output is wired.
    AddRows(node, type.data(), {1}, kClassCINParameter);
    return node;
  }
  std::unique_ptr<cgtest::Proc> Entry(int32 node, int32 selector, int32 *ref, bool subroutine = false) {
    return Code([&, selector, subroutine] {
      GenState().subroutineVI = subroutine;
      *ref = GenCallKXSB(v_.bd, node, selector);
      GenState().subroutineVI = false;
    });
  }
  // A null header stands for a module that could not be found.
  Image ModImg(int32 ref, KXSBHeader *h) {
    Image m = Img(nullptr);
    m.Put<void *>(ref, h);
    return m;
  }
  KXSBHeader header_{};
};

TEST_F(ModuleCalls, EntriesAreCalledAtRunInitDisposeAndReset) {
  const int32 node = Cin();
  int32 ref = 0;
  auto run = Entry(node, kKXSBRun, &ref);
  ASSERT_GT(ref, 0);
  // Read after the generation, which is what gives the node its instance data.
  const int32 inst = kx::ObjRec<kx::bd::CINNodeRec>(v_.bd, node)->dsOffset;
  ASSERT_GT(inst, 0);
  auto init = Entry(node, kKXSBInit, &ref), dispose = Entry(node, kKXSBDispose, &ref),
       reset = Entry(node, kKXSBAbort, &ref);
  Image m = ModImg(ref, &header_);
  m.Put<int32_t>(at_[0], 7);
  init->Run(m.ptr());
  run->Run(m.ptr());
  reset->Run(m.ptr());
  dispose->Run(m.ptr());
  EXPECT_EQ(gLog.selectors, (std::vector<int32>{0, 12, 8, 4}));
  // The run entry stores three times its first argument in the second: 7 gives 21.
  EXPECT_EQ(m.Get<int32_t>(at_[1]), 21);
  EXPECT_EQ(gLog.arg, reinterpret_cast<int32_t *>(m.At(at_[0])));
  // The run call names the instance data to the running context.
  EXPECT_EQ(context_.infoPtr, reinterpret_cast<int32_t *>(m.At(inst)));
  EXPECT_EQ(Err(m), 0);
  ExpectBalanced(m);

  // A module before version 4 reads the selector from its header.
  KXSBHeader old{};
  old.version = 3;
  old.mainEntry = reinterpret_cast<void *>(&Dispatcher);
  // The dispatcher is called with the two arguments alone, so it finds its header through this
  // global.
  gOld = &old;
  gLog = {};
  Image o = ModImg(ref, &old);
  o.Put<int32_t>(at_[0], 7);
  // The code generated for version 4 is run unchanged: the choice between table and dispatcher is
  // made at run time from the header.
  run->Run(o.ptr());
  init->Run(o.ptr());
  EXPECT_EQ(gLog.selectors, (std::vector<int32>{12, 0}));
  EXPECT_EQ(o.Get<int32_t>(at_[1]), 8);
  // The first header word carries the address of the instance data, the second the selector.
  EXPECT_EQ(old.moduleWords[0], int32(reinterpret_cast<intptr_t>(o.At(inst))));
  gOld = nullptr;
}

TEST_F(ModuleCalls, AModuleErrorReleasesItsUnitAndAMissingModuleIs25) {
  MakeUnit();
  // The header names the unit in this field, held as a 32-bit address; zero means the module's
  // calls are not serialised.
  header_.cleared = int32(reinterpret_cast<intptr_t>(unit_));
  const int32 node = Cin();
  int32 ref = 0;
  auto run = Entry(node, kKXSBRun, &ref);
  Image m = ModImg(ref, &header_);
  // The module's own error comes out as the node's error code, and the unit must be free again
  // afterwards.
  gLog.answer = 5;
  run->Run(m.ptr());
  EXPECT_EQ(Err(m), 5);
  EXPECT_EQ(unit_->owner, nullptr);
  ExpectBalanced(m);

  Image none = ModImg(ref, nullptr);
  run->Run(none.ptr());
  EXPECT_EQ(Err(none), kExtNotFound);
  EXPECT_FALSE(Done(none));
}

TEST_F(ModuleCalls, ASubroutineVIRefusesASerialisedModule) {
  MakeUnit();
  const int32 node = Cin();
  int32 ref = 0;
  auto run = Entry(node, kKXSBRun, &ref, true);
  Image m = ModImg(ref, &header_);
  run->Run(m.ptr());
  EXPECT_EQ(Err(m), 0);
  // With no unit in the header the call goes ahead, even in a subroutine.
  EXPECT_EQ(gLog.selectors, std::vector<int32>{12});
  header_.cleared = int32(reinterpret_cast<intptr_t>(unit_));
  gLog = {};
  // The same code now finds a unit in the header and refuses at run time, before an entry is
  // called.
  run->Run(m.ptr());
  EXPECT_EQ(Err(m), kExtSubroutineSerial);
  EXPECT_TRUE(gLog.selectors.empty());
}

}  // namespace
