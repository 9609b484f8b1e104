// The engine the compiler's tests run on, once per test program: VI files
// readable with the main resource file, the image manager, the primitive
// table and the class methods, then what the program installs of the
// compiler. A program adds it with testing::AddGlobalTestEnvironment.
#pragma once

#include <gtest/gtest.h>

#include "kxclassmethods.h"
#include "kxprim.h"
#include "mgimage.h"
#include "vibuilder.h"

class CompilerEnv : public testing::Environment {
 public:
  explicit CompilerEnv(void (*install)()) : install_(install) {}
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    IInitImageMgr(350);
    ASSERT_EQ(PrimInitTable(), 0);
    InstallClassMethods();
    install_();
  }
  void TearDown() override {
    PrimExitTable();
    ICloseImageMgr();
  }

 private:
  void (*install_)();
};
