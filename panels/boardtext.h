// The board type and revision texts of the Description pages, by the
// board's 32-bit PCI id and its revision.
#pragma once

#include <cstdint>
#include <string>

namespace vyrapanels {

struct BoardTexts {
  std::string type;
  std::string revision;
};

// The 2852 sheet knows the 2852 and 2851 ids; the 2861 sheet the 2861 ids
// as well. Any other id gives "Unknown" twice.
BoardTexts DescribeBoard(std::uint32_t pciId, std::uint32_t revision, bool know2861);

}  // namespace vyrapanels
