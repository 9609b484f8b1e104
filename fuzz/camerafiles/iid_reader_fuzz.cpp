// The readers of interface files and INI camera files, and the classifiers
// of the file-registry interface: any file gives a status, never a fault; an
// interface or camera file that reads is written and reads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzztemp.h"
#include "imgr.h"
#include "inifiles.h"

namespace {

std::string TempPath(const char *stem) {
  return std::string(kxfuzz::TempFolder()) + "/" + stem;
}

void CheckInterface(const std::string &path, const std::string &out, std::uint32_t type) {
  PCI_VYRA_INTERFACE record{};
  if (ReadInterfaceFile(path.c_str(), &record, type) == 0) {
    if (WriteInterfaceFile(out.c_str(), &record) != 0) std::abort();
    PCI_VYRA_INTERFACE again{};
    if (ReadInterfaceFile(out.c_str(), &again, type) != 0) std::abort();
    if (std::memcmp(record.InterfaceName, again.InterfaceName, 64) != 0) std::abort();
    if (record.AnalogData && std::memcmp(record.AnalogData, again.AnalogData, sizeof *record.AnalogData) != 0)
      std::abort();
    std::free(again.AnalogData);
  }
  std::free(record.AnalogData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string in = TempPath("in.icd"), out = TempPath("out.iid");
  std::FILE *f = std::fopen(in.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::uint32_t type = 0, types = 0, cameraType = 0;
  imgrGetInterfaceType(in.c_str(), &type);
  imgrGetCameraType(in.c_str(), &types, &cameraType);
  CheckInterface(in, out, 1);
  CheckInterface(in, out, 64);

  PCI_VYRA_ANALOG_CAMERA camera;
  std::memset(&camera, 0, sizeof camera);
  if (ReadCameraFile(1, in.c_str(), &camera) == 0) {
    if (WriteCameraFile(out.c_str(), &camera) != 0) std::abort();
    PCI_VYRA_ANALOG_CAMERA again;
    std::memset(&again, 0, sizeof again);
    if (ReadCameraFile(1, out.c_str(), &again) != 0) std::abort();
    // The doubled keys keep the second field's value; everything else the same.
    camera.KRMBrightness = camera.KRMBrightnessRef;
    camera.KRMContrast = camera.KRMContrastRef;
    camera.KRMSaturation = camera.KRMSaturationRef;
    if (std::memcmp(&camera, &again, sizeof camera) != 0) std::abort();
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
