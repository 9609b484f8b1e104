#include "boardmodels.h"

#include <iterator>

namespace qvvyra {

namespace {

// Two identifiers per model where a model was made in two versions.
struct IdRow {
  std::uint32_t deviceId;
  std::uint32_t modelCode;
};
constexpr IdRow kIds[] = {
    {0x6A05, 0}, {0x6A15, 1},  // 2852
    {0x6A45, 2}, {0x6A55, 3},  // 2851
    {0x6A25, 4},               // 2874
    {0x6A65, 5}, {0x6A95, 6},  // 2861
    {0x6A35, 7},               // 2863
    {0x6A75, 8}, {0x6A85, 9},  // 2872
};

// Indexed by model code. Codes 10 and 11 (the 2853) are not given by any
// identifier but keep their type.
constexpr std::uint32_t kTypes[] = {1, 1, 2, 2, 64, 8, 8, 16, 32, 32, 4, 4};

}  // namespace

std::uint32_t ModelCodeOfPciId(std::uint32_t pciId) {
  if ((pciId & 0xFFFF) != kVyraVendorId) return kUnknownModel;
  for (const IdRow &row : kIds)
    if (row.deviceId == pciId >> 16) return row.modelCode;
  return kUnknownModel;
}

std::uint32_t InterfaceTypeOfModel(std::uint32_t modelCode) {
  return modelCode < std::size(kTypes) ? kTypes[modelCode] : 0;
}

}  // namespace qvvyra
