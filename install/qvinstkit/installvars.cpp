#include "installvars.h"

#include <cstdint>
#include <cstring>

namespace qvinst {

namespace {

// A record whose arrays are there and whose table fits the address space.
bool Usable(const InstallerCallRecord *record) {
  return record && record->names && record->values && record->nameWidth != 0 && record->valueWidth != 0 &&
         record->maxVariables <= SIZE_MAX / record->nameWidth &&
         record->maxVariables <= SIZE_MAX / record->valueWidth;
}

// The slots in use (of a usable record): a count beyond the table is taken
// as a full table.
std::uint32_t UsedSlots(const InstallerCallRecord *record) {
  return record->count < record->maxVariables ? record->count : record->maxVariables;
}

// A slot's text: up to its first zero, never past the slot (the installer
// may fill a slot to its last byte).
std::string_view SlotText(const char *slot, std::uint32_t width) {
  return std::string_view(slot, strnlen(slot, width));
}

std::string Decorated(std::string_view name) { return "%" + std::string(name) + "%"; }

// The slot whose name is exactly "%name%", or -1.
long FindSlot(const InstallerCallRecord *record, std::string_view decorated) {
  const std::uint32_t count = UsedSlots(record);
  for (std::uint32_t i = 0; i < count; ++i)
    if (SlotText(record->names + std::size_t(i) * record->nameWidth, record->nameWidth) == decorated)
      return static_cast<long>(i);
  return -1;
}

// Writes text and its terminating zero into a slot it fits.
void Store(char *slot, std::string_view text) {
  std::memcpy(slot, text.data(), text.size());
  slot[text.size()] = '\0';
}

}  // namespace

bool InstallerGetVar(const InstallerCallRecord *record, std::string_view name, std::string *value) {
  value->clear();
  if (name.size() >= kMaxGetNameLength || !Usable(record)) return false;
  const long slot = FindSlot(record, Decorated(name));
  if (slot >= 0) value->assign(SlotText(record->values + std::size_t(slot) * record->valueWidth, record->valueWidth));
  return true;
}

SetVarResult InstallerSetVar(InstallerCallRecord *record, std::string_view name, std::string_view value) {
  if (name.size() > kMaxSetNameLength || value.size() > kMaxValueLength || !Usable(record))
    return SetVarResult::refused;
  // The rule's limits are not enough: the slots are as wide as the installer
  // made them, and a longer text would run into the next slot.
  if (value.size() + 1 > record->valueWidth) return SetVarResult::refused;
  const std::string decorated = Decorated(name);
  long slot = FindSlot(record, decorated);
  if (slot < 0) {
    if (decorated.size() + 1 > record->nameWidth) return SetVarResult::refused;
    const std::uint32_t count = UsedSlots(record);
    if (count >= record->maxVariables) return SetVarResult::dropped;
    slot = static_cast<long>(count);
    Store(record->names + std::size_t(slot) * record->nameWidth, decorated);
    record->count = count + 1;
  }
  Store(record->values + std::size_t(slot) * record->valueWidth, value);
  return SetVarResult::stored;
}

}  // namespace qvinst
