// The board models as the board list sees them: a board's PCI identifier
// gives its model code, and the model code its interface type
// (imgItypeEnum bit).
#pragma once

#include <cstdint>

namespace qvvyra {

// The vendor id in the low half of every identifier of ours.
constexpr std::uint32_t kVyraVendorId = 0x1E3D;
// The model code of an identifier that is none of ours.
constexpr std::uint32_t kUnknownModel = 12;

// The model code of a PCI identifier (device id in the high half, vendor id
// in the low half): 0 .. 9, or kUnknownModel.
std::uint32_t ModelCodeOfPciId(std::uint32_t pciId);
// The interface type of a model code: 1, 2, 4, 8, 16 (analog), 32, 64
// (digital), or 0 for a code above 11.
std::uint32_t InterfaceTypeOfModel(std::uint32_t modelCode);

constexpr bool IsAnalogType(std::uint32_t type) { return (type & 0x1F) != 0; }
constexpr bool IsDigitalType(std::uint32_t type) { return (type & 0x60) != 0; }

}  // namespace qvvyra
