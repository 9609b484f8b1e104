// The process's one waiting thread. It waits for descriptors to become
// readable and for signals, and calls back on itself: a service that only
// waits for outside events (a listening socket, the signals that end the
// session) needs no thread of its own. The thread is started by the first
// watch and lasts as long as the process.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace kxplat {

// Calls `onReadable` on the waiting thread each time `fd` is readable
// (level-triggered: a callback that leaves data unread is called again),
// until UnwatchFd. The watch's id, or 0 when the thread cannot start.
std::uint32_t WatchFd(int fd, std::function<void()> onReadable);
// Ends a watch. Once it returns, its callback is not running (unless the
// caller is that callback) and is never called again, so the descriptor
// may be closed. An unknown or ended id is ignored.
void UnwatchFd(std::uint32_t id);
// Blocks `signals` in the calling thread, and so in every thread it starts
// afterwards, and calls `onSignal` on the waiting thread with each one that
// arrives for the process; never a handler, which would interrupt any
// thread anywhere. Once per process; false when it cannot be set up or was
// set up already.
bool WatchSignals(std::initializer_list<int> signals, std::function<void(int)> onSignal);

}  // namespace kxplat
