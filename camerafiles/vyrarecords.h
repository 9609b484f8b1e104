// The fixed binary records of the camera file manager, shared by pointer
// with the property sheets, the configuration front ends and the driver
// interface library, which read and change them field by field: their
// layouts are binding, and the compiler checks every size and offset. The
// records are little-endian with 32-bit pointers; 64-bit floating-point
// fields are 8-byte aligned (which the 32-bit ABI would not do by itself).
#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

// A declaration is enough, because the digital record holds just a pointer to this class. Code
// that copies or deletes the object through that pointer needs the full definition.
class CameraInfo;

// Camera type numbers of the "CameraType" key, the CameraType field and the
// camera list.
enum VyraCameraType : std::uint32_t {
  // The numbers are written out because they are stored outside the program, under the
  // "CameraType" key and in the shared records. Renumbering or reusing one would change the
  // meaning of existing data, so a new type needs a number of its own.
  VyraCameraRS170 = 0,
  VyraCameraNTSC = 1,
  VyraCameraCCIR = 2,
  VyraCameraPAL = 3,
  VyraCameraAreaScan = 4,
  VyraCameraLineScan = 5,
  VyraCameraDigital = 6,  // described by a text camera file
  VyraCameraPALSVideo = 7,
  VyraCameraNTSCSVideo = 8,
};

// The settings of an analog board, with the seven look-up tables built from
// them.
struct PCI_VYRA_ANALOG_DATA {
  // Thirty-three 32-bit fields come before the tables, so field number n, counted from 0, lies at
  // byte 4 * n. SerialNumber, for example, is number 27 and lies at 108. A field added or taken
  // out anywhere here moves everything after it, and the users of the record read by offset.
  std::uint32_t SlaveAcqMode;
  std::uint32_t CSYNCLinePolarity;
  std::uint32_t HSYNCLinePolarity;
  std::uint32_t VSYNCLinePolarity;
  std::uint32_t PCLKLinePolarity;
  std::uint32_t HorzCounter;
  std::uint32_t CaptureStrobe;
  std::uint32_t ClockInputSelect;
  std::uint32_t ClockOutputDisable;
  std::uint32_t CSYNCOutputDisable;
  std::uint32_t VSYNCOutputDisable;
  std::uint32_t HSYNCOutputDisable;
  std::uint32_t ResetLockLoss;
  std::uint32_t PhaseCompInput;
  std::uint32_t PhaseLimit;
  std::uint32_t PhaseLockCount;
  std::uint32_t PixelClockMask;
  std::uint32_t LockOverride;
  std::uint32_t PixelClockSelect;
  std::uint32_t PhaseLockLineCount;
  std::uint32_t BinaryThreshold;
  std::uint32_t BinaryThresholdHigh;
  std::uint32_t CSYNCSignalSource;
  std::uint32_t SYNCSelect;
  std::uint32_t PCLKSelect;
  std::uint32_t CSYNCSelect;
  std::uint32_t SYNCDetectSelect;
  std::uint32_t SerialNumber;
  std::uint32_t FrameTimeOut;
  std::uint32_t Scale;
  std::uint32_t HueLockMode;
  std::uint32_t CSyncDirection;
  std::uint32_t LUT;
  // Seven tables of one byte per entry, each covering the full range of an 8-bit index, 0 to 255.
  // Table t starts at byte 132 + 256 * t of the record: the first at 132, the last at 1668, ending
  // at 1924. The first index picks the table and the second the entry; swapping them would run
  // past the seven rows.
  std::uint8_t LookupTable[7][256];
};
// 33 * 4 bytes of settings and 7 * 256 bytes of tables make 132 + 1792 = 1924. No member needs
// more than 4-byte alignment and 1924 is a multiple of 4, so there is no padding at the end.
static_assert(sizeof(PCI_VYRA_ANALOG_DATA) == 1924);
static_assert(offsetof(PCI_VYRA_ANALOG_DATA, LUT) == 128);
static_assert(offsetof(PCI_VYRA_ANALOG_DATA, BinaryThresholdHigh) == 84);
static_assert(offsetof(PCI_VYRA_ANALOG_DATA, SerialNumber) == 108);
// Ties the start of the tables to the end of LUT, which lies at 128 and takes 4 bytes. A new
// setting between the two would stop the build here.
static_assert(offsetof(PCI_VYRA_ANALOG_DATA, LookupTable) == 132);

