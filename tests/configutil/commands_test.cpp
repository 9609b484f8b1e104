// The frame's acquisition commands in the started utility, as the menus and
// tool bars send them, with the video window's worker a thread of its own
// and the simulated video at its pace on the test clock: the histogram
// plots what the window shows, a settings notice restarts a running grab,
// and a grab the board leaves without frames is stopped through the Grab
// command the worker posts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>

#include "acquisition.h"
#include "histogram.h"
#include "machine.h"
#include "programfixture.h"
#include "vidwin.h"
#include "vyradialogs.h"

namespace {

using namespace vyraconfig;

class CommandsTest : public utilitytest::UtilityProgramTest {
 protected:
  void Prepare() override { MakeAnalogCamera("rs170.icd", 64, 16); }
  void SelectChannel() {
    const auto boards = Children(Ctrl().GetRootItem());
    ASSERT_EQ(boards.size(), 1u);
    const auto channels = Children(boards[0]);
    ASSERT_EQ(channels.size(), 4u);
    Ctrl().SelectItem(channels[0]);
    ASSERT_EQ(frame_->SelectionKind(), 16u);
    ASSERT_NE(frame_->GetInterfaceRecord(), nullptr);
  }
  void Command(kxmfc::UINT id) { frame_->SendMessage(kxplat::WM_COMMAND, id, 0); }
  // Handles this thread's messages (and sends to its windows) until `done`
  // answers true or three minutes of real time passed.
  template <class Done>
  bool PumpUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      kxplat::MSG msg{};
      while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) {
        kxplat::TranslateMessage(&msg);
        kxplat::DispatchMessageA(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  vyrapanels::CHGraph *Histogram() {
    return dynamic_cast<vyrapanels::CHGraph *>(kxmfc::CWnd::FromHandlePermanent(frame_->HistogramWindow()));
  }
  static std::uint64_t Counted(const vyrapanels::CHGraph &graph) {
    return std::accumulate(std::begin(graph.m_bins[0]), std::end(graph.m_bins[0]), std::uint64_t{0});
  }
  std::uint32_t Drawn() {
    CVidWin *video = frame_->VideoWindow();
    return video && video->Grab() ? video->Grab()->framesShown.load() : 0;
  }
};

TEST_F(CommandsTest, TheHistogramPlotsTheFramesAndANoticeRestartsTheGrab) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 2, 0x2852C1}}));
  ASSERT_NO_FATAL_FAILURE(SelectChannel());
  frame_->GetInterfaceRecord()->AnalogData->FrameTimeOut = 20000;
  Command(kCommandHistograph);
  vyrapanels::CHGraph *graph = Histogram();
  ASSERT_NE(graph, nullptr) << ::testing::PrintToString(Boxes());
  kxmachine::VideoFeeder feeder(*machine_);

  // A snap: the histogram counts the image the window shows.
  Command(kCommandSnap);
  ASSERT_NE(frame_->VideoWindow(), nullptr);
  vyrapanels::HistogramImage shown{1, {}, 0, 1, 8, nullptr};
  shown.pixels = frame_->VideoWindow()->GetCurrentImage(&shown.size);
  shown.colour = 0;
  ASSERT_EQ(shown.size, 64u * 16u) << ::testing::PrintToString(Boxes());
  vyrapanels::HistogramBins expected{};
  vyrapanels::CountHistogram(shown, expected);
  ASSERT_GT(Counted(*graph), 0u);
  EXPECT_EQ(std::memcmp(graph->m_bins, expected, sizeof expected), 0);

  // A grab: every fourth frame goes to the histogram.
  std::memset(graph->m_bins, 0, sizeof graph->m_bins);
  Command(kCommandGrab);
  ASSERT_EQ(frame_->VideoWindow()->RunState(), 1) << ::testing::PrintToString(Boxes());
  EXPECT_TRUE(frame_->Acquiring());
  ASSERT_TRUE(PumpUntil([&] { return Drawn() >= 8; }));
  EXPECT_GT(Counted(*graph), 0u) << "a frame of the grab plotted";

  // Changed settings restart the grab, which goes on drawing.
  const std::uint32_t before = Drawn();
  frame_->SendMessage(kFrameNotifyMessage, 0x10, 0);
  EXPECT_EQ(frame_->VideoWindow()->RunState(), 1);
  EXPECT_LT(Drawn(), before) << "a new grab counts from 0";
  ASSERT_TRUE(PumpUntil([&] { return Drawn() >= 3; }));

  // Grab again stops it.
  Command(kCommandGrab);
  EXPECT_EQ(frame_->VideoWindow()->RunState(), 0);
  EXPECT_FALSE(frame_->Acquiring());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(CommandsTest, AGrabWithoutFramesIsStoppedThroughTheGrabCommand) {
  ASSERT_NO_FATAL_FAILURE(Start({{0x2852, 2, 0x2852C1}}));
  ASSERT_NO_FATAL_FAILURE(SelectChannel());
  frame_->GetInterfaceRecord()->AnalogData->FrameTimeOut = 50;
  // No video runs: the worker's looks find nothing until the time-out.
  Command(kCommandGrab);
  ASSERT_NE(frame_->VideoWindow(), nullptr);
  ASSERT_EQ(frame_->VideoWindow()->RunState(), 1) << ::testing::PrintToString(Boxes());
  ASSERT_TRUE(PumpUntil([&] { return frame_->VideoWindow()->RunState() == 0; }));
  EXPECT_EQ(Boxes(), std::vector<std::string>{vyraacquire::kDmaTimeoutText});
  EXPECT_FALSE(frame_->Acquiring());
}

}  // namespace
