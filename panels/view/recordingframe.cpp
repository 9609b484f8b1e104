/*
 * Runs a window on a thread of its own and keeps a locked list of the notices it receives, each
 * marked as sent or posted. The constructor returns once the thread has reported that its window
 * is set up; Run then pumps messages and Proc hands notices to Record. Readers get copies of the
 * list, and call Sync first when posted notices must be in it.
 */
#include "recordingframe.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

constexpr char kClass[] = "VyraPanelsRecordingFrame";
// Posted with an event handle: set when the frame has taken every earlier
// posted message.
constexpr UINT kSyncMessage = WM_USER + 0x7F00;
// Tells Proc how a notice arrived: sent messages are delivered inside GetMessageA, while this is
// false, and posted ones through DispatchMessageA, while it is true.
thread_local bool tDispatchingPosted = false;

}  // namespace

RecordingFrame::RecordingFrame() {
  const HANDLE ready = ::kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this, ready] { Run(ready); });
  ::kxplat::WaitForSingleObject(ready, INFINITE);
  ::kxplat::CloseObjectHandle(ready);
}

RecordingFrame::~RecordingFrame() {
  if (threadId_) ::kxplat::PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void RecordingFrame::Run(HANDLE ready) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = kClass;
  ::kxplat::RegisterClassA(&wc);  // again after a reset of the window server; an existing class stays
  hwnd_ = ::kxplat::CreateWindowExA(0, kClass, "Frame", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, 0, nullptr);
  ::kxplat::SetWindowLongA(hwnd_, GWL_USERDATA, static_cast<LONG>(reinterpret_cast<std::intptr_t>(this)));
  threadId_ = ::kxplat::GetWindowThreadProcessId(hwnd_, nullptr);
  ::kxplat::SetEvent(ready);
  MSG msg{};
  // No window filter, because kSyncMessage and WM_QUIT are thread messages without a window.
  // WM_QUIT makes GetMessageA return 0 and ends the loop.
  while (::kxplat::GetMessageA(&msg, 0, 0, 0) > 0) {
    if (msg.message == kSyncMessage) {
      ::kxplat::SetEvent(static_cast<HANDLE>(msg.wParam));
      continue;
    }
    tDispatchingPosted = msg.message == WM_SHEET_NOTICE;
    ::kxplat::DispatchMessageA(&msg);
    tDispatchingPosted = false;
  }
  // Close may already have destroyed the window; the loop outlives it because Proc posts no
  // WM_QUIT.
  if (::kxplat::IsWindow(hwnd_)) ::kxplat::DestroyWindow(hwnd_);
}

LRESULT RecordingFrame::Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_SHEET_NOTICE) {
    auto *self = reinterpret_cast<RecordingFrame *>(static_cast<std::intptr_t>(::kxplat::GetWindowLongA(hwnd, GWL_USERDATA)));
    if (self) self->Record(w, l, !tDispatchingPosted);
    return 0;
  }
  return ::kxplat::DefWindowProcA(hwnd, message, w, l);
}

void RecordingFrame::Record(WPARAM w, LPARAM l, bool sent) {
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(NoticeRecord{w, l, sent});
}

std::vector<NoticeRecord> RecordingFrame::Records() const {
  std::lock_guard<std::mutex> g(lock_);
  return records_;
}

std::vector<std::uint32_t> RecordingFrame::Codes() const {
  std::vector<std::uint32_t> codes;
  // Records returns a copy, so the lock is not held here; taking lock_ around this call would
  // deadlock.
  for (const NoticeRecord &r : Records()) codes.push_back(r.code);
  return codes;
}

void RecordingFrame::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  records_.clear();
}

void RecordingFrame::Sync() {
  if (!threadId_) return;
  const HANDLE done = ::kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The queue is first in, first out: after three posted notices the marker comes fourth, so its
  // event means all three are recorded. Waiting on the frame's own thread would never end.
  if (::kxplat::PostThreadMessageA(threadId_, kSyncMessage, done, 0)) ::kxplat::WaitForSingleObject(done, INFINITE);
  ::kxplat::CloseObjectHandle(done);
}

LRESULT RecordingFrame::SendBits(HWND sheet, std::uint32_t bits, std::int32_t lparam) const {
  return ::kxplat::SendMessageA(sheet, WM_SHEET_REQUEST, bits, lparam);
}

BOOL RecordingFrame::PostBits(HWND sheet, std::uint32_t bits, std::int32_t lparam) const {
  return ::kxplat::PostMessageA(sheet, WM_SHEET_REQUEST, bits, lparam);
}

void RecordingFrame::Close() {
  if (hwnd_ && threadId_) {
    // Destroyed on its own thread: the frame's window belongs to it.
    ::kxplat::PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    Sync();
  }
}

}  // namespace vyrapanels
