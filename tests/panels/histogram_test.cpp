// The histogram window: the counting of images as a table, its plots on the
// graph control, the log switch, its refusals, and its close under the
// holder's mutex with notice 8. Also the holder's sharing and placement.
#include <atomic>
#include <thread>

#include "graphctl.h"
#include "panelstest.h"
#include "vyradialogs.h"

using namespace panelstest;

namespace {

using kxplat::GraphView;

// An image of exactly `bytes` bytes, so that a read past its end shows.
struct Image {
  // record.pixels points into this vector's storage, so the vector must not be resized once the
  // record is built, and a copied Image would still point at the pixels of the one it came from.
  std::vector<std::uint8_t> bytes;
  HistogramImage record{};
  Image(bool colour, std::uint32_t bytesPerPixel, std::uint32_t bits, std::vector<std::uint8_t> data)
      : bytes(std::move(data)) {
    record.colour = colour ? 1 : 0;
    record.size = static_cast<std::uint32_t>(bytes.size());
    record.bytesPerPixel = bytesPerPixel;
    record.bitsPerPixel = bits;
    // Empty data gives a null pixel pointer with size 0, which the refusal test uses as its image
    // without pixels.
    record.pixels = bytes.empty() ? nullptr : bytes.data();
  }
};

// The words are copied in the host's byte order, as the counter will read them; memcpy avoids any
// alignment or aliasing trouble in the byte vector.
std::vector<std::uint8_t> Words16(std::size_t count, std::uint16_t value) {
  std::vector<std::uint8_t> b(count * 2);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&b[i * 2], &value, 2);
  return b;
}
std::vector<std::uint8_t> Words32(std::size_t count, std::uint32_t value) {
  std::vector<std::uint8_t> b(count * 4);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(&b[i * 4], &value, 4);
  return b;
}

// Keeps just the bins that are not zero, so a case lists the few bins it expects and an empty map
// asserts that every bin is zero.
std::map<int, std::uint32_t> Used(const std::uint32_t *bins) {
  std::map<int, std::uint32_t> used;
  for (int i = 0; i < kHistogramBins; ++i)
    if (bins[i]) used[i] = bins[i];
  return used;
}

// Channels a case does not list are empty maps, so a grey case also checks that channels 1 and 2
// stay zero. For colour, channel 0 is the third byte of a pixel and channel 2 the first.
struct CountCase {
  const char *what;
  Image image;
  std::map<int, std::uint32_t> channels[3];
};