// Used through pointers alone in these records, so its layout has no effect on theirs.
struct IMGR_OBJECT;

// The record of one interface: the data of an interface handle.
struct PCI_VYRA_INTERFACE {
  std::uint32_t Type;  // imgItypeEnum; an analog board when Type & 0x1F
  char InterfaceName[64];
  // The four names are separate members but lie one after the other, each 64 bytes long: the name
  // of channel n starts at byte 68 + 64 * n, thus at 68, 132, 196 and 260. Read as a C string,
  // each has room for 63 characters and the closing zero.
  char Camera0[64];
  char Camera1[64];
  char Camera2[64];
  char Camera3[64];
  // Copying the record with a plain assignment or memcpy copies these pointers and not what they
  // point to. Two records would then both appear to own the same cameras, so a copy must not be
  // released as if it were an independent record. Test an entry for null before using it.
  IMGR_OBJECT *CameraHandle[4];  // owned; null for a channel without camera
  std::uint32_t DefaultChannel;
  // Held by pointer, so the record has the same 620 bytes for both board families. Code must check
  // for null before it reads an analog setting, and the ownership rule for copies is the same as
  // for the camera handles.
  PCI_VYRA_ANALOG_DATA *AnalogData;  // owned; null for digital boards
  std::uint32_t SerialNumber;
  // Fills the record from 352 to its fixed end: 352 + 268 = 620. A field carved out of this space
  // must shrink the array by the same number of bytes to leave the size as it is.
  std::uint8_t Reserved[268];
};
// Makes a 64-bit build fail with a plain reason. With 8-byte pointers the handle array would grow
// from 16 to 32 bytes and be aligned at 328 instead of 324, so every later offset would be wrong
// too.
static_assert(sizeof(void *) == 4, "the shared records hold 32-bit pointers");
static_assert(sizeof(PCI_VYRA_INTERFACE) == 620);
static_assert(offsetof(PCI_VYRA_INTERFACE, InterfaceName) == 4);
static_assert(offsetof(PCI_VYRA_INTERFACE, Camera0) == 68);
static_assert(offsetof(PCI_VYRA_INTERFACE, Camera1) == 132);
static_assert(offsetof(PCI_VYRA_INTERFACE, Camera2) == 196);
static_assert(offsetof(PCI_VYRA_INTERFACE, Camera3) == 260);
static_assert(offsetof(PCI_VYRA_INTERFACE, CameraHandle) == 324);
static_assert(offsetof(PCI_VYRA_INTERFACE, DefaultChannel) == 340);
static_assert(offsetof(PCI_VYRA_INTERFACE, AnalogData) == 344);
static_assert(offsetof(PCI_VYRA_INTERFACE, SerialNumber) == 348);
static_assert(offsetof(PCI_VYRA_INTERFACE, Reserved) == 352);

