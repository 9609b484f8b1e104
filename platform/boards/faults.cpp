/*
 * Faults, and the last value written to each register a condition names, sit in two tables keyed
 * by window and offset; writes refresh the second before a fault is judged, and reads only consult
 * both.
 */
#include "faults.h"

namespace vyraboard {

void RegisterFaults::Set(int bar, std::uint32_t offset, const RegisterFault &fault) {
  faults_[{bar, offset}] = Entry{fault, 0};
  // The placeholder -2 equals no condition value, so the fault sleeps until the first write there;
  // emplace keeps a value already recorded for another fault.
  if (fault.whenValue >= 0) watched_.emplace(Key{bar, fault.whenOffset}, -2);
}

bool RegisterFaults::Active(int bar, const RegisterFault &f) const {
  if (f.whenValue < 0) return true;
  const auto it = watched_.find({bar, f.whenOffset});
  return it != watched_.end() && it->second == f.whenValue;
}

bool RegisterFaults::OnWrite(int bar, std::uint32_t offset, int width, std::uint32_t *value) {
  const auto watched = watched_.find({bar, offset});
  if (watched != watched_.end()) watched->second = *value & Mask(width);
  const auto it = faults_.find({bar, offset});
  if (it == faults_.end() || !Active(bar, it->second.fault)) return true;
  Entry &e = it->second;
  // Recorded before the drop test, so an echo also returns a write the board never got.
  e.written = *value & Mask(width);
  if (e.fault.ignoreWrites || (e.fault.dropZeroWrites && e.written == 0)) return false;
  *value = Stuck(e.fault, width, *value);
  return true;
}

std::uint32_t RegisterFaults::OnRead(int bar, std::uint32_t offset, int width, std::uint32_t value) const {
  const auto it = faults_.find({bar, offset});
  if (it == faults_.end() || !Active(bar, it->second.fault)) return value;
  const Entry &e = it->second;
  return Stuck(e.fault, width, e.fault.echo ? e.written : value);
}

}  // namespace vyraboard
