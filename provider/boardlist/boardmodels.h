// The board models as the board list sees them: a board's PCI identifier
// gives its model code (its board kind), and the kind its model name,
// interface type (imgItypeEnum bit), description and number of channels.
#pragma once

#include <cstdint>

namespace qvvyra {

// The vendor id in the low half of every identifier of ours.
constexpr std::uint32_t kVyraVendorId = 0x1E3D;
// The model code of an identifier that is none of ours.
constexpr std::uint32_t kUnknownModel = 12;

// One row of the board kinds: what the explorer shows of a board.
struct VyraBoardKindRow {
  const char *modelName;
  std::uint32_t interfaceType;
  std::uint32_t descriptionId;  // the description's string id
  const char *description;
  std::uint32_t channels;
};

// The row of a board kind (model code): 0 .. 11, any other the unknown board's
// row ("Unknown", type 0, no channel).
const VyraBoardKindRow &VyraBoardKind(std::uint32_t kind);

// The model code of a PCI identifier (device id in the high half, vendor id
// in the low half): 0 .. 9, or kUnknownModel.
std::uint32_t ModelCodeOfPciId(std::uint32_t pciId);
// The interface type of a model code: 1, 2, 4, 8, 16 (analog), 32, 64
// (digital), or 0 for a code above 11.
std::uint32_t InterfaceTypeOfModel(std::uint32_t modelCode);

constexpr bool IsAnalogType(std::uint32_t type) { return (type & 0x1F) != 0; }
constexpr bool IsDigitalType(std::uint32_t type) { return (type & 0x60) != 0; }

}  // namespace qvvyra
