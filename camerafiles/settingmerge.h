// The merge of one section's settings into another: a setting that the
// source has in use replaces the target's values and is in use there too.
// Internal to the interface-section classes.
#pragma once

#include <cstddef>

template <class T>
void CopySetting(T& to, const T& from) {
  to = from;
}

template <class T, std::size_t N>
void CopySetting(T (&to)[N], const T (&from)[N]) {
  for (std::size_t i = 0; i < N; ++i) to[i] = from[i];
}

inline void CopySettings() {}

template <class T, class... Rest>
void CopySettings(T& to, const T& from, Rest&... rest) {
  CopySetting(to, from);
  CopySettings(rest...);
}

// MergeSetting(from.inUse, inUse, value, from.value, value2, from.value2 ...)
template <class... Fields>
void MergeSetting(bool fromInUse, bool& inUse, Fields&... fields) {
  if (!fromInUse) return;
  inUse = true;
  CopySettings(fields...);
}
