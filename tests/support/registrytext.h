// A text value written under the local machine's root of the registry, as
// tests set up what an installation leaves there. The key is made when it
// is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "registry.h"

namespace regtest {

inline void SetText(const std::string &key, const std::string &name, const std::string &value) {
  kxplat::RegKey k;
  ASSERT_EQ(kxplat::RegCreateKeyEx(kxplat::kRegLocalMachine, key.c_str(), kxplat::kRegAllAccess, &k, nullptr),
            kxplat::kRegSuccess)
      << key;
  EXPECT_EQ(kxplat::RegSetValueEx(k, name.c_str(), kxplat::kRegSz, reinterpret_cast<const std::uint8_t *>(value.c_str()),
                                  static_cast<std::uint32_t>(value.size() + 1)),
            kxplat::kRegSuccess)
      << key << "\\" << name;
  kxplat::RegCloseKey(k);
}

}  // namespace regtest
