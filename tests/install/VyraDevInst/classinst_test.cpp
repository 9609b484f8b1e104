// The device class installer as Windows Setup meets it: the built library's
// ClassInstall asks for the default handling of every request, and the
// library carries the class icon.
#include <gtest/gtest.h>

#include <cstring>

#include "classinst.h"
#include "module.h"

namespace {

// Assembles the value byte by byte, so neither the alignment of the data nor the host's byte order
// matters; bytes 01 00 give 1.
std::uint16_t Le16(const std::uint8_t *p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t *p) { return Le16(p) | (std::uint32_t(Le16(p + 2)) << 16); }

class ClassInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    int err = 0;
    module_ = kxplat::ModuleLoad(KX_VYRADEVINST_SO, &err);
    // A failed assertion here skips the test body but TearDown still runs, which is why it checks
    // for null.
    ASSERT_NE(module_, nullptr) << err;
  }
  void TearDown() override {
    if (module_) kxplat::ModuleFree(module_, nullptr);
  }
  // A missing symbol only records a failure here, because a fatal assertion cannot be used in a
  // function that returns a value. Callers assert the pointer before they use it.
  void *Bind(const char *name) {
    int err = 0;
    void *p = kxplat::ModuleSymbol(module_, name, &err);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  void *module_ = nullptr;
};

TEST_F(ClassInstaller, EveryRequestGetsTheDefaultHandling) {
  using ClassInstallFn = std::uint32_t(VYRADEV_STDCALL *)(std::uint32_t, void *, void *);
  const auto classInstall = reinterpret_cast<ClassInstallFn>(Bind("_ClassInstall@12"));
  ASSERT_NE(classInstall, nullptr);
  // Only its address is used, as a non-null argument in either position, to show that the answer
  // depends on neither pointer.
  int deviceInfo = 0;
  // Every install function code Setup sends, removal (5) among them, and
  // codes it may add.
  for (std::uint32_t code = 0; code <= 0x40; ++code) {
    EXPECT_EQ(classInstall(code, &deviceInfo, nullptr), 0xE000020Eu) << code;
    EXPECT_EQ(classInstall(code, nullptr, &deviceInfo), 0xE000020Eu) << code;
  }
  using EntryFn = std::int32_t(VYRADEV_STDCALL *)(void *, std::uint32_t, void *);
  const auto entry = reinterpret_cast<EntryFn>(Bind("_DllMain@12"));
  ASSERT_NE(entry, nullptr);
  for (std::uint32_t reason = 0; reason < 4; ++reason) EXPECT_EQ(entry(module_, reason, nullptr), 1);
}

TEST_F(ClassInstaller, CarriesTheClassIconAsAnIconFile) {
  const auto *resources = static_cast<const vyradev::ModuleResource *>(Bind("kx_module_resources"));
  ASSERT_NE(resources, nullptr);
  const vyradev::ModuleResource *icon = nullptr;
  // An entry of type 0 ends the table. The loop runs on after a match, so the last of several
  // would be kept.
  for (const auto *r = resources; r->type != 0; ++r)
    if (r->type == vyradev::kResourceGroupIcon && r->id == 101) icon = r;
  ASSERT_NE(icon, nullptr);
  const std::uint8_t *d = icon->data;
  // Six header bytes and two directory entries of 16 bytes must be there before any of them is
  // read.
  ASSERT_GE(icon->size, 6u + 32u);
  EXPECT_EQ(Le16(d), 0);
  EXPECT_EQ(Le16(d + 2), 1);  // an icon
  ASSERT_EQ(Le16(d + 4), 2);  // two images
  const std::uint32_t sides[2] = {16, 32};
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t *entry = d + 6 + 16 * i;
    EXPECT_EQ(entry[0], sides[i]);
    EXPECT_EQ(entry[1], sides[i]);
    const std::uint32_t size = Le32(entry + 8), offset = Le32(entry + 12);
    // Widened to 64 bits so that a huge offset plus size cannot wrap round and pass.
    ASSERT_LE(std::uint64_t(offset) + size, icon->size);
    const std::uint8_t *image = d + offset;
    EXPECT_EQ(Le32(image), 40u);
    EXPECT_EQ(Le32(image + 4), sides[i]);
    // The stored height counts the colour rows and the mask rows together, hence twice the side.
    EXPECT_EQ(Le32(image + 8), sides[i] * 2);
    EXPECT_EQ(Le16(image + 14), 32);
    // Header, four bytes per pixel, then a one-bit mask whose rows are padded to four bytes: side
    // 16 gives 40 + 1024 + 64 = 1128.
    EXPECT_EQ(size, 40 + sides[i] * sides[i] * 4 + ((sides[i] + 31) / 32) * 4 * sides[i]);
    // Opaque card in the middle, transparent corner (in the mask too).
    const std::uint8_t *pixels = image + 40;
    const std::uint32_t mid = (sides[i] / 2) * sides[i] + sides[i] / 2;
    EXPECT_EQ(pixels[mid * 4 + 3], 0xFF);
    EXPECT_EQ(pixels[3], 0);
    const std::uint8_t *mask = pixels + sides[i] * sides[i] * 4;
    EXPECT_EQ(mask[0] & 0x80, 0x80);
  }
}

}  // namespace
