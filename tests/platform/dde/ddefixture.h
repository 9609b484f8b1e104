// A private runtime folder for each test and a fresh window server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "winserver.h"

class DdeTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kxddeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    kxplat::ResetWindowServer();
  }
  void TearDown() override {
    kxplat::ResetWindowServer();
    if (had_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, old_;
  bool had_ = false;
};