// The bin is the top eight bits of the pixel's depth, and bin 255 is left out. At 10 bits, 1019 >>
// 2 is 254, and 64 pixels taken by twos give 32 counts; 1023 >> 2 is 255 and gives none. At 14
// bits, 16320 >> 6 is 255 too.
TEST(Histogram, CountsEverySecondPixelByTheDepthTable) {
  std::vector<std::uint8_t> ramp(16);
  for (int i = 0; i < 16; ++i) ramp[std::size_t(i)] = static_cast<std::uint8_t>(i * 16);
  std::vector<std::uint8_t> colour;
  for (int i = 0; i < 8; ++i) colour.insert(colour.end(), {10, 20, 30, 0});
  // Three pixels of three bytes, the highest byte last. Pixel 0 counts in bin 0x12, pixel 1 is
  // skipped, and pixel 2 is full white and left out, so a single count remains.
  std::vector<std::uint8_t> packed24 = {0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
  // In the short cases the second counted pixel decides the result: with 16-bit words in 5 bytes,
  // pixel 2 starts at offset 4 and needs two bytes where one is left, so just pixel 0 counts.
  const CountCase cases[] = {
      {"8 bits all 255: left out", Image(false, 1, 8, std::vector<std::uint8_t>(64, 255)), {}},
      {"8 bits a ramp: pixels 0, 2, 4 ...", Image(false, 1, 8, ramp),
       {{{0, 1}, {32, 1}, {64, 1}, {96, 1}, {128, 1}, {160, 1}, {192, 1}, {224, 1}}}},
      {"10 bits at 1023: left out", Image(false, 2, 10, Words16(64, 1023)), {}},
      {"10 bits at 1019: half the pixels in bin 254", Image(false, 2, 10, Words16(64, 1019)), {{{254, 32}}}},
      {"12 bits at 4079", Image(false, 2, 12, Words16(10, 4079)), {{{254, 5}}}},
      {"14 bits at 16320: left out", Image(false, 2, 14, Words16(10, 16320)), {}},
      {"16 bits at 0x1234", Image(false, 2, 16, Words16(10, 0x1234)), {{{0x12, 5}}}},
      {"32 bits at 0x7F000000", Image(false, 4, 32, Words32(6, 0x7F000000)), {{{0x7F, 3}}}},
      {"32 bits at 0xFF000000: left out", Image(false, 4, 32, Words32(6, 0xFF000000)), {}},
      {"24 bits packed", Image(false, 3, 24, packed24), {{{0x12, 1}}}},
      {"24 bits in words, top byte dropped", Image(false, 4, 24, Words32(4, 0xAB120000)), {{{0x12, 2}}}},
      {"colour (10, 20, 30, 0)", Image(true, 4, 32, colour), {{{30, 4}}, {{20, 4}}, {{10, 4}}}},
      {"colour flag with 1 byte a pixel is grey", Image(true, 1, 8, std::vector<std::uint8_t>(4, 7)), {{{7, 2}}}},
      {"a depth not in the table", Image(false, 1, 9, std::vector<std::uint8_t>(8, 1)), {}},
      // The strides never read past the data: an odd size ends the count
      // at the last whole pixel inside it.
      {"8 bits, 3 bytes", Image(false, 1, 8, {1, 2, 3}), {{{1, 1}, {3, 1}}}},
      {"16-bit words, 5 bytes", Image(false, 2, 16, {0, 1, 0, 2, 0}), {{{1, 1}}}},
      {"32-bit words, 9 bytes", Image(false, 4, 32, {0, 0, 0, 1, 0, 0, 0, 2, 0}), {{{1, 1}}}},
      {"colour, 7 bytes", Image(true, 4, 32, {1, 2, 3, 4, 5, 6, 7}), {{{3, 1}}, {{2, 1}}, {{1, 1}}}},
      {"8 bits claiming 2 bytes a pixel", Image(false, 2, 8, {5, 5, 5, 5}), {{{5, 1}}}},
      {"no bytes a pixel", Image(false, 0, 16, Words16(4, 0x0300)), {{{3, 2}}}},
  };
  for (const CountCase &c : cases) {
    HistogramBins bins;
    // The bins start as rubbish, so CountHistogram has to clear all three channels itself, even
    // for images from which it counts nothing.
    std::memset(bins, 0xEE, sizeof bins);
    CountHistogram(c.image.record, bins);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Used(bins[k]), c.channels[k]) << c.what << ", channel " << k;
  }
}

