/*
 * Turns a PCI id and a revision number into two display texts. DescribeBoard walks kBoards for the
 * id, and the row's Revisions value picks how the number becomes a text: a short list continued by
 * characters, a character alone, or a list of names. An id that matches no row, or a 2861 row when
 * know2861 is false, falls through to "Unknown" twice.
 */
#include "boardtext.h"

namespace vyrapanels {

namespace {

enum class Revisions { Pci2852, Pxi2852, Lettered };

struct BoardId {
  std::uint32_t pciId;
  const char *type;
  Revisions revisions;
  bool only2861Sheet;
};

constexpr BoardId kBoards[] = {
    {0x6A051E3D, "VYRA PCI-2852", Revisions::Pci2852, false},
    {0x6A151E3D, "VYRA PXI-2852", Revisions::Pxi2852, false},
    {0x6A451E3D, "VYRA PCI-2851", Revisions::Lettered, false},
    {0x6A551E3D, "VYRA PXI-2851", Revisions::Lettered, false},
    {0x6A651E3D, "VYRA PCI-2861", Revisions::Lettered, true},
    {0x6A951E3D, "VYRA PXI-2861", Revisions::Lettered, true},
};

// "Prototype", "Beta", then the letters: 28 names.
constexpr const char *kLettered[28] = {"Prototype", "Beta", "A", "B", "C", "D", "E", "F", "G", "H",
                                       "I",         "J",    "K", "L", "M", "N", "O", "P", "Q", "R",
                                       "S",         "T",    "U", "V", "W", "X", "Y", "Z"};
constexpr const char *kPci2852[4] = {"A", "B", "C", "F"};

// One character of that code (the code's low byte, as a character holds
// it); a zero byte gives no text.
std::string Character(std::uint32_t code) {
  const char c = static_cast<char>(code & 0xFF);
  return c ? std::string(1, c) : std::string();
}

}  // namespace

BoardTexts DescribeBoard(std::uint32_t pciId, std::uint32_t revision, bool know2861) {
  for (const BoardId &b : kBoards) {
    if (b.pciId != pciId || (b.only2861Sheet && !know2861)) continue;
    switch (b.revisions) {
      case Revisions::Pci2852:
        // The list covers 0 to 3 and later revisions count on through the character codes: 5 gives
        // 0x42 + 5 = 0x47, "G".
        return {b.type, revision < 4 ? kPci2852[revision] : Character(0x42 + revision)};
      case Revisions::Pxi2852:
        return {b.type, Character(0x41 + revision)};
      case Revisions::Lettered:
        // The bound must stay equal to the length of kLettered.
        return {b.type, revision < 28 ? kLettered[revision] : "Unknown"};
    }
  }
  return {"Unknown", "Unknown"};
}

}  // namespace vyrapanels
