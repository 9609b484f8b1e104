/*
 * Builds the framework's strings and a check-mark bitmap in memory and registers them as resources
 * of a named module on first use. FrameworkModule does this work once and keeps the handle;
 * FrameworkString goes through it first, so a string can be asked for without any earlier set-up
 * call.
 */
#include "resources.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kxnodefw {

// "File" and "Tools" in Japanese, as code page 932 bytes, with their keys.
const char kJapaneseFileTitle[] = "\x83\x74\x83\x40\x83\x43\x83\x8B(&F)";
// The parenthesis also ends the last hex escape; a hex digit in its place would be read as part of
// that escape.
const char kJapaneseToolsTitle[] = "\x83\x63\x81\x5B\x83\x8B(&T)";

namespace {

// Ids that have a constant in the header must stay equal to it: 16151 is kStrNewConfiguration
// there and yields "New Configuration" here.
const struct {
  kxmfc::UINT id;
  const char *text;
} kStrings[] = {
    {16126, "CLSID\\{9D7A3C52-60E1-4B2F-8E95-1A4C7F02B3D8}\\Common\\Menus"},
    {16141, "&Insert..."},
    {16144, "&New Configuration..."},
    {16145, "&Save Configuration..."},
    {16146, "&Open Configuration..."},
    {16151, "New Configuration"},
    {16152, "Save Configuration"},
    {16153, "Open Configuration"},
    {16154, "&Delete"},
    {16155, "Rena&me"},
    {16156, "P&roperties..."},
    {16157, "Cu&t"},
    {16158, "&Copy"},
    {16159, "&Paste"},
    {16160, "Create &Shortcut"},
    {16163, "Save Configuration &As..."},
    {16167, "Refresh"},
    {16172, "Quorvan &Home Page"},
    {16173, "&Products"},
    {16174, "&Search"},
    {16175, "Quorvan on the &Web"},
    {16176, "Command %d (0x%p)"},
    {16177, "QVOndex.hlp"},
    {16183, "https://www.quorvan.com/"},
    {16184, "https://www.quorvan.com/products/"},
    {16185, "https://www.quorvan.com/search/"},
    {16186, "&Settings"},
    {16187, "About &Ondex"},
    {16188, "&Help Topics"},
    {16189, "Save Configuration As"},
    {16190, "&Launch"},
    {16191, "&What's This?"},
    {16192, "&Getting Started"},
    {16193, "&Troubleshooting"},
    {16197, "&Tools"},
};

// The check mark of the web links: 13 by 13 pixels, 16 colours, 208 bytes.
std::vector<std::uint8_t> CheckMarkBitmap() {
  // 13 pixels of 4 bits are 52 bits, or 6.5 bytes, and bitmap rows are padded to a multiple of 4,
  // hence 8. The 40-byte header and 64-byte colour table put the pixels at offset 104.
  constexpr int kSide = 13, kRow = 8;
  std::vector<std::uint8_t> dib(40 + 64 + kRow * kSide, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, kSide);
  put32(8, kSide);
  dib[12] = 1;  // planes
  dib[14] = 4;  // bits a pixel
  put32(20, kRow * kSide);
  put32(32, 16);
  // Colour 0 black, 15 white; the rest the standard grey steps.
  for (int c = 0; c < 16; ++c) {
    // 17 spreads 16 steps over the whole byte: 1 gives 17 and 15 gives 255.
    const std::uint8_t v = static_cast<std::uint8_t>(c * 17);
    dib[40 + std::size_t(c) * 4] = dib[41 + std::size_t(c) * 4] = dib[42 + std::size_t(c) * 4] = v;
  }
  // White ground, the check's two strokes in black (rows bottom up).
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const int top = kSide - 1 - y;  // from the top
      // The strokes meet at x = 5, where both x + 4 and 14 - x give row 9. The second pair repeats
      // them one row higher, so the check is two pixels thick.
      const bool stroke = (x >= 2 && x <= 5 && top == x + 4) || (x >= 5 && x <= 10 && top == 14 - x) ||
                          (x >= 2 && x <= 5 && top == x + 3) || (x >= 5 && x <= 10 && top == 13 - x);
      const std::uint8_t colour = stroke ? 0 : 15;
      std::uint8_t &b = dib[104 + std::size_t(y) * kRow + std::size_t(x) / 2];
      // Two pixels share a byte, the even x in the high half: x = 4 and x = 5 both fall in byte 2
      // of the row, and each write keeps the other's half.
      b = static_cast<std::uint8_t>(x % 2 ? (b & 0xF0) | colour : (b & 0x0F) | colour << 4);
    }
  return dib;
}

}  // namespace

kxmfc::HINSTANCE FrameworkModule() {
  // A failed registration leaves the handle null for good. The strings and bitmap are added before
  // the library object joins the search.
  static kxmfc::HINSTANCE module = [] {
    const kxmfc::HINSTANCE h = kxmfc::AfxRegisterModule(kModuleName);
    if (!h) return h;
    for (const auto &s : kStrings) kxmfc::AfxAddStringResource(h, s.id, s.text);
    kxmfc::AfxAddBitmapResource(h, kCheckBitmap, CheckMarkBitmap());
    static kxmfc::AFX_EXTENSION_MODULE extension;
    kxmfc::AfxInitExtensionModule(extension, h);
    static auto *search = new kxmfc::CDynLinkLibrary(extension);  // lives as long as the process
    (void)search;
    return h;
  }();
  return module;
}

kxmfc::CString FrameworkString(kxmfc::UINT id) {
  FrameworkModule();
  kxmfc::CString text;
  kxmfc::LoadStringResource(id, &text);
  return text;
}

}  // namespace kxnodefw
