// The installer's variable table: the name and value rules, full tables,
// and slots as narrow (or as unterminated) as the installer made them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installvars.h"

namespace {

using qvinst::InstallerGetVar;
using qvinst::InstallerSetVar;
using qvinst::SetVarResult;

// Slots with guard bytes after the last one, so that a write past a slot
// shows.
struct Table {
  std::uint32_t max, nameWidth, valueWidth;
  std::vector<char> names, values;
  InstallerCallRecord record{};
  Table(std::uint32_t m, std::uint32_t nw, std::uint32_t vw)
      : max(m), nameWidth(nw), valueWidth(vw), names(m * nw + 16, '#'), values(m * vw + 16, '#') {
    std::fill(names.begin(), names.begin() + m * nw, '\0');
    std::fill(values.begin(), values.begin() + m * vw, '\0');
    record.maxVariables = m;
    record.nameWidth = nw;
    record.valueWidth = vw;
    record.names = names.data();
    record.values = values.data();
  }
  std::string Get(const std::string &name) const {
    std::string v;
    InstallerGetVar(&record, name, &v);
    return v;
  }
  bool GuardsIntact() const {
    for (std::size_t i = max * nameWidth; i < names.size(); ++i)
      if (names[i] != '#') return false;
    for (std::size_t i = max * valueWidth; i < values.size(); ++i)
      if (values[i] != '#') return false;
    return true;
  }
};

TEST(InstallerVars, NameAndValueLimits) {
  struct Case {
    std::size_t nameLength, valueLength;
    SetVarResult result;
  };
  const Case cases[] = {
      {29, 256, SetVarResult::stored},   {30, 1, SetVarResult::refused},
      {1, 257, SetVarResult::refused},   {0, 0, SetVarResult::stored},
  };
  for (const Case &c : cases) {
    Table t(4, 40, 300);
    const std::string name(c.nameLength, 'N'), value(c.valueLength, 'v');
    EXPECT_EQ(InstallerSetVar(&t.record, name, value), c.result) << c.nameLength << " " << c.valueLength;
    if (c.result == SetVarResult::stored) {
      EXPECT_EQ(std::string(t.record.names), "%" + name + "%");
      EXPECT_EQ(t.Get(name), value);
      EXPECT_EQ(t.record.count, 1u);
    } else {
      EXPECT_EQ(t.record.count, 0u);
    }
    EXPECT_TRUE(t.GuardsIntact());
  }
  // Reading refuses names of 30 characters or more.
  Table t(2, 40, 40);
  std::string v = "x";
  EXPECT_FALSE(InstallerGetVar(&t.record, std::string(30, 'N'), &v));
  EXPECT_EQ(v, "");
  EXPECT_TRUE(InstallerGetVar(&t.record, std::string(29, 'N'), &v));
}

TEST(InstallerVars, OverwriteUnknownAndFullTable) {
  Table t(2, 16, 16);
  EXPECT_EQ(InstallerSetVar(&t.record, "A", "1"), SetVarResult::stored);
  EXPECT_EQ(InstallerSetVar(&t.record, "B", "2"), SetVarResult::stored);
  EXPECT_EQ(InstallerSetVar(&t.record, "A", "3"), SetVarResult::stored);  // the same slot again
  EXPECT_EQ(InstallerSetVar(&t.record, "C", "4"), SetVarResult::dropped);
  EXPECT_EQ(t.record.count, 2u);
  EXPECT_EQ(t.Get("A"), "3");
  EXPECT_EQ(t.Get("B"), "2");
  EXPECT_EQ(t.Get("C"), "");
  EXPECT_EQ(t.Get("a"), "");  // names are compared exactly
  EXPECT_TRUE(t.GuardsIntact());
  // A count beyond the table is a full table, not a licence to write past it.
  t.record.count = 1000;
  EXPECT_EQ(InstallerSetVar(&t.record, "D", "5"), SetVarResult::dropped);
  EXPECT_EQ(t.Get("B"), "2");
  EXPECT_TRUE(t.GuardsIntact());
}

TEST(InstallerVars, SlotWidthsOfTheRecordAreKept) {
  // A value of 256 characters meets the rule but not a 64-byte slot; neither
  // does a name whose "%NAME%" needs more than the name slot.
  Table t(3, 8, 64);
  EXPECT_EQ(InstallerSetVar(&t.record, "V", std::string(63, 'x')), SetVarResult::stored);
  EXPECT_EQ(InstallerSetVar(&t.record, "W", std::string(64, 'x')), SetVarResult::refused);
  EXPECT_EQ(InstallerSetVar(&t.record, "V", std::string(256, 'x')), SetVarResult::refused);
  EXPECT_EQ(t.Get("V"), std::string(63, 'x'));  // the old value stays
  EXPECT_EQ(InstallerSetVar(&t.record, "NAME5", "1"), SetVarResult::stored);   // "%NAME5%" and its zero: 8
  EXPECT_EQ(InstallerSetVar(&t.record, "NAME66", "1"), SetVarResult::refused);  // 9 bytes
  EXPECT_EQ(t.record.count, 2u);
  EXPECT_TRUE(t.GuardsIntact());
}

TEST(InstallerVars, SlotsFilledToTheirLastByteAndUnusableRecords) {
  // The installer may leave a slot without a terminating zero: reading stops
  // at the slot's end.
  Table t(2, 8, 4);
  std::memcpy(t.names.data(), "%ABCDE%", 8);
  std::memcpy(t.values.data(), "wxyz", 4);  // runs into the next slot's bytes
  std::memcpy(t.values.data() + 4, "next", 4);
  t.record.count = 1;
  EXPECT_EQ(t.Get("ABCDE"), "wxyz");

  std::string v;
  EXPECT_FALSE(InstallerGetVar(nullptr, "A", &v));
  EXPECT_EQ(InstallerSetVar(nullptr, "A", "1"), SetVarResult::refused);
  InstallerCallRecord empty{};
  EXPECT_EQ(InstallerSetVar(&empty, "A", "1"), SetVarResult::refused);
  InstallerCallRecord huge = t.record;
  huge.maxVariables = 0xFFFFFFFFu;  // larger than the address space at this width
  EXPECT_EQ(InstallerSetVar(&huge, "A", "1"), SetVarResult::refused);
}

}  // namespace
