// A compilation for the node generators' tests: a hand-built diagram of a
// VI, its bookkeeping, a fresh data space to place controllers in, and the
// compilation made active while code is generated.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "codegentest.h"
#include "diagbuild.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclassmethods.h"
#include "kxcompctx.h"
#include "kxinstrrec.h"
#include "kxtypemgr.h"
#include "panelbuild.h"

namespace cgtest {

// Types, class methods and the run-time routines the copies call.
class CompileEnv : public Env {
 public:
  explicit CompileEnv(void (*install)()) : install_(install) {}
  void SetUp() override {
    Env::SetUp();
    ASSERT_EQ(TMInit(), 0);
    InstallClassMethods();
    install_();
  }

 private:
  void (*install_)();
};

class Compilation : public testing::Test {
 protected:
  void SetUp() override {
    c_.vi = v_.vi;
    c_.bk.counts.bdDCOs = 32;
    c_.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(v_.bd, 2);
    BeginOHeapMarks(v_.fp, 2);
    ASSERT_EQ(SizeBookkeeping(c_), 0);
    DSAllocFresh(c_, v_.vi);
    scope_ = new ActiveCompileScope(c_);
  }
  void TearDown() override {
    delete scope_;
    DisposeBookkeeping(c_);
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    if (c_.alloc.dsHandle) DSDisposeHandle(c_.alloc.dsHandle);
    if (c_.alloc.tmHandle) DSDisposeHandle(c_.alloc.tmHandle);
    Rec(v_.vi)->ds = c_.alloc.oldDS;
    Rec(v_.vi)->dsTM = c_.alloc.oldTM;
  }
  // A record for the controller with a datum of `size` bytes of its own.
  BookkeepRec *Place(OHeap h, int32 dco, int32 size = 8) {
    BookkeepRec *r = MakeBookkeepRec(c_, h, dco);
    r->dsOffset = DSAllocBlock(c_, size, 0, 8);
    r->tdOffset = -1;
    return r;
  }
  template <class T>
  static T Val(DataImage &d, int32 at) {
    T v;
    std::memcpy(&v, &d.At(at), sizeof v);
    return v;
  }
  template <class T>
  static void Put(DataImage &d, int32 at, T v) {
    std::memcpy(&d.At(at), &v, sizeof v);
  }

  paneltest::VI v_;
  diagbuild::Diagram d_{v_.bd};
  CompileContext c_;
  ActiveCompileScope *scope_ = nullptr;
};

}  // namespace cgtest
