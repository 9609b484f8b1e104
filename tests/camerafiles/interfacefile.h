// Test helper: writes an interface file "name.iid" into the current folder
// through the camera file library, of a board type, serial number and the
// camera file names of its channels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imgr.h"

inline void WriteInterfaceFile(const std::string &name, std::uint32_t type, std::uint32_t serial,
                               const std::vector<std::string> &cameras) {
  IMGR_OBJECT *h = nullptr;
  ASSERT_EQ(imgrNewInterface(&h, type), 0u);
  auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
  std::strcpy(r->InterfaceName, name.c_str());
  char *slots[4] = {r->Camera0, r->Camera1, r->Camera2, r->Camera3};
  for (std::size_t c = 0; c < cameras.size() && c < 4; ++c) std::strcpy(slots[c], cameras[c].c_str());
  if (r->AnalogData) r->AnalogData->SerialNumber = serial;
  r->SerialNumber = serial;
  ASSERT_EQ(imgrSaveInterface(h, (name + ".iid").c_str()), 0u);
  ASSERT_EQ(imgrDispose(h), 0u);
}