// Each test gets a live histogram window tied to the test frame and a fresh mutex. The fixture
// does not delete the holder: that is left to the window's close, so holder_ must not be used once
// the window has gone.
class HistogramWindow : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    mutex_ = kxplat::CreateMutexA(nullptr, FALSE, nullptr);
    holder_ = new CVyraDialogs(kUtilityHistogram);
    // A failed assertion here skips the test body, but TearDown still runs; window_ is then 0 and
    // is not sent a close.
    ASSERT_NE(holder_->m_pDialog, nullptr);
    holder_->m_hFrameWnd = frame_->Window();
    holder_->m_hMutex = mutex_;
    // Called after the frame and mutex are set, to pass them on to the dialog. The close test
    // depends on both: the window waits for this mutex and notifies this frame.
    holder_->UpdateMembers();
    window_ = holder_->m_pDialog->m_hWnd;
    graph_ = kxplat::GetDlgItem(window_, IDC_HGRAPH_GRAPH);
    ASSERT_NE(graph_, 0u);
  }
  void TearDown() override {
    // Tests that closed the window themselves arrive here with a dead handle, so the close is sent
    // only if it is still there.
    if (kxplat::IsWindow(window_)) {
      kxplat::SendMessageA(window_, kxplat::WM_CLOSE, 0, 0);
      Pump();
    }
    EXPECT_FALSE(kxplat::IsWindow(window_));
    // Counts the arrays made for plotting that are still alive; a plot that does not free its
    // array fails whichever test made it.
    EXPECT_EQ(kxplat::LiveArrays(), 0);
    // The mutex outlives the window because closing the window takes it.
    kxplat::CloseObjectHandle(mutex_);
    PanelsTest::TearDown();
  }
  // Never blocks: it stops at an empty queue or after the given rounds. The limit also ends the
  // loop if handling a message posts another, as a close that is put off may do.
  static void Pump(int rounds = 50) {
    kxplat::MSG m;
    for (int i = 0; i < rounds && kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE); ++i)
      kxplat::DispatchMessageA(&m);
  }
  // The lParam has two meanings: a record's address for kHistogramImage, and a plain on or off
  // value for kHistogramLog, which is why tests cast 1 to a pointer.
  kxmfc::LRESULT Send(std::uint32_t bits, const void *lparam) {
    return kxplat::SendMessageA(window_, WM_HISTOGRAM, bits,
                                static_cast<kxmfc::LPARAM>(reinterpret_cast<std::uintptr_t>(lparam)));
  }
  GraphView View() {
    GraphView v;
    EXPECT_TRUE(kxplat::GraphSnapshot(graph_, &v));
    return v;
  }
  // Does the same for a plot's signed values. Inside the fixture's tests this name hides the free
  // function of the same name.
  static std::map<int, std::uint32_t> Used(const std::vector<std::int32_t> &values) {
    std::map<int, std::uint32_t> used;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i]) used[static_cast<int>(i)] = static_cast<std::uint32_t>(values[i]);
    return used;
  }

  HANDLE mutex_ = 0;
  CVyraDialogs *holder_ = nullptr;
  HWND window_ = 0, graph_ = 0;
};

// The step is the number of pixel values per bin, so 256 steps span the axis: 4 * 256 is 1024 at
// 10 bits. At 32 bits the span is 2^32, which a signed 32-bit maximum cannot hold, and -1 is
// expected instead.
TEST_F(HistogramWindow, PlotsGreyImagesInOneGreenPlotWithTheDepthsAxis) {
  struct Case {
    const char *what;
    Image image;
    std::int32_t maximum, step;
    std::map<int, std::uint32_t> used;
  } const cases[] = {
      {"8 bits all 255", Image(false, 1, 8, std::vector<std::uint8_t>(64, 255)), 256, 1, {}},
      {"10 bits at 1023", Image(false, 2, 10, Words16(64, 1023)), 1024, 4, {}},
      {"10 bits at 1019", Image(false, 2, 10, Words16(64, 1019)), 1024, 4, {{254, 32}}},
      {"12 bits", Image(false, 2, 12, Words16(8, 16)), 4096, 16, {{1, 4}}},
      {"14 bits", Image(false, 2, 14, Words16(8, 64)), 16384, 64, {{1, 4}}},
      {"16 bits", Image(false, 2, 16, Words16(8, 256)), 65536, 256, {{1, 4}}},
      {"24 bits", Image(false, 3, 24, std::vector<std::uint8_t>(12, 1)), 16777216, 65536, {{1, 2}}},
      {"32 bits", Image(false, 4, 32, Words32(8, 0x01000000)), -1, 16777216, {{1, 4}}},
      {"a depth not in the table", Image(false, 1, 9, std::vector<std::uint8_t>(8, 1)), 256, 1, {}},
  };
  // All cases go to the same window, so each must replace the one before it; the last, which
  // counts nothing, must wipe the bin left by the 32-bit case.
  for (const Case &c : cases) {
    EXPECT_EQ(Send(kHistogramImage, &c.image.record), 0) << c.what;
    const GraphView v = View();
    ASSERT_EQ(v.plots.size(), 1u) << c.what;
    EXPECT_EQ(v.plots[0].colour, 0x00FF00u) << c.what;
    EXPECT_EQ(v.plots[0].values.size(), 256u) << c.what;
    EXPECT_EQ(Used(v.plots[0].values), c.used) << c.what;
    EXPECT_EQ(v.xMaximum, c.maximum) << c.what;
    EXPECT_EQ(v.plots[0].firstX, 0) << c.what;
    EXPECT_EQ(v.plots[0].step, c.step) << c.what;
  }
}

