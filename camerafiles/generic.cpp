// The built-in generic analog cameras: the defaults that a new analog camera
// handle and every INI camera file that is read start from.
#include <cstring>

#include "inifiles.h"

namespace {

// The tables below name fields by byte offset, so that one loop can fill fields of different
// types.
#define FIELD(name) offsetof(PCI_VYRA_ANALOG_CAMERA, name)

// The value is a double whatever the field's type, since it holds both fractions such as 7.5 and
// the whole numbers used here; Store converts it.
struct CommonDefault {
  std::size_t offset;
  double value;
};

// The same for all eight cameras.
const CommonDefault kCommon[] = {
    {FIELD(BytesPerPixel), 1}, {FIELD(BitsPerPixel), 8}, {FIELD(Gain), 1}, {FIELD(HSYNCStop), 0},
    {FIELD(SYNCDetect), 3}, {FIELD(KRMGain), 0}, {FIELD(KRMFrameCount), 1}, {FIELD(KRMSoftChromaFilter), 0},
    {FIELD(KRMNTSCIREValue), 7.5}, {FIELD(KRMBrightness), 0}, {FIELD(KRMBrightnessRef), 0},
    {FIELD(KRMContrast), 1}, {FIELD(KRMContrastRef), 1}, {FIELD(KRMSaturation), 1}, {FIELD(KRMSaturationRef), 1},
    {FIELD(KRMChromaPhase), 0}, {FIELD(KRMHueStartAngle), 0}, {FIELD(ML6431_CsyncPolar), 0},
    {FIELD(ML6431_BlankPolar), 0}, {FIELD(ML6431_ClampPolar), 0}, {FIELD(ML6431_ClockSelect), 0},
    {FIELD(ML6431_BurstVal), 1}, {FIELD(ML6431_CsyncRaw), 0}, {FIELD(ML6431_TTLSync), 0},
    {FIELD(ML6431_NoiseGate), 1}, {FIELD(ML6431_VCRmode), 0}, {FIELD(ML6431_Sleepmode), 0},
    {FIELD(ML6431_Threshold), 0}, {FIELD(ML6431_VGAmode), 0}, {FIELD(ML6431_ClockDiv4), 0},
    {FIELD(ML6431_ConfigPin3), 0}, {FIELD(ML6431_BlankWidth), 1}, {FIELD(WhiteLevel_mV), 700},
    {FIELD(KRMChromaTrap), 0}, {FIELD(KRMLumaCombClass), 0}, {FIELD(KRMPeakingEnable), 0},
    {FIELD(KRMPeakingLevel), 2.4}, {FIELD(KRMPeakingFrequency), 3500}, {FIELD(KRMChromaBandwidth), 0},
    {FIELD(KRMChromaCombClass), 0}, {FIELD(KRMVideoTrackingSpeed), 1}, {FIELD(KRMChromaFrequencyTrackingSpeed), 1},
    {FIELD(KRMChromaGainTrackingSpeed), 1}, {FIELD(KRMRGBCoringLevel), 3}, {FIELD(KRMHSLCoringLevel), 3},
    {FIELD(KRMHueCoringReplaceValue), 0}, {FIELD(KRMRedGain), 1}, {FIELD(KRMGreenGain), 1},
    {FIELD(KRMBlueGain), 1}, {FIELD(kS127_pixsel), 0}, {FIELD(kS127_fsec), 0}, {FIELD(kS127_cifmp), 0},
    {FIELD(kS127_unit), 0}, {FIELD(kS127_rgbh), 1}, {FIELD(kS127_accfrz), 0}, {FIELD(kS127_palm), 0},
    {FIELD(kS127_paln), 1}, {FIELD(kS127_schcmp), 0}, {FIELD(kS127_ctrack), 0}, {FIELD(kS127_mnsecam), 2},
    {FIELD(kS127_mnycmb), 1}, {FIELD(kS127_mnccmb), 1}, {FIELD(kS127_tstcgn), 1}, {FIELD(kS127_cgtc), 2},
    {FIELD(kS127_cftc), 1}, {FIELD(kS127_odfst), 1}, {FIELD(kS127_vsalg), 0}, {FIELD(kS127_cdly), 12},
    {FIELD(ks127_vse), 0}, {FIELD(ks127_valign), 0}, {FIELD(ks127_havb), 16}, {FIELD(ks127_hs1e), 0},
    {FIELD(ks127_hs2b), 0}, {FIELD(ks127_hs2e), 0}, {FIELD(StartField), 1},
};

// One row gives a field's value for all eight generic cameras, in the column order below.
struct TypedDefault {
  std::size_t offset;
  // RS-170, NTSC, CCIR, PAL, area scan, line scan, PAL S-Video, NTSC S-Video.
  double value[8];
};

// Columns are chosen by Generic::column, not by camera type. The two part ways after type 5,
// because type 6 has no column: type 7 reads column 6 and type 8 column 7.
const TypedDefault kByType[] = {
    {FIELD(ACQWinXoff), {113, 113, 150, 150, 113, 113, 150, 113}},
    {FIELD(ACQWinYoff), {19, 19, 22, 22, 19, 19, 22, 19}},
    {FIELD(ACQWinWidth), {640, 640, 768, 768, 640, 640, 768, 640}},
    {FIELD(ACQWinHeight), {480, 480, 576, 576, 480, 480, 576, 480}},
    {FIELD(Color), {0, 1, 0, 1, 0, 0, 1, 1}},
    {FIELD(Mode), {1, 1, 1, 1, 0, 0, 1, 1}},
    {FIELD(ColorFilter), {0, 1, 0, 2, 0, 0, 2, 1}},
    {FIELD(WhiteReference), {55, 55, 55, 56, 55, 55, 56, 55}},
    {FIELD(BlackReference), {4, 0, 0, 0, 0, 4, 0, 0}},
    {FIELD(HSYNCStart), {59, 59, 70, 70, 59, 59, 70, 59}},
    {FIELD(ClampStart), {75, 104, 90, 135, 75, 75, 135, 104}},
    {FIELD(ClampStop), {105, 112, 130, 145, 105, 105, 145, 112}},
    {FIELD(ZeroStart), {85, 106, 100, 138, 85, 85, 138, 106}},
    {FIELD(ZeroStop), {100, 110, 120, 143, 100, 100, 143, 110}},
    {FIELD(NoiseGateStart), {88, 88, 104, 104, 88, 88, 104, 88}},
    {FIELD(NoiseGateStop), {758, 758, 917, 917, 758, 758, 917, 758}},
    {FIELD(FieldGateStart), {566, 566, 668, 668, 566, 566, 668, 566}},
    {FIELD(FieldGateStop), {189, 189, 223, 223, 189, 189, 223, 189}},
    {FIELD(HCOUNTStart), {779, 779, 943, 943, 779, 779, 943, 779}},
    {FIELD(VSYNCSample), {98, 98, 118, 118, 98, 98, 118, 98}},
    {FIELD(InterlaceSelect), {1, 1, 1, 1, 0, 0, 1, 1}},
    {FIELD(KRMWhiteRef), {58, 58, 60, 60, 56, 56, 60, 58}},
    {FIELD(KRMBlackRef), {6, 6, 3, 0, 6, 6, 0, 6}},
    {FIELD(KRMClampStart), {20, 20, 30, 30, 20, 15, 30, 20}},
    {FIELD(KRMClampStop), {40, 40, 60, 60, 40, 40, 60, 40}},
    {FIELD(KRMZeroStart), {25, 25, 40, 40, 25, 25, 40, 25}},
    {FIELD(KRMZeroStop), {30, 30, 50, 50, 30, 30, 50, 30}},
    {FIELD(KRMColorBurstStart), {0, 0, 0, 0, 0, 18, 0, 0}},
    {FIELD(KRMColorBurstStop), {20, 20, 44, 44, 20, 28, 44, 20}},
    {FIELD(KRMBlankStart), {34, 34, 60, 60, 34, 50, 60, 34}},
    {FIELD(KRMBlankStop), {38, 38, 64, 64, 38, 54, 64, 38}},
    {FIELD(KRMImageXStart), {48, 48, 72, 72, 48, 64, 72, 48}},
    {FIELD(KRMOutputFunction), {4, 0, 4, 0, 17, 17, 0, 0}},
    {FIELD(KRMNTSCIREEnable), {1, 1, 0, 0, 0, 0, 0, 1}},
    {FIELD(KRMPostProcessGain), {0.79, 0.79, 0.79, 0.79, 0.79, 1, 0.79, 0.79}},
    {FIELD(ML6431_LinePixels), {780, 780, 944, 944, 944, 944, 944, 780}},
    {FIELD(ML6431_RawClamp), {1, 1, 1, 1, 0, 0, 1, 1}},
    {FIELD(ML6431_Hdelay), {98, 98, 96, 96, 96, 96, 96, 98}},
    {FIELD(ML6431_VideoMode), {0, 0, 1, 1, 0, 0, 1, 0}},
    {FIELD(KRMInputSelect), {0, 0, 0, 0, 0, 0, 1, 1}},
    {FIELD(KRMLumaBandwidth), {0, 1, 0, 1, 0, 0, 1, 1}},
    {FIELD(KRMLumaComb), {0, 2, 0, 2, 0, 0, 0, 0}},
    {FIELD(KRMChromaProcess), {0, 1, 0, 1, 0, 0, 1, 1}},
    {FIELD(KRMChromaComb), {0, 2, 0, 2, 0, 0, 0, 0}},
    {FIELD(kS127_mnfsc), {3, 3, 2, 2, 3, 3, 2, 3}},
    {FIELD(ks127_have), {24, 24, 20, 20, 20, 20, 20, 24}},
    {FIELD(ks127_hs1b), {76, 76, 80, 80, 80, 80, 80, 76}},
};

// Each "...Ref" field that has a counterpart without "Ref" starts with the
// counterpart's value.
struct RefCopy {
  // Both are offsets into the same record; the copy goes from base to ref.
  std::size_t ref, base;
};
// Every pair must be two four-byte fields of the same type, as the copy moves four raw bytes.
// KRMBrightnessRef, KRMContrastRef and KRMSaturationRef are not listed: kCommon gives them the
// same values as their counterparts, so a change there has to be made in both rows.
const RefCopy kRefCopies[] = {
    {FIELD(HSYNCStartRef), FIELD(HSYNCStart)},
    {FIELD(HSYNCStopRef), FIELD(HSYNCStop)},
    {FIELD(ClampStartRef), FIELD(ClampStart)},
    {FIELD(ClampStopRef), FIELD(ClampStop)},
    {FIELD(ZeroStartRef), FIELD(ZeroStart)},
    {FIELD(ZeroStopRef), FIELD(ZeroStop)},
    {FIELD(NoiseGateStartRef), FIELD(NoiseGateStart)},
    {FIELD(NoiseGateStopRef), FIELD(NoiseGateStop)},
    {FIELD(FieldGateStartRef), FIELD(FieldGateStart)},
    {FIELD(FieldGateStopRef), FIELD(FieldGateStop)},
    {FIELD(HCOUNTStartRef), FIELD(HCOUNTStart)},
    {FIELD(VSYNCSampleRef), FIELD(VSYNCSample)},
    {FIELD(ACQWinXoffRef), FIELD(ACQWinXoff)},
    {FIELD(ACQWinYoffRef), FIELD(ACQWinYoff)},
    {FIELD(ACQWinWidthRef), FIELD(ACQWinWidth)},
    {FIELD(ACQWinHeightRef), FIELD(ACQWinHeight)},
    {FIELD(KRMClampStartRef), FIELD(KRMClampStart)},
    {FIELD(KRMClampStopRef), FIELD(KRMClampStop)},
    {FIELD(KRMZeroStartRef), FIELD(KRMZeroStart)},
    {FIELD(KRMZeroStopRef), FIELD(KRMZeroStop)},
    {FIELD(KRMColorBurstStartRef), FIELD(KRMColorBurstStart)},
    {FIELD(KRMColorBurstStopRef), FIELD(KRMColorBurstStop)},
    {FIELD(KRMBlankStartRef), FIELD(KRMBlankStart)},
    {FIELD(KRMBlankStopRef), FIELD(KRMBlankStop)},
    {FIELD(KRMImageXStartRef), FIELD(KRMImageXStart)},
};

#undef FIELD

struct Generic {
  // Null marks a camera type without a generic camera; InitAnalogCamera tests this before it uses
  // the other members.
  const char *name;
  std::uint32_t interfaceTypes;
  // The -1 of type 6 must never be used as an index.
  int column;  // in kByType
};

// By camera type 0 to 8; type 6 (digital) has no generic camera.
const Generic kGenerics[9] = {
    {"Generic RS-170", 0x0F, 0},       {"Generic NTSC", 0x0F, 1},        {"Generic CCIR", 0x0F, 2},
    {"Generic PAL", 0x0F, 3},          {"Generic Area Scan", 0x05, 4},   {"Generic Line Scan", 0x05, 5},
    {nullptr, 0, -1},                  {"Generic PAL S-Video", 0x08, 6}, {"Generic NTSC S-Video", 0x08, 7},
};

// The value type of the field at an offset, from the key table.
IniValueType FieldType(std::size_t offset) {
  // Maps each four-byte word of the record to a value type, so that a lookup is one array access
  // instead of a search through the key table.
  struct Types {
    IniValueType byWord[sizeof(PCI_VYRA_ANALOG_CAMERA) / 4];
    Types() {
      // A field that has no row in the key table is treated as a 32-bit unsigned number.
      for (IniValueType &t : byWord) t = IniValueU32;
      std::size_t count;
      const IniAttributeRow *rows = CameraAttributeTable(&count);
      // Only the word where a field begins is marked: a double at offset 16 marks word 4 and
      // leaves word 5 alone, which is enough because lookups use a field's starting offset. Fields
      // that begin in the same word share one slot, and the later row wins.
      for (std::size_t i = 0; i < count; ++i) byWord[rows[i].offset / 4] = rows[i].type;
    }
  };
  // Built on the first call and then kept; C++ makes this initialisation happen once even when
  // several threads arrive together.
  static const Types types;
  return types.byWord[offset / 4];
}

// Writes exactly as many bytes as the field's type has, so neighbouring fields are not touched.
// The integer casts drop any fraction: 2.4 would become 2 in an integer field, so a fractional
// default needs a field that the key table lists as double. The unsigned cases rely on the tables
// holding no negative values.
void Store(PCI_VYRA_ANALOG_CAMERA *record, std::size_t offset, double value) {
  unsigned char *at = reinterpret_cast<unsigned char *>(record) + offset;
  // The copies below go through memcpy because the target is a raw byte address, which avoids
  // alignment and aliasing trouble.
  switch (FieldType(offset)) {
    case IniValueDouble:
      std::memcpy(at, &value, 8);
      break;
    case IniValueI32: {
      const auto v = static_cast<std::int32_t>(value);
      std::memcpy(at, &v, 4);
      break;
    }
    case IniValueI16: {
      const auto v = static_cast<std::int16_t>(value);
      std::memcpy(at, &v, 2);
      break;
    }
    case IniValueU16: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(at, &v, 2);
      break;
    }
    // Takes the 32-bit unsigned type and every type not named above, always writing four bytes.
    default: {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(at, &v, 4);
      break;
    }
  }
}

}  // namespace

