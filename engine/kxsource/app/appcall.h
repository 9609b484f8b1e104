// Calls through the application's neighbour hooks: each call is logged by
// name, and an empty hook gives the caller's neutral answer.
#pragma once

#include "kxappneighbours.h"

namespace kx {

inline AppNeighbours &AppHooks() { return AppNeighbourHooks(); }

template <class R, class... P, class... A>
R CallHook(const char *name, R (*hook)(P...), R neutral, A... args) {
  LogAppCall(name);
  return hook ? hook(args...) : neutral;
}

template <class... P, class... A>
void CallHook(const char *name, void (*hook)(P...), A... args) {
  LogAppCall(name);
  if (hook) hook(args...);
}

}  // namespace kx
