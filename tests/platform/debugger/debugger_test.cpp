/*
 * Checks that OutputDebugStringA hands each text whole to the sink, even from several threads at
 * once, and writes to the error stream when no sink is set.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "debugger.h"

namespace {

// Appends without a lock, so it relies on the sink being called by one thread at a time.
void Capture(std::string_view text, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(text);
}

TEST(DebuggerOutput, EachTextArrivesWholeAndUnchanged) {
  std::vector<std::string> got;
  kxplat::SetDebugOutputSink(Capture, &got);
  OutputDebugStringA("first line\n");
  OutputDebugStringA("");
  OutputDebugStringA(nullptr);  // ignored
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) OutputDebugStringA("abcdefghijklmnopqrstuvwxyz\n");
    });
  for (auto &t : threads) t.join();
  kxplat::SetDebugOutputSink(nullptr, nullptr);
  // The empty text counts and the null one does not; then come 4 threads times 50 lines.
  ASSERT_EQ(got.size(), 2u + 200u);
  EXPECT_EQ(got[0], "first line\n");
  EXPECT_EQ(got[1], "");
  for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i], "abcdefghijklmnopqrstuvwxyz\n");
}

TEST(DebuggerOutput, WithoutCaptureTheTextGoesToTheErrorStream) {
  testing::internal::CaptureStderr();
  OutputDebugStringA("to the error stream\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the error stream\n");
}

}  // namespace