// Builds the record in layers: name and type, the common defaults, the column for this camera
// type, then the Ref copies. The record is not cleared as a whole, so a field that no table names
// keeps what the caller had in it.
VyraStatusCode InitAnalogCamera(std::uint32_t, PCI_VYRA_ANALOG_CAMERA *record, std::uint32_t cameraType) {
  if (!record) return kVyraArg1;
  // The range test has to come first, as it guards the array access after it. Type 6 and types
  // above 8 count as success and leave the record untouched.
  if (cameraType > 8 || !kGenerics[cameraType].name) return 0;
  const Generic &g = kGenerics[cameraType];
  // Clearing first leaves no remains of a longer old name behind the new one. The longest name,
  // "Generic NTSC S-Video", needs 21 bytes with its closing zero, so CameraName must be at least
  // that large.
  std::memset(record->CameraName, 0, sizeof record->CameraName);
  std::strcpy(record->CameraName, g.name);
  record->InterfaceTypeEx = g.interfaceTypes;
  record->CameraType = cameraType;
  for (const CommonDefault &d : kCommon) Store(record, d.offset, d.value);
  // For type 7 the column is 6, which gives a window of 768 by 576; type 8 uses column 7 and gets
  // 640 by 480.
  for (const TypedDefault &d : kByType) Store(record, d.offset, d.value[g.column]);
  // Has to follow both loops above, since the base values come from both tables. For Generic PAL,
  // HSYNCStartRef becomes 70 from kByType and HSYNCStopRef becomes 0 from kCommon; an earlier copy
  // would pick up the caller's old contents.
  for (const RefCopy &c : kRefCopies) {
    unsigned char *base = reinterpret_cast<unsigned char *>(record);
    std::memcpy(base + c.ref, base + c.base, 4);
  }
  record->Reserved1 = 0;
  record->Reserved2 = 0;
  return 0;
}
