// A private runtime folder for each test and a fresh window server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "testenv.h"
#include "winserver.h"

class DdeTest : public testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<kxtest::EnvFolder>("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime_->Path().empty());
    dir_ = runtime_->Path();
    kxplat::ResetWindowServer();
  }
  void TearDown() override {
    kxplat::ResetWindowServer();
    runtime_.reset();
  }
  std::unique_ptr<kxtest::EnvFolder> runtime_;
  std::string dir_;
};