TEST_F(HistogramWindow, AColourImageGetsThreePlotsAndAGreyOneGoesBackToOne) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {10, 20, 30, 0});
  const Image colour(true, 4, 32, pixels);
  kxplat::ClearGraphCalls(graph_);
  ASSERT_EQ(Send(kHistogramImage, &colour.record), 0);
  GraphView v = View();
  ASSERT_EQ(v.plots.size(), 3u);
  // A COLORREF has red in its low byte, so the plots are red, green and blue in that order. The
  // pixel bytes run blue, green, red, hence bins 30, 20 and 10, each with 8 of the 16 pixels.
  const kxplat::COLORREF colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  const int bins[3] = {30, 20, 10};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v.plots[std::size_t(k)].colour, colours[k]);
    EXPECT_EQ(Used(v.plots[std::size_t(k)].values), (std::map<int, std::uint32_t>{{bins[k], 8}}));
    EXPECT_EQ(v.plots[std::size_t(k)].step, 1);
  }
  EXPECT_EQ(v.xMaximum, 256);
  // A second colour image adds no plots.
  ASSERT_EQ(Send(kHistogramImage, &colour.record), 0);
  EXPECT_EQ(View().plots.size(), 3u);

  const Image grey(false, 1, 8, std::vector<std::uint8_t>(8, 3));
  // Empties the call log so that it holds just what the grey image causes.
  kxplat::ClearGraphCalls(graph_);
  ASSERT_EQ(Send(kHistogramImage, &grey.record), 0);
  v = View();
  ASSERT_EQ(v.plots.size(), 1u);
  EXPECT_EQ(v.plots[0].colour, 0x00FF00u);
  EXPECT_EQ(Used(v.plots[0].values), (std::map<int, std::uint32_t>{{3, 4}}));
  // The whole sequence is compared, so an added, dropped or reordered call fails. 65280 is
  // 0x00FF00, the green of the single plot, and the last call passes the 256 values with first x 0
  // and step 1.
  const std::vector<std::string> calls = {
      "graph 10 get()",         "graph 11 get()",         "axes 0 call(i4:1)",
      "plots 256 get()",        "plots 257 call(i4:1)",   "plots 257 call(i4:2)",
      "plots 0 call(i4:1)",     "plot1 14 put(i4:65280)", "axis1 2 put(i4:256)",
      "graph 13 call(array[256], i4:0, i4:1, missing)",
  };
  EXPECT_EQ(kxplat::GraphCalls(graph_), calls);
}

