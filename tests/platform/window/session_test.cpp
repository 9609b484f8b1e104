// The end of the session by signal reaches the windows through the input path.
#include <signal.h>
#include <unistd.h>

#include "thread.h"
#include "wintest.h"

using namespace wintest;

namespace {

class Session : public WindowServerTest {};

TEST_F(Session, TermSignalAsksTheWindowsWhileTheThreadWaits) {
  HWND w = Make("w", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  Pump();
  EndSessionOnSignals();
  Keep({WM_QUERYENDSESSION, WM_ENDSESSION});
  const std::int32_t me = CurrentThreadId();
  kill(getpid(), SIGTERM);
  // The platform's own message-aware wait wakes for it.
  WaitForEventOrMessage(nullptr, 10000);
  for (int i = 0; i < 100 && Rec().log.size() < 2; ++i) {
    Pump();
    if (Rec().log.size() < 2) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  EXPECT_EQ(Rec().Take(), (std::vector<std::string>{"w:QUERYENDSESSION", "w:ENDSESSION"}));
  EXPECT_EQ(CurrentThreadId(), me) << "no handler ran on this thread";
  (void)w;
}

}  // namespace
