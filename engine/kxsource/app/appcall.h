// Calls through the application's neighbour hooks: each call is logged by
// name, and an empty hook gives the caller's neutral answer. The steps whose
// owners are linked in are plain calls, logged by the same names, so that
// the log shows one sequence whoever does a step.
#pragma once

#include <utility>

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

template <class F, class... A>
decltype(auto) Call(const char *name, F &&owner, A &&...args) {
  LogAppCall(name);
  return owner(std::forward<A>(args)...);
}

}  // namespace kx