TEST_F(HistogramWindow, TheLogBitSetsTheBoxAndTheYAxis) {
  const HWND box = kxplat::GetDlgItem(window_, IDC_HGRAPH_LOG);
  // The result is 1 for switching on and for switching off; it does not report the state.
  EXPECT_EQ(Send(kHistogramLog, reinterpret_cast<const void *>(1)), 1);
  EXPECT_TRUE(View().yLog);
  EXPECT_EQ(kxplat::SendMessageA(box, kxmfc::BM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(Send(kHistogramLog, nullptr), 1);
  EXPECT_FALSE(View().yLog);
  EXPECT_EQ(kxplat::SendMessageA(box, kxmfc::BM_GETCHECK, 0, 0), 0);
  // The user's click on the box.
  kxplat::SendMessageA(box, kxmfc::BM_CLICK, 0, 0);
  EXPECT_TRUE(View().yLog);
  // Log and image together: the result is the plot's.
  const Image grey(false, 1, 8, std::vector<std::uint8_t>(8, 3));
  // One lParam serves both bits here, and the 0 shows that the image's result replaces the 1 that
  // the log bit alone returns.
  EXPECT_EQ(Send(kHistogramLog | kHistogramImage, &grey.record), 0);
  EXPECT_EQ(Send(0x10, nullptr), 0x10) << "bits it does not know come back";
}

TEST_F(HistogramWindow, ImagesThatCannotBeCountedLeaveTheGraphAlone) {
  Image noPixels(false, 1, 8, {});
  kxplat::ClearGraphCalls(graph_);
  EXPECT_EQ(Send(kHistogramImage, &noPixels.record), -1);
  EXPECT_EQ(Send(kHistogramImage, nullptr), -1);
  // Pixels that cannot be read.
  Image unreadable(false, 1, 8, {1});
  // The size stays 1 and the pointer is not null, so the record looks valid and the refusal has to
  // come from the failed read itself.
  unreadable.record.pixels = reinterpret_cast<const void *>(std::uintptr_t{16});
  EXPECT_EQ(Send(kHistogramImage, &unreadable.record), -1);
  // Arrays that cannot be made.
  const Image grey(false, 1, 8, std::vector<std::uint8_t>(8, 3));
  // Just one creation fails, so the same image is accepted at the end of the test.
  kxplat::FailArrayCreations(1);
  EXPECT_EQ(Send(kHistogramImage, &grey.record), -1);
  // Checked before the image that succeeds, which would log calls. An empty log shows that each
  // refusal, the failed array included, came before the graph was touched.
  EXPECT_EQ(kxplat::GraphCalls(graph_), std::vector<std::string>{});
  EXPECT_EQ(Send(kHistogramImage, &grey.record), 0);
}

TEST_F(HistogramWindow, ACloseWaitsForTheMutexThenTellsTheFrameOnce) {
  EXPECT_EQ(holder_->CoerceWndPos(120, 34), 0);
  Send(kHistogramLog, reinterpret_cast<const void *>(1));
  // Another thread holds the mutex while the close arrives.
  const HANDLE taken = kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE release = kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A mutex belongs to a thread, and its owner can take it again without waiting. The window runs
  // on the test's thread, so another thread has to hold the mutex to make the close wait.
  std::thread holder([&] {
    kxplat::WaitForSingleObject(mutex_, kxplat::INFINITE);
    kxplat::SetEvent(taken);
    kxplat::WaitForSingleObject(release, kxplat::INFINITE);
    kxplat::ReleaseMutex(mutex_);
  });
  // Without this wait the close could arrive before the thread owns the mutex, and would go
  // through at once.
  kxplat::WaitForSingleObject(taken, kxplat::INFINITE);
  kxplat::PostMessageA(window_, kxplat::WM_CLOSE, 0, 0);
  Pump(20);
  EXPECT_TRUE(kxplat::IsWindow(window_)) << "the close is put off while the mutex is held";
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{});
  EXPECT_EQ(LatestMutexWaiter(mutex_), "OnCloseHistograph");
  kxplat::SetEvent(release);
  // Joining before the next pump makes sure that the mutex has been released when the close is
  // tried again.
  holder.join();
  Pump(20);
  EXPECT_FALSE(kxplat::IsWindow(window_));
  frame_->Sync();
  // The position set above comes back packed, left in the upper word and top in the lower: 120 and
  // 34 with the top bit set make 0x80780022. The log scale was switched on before the close.
  const std::vector<NoticeRecord> expected = {{kNoticeHistogramClosed,
                                               static_cast<std::int32_t>(0x80000000u | (120u << 16) | 34u), true}};
  EXPECT_EQ(frame_->Records(), expected);
  // The window released the mutex it took.
  EXPECT_EQ(kxplat::WaitForSingleObject(mutex_, 0), kxplat::WAIT_OBJECT_0);
  kxplat::ReleaseMutex(mutex_);
  kxplat::CloseObjectHandle(taken);
  kxplat::CloseObjectHandle(release);
}

TEST_F(HistogramWindow, AHolderDeletedFirstClosesTheWindowAndIsNotDeletedAgain) {
  // The copy shares the dialog and outlives the window, so its destructor runs at the end of the
  // test with the window already gone.
  CVyraDialogs copy(*holder_);
  EXPECT_EQ(copy.m_pDialog, holder_->m_pDialog);
  // holder_ dangles from here on; TearDown looks only at window_, so it does not touch it.
  delete holder_;  // sends WM_CLOSE; the window must not delete it again
  Pump();
  EXPECT_FALSE(kxplat::IsWindow(window_));
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeHistogramClosed});
  // The copy finds the window gone and does nothing.
}

