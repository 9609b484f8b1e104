/*
 * Sorts the entries of the library's camera list into two process-wide maps, keyed by manufacturer
 * and then by display name. An entry's interface bits decide which map it joins. A rebuild clears
 * both maps, so pointers or iterators into them don't outlive it.
 */
#include "catalogue.h"

#include <cctype>

#include "imgr.h"
#include "winapi.h"

namespace qvvyra {

Catalogue &AnalogCatalogue() {
  static Catalogue catalogue;
  return catalogue;
}

Catalogue &DigitalCatalogue() {
  static Catalogue catalogue;
  return catalogue;
}

std::string ToLower(const std::string &text) {
  std::string out = text;
  // Going through unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which is undefined.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string CameraDisplayName(const std::string &fileName) {
  // Lowering keeps the length, so the offset found fits the original text: "Cam.ICD" gives "Cam".
  const std::size_t at = ToLower(fileName).find(".icd");
  return at == std::string::npos ? fileName : fileName.substr(0, at);
}

// Unsigned subtraction survives the wrap: start 0xFFFFFFF0 and now 0x10 give 32.
std::uint32_t ElapsedTicks(std::uint32_t start) { return kxplat::GetTickCount() - start; }

namespace {

// A bounded copy of a fixed text field of the library's list.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

}  // namespace

bool BuildCameraCatalogue() {
  std::uint32_t count = 0;
  IMGR_CAMERA_ENTRY *list = nullptr;
  if (imgrFindCameras(&count, &list) != 0 || !list) {
    if (list) imgrFree(list);
    return false;
  }
  Catalogue &analog = AnalogCatalogue();
  Catalogue &digital = DigitalCatalogue();
  // Cleared after the listing succeeded, so a failure keeps the old entries.
  analog.clear();
  digital.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const IMGR_CAMERA_ENTRY &entry = list[i];
    const std::string file = Field(entry.FileName);
    const std::string maker = Field(entry.Manufacturer);
    const CatalogueCamera camera{i, entry.InterfaceTypes};
    // emplace keeps the entry a name already has.
    if (entry.InterfaceTypes & 0x1F)
      analog[kAnalogMaker].emplace(CameraDisplayName(file.empty() ? kNullCameraName : file), camera);
    else if (!maker.empty())
      digital[maker].emplace(CameraDisplayName(file), camera);
    if (file.empty()) analog[kAnalogMaker].emplace(kNullCameraName, camera);
  }
  imgrFree(list);
  return true;
}

}  // namespace qvvyra