// The record of one analog camera: the data of an analog camera handle. Each
// setting bears the name of its INI key.
struct PCI_VYRA_ANALOG_CAMERA {
  // This member and the others below keep the exact spelling of their INI keys, so renaming one
  // breaks that correspondence even though the layout stays the same.
  char CameraName[64];
  std::uint32_t InterfaceTypeEx;
  std::uint32_t CameraType;  // VyraCameraType
  std::uint32_t ACQWinXoff;
  std::uint32_t ACQWinYoff;
  std::uint32_t ACQWinWidth;
  std::uint32_t ACQWinHeight;
  std::uint32_t BytesPerPixel;
  std::uint32_t BitsPerPixel;
  std::uint32_t Color;
  std::uint32_t Mode;
  std::uint32_t ColorFilter;
  std::uint32_t Gain;
  // The first 64-bit field. The name and twelve 32-bit fields end at 64 + 48 = 112, already a
  // multiple of 8, so no filler is needed before it. The alignas also raises the alignment of the
  // whole record to 8, which an allocator of such records must respect.
  alignas(8) double WhiteLevel_mV;
  std::uint32_t WhiteReference;
  std::uint32_t BlackReference;
  std::uint32_t HSYNCStart;
  std::uint32_t HSYNCStop;
  std::uint32_t ClampStart;
  std::uint32_t ClampStop;
  std::uint32_t ZeroStart;
  std::uint32_t ZeroStop;
  std::uint32_t NoiseGateStart;
  std::uint32_t NoiseGateStop;
  std::uint32_t FieldGateStart;
  std::uint32_t FieldGateStop;
  std::uint32_t HCOUNTStart;
  std::uint32_t VSYNCSample;
  std::uint32_t SYNCDetect;
  std::uint32_t InterlaceSelect;
  // From here to VSYNCSampleRef the twelve fields repeat the order of HSYNCStart to VSYNCSample,
  // each 56 bytes after its partner: HSYNCStart is at 128 and HSYNCStartRef at 184. Keep the two
  // runs in step when editing either.
  std::uint32_t HSYNCStartRef;
  std::uint32_t HSYNCStopRef;
  std::uint32_t ClampStartRef;
  std::uint32_t ClampStopRef;
  std::uint32_t ZeroStartRef;
  std::uint32_t ZeroStopRef;
  std::uint32_t NoiseGateStartRef;
  std::uint32_t NoiseGateStopRef;
  std::uint32_t FieldGateStartRef;
  std::uint32_t FieldGateStopRef;
  std::uint32_t HCOUNTStartRef;
  std::uint32_t VSYNCSampleRef;
  // These four repeat ACQWinXoff to ACQWinHeight in the same order, 160 bytes further on: 72
  // becomes 232, and 84 becomes 244.
  std::uint32_t ACQWinXoffRef;
  std::uint32_t ACQWinYoffRef;
  std::uint32_t ACQWinWidthRef;
  std::uint32_t ACQWinHeightRef;
  // Holds its place at 248 so that StartField stays at 252. It must remain even if nothing uses
  // it.
  std::uint32_t Reserved1;
  std::uint32_t StartField;
  std::uint32_t KRMGain;
  std::uint32_t KRMWhiteRef;
  std::uint32_t KRMBlackRef;
  std::uint32_t KRMClampStart;
  std::uint32_t KRMClampStop;
  std::uint32_t KRMZeroStart;
  std::uint32_t KRMZeroStop;
  std::uint32_t KRMColorBurstStart;
  std::uint32_t KRMColorBurstStop;
  std::uint32_t KRMBlankStart;
  std::uint32_t KRMBlankStop;
  std::uint32_t KRMImageXStart;
  // The nine fields from here to KRMImageXStartRef follow the order of KRMClampStart to
  // KRMImageXStart, 36 bytes after them: 268 pairs with 304, and 300 with 336.
  std::uint32_t KRMClampStartRef;
  std::uint32_t KRMClampStopRef;
  std::uint32_t KRMZeroStartRef;
  std::uint32_t KRMZeroStopRef;
  std::uint32_t KRMColorBurstStartRef;
  std::uint32_t KRMColorBurstStopRef;
  std::uint32_t KRMBlankStartRef;
  std::uint32_t KRMBlankStopRef;
  std::uint32_t KRMImageXStartRef;
  std::uint32_t KRMFrameCount;
  std::uint32_t KRMSoftChromaFilter;
  // Filler named after its own offset. KRMSoftChromaFilter ends at 348, which is not a multiple of
  // 8, and the double that follows has to start at 352. The compiler would leave the same gap
  // unasked; naming it makes the four bytes part of the record, so they can be cleared and copied
  // like any other field.
  std::uint32_t Pad348;
  alignas(8) double KRMNTSCIREValue;
  alignas(8) double KRMPostProcessGain;
  // Two 32-bit fields together take 8 bytes, 368 to 375, so the doubles after them stay aligned
  // without filler. Removing just one of them would open a gap before KRMBrightness.
  std::uint32_t KRMInputSelect;
  std::uint32_t KRMNTSCIREEnable;
  alignas(8) double KRMBrightness;
  alignas(8) double KRMContrast;
  alignas(8) double KRMSaturation;
  // The three reference values lie 24 bytes, or three doubles, after the values they pair with:
  // KRMBrightness at 376, KRMBrightnessRef at 400.
  alignas(8) double KRMBrightnessRef;
  alignas(8) double KRMContrastRef;
  alignas(8) double KRMSaturationRef;
  std::uint32_t KRMLumaBandwidth;
  std::uint32_t KRMChromaTrap;
  std::uint32_t KRMLumaComb;
  std::uint32_t KRMLumaCombClass;
  std::uint32_t KRMPeakingEnable;
  // Filler again: KRMPeakingEnable ends at 444 and the next double starts at 448.
  std::uint32_t Pad444;
  alignas(8) double KRMPeakingLevel;
  std::uint32_t KRMPeakingFrequency;
  std::uint32_t KRMChromaProcess;
  std::uint32_t KRMChromaBandwidth;
  std::uint32_t KRMChromaComb;
  std::uint32_t KRMChromaCombClass;
  // KRMChromaCombClass ends at 476, so four bytes are needed to bring KRMChromaPhase to 480.
  std::uint32_t Pad476;
  alignas(8) double KRMChromaPhase;
  std::uint32_t KRMVideoTrackingSpeed;
  std::uint32_t KRMChromaFrequencyTrackingSpeed;
  std::uint32_t KRMChromaGainTrackingSpeed;
  std::uint32_t KRMOutputFunction;
  std::uint32_t KRMRGBCoringLevel;
  std::uint32_t KRMHSLCoringLevel;
  std::uint32_t KRMHueCoringReplaceValue;
  // Seven 32-bit fields from 488 end at 516; this one brings the double after it to 520.
  std::uint32_t Pad516;
  alignas(8) double KRMRedGain;
  alignas(8) double KRMGreenGain;
  alignas(8) double KRMBlueGain;
  alignas(8) double KRMHueStartAngle;
  std::uint32_t kS127_pixsel;
  std::uint32_t kS127_fsec;
  std::uint32_t kS127_cifmp;
  std::uint32_t kS127_unit;
  std::uint32_t kS127_rgbh;
  std::uint32_t kS127_accfrz;
  std::uint32_t kS127_palm;
  std::uint32_t kS127_paln;
  std::uint32_t kS127_schcmp;
  std::uint32_t kS127_ctrack;
  std::uint32_t kS127_mnfsc;
  std::uint32_t kS127_mnsecam;
  std::uint32_t kS127_mnycmb;
  std::uint32_t kS127_mnccmb;
  std::uint32_t kS127_tstcgn;
  std::uint32_t kS127_cgtc;
  std::uint32_t kS127_cftc;
  std::uint32_t kS127_odfst;
  std::uint32_t kS127_vsalg;
  std::uint32_t kS127_cdly;
  // From here on the prefix is spelt with a small "s", unlike the twenty fields before it. The
  // difference belongs to the names and matters to code that refers to these members.
  std::uint32_t ks127_vse;
  std::uint32_t ks127_valign;
  // The six fields from here to ks127_hs2e are signed, unlike the other integer settings of this
  // record, and can hold negative values. Reading one as unsigned would turn -1 into 4294967295.
  std::int32_t ks127_havb;
  std::int32_t ks127_have;
  std::int32_t ks127_hs1b;
  std::int32_t ks127_hs1e;
  std::int32_t ks127_hs2b;
  std::int32_t ks127_hs2e;
  std::uint32_t Reserved2;
  std::uint32_t ML6431_CsyncPolar;
  std::uint32_t ML6431_BlankPolar;
  std::uint32_t ML6431_ClampPolar;
  std::uint32_t ML6431_ClockSelect;
  std::uint32_t ML6431_LinePixels;
  std::uint32_t ML6431_BurstVal;
  std::uint32_t ML6431_CsyncRaw;
  std::uint32_t ML6431_RawClamp;
  std::uint32_t ML6431_TTLSync;
  std::uint32_t ML6431_Hdelay;
  std::uint32_t ML6431_NoiseGate;
  std::uint32_t ML6431_VCRmode;
  std::uint32_t ML6431_Sleepmode;
  std::uint32_t ML6431_Threshold;
  std::uint32_t ML6431_VGAmode;
  std::uint32_t ML6431_ClockDiv4;
  std::uint32_t ML6431_VideoMode;
  std::uint32_t ML6431_ConfigPin3;
  // The last field, at 740, ends at 744. That is a multiple of 8, so the alignment of the doubles
  // adds no bytes after it; one more 32-bit field would grow the record by 8 bytes, not 4.
  std::uint32_t ML6431_BlankWidth;
};
// The size check catches growth at the end, which the offset checks alone would not see. The
// offset checks then show which field moved first: the earliest one to fail points to the place of
// the change.
static_assert(sizeof(PCI_VYRA_ANALOG_CAMERA) == 744);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, InterfaceTypeEx) == 64);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, CameraType) == 68);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinXoff) == 72);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinYoff) == 76);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinWidth) == 80);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinHeight) == 84);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, BytesPerPixel) == 88);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, BitsPerPixel) == 92);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, Color) == 96);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, Mode) == 100);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ColorFilter) == 104);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, Gain) == 108);
// Checks the first place where alignment matters: 112 is 14 * 8.
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, WhiteLevel_mV) == 112);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, WhiteReference) == 120);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, BlackReference) == 124);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStart) == 128);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStop) == 132);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStart) == 136);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStop) == 140);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStart) == 144);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStop) == 148);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStart) == 152);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStop) == 156);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStart) == 160);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStop) == 164);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HCOUNTStart) == 168);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, VSYNCSample) == 172);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, SYNCDetect) == 176);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, InterlaceSelect) == 180);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStartRef) == 184);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStopRef) == 188);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStartRef) == 192);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStopRef) == 196);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStartRef) == 200);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStopRef) == 204);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStartRef) == 208);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStopRef) == 212);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStartRef) == 216);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStopRef) == 220);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, HCOUNTStartRef) == 224);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, VSYNCSampleRef) == 228);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinXoffRef) == 232);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinYoffRef) == 236);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinWidthRef) == 240);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinHeightRef) == 244);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, Reserved1) == 248);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, StartField) == 252);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMGain) == 256);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMWhiteRef) == 260);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlackRef) == 264);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStart) == 268);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStop) == 272);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStart) == 276);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStop) == 280);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStart) == 284);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStop) == 288);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStart) == 292);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStop) == 296);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMImageXStart) == 300);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStartRef) == 304);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStopRef) == 308);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStartRef) == 312);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStopRef) == 316);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStartRef) == 320);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStopRef) == 324);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStartRef) == 328);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStopRef) == 332);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMImageXStartRef) == 336);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMFrameCount) == 340);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSoftChromaFilter) == 344);
// Without the 8-byte alignment and the filler at 348 this double could start at 348, and later
// offsets would move by 4 bytes.
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMNTSCIREValue) == 352);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPostProcessGain) == 360);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMInputSelect) == 368);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMNTSCIREEnable) == 372);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBrightness) == 376);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMContrast) == 384);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSaturation) == 392);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBrightnessRef) == 400);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMContrastRef) == 408);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSaturationRef) == 416);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaBandwidth) == 424);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaTrap) == 428);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaComb) == 432);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaCombClass) == 436);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingEnable) == 440);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingLevel) == 448);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingFrequency) == 456);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaProcess) == 460);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaBandwidth) == 464);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaComb) == 468);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaCombClass) == 472);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaPhase) == 480);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMVideoTrackingSpeed) == 488);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaFrequencyTrackingSpeed) == 492);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaGainTrackingSpeed) == 496);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMOutputFunction) == 500);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMRGBCoringLevel) == 504);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHSLCoringLevel) == 508);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHueCoringReplaceValue) == 512);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMRedGain) == 520);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMGreenGain) == 528);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlueGain) == 536);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHueStartAngle) == 544);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_pixsel) == 552);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_fsec) == 556);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cifmp) == 560);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_unit) == 564);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_rgbh) == 568);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_accfrz) == 572);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_palm) == 576);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_paln) == 580);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_schcmp) == 584);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_ctrack) == 588);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnfsc) == 592);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnsecam) == 596);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnycmb) == 600);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnccmb) == 604);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_tstcgn) == 608);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cgtc) == 612);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cftc) == 616);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_odfst) == 620);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_vsalg) == 624);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cdly) == 628);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_vse) == 632);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_valign) == 636);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_havb) == 640);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_have) == 644);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs1b) == 648);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs1e) == 652);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs2b) == 656);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs2e) == 660);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, Reserved2) == 664);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_CsyncPolar) == 668);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BlankPolar) == 672);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClampPolar) == 676);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClockSelect) == 680);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_LinePixels) == 684);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BurstVal) == 688);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_CsyncRaw) == 692);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_RawClamp) == 696);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_TTLSync) == 700);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Hdelay) == 704);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_NoiseGate) == 708);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VCRmode) == 712);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Sleepmode) == 716);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Threshold) == 720);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VGAmode) == 724);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClockDiv4) == 728);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VideoMode) == 732);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ConfigPin3) == 736);
static_assert(offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BlankWidth) == 740);

