// A frame window for trying and testing sheets: it records every WM_USER+10
// notice it receives (code, lparam, sent or posted) and sends or posts
// WM_USER+12 bit sets to a sheet window. It runs on a thread of its own, so
// a sheet on any thread can send to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "vyrapanels.h"

namespace vyrapanels {

struct NoticeRecord {
  std::uint32_t code;
  std::int32_t lparam;
  bool sent;  // false: posted
  bool operator==(const NoticeRecord &) const = default;
};

class RecordingFrame {
 public:
  RecordingFrame();
  ~RecordingFrame();
  RecordingFrame(const RecordingFrame &) = delete;
  RecordingFrame &operator=(const RecordingFrame &) = delete;

  HWND Window() const { return hwnd_; }
  std::vector<NoticeRecord> Records() const;
  // The codes alone, oldest first.
  std::vector<std::uint32_t> Codes() const;
  void Clear();
  // Returns once every message posted to the frame before the call has been
  // handled.
  void Sync();
  // WM_USER+12 to a sheet window: sent (the sheet's answer) or posted.
  kxmfc::LRESULT SendBits(HWND sheet, std::uint32_t bits, std::int32_t lparam) const;
  kxmfc::BOOL PostBits(HWND sheet, std::uint32_t bits, std::int32_t lparam) const;
  // Closes the window (its notices stop) while the records stay.
  void Close();

 private:
  static kxmfc::LRESULT Proc(HWND hwnd, kxmfc::UINT message, kxmfc::WPARAM w, kxmfc::LPARAM l);
  void Run(HANDLE ready);
  void Record(kxmfc::WPARAM w, kxmfc::LPARAM l, bool sent);

  mutable std::mutex lock_;
  std::vector<NoticeRecord> records_;  // guarded by lock_
  HWND hwnd_ = 0;
  kxmfc::DWORD threadId_ = 0;
  std::thread thread_;
};

}  // namespace vyrapanels
