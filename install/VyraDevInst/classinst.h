// The device class installer of the image-acquisition boards. Windows Setup
// calls ClassInstall for every step of installing or removing a board and
// is asked each time to do its default work; the library also carries the
// class's icon (icon group 101).
#pragma once

#include <cstdint>

#define VYRADEV_STDCALL __attribute__((stdcall))

namespace vyradev {

// Setup's code that asks it for its default handling.
constexpr std::uint32_t kDoDefault = 0xE000020Eu;

// A resource the library carries: the resource type as the platform numbers
// it, its id, and its bytes.
struct ModuleResource {
  std::uint32_t type;
  std::uint32_t id;
  const std::uint8_t *data;
  std::uint32_t size;
};
constexpr std::uint32_t kResourceGroupIcon = 14;
constexpr std::uint32_t kClassIconGroup = 101;

}  // namespace vyradev

extern "C" {

// (install function code, device information set, device information data):
// kDoDefault for every request.
VYRADEV_STDCALL std::uint32_t ClassInstall(std::uint32_t installFunction, void *deviceInfoSet,
                                           void *deviceInfoData);
// The library's entry point: every notification is accepted (1).
VYRADEV_STDCALL std::int32_t DllMain(void *instance, std::uint32_t reason, void *reserved);

// The library's resources, ending with an entry of type 0: the class icon as
// an icon file (16 and 32 pixels square, 32 bits per pixel).
extern const vyradev::ModuleResource kx_module_resources[];

}