// One entry of a pulse-generator table: from Time on, line n is High (or
// TriState) when bit n of Lines is set and Low when it is clear.
struct VYRA_PG_ENTRY {
  std::uint32_t Time;
  std::uint32_t Lines;
};

// The flat record from which the driver interface library programs a
// digital board; also the data of a digital camera handle.
struct PCI_VYRA_DIGITAL_CAMERA {
  // Lies at offset 0, where it can be read before anything else about the layout is assumed. It
  // must agree with sizeof and with kDigitalCameraBlockSize.
  std::uint32_t Size;  // 976
  char CameraFileName[64];
  std::uint32_t InterfaceType;
  // Sixteen bits wide here, while the analog record keeps its CameraType in 32 bits. Code that
  // handles both records cannot read the field through one pointer type. The value is
  // VyraCameraDigital.
  std::uint16_t CameraType;  // 6
  // Fills bytes 74 and 75, so that MaxWidth starts at a multiple of 4, namely 76.
  std::uint16_t Pad74;
  std::uint32_t MaxWidth;
  std::uint32_t MaxHeight;
  std::uint32_t WindowLeft;
  std::uint32_t WindowTop;
  std::uint32_t WindowWidth;
  std::uint32_t WindowHeight;
  std::uint32_t FrameTimeout;
  std::uint32_t LineScan;
  std::uint32_t Scaling;
  std::uint32_t Scaling2;
  std::uint32_t DetectPixelClock;
  std::uint32_t PgPresent;
  std::uint32_t PgTimebase;
  std::uint32_t PgClock;
  std::uint32_t PgRepeatRate;
  std::uint32_t PgInitialLines;
  std::uint32_t PgEntryCount;
  std::uint32_t PgCaptureFollows;
  std::uint32_t PgPulseMode;
  // Both tables have room for 33 entries, or 33 * 8 = 264 bytes, so this one runs from 152 to 416
  // and PgTable from 416 to 680. An index must stay below 33: writing past the end of this table
  // lands in PgTable, and past the end of that one in PixelClock.
  VYRA_PG_ENTRY PgRelativeTable[33];
  VYRA_PG_ENTRY PgTable[33];
  // The two tables end at 680, which is 85 * 8, so the double follows without filler. Changing the
  // number of entries keeps that alignment, as an entry is 8 bytes, but moves every field from
  // here on.
  alignas(8) double PixelClock;
  alignas(8) double OnBoardClock;
  std::uint32_t MasterClockLevel;
  std::uint32_t PixelClockLevel;
  std::uint32_t DataLinesLevel;
  std::uint32_t EnableALevel;
  std::uint32_t EnableBLevel;
  std::uint32_t EnableCLevel;
  std::uint32_t EnableDLevel;
  std::uint32_t PgOutputLevel;
  std::uint32_t HSyncBlanking;
  std::uint32_t SynchronizeEnables;
  std::uint32_t BitDepth;
  std::uint32_t ActiveTapMask;
  // Each element takes 12 bytes, so Tap[n] starts at 744 + 12 * n and the array ends at 792. The
  // two start values use the same coding as GetHorizontalStart and GetVerticalStart of
  // CameraTapInfo: a right bottom corner is 1 and 1.
  struct {
    std::uint32_t HorizontalStart;  // 0 left, 1 right
    std::uint32_t VerticalStart;    // 0 top, 1 bottom
    std::uint32_t Position;         // CameraTapPosEnum
  } Tap[4];
  std::uint32_t EnablesMode;
  std::uint32_t HEnable;
  std::uint32_t VEnable;
  std::uint32_t EnableAPolarity;
  std::uint32_t EnableBPolarity;
  std::uint32_t EnableCPolarity;
  std::uint32_t EnableDPolarity;
  std::uint32_t PixelClockPolarity;
  std::uint32_t LUT;
  // The high threshold comes first here, at 828, and the low one at 832. In PCI_VYRA_ANALOG_DATA
  // the high one comes second, after BinaryThreshold, so copying the pair as a block between the
  // records would exchange them.
  std::uint32_t BinaryThresholdHigh;
  std::uint32_t BinaryThresholdLow;
  // Sixteen signed numbers, 64 bytes from 836 to 900. They are the one signed field of this
  // record.
  std::int32_t LUTTransform[16];
  std::uint32_t SerialReserved;
  std::uint32_t SerialPresent;
  std::uint32_t BaudRate;
  // Three single-byte fields and one byte of filler share the four bytes 912 to 915, which keeps
  // SerialFlag1 at 916. Widening one of them would move the rest of the record.
  std::uint8_t StopBits;
  std::uint8_t DataBits;
  char Parity;
  std::uint8_t Pad915;
  std::uint32_t SerialFlag1;
  std::uint32_t SerialFlag2;
  // Eight bytes can all be in use, so there may be no room for a closing zero. Take the length
  // from TermCharCount and not from strlen: with two characters the count is 2 and the other six
  // bytes do not belong to the text.
  char TermChars[8];  // not zero-terminated
  std::uint32_t TermCharCount;
  std::uint32_t UseStaticLines;
  // A mask in a single byte: 1 means DTR Low, 2 means RTS Low and 3 means both. The three filler
  // bytes after it bring Interlaced to 944.
  std::uint8_t StaticLines;  // bit 0: DTR Low; bit 1: RTS Low
  std::uint8_t Pad941[3];
  std::uint32_t Interlaced;
  std::uint32_t FrameMode;
  std::uint32_t Sequential;
  std::uint32_t FirstField;
  std::uint32_t Simultaneous;
  std::uint32_t SimultaneousA;
  std::uint32_t SimultaneousB;
  // As with the other owned pointers, a bytewise copy of the record shares this object. An
  // independent copy needs a CameraInfo of its own, or null here, before either record is
  // released.
  CameraInfo *Camera;  // owned copy, or null
};
// The last pointer starts at 972 and ends at 976, or 122 * 8, so nothing is added after it.
static_assert(sizeof(PCI_VYRA_DIGITAL_CAMERA) == 976);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, CameraFileName) == 4);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, InterfaceType) == 68);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, CameraType) == 72);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, MaxWidth) == 76);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, WindowLeft) == 84);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, FrameTimeout) == 100);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, DetectPixelClock) == 116);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgPresent) == 120);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgEntryCount) == 140);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgPulseMode) == 148);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgRelativeTable) == 152);
// Equals 152 + 33 * 8, so this check also fails when the entry size or the length of the first
// table changes.
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgTable) == 416);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PixelClock) == 680);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, OnBoardClock) == 688);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, MasterClockLevel) == 696);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PgOutputLevel) == 724);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, HSyncBlanking) == 728);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, BitDepth) == 736);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, ActiveTapMask) == 740);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Tap) == 744);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, EnablesMode) == 792);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, EnableAPolarity) == 804);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, PixelClockPolarity) == 820);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, LUT) == 824);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, BinaryThresholdHigh) == 828);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, BinaryThresholdLow) == 832);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, LUTTransform) == 836);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, SerialReserved) == 900);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, SerialPresent) == 904);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, BaudRate) == 908);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, StopBits) == 912);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, DataBits) == 913);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Parity) == 914);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, SerialFlag1) == 916);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, SerialFlag2) == 920);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, TermChars) == 924);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, TermCharCount) == 932);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, UseStaticLines) == 936);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, StaticLines) == 940);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Interlaced) == 944);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, FrameMode) == 948);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Sequential) == 952);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, FirstField) == 956);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Simultaneous) == 960);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, SimultaneousA) == 964);
static_assert(offsetof(PCI_VYRA_DIGITAL_CAMERA, Camera) == 972);

// The record size as a plain constant. It repeats the number checked against sizeof above, so a
// layout change must update both.
constexpr std::uint32_t kDigitalCameraBlockSize = 976;
