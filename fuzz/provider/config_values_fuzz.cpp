// The Configuration key's readers over any registry data: LoadPosition,
// LoadMode, GetInterfaceName and IsInterfaceNameInUse answer without fault,
// positions come back on the screen, and a name handed out never leaves the
// DATA folder.
//
// Input: a byte whose low three bits choose the value written (the four
// positions, the two modes, "sn 1", or a name taken from the next bytes up
// to the first zero) and whose bit 3 writes the data as binary rather than
// text; the rest is the value's data.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzztemp.h"
#include "interfaceenum.h"
#include "registry.h"

namespace {

const std::string &KeyPath() {
  static const std::string path = [] {
    const std::string root = std::string(kxfuzz::TempFolder()) + "/registry";
    mkdir(root.c_str(), 0700);
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    const char version[] = "2.2";
    kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, qvvyra::kProductKey, qvvyra::kCurrentVersionValue,
                           kxplat::kRegSz, reinterpret_cast<const std::uint8_t *>(version), sizeof version);
    return std::string(qvvyra::kProductKey) + "\\2.2\\" + qvvyra::kConfigurationKey;
  }();
  return path;
}

constexpr const char *kValues[] = {"DiagDlg", "MaxBufDlg", "HistDlg", "PropPages", "HistoLogMode", "RefreshMode",
                                   "sn 1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string &path = KeyPath();
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  ++data;
  --size;
  std::string name;
  if ((flags & 7) < 7) {
    name = kValues[flags & 7];
  } else {
    while (size > 0 && *data != 0) {
      name.push_back(static_cast<char>(*data++));
      --size;
    }
    if (size > 0) {
      ++data;
      --size;
    }
  }
  kxplat::RegDeleteKey(kxplat::kRegLocalMachine, path.c_str());
  kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, path.c_str(), name.c_str(),
                         (flags & 8) ? kxplat::kRegBinary : kxplat::kRegSz, data,
                         static_cast<std::uint32_t>(size));

  for (std::uint32_t kind = 0; kind < 5; ++kind) {
    int x = -1, y = -1;
    const bool loaded = qvvyra::LoadPosition(kind, &x, &y);
    if (x < 0 || y < 0 || x > 1024 || y > 768 || (!loaded && (x | y) != 0)) std::abort();
  }
  for (std::uint32_t kind = 0; kind < 3; ++kind) {
    int mode = -1;
    qvvyra::LoadMode(kind, &mode);
  }
  std::string interfaceName;
  const bool named = qvvyra::CVyraInterfaceEnum::GetInterfaceName(1, &interfaceName);
  if (!named && interfaceName != "Null") std::abort();
  if (named && !interfaceName.empty() && !qvvyra::IsSafeInterfaceName(interfaceName)) std::abort();
  qvvyra::CVyraInterfaceEnum::IsInterfaceNameInUse(interfaceName);
  const std::uint32_t serial = 1;
  while (qvvyra::CVyraInterfaceEnum::RemoveStaleEntries(&serial, 1)) {
  }
  return 0;
}
