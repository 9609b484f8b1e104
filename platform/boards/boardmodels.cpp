/*
 * Turns a model code into a complete board description. A constant table holds one row per model;
 * BoardFor finds the row, copies its parts into a BoardConfig and then fills the configuration
 * memory word by word through SetWord. Word and SetWord share one byte order, so a word stored
 * inside the memory reads back unchanged.
 */
#include "boardmodels.h"

namespace vyraboard {

const std::vector<ModelInfo> &Models() {
  // The 2853 and 2863 carry identifiers of their own that the driver's
  // table does not know.
  using boardmap::kDecoderPort2852, boardmap::kLutPort2851, boardmap::kLutPort2852;
  static const std::vector<ModelInfo> kModels = {
      // model   PCI id       B      LUT           decoder           Orvo   I2C    id    lines serial memFPGA colourFPGA
      {0x2852, 0x6A051E3D, false, kLutPort2852, kDecoderPort2852, false, false, 0x12, 0x00, false, false, false},
      {0x2851, 0x6A451E3D, false, kLutPort2851, 0x0000,           false, true,  0x14, 0x00, false, false, false},
      {0x2853, 0x6A351E3D, false, kLutPort2851, 0x0000,           false, true,  0x14, 0x00, false, false, false},
      {0x2861, 0x6A651E3D, true,  0x0000,       0x0000,           false, true,  0x21, 0x46, true,  false, true},
      {0x2863, 0x6AA51E3D, true,  0x0000,       0x0000,           false, true,  0x21, 0x46, true,  false, true},
      {0x2872, 0x6A751E3D, true,  0x0000,       0x0000,           true,  false, 0x21, 0x46, true,  true,  true},
      {0x2874, 0x6A251E3D, true,  0x0000,       0x0000,           true,  false, 0x21, 0x46, true,  true,  true},
  };
  return kModels;
}

// The pointer leads into the static table, so it stays valid until the program ends.
const ModelInfo *FindModel(std::uint32_t model) {
  for (const ModelInfo &m : Models())
    if (m.model == model) return &m;
  return nullptr;
}

// Lowest byte first: 3D 1E 05 6A reads as 0x6A051E3D. Bytes past the end of the memory read as 0.
std::uint32_t BoardConfig::Word(std::uint32_t offset) const {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    if (offset + i < configMemory.size()) v |= static_cast<std::uint32_t>(configMemory[offset + i]) << (8 * i);
  return v;
}

void BoardConfig::SetWord(std::uint32_t offset, std::uint32_t value) {
  // Bytes past the end are dropped; the memory never grows.
  for (int i = 0; i < 4; ++i)
    if (offset + i < configMemory.size()) configMemory[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

BoardConfig BoardFor(std::uint32_t model, std::uint32_t revision, std::uint32_t serial) {
  BoardConfig c;
  const ModelInfo *m = FindModel(model);
  // An unknown code gives a 2874 board, and c.model then holds 0x2874, not the code asked for.
  // That row must stay in the table, as m is used unchecked from here on.
  if (!m) m = FindModel(0x2874);
  c.model = m->model;
  c.pciId = m->pciId;
  c.zaroSignature = 0x00000001;
  c.orvoPresent = m->orvo;
  c.i2cDecoderPresent = m->i2cDecoder;
  c.acquisitionId = m->acquisitionId;
  c.triggerLines = m->triggerLines;
  c.SetWord(configrom::kSerial, serial);
  c.SetWord(configrom::kPciId, m->pciId);
  if (m->model == 0x2852) {
    c.SetWord(configrom::kWord54, revision);
    c.SetWord(configrom::kWord64, 0);
  } else {
    c.SetWord(configrom::kWord54, 0x0A00000C);
    c.SetWord(configrom::kWord64, revision);
    c.SetWord(configrom::kConfigA, 0x0A00000A);
    c.SetWord(configrom::kConfigB, 0x0A00000B);
    c.SetWord(configrom::kConfigD, 0x0A00000D);
  }
  if (m->model == 0x2872 || m->model == 0x2874) {
    // Two banks of 32 MiB; the third keeps its default 0, not fitted.
    c.memoryBanks[0] = c.memoryBanks[1] = 32u << 20;
  } else if (m->familyB) {
    c.memoryBanks[0] = 8u << 20;
  }
  for (std::uint32_t i = 0; i < configrom::kTableWords; ++i) c.SetWord(configrom::kTable + 4 * i, 0x7AB00000 + i);
  return c;
}

}  // namespace vyraboard
