/*
 * Turns a board's PCI identifier into a model code, and a model code into the row that describes
 * the board. The device id is searched for in kIds, and the code found there is the index into
 * kKinds. Both tables are constant, so the functions share no changing state and can be called in
 * any order. An identifier that matches nothing gets kUnknownModel, which is the index of the last
 * row.
 */
#include "boardmodels.h"

#include <iterator>

namespace qvvyra {

namespace {

// Two identifiers per model where a model was made in two versions.
struct IdRow {
  std::uint32_t deviceId;
  // Must equal the position of the model's row in kKinds; moving a row there means renumbering
  // here.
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

constexpr char kAnalogMono[] = "High-Quality Analog Monochrome VYRA board";
constexpr char kDigital32[] = "32-bit Digital Image Acquisition Board";
constexpr char kSingleMono[] = "Single Channel Analog Monochrome VYRA Board";
constexpr char kSingleColour[] = "Single Channel Analog Color VYRA Board";
constexpr char kDigital16[] = "16-bit Digital Image Acquisition Board";
constexpr char kFourMono[] = "4 channels analog monochrome";

// Indexed by board kind; the last row is every other kind's. Kinds 10 and 11
// (the 2853) are given by no identifier but keep their row.
constexpr VyraBoardKindRow kKinds[] = {
    {"VYRA PCI-2852", 1, 18, kAnalogMono, 4},    {"VYRA PXI-2852", 1, 18, kAnalogMono, 4},
    {"VYRA PCI-2851", 2, 20, kSingleMono, 1},    {"VYRA PXI-2851", 2, 20, kSingleMono, 1},
    {"VYRA PCI-2874", 64, 19, kDigital32, 1},    {"VYRA PCI-2861", 8, 21, kSingleColour, 1},
    {"VYRA PXI-2861", 8, 21, kSingleColour, 1},  {"VYRA PCI-2863", 16, 18, kAnalogMono, 4},
    {"VYRA PCI-2872", 32, 23, kDigital16, 1},    {"VYRA PXI-2872", 32, 23, kDigital16, 1},
    {"VYRA PCI-2853", 4, 41, kFourMono, 4},      {"VYRA PXI-2853", 4, 41, kFourMono, 4},
    {"Unknown", 0, 24, "Unknown type", 0},
};

}  // namespace

const VyraBoardKindRow &VyraBoardKind(std::uint32_t kind) {
  // Kind 12 reads the last row directly; 13 and above fall back to it, so the index never leaves
  // the table.
  return kind < std::size(kKinds) ? kKinds[kind] : kKinds[std::size(kKinds) - 1];
}

std::uint32_t ModelCodeOfPciId(std::uint32_t pciId) {
  // 0x6A451E3D passes with its low half 0x1E3D; its high half 0x6A45 then gives code 2, the
  // PCI-2851.
  if ((pciId & 0xFFFF) != kVyraVendorId) return kUnknownModel;
  for (const IdRow &row : kIds)
    if (row.deviceId == pciId >> 16) return row.modelCode;
  return kUnknownModel;
}

std::uint32_t InterfaceTypeOfModel(std::uint32_t modelCode) { return VyraBoardKind(modelCode).interfaceType; }

}  // namespace qvvyra
