// The camera catalogue of the provider: the camera files of the DATA folder
// grouped by manufacturer, which the camera nodes turn into their
// camera-type menus. Analog camera files (and the pseudo camera "Null") go
// under the maker's short form "QV"; digital ones under their file's
// manufacturer. Within a manufacturer the cameras are ordered by the byte
// value of their display names; of two equal names the first one stays.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvvyra {

struct CatalogueCamera {
  std::uint32_t index = 0;           // the entry's position in the camera-file list
  std::uint32_t interfaceTypes = 0;  // imgItypeEnum bits the camera suits
};
using CameraGroup = std::map<std::string, CatalogueCamera>;
using Catalogue = std::map<std::string, CameraGroup>;

constexpr char kAnalogMaker[] = "QV";
constexpr char kNullCameraName[] = "Null";

// The two catalogues of the process.
Catalogue &AnalogCatalogue();
Catalogue &DigitalCatalogue();

// Lists the camera files of the DATA folder again and rebuilds both
// catalogues; when the listing fails they stay as they were (false).
bool BuildCameraCatalogue();

// A copy of the text with every character passed through the C library's
// lower-case conversion.
std::string ToLower(const std::string &text);
// The display name of a camera file: the name cut before the first ".icd"
// of its lower-case copy (the whole name when there is none).
std::string CameraDisplayName(const std::string &fileName);
// Milliseconds since the tick count `start`, across the counter's wrap.
std::uint32_t ElapsedTicks(std::uint32_t start);

}  // namespace qvvyra
