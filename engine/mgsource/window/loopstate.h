// The main loop's state, shared by the queue, the loop and the window
// procedures (user-interface thread, except where noted).
#pragma once

#include <atomic>

#include "mgtypes.h"

namespace kx {

struct LoopState {
  int32 depth = 0;
  bool keepRunning = true;
  std::atomic<bool> quit{false};
  int32 nestedCount = 0;
  bool tracking = false;
  bool eventsOpen = false;
  std::atomic<bool> pumpOn{false};
  bool messageNotConsumed = false;
  uInt32 lastSliceTime = 0;
  bool checkQueueMsgTime = true;  // "CheckWindowsQueueMsgTime"
  uInt32 lastMessageTime = 0;
  Point lastMousePoint{};
};
extern LoopState gLoop;

}  // namespace kx
