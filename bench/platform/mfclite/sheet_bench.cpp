// A sheet on its own user-interface thread: 100,000 cross-thread
// SendMessage round trips to it (the road of the frame and histogram
// messages) against a condition-variable hand-off between two threads
// (goal: within 3x); and the time to fill and repaint a four-page sheet.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "gallery.h"
#include "ratioreporter.h"
#include "show.h"
#include "winserver.h"

using namespace kxmfc;

namespace {

constexpr int kRoundTrips = 100000;
constexpr UINT kFrameMessage = WM_USER + 12;

struct SheetThread {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND sheet = 0;
  CWinThread *thread = nullptr;

  static UINT Run(LPVOID p) {
    auto *self = static_cast<SheetThread *>(p);
    CGallerySheet sheet;
    sheet.MapMessage(kFrameMessage, [](WPARAM w, LPARAM) { return static_cast<LRESULT>(w + 1); });
    sheet.MapMessage(WM_CLOSE, [&sheet](WPARAM, LPARAM) {
      sheet.EndModalLoop(0);
      return LRESULT{0};
    });
    if (!sheet.Create(nullptr, 0x80C80081)) return 1;
    self->sheet = sheet.m_hWnd;
    SetEvent(self->ready);
    sheet.RunModalLoop(0);
    return 0;
  }
  void Start() {
    thread = AfxBeginThread(Run, this, 0, 0, CREATE_SUSPENDED);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    WaitForSingleObject(ready, INFINITE);
  }
  void Stop() {
    PostMessageA(sheet, WM_CLOSE, 0, 0);
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    CloseObjectHandle(ready);
  }
};

void BM_SendMessageToSheetThread(benchmark::State &state) {
  RegisterGallery();
  SheetThread t;
  t.Start();
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i)
      if (SendMessageA(t.sheet, kFrameMessage, static_cast<WPARAM>(i), 0) != i + 1) state.SkipWithError("wrong answer");
  }
  t.Stop();
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// The same round trip as a plain hand-off: a request and an answer through
// one mutex and condition variable.
void BM_ConditionVariableHandOff(benchmark::State &state) {
  std::mutex m;
  std::condition_variable cv;
  int request = -1, answer = -1;
  bool stop = false;
  std::thread server([&] {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return request >= 0 || stop; });
      if (stop) return;
      answer = request + 1;
      request = -1;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      std::unique_lock<std::mutex> l(m);
      request = i;
      answer = -1;
      cv.notify_all();
      cv.wait(l, [&] { return answer >= 0; });
    }
  }
  {
    std::lock_guard<std::mutex> l(m);
    stop = true;
  }
  cv.notify_all();
  server.join();
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// Making a four-page sheet (every page's window and controls), filling it
// and painting all of it.
void BM_FillAndRepaintFourPageSheet(benchmark::State &state) {
  RegisterGallery();
  for (auto _ : state) {
    std::string why;
    auto sheet = MakeShowable("gallery-sheet", &why);
    auto *s = static_cast<CPropertySheet *>(sheet.get());
    for (int i = 0; i < 4; ++i) s->SetActivePage(i);
    InvalidateRect(s->m_hWnd, nullptr, TRUE);
    PaintPending();
    sheet.reset();
    PaintPending();
  }
}

BENCHMARK(BM_SendMessageToSheetThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ConditionVariableHandOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FillAndRepaintFourPageSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("SendMessage round trip to a sheet thread / condition-variable hand-off (goal 3)",
                 "BM_SendMessageToSheetThread/iterations:3/real_time",
                 "BM_ConditionVariableHandOff/iterations:3/real_time");
    if (const double *t = r.Time("BM_FillAndRepaintFourPageSheet/real_time"))
      std::printf("fill and repaint of a four-page sheet: %.2f ms\n", *t);
  });
}
