// The installer's variable table, as the installer hands it to the
// variable-table forms of the exports: a record with the table's shape and
// pointers to its name and value slots. Every variable's name is stored
// between percent signs ("%MODULE%").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct InstallerCallRecord {
  std::uint32_t reserved;
  std::uint32_t window;        // the installer's window, owner of what is started
  std::uint32_t maxVariables;  // slots in each of the two arrays
  std::uint32_t nameWidth;     // bytes of one name slot
  std::uint32_t valueWidth;    // bytes of one value slot
  std::uint32_t count;         // slots in use; a new variable takes the next
  char *names;                 // maxVariables slots of nameWidth bytes
  char *values;                // maxVariables slots of valueWidth bytes
  std::uint32_t unused[2];
  char *parameter;  // the installer's parameter string (the spy program's folder)
};
static_assert(sizeof(InstallerCallRecord) == 44, "the installer's record is 44 bytes");
static_assert(offsetof(InstallerCallRecord, count) == 20);
static_assert(offsetof(InstallerCallRecord, names) == 24);
static_assert(offsetof(InstallerCallRecord, values) == 28);
static_assert(offsetof(InstallerCallRecord, parameter) == 40);

namespace qvinst {

// Names of this many characters or more are refused by InstallerGetVar;
// InstallerSetVar takes names of at most kMaxSetNameLength characters and
// values of at most kMaxValueLength.
constexpr std::size_t kMaxGetNameLength = 30;
constexpr std::size_t kMaxSetNameLength = 29;
constexpr std::size_t kMaxValueLength = 256;

// The value of a variable: empty for a name that is not in the table. False
// (and empty) for a refused name or an unusable record.
bool InstallerGetVar(const InstallerCallRecord *record, std::string_view name, std::string *value);

enum class SetVarResult {
  stored,   // written into its slot
  dropped,  // a new name while every slot is in use: silently left out
  refused,  // the name or value is too long (for the rule or for the slot), or the record is unusable
};
SetVarResult InstallerSetVar(InstallerCallRecord *record, std::string_view name, std::string_view value);

}  // namespace qvinst