// CoerceWndPos returns 0 when it uses the given position and 1 when it does not. A left of -1 or
// one past the screen's width counts as off the screen, and the window is then centred, checked to
// within a pixel for rounding.
TEST_F(HistogramWindow, PlacesTheWindowOnTheScreenOrCentresIt) {
  kxplat::RECT r{};
  EXPECT_EQ(holder_->CoerceWndPos(0, 0), 0);
  kxplat::GetWindowRect(window_, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_TRUE(kxplat::IsWindowVisible(window_));
  EXPECT_EQ(holder_->CoerceWndPos(-1, 10), 1);
  kxplat::GetWindowRect(window_, &r);
  const int cx = kxplat::GetSystemMetrics(kxplat::SM_CXSCREEN);
  EXPECT_NEAR((r.left + r.right) / 2, cx / 2, 1);
  EXPECT_EQ(holder_->CoerceWndPos(cx + 1, 0), 1);
  // A kind with no dialog leaves the holder empty, and its calls must return their failure values
  // without using the null pointer.
  CVyraDialogs none(static_cast<UtilityDiag>(7));
  EXPECT_EQ(none.m_pDialog, nullptr);
  EXPECT_EQ(none.CoerceWndPos(0, 0), 1);
  EXPECT_EQ(none.DoModal(), -1);
}

TEST_F(PanelsTest, HolderLayoutAndSharedModalDialogs) {
  CVyraDialogs holder(kUtilityMaxBuffers);
  const auto *base = reinterpret_cast<const char *>(&holder);
  // Pins where the base lies inside the holder: a member or base added ahead of it would move it
  // from offset 4 and fail here.
  EXPECT_EQ(reinterpret_cast<const char *>(static_cast<VyraDialogWords *>(&holder)) - base, 4);
  EXPECT_EQ(holder.m_nKind, kUtilityMaxBuffers);
  ASSERT_NE(holder.m_pDialog, nullptr);
  EXPECT_EQ(holder.m_pDialog->m_hWnd, 0u) << "a modal dialog has no window before DoModal";
  EXPECT_EQ(holder.CoerceWndPos(5, 5), 0);
  {
    // assigned starts with a diagnostics dialog of its own, which the assignment has to let go
    // before it shares the holder's. The inner scope then destroys both sharers while holder is
    // still in use.
    CVyraDialogs copy(holder), assigned(kUtilityDiagnostics);
    assigned = holder;
    EXPECT_EQ(copy.m_pDialog, holder.m_pDialog);
    EXPECT_EQ(assigned.m_pDialog, holder.m_pDialog);
  }
  // The copies went; the dialog is still the holder's (ASan would see a
  // second delete or a use after it).
  holder.m_nSerialNumber = 0x2874A1;
  holder.UpdateMembers();
  // Reads through the shared dialog after the copies have gone. The cast is valid because the
  // holder was made with kUtilityMaxBuffers, and the value must still be the default after the
  // update.
  EXPECT_EQ(static_cast<CMaxBufDlg *>(holder.m_pDialog)->m_nValue, kDefaultMaxBuffers);
}

}  // namespace
