/*
 * Moves interface and camera records between memory and INI files. Two row tables tie a key to a
 * field's offset, value type, limits, first file version and default, so one pair of row functions
 * serves both record kinds. A read loads the file into an INI object, checks the header's type and
 * version, then fetches keys through the ranged getters; a key that is missing or out of range
 * stops it, except a camera file's interface type, which falls back to 0. A write fills a fresh
 * INI object through the replacing writers and saves it as the last step. The analog block's
 * lookup tables are not stored but rebuilt from its thresholds.
 */
#include "inifiles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>


// Both kinds of file carry this section. Its "Type" and "Version" are read before any data key,
// because the version decides which keys and rows to expect.
const char kIniHeaderSection[] = "QVVYRA_HEADER";
const char kIniInterfaceSection[] = "INTERFACE_DATA";
const char kIniCameraSection[] = "CAMERA_DATA";

namespace {

// The order of the rows is the order of reading and writing.
const IniAttributeRow kInterfaceRows[] = {
    {"SlaveAcqMode", offsetof(PCI_VYRA_ANALOG_DATA, SlaveAcqMode), IniValueU32, 0, 2, 1, 0},
    {"CSYNCLinePolarity", offsetof(PCI_VYRA_ANALOG_DATA, CSYNCLinePolarity), IniValueU32, 0, 1, 1, 0},
    {"HSYNCLinePolarity", offsetof(PCI_VYRA_ANALOG_DATA, HSYNCLinePolarity), IniValueU32, 0, 1, 1, 0},
    {"VSYNCLinePolarity", offsetof(PCI_VYRA_ANALOG_DATA, VSYNCLinePolarity), IniValueU32, 0, 1, 1, 0},
    {"PCLKLinePolarity", offsetof(PCI_VYRA_ANALOG_DATA, PCLKLinePolarity), IniValueU32, 0, 1, 1, 1},
    {"HorzCounter", offsetof(PCI_VYRA_ANALOG_DATA, HorzCounter), IniValueU32, 1, 3, 1, 2},
    {"CaptureStrobe", offsetof(PCI_VYRA_ANALOG_DATA, CaptureStrobe), IniValueU32, 0, 1, 1, 0},
    {"ClockInputSelect", offsetof(PCI_VYRA_ANALOG_DATA, ClockInputSelect), IniValueU32, 0, 5, 1, 0},
    {"ClockOutputDisable", offsetof(PCI_VYRA_ANALOG_DATA, ClockOutputDisable), IniValueU32, 0, 1, 1, 1},
    {"CSYNCOutputDisable", offsetof(PCI_VYRA_ANALOG_DATA, CSYNCOutputDisable), IniValueU32, 0, 1, 1, 0},
    {"VSYNCOutputDisable", offsetof(PCI_VYRA_ANALOG_DATA, VSYNCOutputDisable), IniValueU32, 0, 1, 1, 0},
    {"HSYNCOutputDisable", offsetof(PCI_VYRA_ANALOG_DATA, HSYNCOutputDisable), IniValueU32, 0, 1, 1, 0},
    {"ResetLockLoss", offsetof(PCI_VYRA_ANALOG_DATA, ResetLockLoss), IniValueU32, 0, 1, 1, 1},
    {"PhaseCompInput", offsetof(PCI_VYRA_ANALOG_DATA, PhaseCompInput), IniValueU32, 0, 1, 1, 1},
    {"PhaseLimit", offsetof(PCI_VYRA_ANALOG_DATA, PhaseLimit), IniValueU32, 0, 1, 1, 0},
    {"PhaseLockCount", offsetof(PCI_VYRA_ANALOG_DATA, PhaseLockCount), IniValueU32, 1, 15, 1, 4},
    {"PixelClockMask", offsetof(PCI_VYRA_ANALOG_DATA, PixelClockMask), IniValueU32, 0, 1, 1, 0},
    {"LockOverride", offsetof(PCI_VYRA_ANALOG_DATA, LockOverride), IniValueU32, 0, 1, 1, 1},
    {"PixelClockSelect", offsetof(PCI_VYRA_ANALOG_DATA, PixelClockSelect), IniValueU32, 0, 2, 1, 1},
    {"PhaseLockLineCount", offsetof(PCI_VYRA_ANALOG_DATA, PhaseLockLineCount), IniValueU32, 0, 255, 1, 24},
    {"LUT", offsetof(PCI_VYRA_ANALOG_DATA, LUT), IniValueU32, 0, 5, 1, 0},
    {"BinaryThreshold", offsetof(PCI_VYRA_ANALOG_DATA, BinaryThreshold), IniValueU32, 0, 255, 1, 128},
    {"CSYNCSignalSource", offsetof(PCI_VYRA_ANALOG_DATA, CSYNCSignalSource), IniValueU32, 0, 4, 1, 4},
    {"SYNCSelect", offsetof(PCI_VYRA_ANALOG_DATA, SYNCSelect), IniValueU32, 0, 1, 1, 0},
    {"PCLKSelect", offsetof(PCI_VYRA_ANALOG_DATA, PCLKSelect), IniValueU32, 0, 1, 1, 0},
    {"CSYNCSelect", offsetof(PCI_VYRA_ANALOG_DATA, CSYNCSelect), IniValueU32, 0, 1, 1, 0},
    {"SYNCDetectSelect", offsetof(PCI_VYRA_ANALOG_DATA, SYNCDetectSelect), IniValueU32, 0, 3, 1, 0},
    {"SerialNumber", offsetof(PCI_VYRA_ANALOG_DATA, SerialNumber), IniValueU32, 0, 4294967295, 1, 0},
    {"FrameTimeOut", offsetof(PCI_VYRA_ANALOG_DATA, FrameTimeOut), IniValueU32, 1, 32767, 2, 120},
    {"Scale", offsetof(PCI_VYRA_ANALOG_DATA, Scale), IniValueU32, 0, 8, 2, 0},
    {"HueLockMode", offsetof(PCI_VYRA_ANALOG_DATA, HueLockMode), IniValueU32, 0, 2, 2, 0},
    {"CSyncDirection", offsetof(PCI_VYRA_ANALOG_DATA, CSyncDirection), IniValueU32, 0, 1, 3, 0},
    {"BinaryThresholdHigh", offsetof(PCI_VYRA_ANALOG_DATA, BinaryThresholdHigh), IniValueU32, 0, 255, 4, 255},
};
// Adding or removing a row means changing this count. Each row here is IniValueU32, and
// SetAnalogDataDefaults depends on that: it stores four bytes per row without looking at the type.
static_assert(sizeof kInterfaceRows / sizeof kInterfaceRows[0] == 33);

// "KRMBrightness", "KRMContrast" and "KRMSaturation" appear twice: reading
// fills both fields; writing puts the key twice, so the second field's value
// is the one the file keeps.
const IniAttributeRow kCameraRows[] = {
    {"ACQWinXoff", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinXoff), IniValueU32, 0, 2048, 1, 0},
    {"ACQWinYoff", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinYoff), IniValueU32, 0, 2048, 1, 0},
    {"ACQWinWidth", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinWidth), IniValueU32, 8, 2048, 1, 0},
    {"ACQWinHeight", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinHeight), IniValueU32, 1, 2048, 1, 0},
    {"BytesPerPixel", offsetof(PCI_VYRA_ANALOG_CAMERA, BytesPerPixel), IniValueU32, 1, 1, 1, 0},
    {"BitsPerPixel", offsetof(PCI_VYRA_ANALOG_CAMERA, BitsPerPixel), IniValueU32, 8, 8, 1, 0},
    {"Color", offsetof(PCI_VYRA_ANALOG_CAMERA, Color), IniValueU32, 0, 1, 1, 0},
    {"Mode", offsetof(PCI_VYRA_ANALOG_CAMERA, Mode), IniValueU32, 0, 1, 1, 0},
    {"ColorFilter", offsetof(PCI_VYRA_ANALOG_CAMERA, ColorFilter), IniValueU32, 0, 2, 1, 0},
    {"Gain", offsetof(PCI_VYRA_ANALOG_CAMERA, Gain), IniValueU32, 0, 2, 1, 0},
    {"WhiteReference", offsetof(PCI_VYRA_ANALOG_CAMERA, WhiteReference), IniValueU32, 0, 63, 1, 0},
    {"BlackReference", offsetof(PCI_VYRA_ANALOG_CAMERA, BlackReference), IniValueU32, 0, 63, 1, 0},
    {"HSYNCStart", offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStart), IniValueU32, 0, 4095, 1, 0},
    {"HSYNCStop", offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStop), IniValueU32, 0, 4095, 1, 0},
    {"ClampStart", offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStart), IniValueU32, 0, 4095, 1, 0},
    {"ClampStop", offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStop), IniValueU32, 0, 4095, 1, 0},
    {"ZeroStart", offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStart), IniValueU32, 0, 4095, 1, 0},
    {"ZeroStop", offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStop), IniValueU32, 0, 4095, 1, 0},
    {"NoiseGateStart", offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStart), IniValueU32, 0, 4095, 1, 0},
    {"NoiseGateStop", offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStop), IniValueU32, 0, 4095, 1, 0},
    {"FieldGateStart", offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStart), IniValueU32, 0, 4095, 1, 0},
    {"FieldGateStop", offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStop), IniValueU32, 0, 4095, 1, 0},
    {"HCOUNTStart", offsetof(PCI_VYRA_ANALOG_CAMERA, HCOUNTStart), IniValueU32, 0, 4095, 1, 0},
    {"VSYNCSample", offsetof(PCI_VYRA_ANALOG_CAMERA, VSYNCSample), IniValueU32, 0, 255, 1, 0},
    {"SYNCDetect", offsetof(PCI_VYRA_ANALOG_CAMERA, SYNCDetect), IniValueU32, 0, 3, 1, 0},
    {"InterlaceSelect", offsetof(PCI_VYRA_ANALOG_CAMERA, InterlaceSelect), IniValueU32, 0, 1, 1, 0},
    {"HSYNCStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStartRef), IniValueU32, 0, 4095, 1, 0},
    {"HSYNCStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, HSYNCStopRef), IniValueU32, 0, 4095, 1, 0},
    {"ClampStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStartRef), IniValueU32, 0, 4095, 1, 0},
    {"ClampStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ClampStopRef), IniValueU32, 0, 4095, 1, 0},
    {"ZeroStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStartRef), IniValueU32, 0, 4095, 1, 0},
    {"ZeroStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ZeroStopRef), IniValueU32, 0, 4095, 1, 0},
    {"NoiseGateStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStartRef), IniValueU32, 0, 4095, 1, 0},
    {"NoiseGateStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, NoiseGateStopRef), IniValueU32, 0, 4095, 1, 0},
    {"FieldGateStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStartRef), IniValueU32, 0, 4095, 1, 0},
    {"FieldGateStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, FieldGateStopRef), IniValueU32, 0, 4095, 1, 0},
    {"HCOUNTStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, HCOUNTStartRef), IniValueU32, 0, 4095, 1, 0},
    {"VSYNCSampleRef", offsetof(PCI_VYRA_ANALOG_CAMERA, VSYNCSampleRef), IniValueU32, 0, 255, 1, 0},
    {"ACQWinXoffRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinXoffRef), IniValueU32, 0, 2048, 2, 0},
    {"ACQWinYoffRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinYoffRef), IniValueU32, 0, 2048, 2, 0},
    {"ACQWinWidthRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinWidthRef), IniValueU32, 8, 2048, 2, 0},
    {"ACQWinHeightRef", offsetof(PCI_VYRA_ANALOG_CAMERA, ACQWinHeightRef), IniValueU32, 1, 2048, 2, 0},
    {"KRMGain", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMGain), IniValueU32, 0, 2, 2, 0},
    {"KRMWhiteRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMWhiteRef), IniValueU32, 0, 63, 2, 0},
    {"KRMBlackRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlackRef), IniValueU32, 0, 63, 2, 0},
    {"KRMClampStart", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStart), IniValueU32, 0, 4095, 2, 0},
    {"KRMClampStop", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStop), IniValueU32, 0, 4095, 2, 0},
    {"KRMZeroStart", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStart), IniValueU32, 0, 4095, 2, 0},
    {"KRMZeroStop", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStop), IniValueU32, 0, 4095, 2, 0},
    {"KRMColorBurstStart", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStart), IniValueU32, 0, 32767, 2, 0},
    {"KRMColorBurstStop", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStop), IniValueU32, 0, 32767, 2, 0},
    {"KRMBlankStart", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStart), IniValueU32, 0, 32767, 2, 0},
    {"KRMBlankStop", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStop), IniValueU32, 0, 32767, 2, 0},
    {"KRMImageXStart", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMImageXStart), IniValueU32, 0, 32767, 2, 0},
    {"KRMClampStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStartRef), IniValueU32, 0, 4095, 2, 0},
    {"KRMClampStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMClampStopRef), IniValueU32, 0, 4095, 2, 0},
    {"KRMZeroStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStartRef), IniValueU32, 0, 4095, 2, 0},
    {"KRMZeroStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMZeroStopRef), IniValueU32, 0, 4095, 2, 0},
    {"KRMColorBurstStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStartRef), IniValueU32, 0, 32767, 2, 0},
    {"KRMColorBurstStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMColorBurstStopRef), IniValueU32, 0, 32767, 2, 0},
    {"KRMBlankStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStartRef), IniValueU32, 0, 32767, 2, 0},
    {"KRMBlankStopRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlankStopRef), IniValueU32, 0, 32767, 2, 0},
    {"KRMImageXStartRef", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMImageXStartRef), IniValueU32, 0, 32767, 2, 0},
    {"KRMOutputFunction", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMOutputFunction), IniValueU32, 0, 17, 2, 0},
    {"KRMFrameCount", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMFrameCount), IniValueU32, 0, 32767, 2, 0},
    {"KRMSoftChromaFilter", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSoftChromaFilter), IniValueU32, 0, 32767, 2, 0},
    {"KRMNTSCIREEnable", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMNTSCIREEnable), IniValueU32, 0, 1, 2, 0},
    {"KRMNTSCIREValue", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMNTSCIREValue), IniValueDouble, -50.001, 50.001, 2, 0},
    {"KRMBrightness", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBrightness), IniValueDouble, -50.001, 50.001, 2, 0},
    {"KRMBrightness", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBrightnessRef), IniValueDouble, -50.001, 50.001, 2, 0},
    {"KRMContrast", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMContrast), IniValueDouble, 0.399, 1.501, 2, 0},
    {"KRMContrast", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMContrastRef), IniValueDouble, 0.399, 1.501, 2, 0},
    {"KRMSaturation", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSaturation), IniValueDouble, 0.499, 1.501, 2, 0},
    {"KRMSaturation", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMSaturationRef), IniValueDouble, 0.499, 1.501, 2, 0},
    {"KRMChromaPhase", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaPhase), IniValueDouble, -180.001, 180.001, 2, 0},
    {"KRMPostProcessGain", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPostProcessGain), IniValueDouble, -1000, 1000, 2, 0},
    {"KRMHueStartAngle", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHueStartAngle), IniValueDouble, -180, 180, 2, 0},
    {"ML6431_CsyncPolar", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_CsyncPolar), IniValueU32, 0, 1, 4, 0},
    {"ML6431_BlankPolar", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BlankPolar), IniValueU32, 0, 1, 4, 0},
    {"ML6431_ClampPolar", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClampPolar), IniValueU32, 0, 1, 4, 0},
    {"ML6431_ClockSelect", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClockSelect), IniValueU32, 0, 1, 4, 0},
    {"ML6431_LinePixels", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_LinePixels), IniValueU32, 0, 4096, 4, 0},
    {"ML6431_BurstVal", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BurstVal), IniValueU32, 0, 1, 4, 0},
    {"ML6431_CsyncRaw", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_CsyncRaw), IniValueU32, 0, 1, 4, 0},
    {"ML6431_RawClamp", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_RawClamp), IniValueU32, 0, 1, 4, 0},
    {"ML6431_TTLSync", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_TTLSync), IniValueU32, 0, 1, 4, 0},
    {"ML6431_Hdelay", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Hdelay), IniValueU32, 0, 4096, 4, 0},
    {"ML6431_NoiseGate", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_NoiseGate), IniValueU32, 0, 1, 4, 0},
    {"ML6431_VCRmode", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VCRmode), IniValueU32, 0, 1, 4, 0},
    {"ML6431_Sleepmode", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Sleepmode), IniValueU32, 0, 1, 4, 0},
    {"ML6431_Threshold", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_Threshold), IniValueU32, 0, 3, 4, 0},
    {"ML6431_VGAmode", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VGAmode), IniValueU32, 0, 1, 4, 0},
    {"ML6431_ClockDiv4", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ClockDiv4), IniValueU32, 0, 1, 4, 0},
    {"ML6431_VideoMode", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_VideoMode), IniValueU32, 0, 5, 4, 0},
    {"ML6431_ConfigPin3", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_ConfigPin3), IniValueU32, 0, 1, 4, 0},
    {"ML6431_BlankWidth", offsetof(PCI_VYRA_ANALOG_CAMERA, ML6431_BlankWidth), IniValueU32, 0, 1, 4, 0},
    {"WhiteLevel_mV", offsetof(PCI_VYRA_ANALOG_CAMERA, WhiteLevel_mV), IniValueDouble, 300, 1000, 5, 0},
    {"KRMInputSelect", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMInputSelect), IniValueU32, 0, 3, 5, 0},
    {"KRMLumaBandwidth", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaBandwidth), IniValueU32, 0, 3, 5, 0},
    {"KRMChromaTrap", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaTrap), IniValueU32, 0, 1, 5, 0},
    {"KRMLumaComb", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaComb), IniValueU32, 0, 2, 5, 0},
    {"KRMLumaCombClass", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMLumaCombClass), IniValueU32, 0, 65535, 5, 0},
    {"KRMPeakingEnable", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingEnable), IniValueU32, 0, 1, 5, 0},
    {"KRMPeakingLevel", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingLevel), IniValueDouble, -20.001, 20.001, 5, 0},
    {"KRMPeakingFrequency", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMPeakingFrequency), IniValueU32, 0, 4294967295, 5, 0},
    {"KRMChromaProcess", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaProcess), IniValueU32, 0, 2, 5, 0},
    {"KRMChromaBandwidth", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaBandwidth), IniValueU32, 0, 1, 5, 0},
    {"KRMChromaComb", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaComb), IniValueU32, 0, 2, 5, 0},
    {"KRMChromaCombClass", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaCombClass), IniValueU32, 0, 65535, 5, 0},
    {"KRMVideoTrackingSpeed", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMVideoTrackingSpeed), IniValueU32, 0, 3, 5, 0},
    {"KRMChromaFrequencyTrackingSpeed", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaFrequencyTrackingSpeed), IniValueU32, 0, 3, 5, 0},
    {"KRMChromaGainTrackingSpeed", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMChromaGainTrackingSpeed), IniValueU32, 0, 3, 5, 0},
    {"KRMRGBCoringLevel", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMRGBCoringLevel), IniValueU32, 0, 3, 5, 0},
    {"KRMHSLCoringLevel", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHSLCoringLevel), IniValueU32, 0, 255, 5, 0},
    {"KRMHueCoringReplaceValue", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMHueCoringReplaceValue), IniValueU32, 0, 65535, 5, 0},
    {"KRMRedGain", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMRedGain), IniValueDouble, 0.8, 1.198, 5, 0},
    {"KRMGreenGain", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMGreenGain), IniValueDouble, 0.8, 1.198, 5, 0},
    {"KRMBlueGain", offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBlueGain), IniValueDouble, 0.8, 1.198, 5, 0},
    {"kS127_pixsel", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_pixsel), IniValueU32, 0, 65535, 5, 0},
    {"kS127_fsec", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_fsec), IniValueU32, 0, 65535, 5, 0},
    {"kS127_cifmp", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cifmp), IniValueU32, 0, 65535, 5, 0},
    {"kS127_unit", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_unit), IniValueU32, 0, 65535, 5, 0},
    {"kS127_rgbh", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_rgbh), IniValueU32, 0, 65535, 5, 0},
    {"kS127_accfrz", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_accfrz), IniValueU32, 0, 65535, 5, 0},
    {"kS127_palm", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_palm), IniValueU32, 0, 65535, 5, 0},
    {"kS127_paln", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_paln), IniValueU32, 0, 65535, 5, 0},
    {"kS127_schcmp", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_schcmp), IniValueU32, 0, 65535, 5, 0},
    {"kS127_ctrack", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_ctrack), IniValueU32, 0, 65535, 5, 0},
    {"kS127_mnfsc", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnfsc), IniValueU32, 0, 65535, 5, 0},
    {"kS127_mnsecam", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnsecam), IniValueU32, 0, 65535, 5, 0},
    {"kS127_mnycmb", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnycmb), IniValueU32, 0, 65535, 5, 0},
    {"kS127_mnccmb", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_mnccmb), IniValueU32, 0, 65535, 5, 0},
    {"kS127_tstcgn", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_tstcgn), IniValueU32, 0, 65535, 5, 0},
    {"kS127_cgtc", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cgtc), IniValueU32, 0, 65535, 5, 0},
    {"kS127_cftc", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cftc), IniValueU32, 0, 65535, 5, 0},
    {"kS127_odfst", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_odfst), IniValueU32, 0, 65535, 5, 0},
    {"kS127_vsalg", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_vsalg), IniValueU32, 0, 65535, 5, 0},
    {"kS127_cdly", offsetof(PCI_VYRA_ANALOG_CAMERA, kS127_cdly), IniValueU32, 0, 65535, 5, 0},
    {"ks127_vse", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_vse), IniValueU32, 0, 65535, 5, 0},
    {"ks127_valign", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_valign), IniValueU32, 0, 65535, 5, 0},
    {"ks127_havb", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_havb), IniValueI32, 0, 65535, 5, 0},
    {"ks127_have", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_have), IniValueI32, 0, 65535, 5, 0},
    {"ks127_hs1b", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs1b), IniValueI32, 0, 65535, 5, 0},
    {"ks127_hs1e", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs1e), IniValueI32, 0, 65535, 5, 0},
    {"ks127_hs2b", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs2b), IniValueI32, 0, 65535, 5, 0},
    {"ks127_hs2e", offsetof(PCI_VYRA_ANALOG_CAMERA, ks127_hs2e), IniValueI32, 0, 65535, 5, 0},
    {"StartField", offsetof(PCI_VYRA_ANALOG_CAMERA, StartField), IniValueU32, 0, 1, 6, 0},
};
// The last column is 0 throughout this table and does not serve as a default: ACQWinWidth, for
// one, allows 8 to 2048. Camera defaults come from InitAnalogCamera instead. No row starts at
// version 3, so a version 3 file is read with the same rows as a version 2 file.
static_assert(sizeof kCameraRows / sizeof kCameraRows[0] == 147);

// Written to the header's "Type" and demanded there by ReadInterfaceFile as both lower and upper
// limit. A camera file, whose type is 0, is therefore refused with kVyraNotSupported.
constexpr std::uint32_t kInterfaceFileType = 1;
// The version written and also the newest one accepted. It must not be lower than the highest
// fromVersion in kInterfaceRows, now 4 for BinaryThresholdHigh; otherwise a row would be written
// but skipped when the file is read back.
constexpr std::uint32_t kInterfaceFileVersion = 4;
constexpr std::uint32_t kCameraFileType = 0;
// Follows the same rule as the interface version: the newest camera row, StartField, starts at 6,
// so this has to be at least 6.
constexpr std::uint32_t kCameraFileVersion = 6;

// Table limits are doubles; the integer types compare against them cut to
// 32 bits (4294967295.0 is 0xFFFFFFFF).
std::uint32_t LimitBits(double limit) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(limit)); }

// Owns an INI object for one read or write.
class IniScope {
 public:
  // The handle may be null when the INI object cannot be made, so users test get() before going
  // on.
  IniScope() : ini_(IniNew(0)) {}
  ~IniScope() {
    // The readers and writers return early in many places; this destructor is what frees the INI
    // object on those paths.
    if (ini_) IniDispose(ini_);
  }
  // A copy would hold the same handle, and the object would then be disposed of twice.
  IniScope(const IniScope &) = delete;
  IniScope &operator=(const IniScope &) = delete;
  // Lends the handle without giving it up: it is valid only while the scope lives and must not be
  // disposed of by the caller.
  IniHandle get() const { return ini_; }

 private:
  IniHandle ini_;
};

// A 64-byte name field of a record as a terminated string, whatever the
// caller left in it.
struct NameField {
  // Looks at no more than 63 bytes, so a field with no zero byte is still read within its 64 bytes
  // and loses its last character. For "abc" n is 3 and the zero goes to text[3]; bytes after that
  // stay unset and must not be read.
  explicit NameField(const char *field) {
    std::size_t n = strnlen(field, 63);
    std::memcpy(text, field, n);
    text[n] = '\0';
  }
  char text[64];
};

// Finds the field by adding the row's offset to the start of the record, then lets the row's type
// choose the getter. The record must therefore be the struct that the row's table was built from:
// an analog data block for kInterfaceRows, an analog camera for kCameraRows. The getter's status
// is passed on, and a failed row leaves its field as it was.
VyraStatusCode ReadRow(IniHandle ini, const char *section, const IniAttributeRow &row, void *record) {
  unsigned char *at = static_cast<unsigned char *>(record) + row.offset;
  switch (row.type) {
    case IniValueI16: {
      std::int16_t v;
      // The 16-bit types work on a local that starts with the field's present value and is copied
      // back only when the getter succeeds.
      std::memcpy(&v, at, 2);
      const VyraStatusCode s = GetIniI16(ini, section, row.key, row.min, row.max, &v);
      if (s == 0) std::memcpy(at, &v, 2);
      return s;
    }
    case IniValueU16: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      const VyraStatusCode s = GetIniU16(ini, section, row.key, row.min, row.max, &v);
      if (s == 0) std::memcpy(at, &v, 2);
      return s;
    }
    case IniValueU32:
      // The wider types hand the getter a pointer straight into the record. That keeps a failed
      // field unchanged because the getters store only after the range check has passed.
      return GetIniU32(ini, section, row.key, row.min, row.max, reinterpret_cast<std::uint32_t *>(at));
    case IniValueI32:
      return GetIniI32(ini, section, row.key, row.min, row.max, reinterpret_cast<std::int32_t *>(at));
    case IniValueDouble:
      return GetIniDouble(ini, section, row.key, row.min, row.max, reinterpret_cast<double *>(at));
  }
  // Reached only when a row's type is none of those above, so a new value type needs a case both
  // here and in WriteRow.
  return kVyraNotSupported;
}

// The counterpart of ReadRow, with the same offset arithmetic and the same choice by type. The
// row's limits are not applied here; they are checked when the file is read, so a field has to be
// within them for the file to be accepted later.
VyraStatusCode WriteRow(IniHandle ini, const char *section, const IniAttributeRow &row, const void *record) {
  const unsigned char *at = static_cast<const unsigned char *>(record) + row.offset;
  switch (row.type) {
    case IniValueI16: {
      std::int16_t v;
      std::memcpy(&v, at, 2);
      return PutIniI16(ini, section, row.key, v);
    }
    case IniValueU16: {
      std::uint16_t v;
      std::memcpy(&v, at, 2);
      return PutIniU16(ini, section, row.key, v);
    }
    case IniValueU32:
      return PutIniU32(ini, section, row.key, *reinterpret_cast<const std::uint32_t *>(at));
    case IniValueI32:
      return PutIniI32(ini, section, row.key, *reinterpret_cast<const std::int32_t *>(at));
    case IniValueDouble:
      return PutIniDouble(ini, section, row.key, *reinterpret_cast<const double *>(at));
  }
  return kVyraNotSupported;
}

// Drops an existing value so that the put which follows decides what the key holds. This is how
// the doubled camera keys work: the KRMBrightness row puts its value, then the row for
// KRMBrightnessRef finds the key, removes it and puts its own. A key that does not exist is no
// error, and the result is 0 in either case.
VyraStatusCode Replace(IniHandle ini, const char *section, const char *key) {
  if (IniItemExists(ini, section, key)) IniRemoveItem(ini, section, key);
  return 0;
}

// The INI layer reports success with a positive number, while status codes use 0 for success. Zero
// and negative results both become kVyraIniKey, so the INI layer's own code is lost here.
VyraStatusCode PutResult(std::int32_t result) { return result > 0 ? 0 : kVyraIniKey; }

// The interface type named by "InterfaceType" in files of version 1 and 2.
std::uint32_t OldInterfaceType(std::uint32_t value) {
  // Translates the old numbering into the values used by "InterfaceTypeEx": 1 stays 1, 2 becomes
  // 64, and 0 or anything else becomes 0.
  switch (value) {
    case 1:
      return 1;
    case 2:
      return 64;
    default:
      return 0;
  }
}

}  // namespace

// Gives callers the row table itself, in static storage, so it must not be freed. A null count is
// allowed; otherwise it receives the number of rows, 33.
const IniAttributeRow *InterfaceAttributeTable(std::size_t *count) {
  if (count) *count = sizeof kInterfaceRows / sizeof kInterfaceRows[0];
  return kInterfaceRows;
}

// Works like InterfaceAttributeTable, with 147 as the count. Code that walks the rows meets three
// keys twice, with different offsets, so a key alone does not identify a field.
const IniAttributeRow *CameraAttributeTable(std::size_t *count) {
  if (count) *count = sizeof kCameraRows / sizeof kCameraRows[0];
  return kCameraRows;
}

// --- Ranged readers -------------------------------------------------------

VyraStatusCode GetIniI16(IniHandle ini, const char *section, const char *key, double min, double max,
                         std::int16_t *dest) {
  std::int32_t v;
  // The ranged readers share one contract: kVyraIniKey when the INI layer yields no value,
  // kVyraNotSupported when the value is outside the limits, and 0 otherwise. The destination is
  // written only in the last case, which lets callers keep a default there.
  if (IniGetInt(ini, section, key, &v) <= 0) return kVyraIniKey;
  const auto value = static_cast<std::int16_t>(v);
  // The limits are narrowed to the value's own type, so the comparison is a signed 16-bit one and
  // both ends are included.
  if (value < static_cast<std::int16_t>(LimitBits(min)) || value > static_cast<std::int16_t>(LimitBits(max)))
    return kVyraNotSupported;
  *dest = value;
  return 0;
}

VyraStatusCode GetIniU16(IniHandle ini, const char *section, const char *key, double min, double max,
                         std::uint16_t *dest) {
  std::uint32_t v;
  if (IniGetUInt(ini, section, key, &v) <= 0) return kVyraIniKey;
  const auto value = static_cast<std::uint16_t>(v);
  // Both ends are included, so equal limits turn the range check into a test for one value. The
  // header's "Type" is checked that way, with 1 and 1 for an interface file and 0 and 0 for a
  // camera file.
  if (value < static_cast<std::uint16_t>(LimitBits(min)) || value > static_cast<std::uint16_t>(LimitBits(max)))
    return kVyraNotSupported;
  *dest = value;
  return 0;
}

VyraStatusCode GetIniU32(IniHandle ini, const char *section, const char *key, double min, double max,
                         std::uint32_t *dest) {
  std::uint32_t v;
  if (IniGetUInt(ini, section, key, &v) <= 0) return kVyraIniKey;
  // An unsigned comparison on 32 bits. With limits 0 and 4294967295.0 it lets any value through,
  // so for keys such as "SerialNumber" the call only demands that the key is there.
  if (v < LimitBits(min) || v > LimitBits(max)) return kVyraNotSupported;
  *dest = v;
  return 0;
}

VyraStatusCode GetIniI32(IniHandle ini, const char *section, const char *key, double min, double max,
                         std::int32_t *dest) {
  std::int32_t v;
  if (IniGetInt(ini, section, key, &v) <= 0) return kVyraIniKey;
  // The detour through LimitBits keeps negative limits intact: -5.0 becomes the 64-bit integer -5,
  // then 0xFFFFFFFB, and the cast back to signed gives -5 again.
  if (v < static_cast<std::int32_t>(LimitBits(min)) || v > static_cast<std::int32_t>(LimitBits(max)))
    return kVyraNotSupported;
  *dest = v;
  return 0;
}

VyraStatusCode GetIniDouble(IniHandle ini, const char *section, const char *key, double min, double max,
                            double *dest) {
  // Unlike the integer readers, this one compares with the table limits as they stand, without
  // cutting them. KRMContrast, with limits 0.399 and 1.501, therefore takes both 0.4 and 1.5.
  double v;
  // The INI layer reads numbers in the "C" locale itself.
  const std::int32_t found = IniGetDouble(ini, section, key, &v);
  if (found <= 0) return kVyraIniKey;
  if (!(min <= v && v <= max)) return kVyraNotSupported;  // a NaN fails too
  *dest = v;
  return 0;
}

VyraStatusCode GetIniString(IniHandle ini, const char *section, const char *key, char *buffer, std::uint32_t size) {
  // The size test also protects the last line of the function: with a size of 0, size - 1 would
  // wrap round and the zero would land far outside the buffer.
  if (!buffer || size == 0) return kVyraIniKey;
  if (IniGetStringIntoBuffer(ini, section, key, buffer, size) <= 0) return kVyraIniKey;
  // Guarantees termination when the text fills the buffer. A 64-byte name field therefore holds at
  // most 63 characters, the same limit that NameField applies when writing.
  buffer[size - 1] = '\0';
  return 0;
}

// --- Replacing writers ----------------------------------------------------

VyraStatusCode PutIniI16(IniHandle ini, const char *section, const char *key, std::int16_t value) {
  // The writers below share this order: remove the old value first, put the new one second. With
  // the two swapped, the fresh value would be removed again. Only the outcome of the put is
  // reported.
  Replace(ini, section, key);
  return PutResult(IniPutInt(ini, section, key, value));
}

VyraStatusCode PutIniU16(IniHandle ini, const char *section, const char *key, std::uint16_t value) {
  Replace(ini, section, key);
  return PutResult(IniPutUInt(ini, section, key, value));
}

VyraStatusCode PutIniU32(IniHandle ini, const char *section, const char *key, std::uint32_t value) {
  // Takes the whole 32-bit range, unsigned. A value of 4294967295 must go through this writer and
  // not through the signed one, or it would be handed over as -1.
  Replace(ini, section, key);
  return PutResult(IniPutUInt(ini, section, key, value));
}

VyraStatusCode PutIniI32(IniHandle ini, const char *section, const char *key, std::int32_t value) {
  Replace(ini, section, key);
  return PutResult(IniPutInt(ini, section, key, value));
}

VyraStatusCode PutIniDouble(IniHandle ini, const char *section, const char *key, double value) {
  // No range or NaN check is made here. GetIniDouble refuses a NaN on reading, so a caller that
  // wants a readable file has to keep it out of the record.
  Replace(ini, section, key);
  // The INI layer writes numbers in the "C" locale itself.
  return PutResult(IniPutDouble(ini, section, key, value));
}

VyraStatusCode PutIniString(IniHandle ini, const char *section, const char *key, const char *value) {
  // The value must be a terminated string. Fixed-size record fields give no such promise, which is
  // why the file writers pass them through NameField.
  Replace(ini, section, key);
  return PutResult(IniPutString(ini, section, key, value));
}

// --- Interface files ------------------------------------------------------

void SetAnalogDataDefaults(PCI_VYRA_ANALOG_DATA *block) {
  // Sets just the fields that have a row; the rest of the block, the lookup tables among it, is
  // left alone. Two of those fields are the binary thresholds, so BuildLookupTables has to run
  // afterwards. A null block is ignored.
  if (!block) return;
  for (const IniAttributeRow &row : kInterfaceRows) {
    // Defaults are kept as doubles in the table and cut to 32 bits here, for example 120 for
    // FrameTimeOut and 24 for PhaseLockLineCount.
    const auto v = static_cast<std::uint32_t>(row.defaultValue);
    std::memcpy(reinterpret_cast<unsigned char *>(block) + row.offset, &v, 4);
  }
}

void BuildLookupTables(PCI_VYRA_INTERFACE *record) {
  // A record without an analog block has nowhere to put the tables, so the call does nothing.
  if (!record || !record->AnalogData) return;
  PCI_VYRA_ANALOG_DATA &d = *record->AnalogData;
  // The tables are a snapshot of these two thresholds. After either of them changes, this function
  // must run again, or tables 4 and 5 no longer match the settings.
  const std::uint32_t low = d.BinaryThreshold, high = d.BinaryThresholdHigh;
  const double rootOf255 = std::sqrt(255.0);
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Both ends belong to the band. With the defaults 128 and 255, index 127 is outside and 128
    // inside. If low is greater than high, no index is inside, and table 4 becomes all 0 and table
    // 5 all 255.
    const bool inBand = low <= i && i <= high;
    d.LookupTable[0][i] = static_cast<std::uint8_t>(i);
    d.LookupTable[1][i] = static_cast<std::uint8_t>(255 - i);
    // A square-root curve that lifts dark values, cut down to a whole number: for i = 64 it is 8 *
    // 15.97 = 127.7, stored as 127.
    d.LookupTable[2][i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::sqrt(double(i)) * rootOf255));
    // The opposite curve, i squared over 255, which darkens the middle: for i = 128 it is 16384 /
    // 255 = 64.25, stored as 64.
    d.LookupTable[3][i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(double(i) * double(i) * (1.0 / 255.0)));
    d.LookupTable[4][i] = inBand ? 255 : 0;
    d.LookupTable[5][i] = inBand ? 0 : 255;
    d.LookupTable[6][i] = 0;
  }
}

// Makes the record one of the given type and gives it a fresh analog block if the type needs one.
// Earlier analog settings are lost, even when the type stays the same. The record owns the block.
VyraStatusCode SetInterfaceType(std::uint32_t type, PCI_VYRA_INTERFACE *record) {
  if (!record) return kVyraArg1;
  record->DefaultChannel = 0;
  record->Type = type;
  // AnalogData has to be null or a block from the C allocator before the call, so a new record
  // must be zeroed first. Pointers to the old block are dead from here on.
  std::free(record->AnalogData);
  // Cleared at once because the allocation below may fail or not be needed; a stale pointer here
  // would be freed a second time by the next call.
  record->AnalogData = nullptr;
  if (type & kAnalogItypeMask) {
    auto *block = static_cast<PCI_VYRA_ANALOG_DATA *>(std::calloc(1, sizeof(PCI_VYRA_ANALOG_DATA)));
    // The record is left with its new type but no block. The other functions here cope with that:
    // BuildLookupTables does nothing and WriteInterfaceFile refuses the record.
    if (!block) return kVyraNoMemory;
    record->AnalogData = block;
    // Order matters: the defaults supply the thresholds from which BuildLookupTables computes.
    // Fields without a row keep the zeros from calloc.
    SetAnalogDataDefaults(block);
    BuildLookupTables(record);
  }
  return 0;
}

// Fills the record in place, so a failure half way leaves a mix of values from the file and
// defaults; the contents count only when the result is 0. The type comes from the caller, who can
// get it beforehand from ReadInterfaceFileType.
VyraStatusCode ReadInterfaceFile(const char *path, PCI_VYRA_INTERFACE *record, std::uint32_t type) {
  if (!record) return kVyraArg2;
  IniScope scope;
  IniHandle ini = scope.get();
  if (!ini) return kVyraNotSupported;
  // Runs before the file is opened, so that rows the file is too old to have already hold their
  // defaults. It also means that a file that cannot be loaded still leaves the record reset to
  // this type.
  VyraStatusCode s = SetInterfaceType(type, record);
  if (s) return s;
  // A null path skips the load and stands in as a bad-object result. Negative results of the INI
  // layer go back to the caller unchanged as the status.
  const std::int32_t loaded = path ? IniReadFromFile(ini, path) : kIniBadObject;
  if (loaded < 0) return static_cast<VyraStatusCode>(loaded);

  std::uint16_t fileType = 0, version = 0;
  std::uint32_t anyType = 0;
  const char *section = kIniInterfaceSection;
  if ((s = GetIniU16(ini, kIniHeaderSection, "Type", kInterfaceFileType, kInterfaceFileType, &fileType))) return s;
  // Versions above 4 are refused, since their keys are not known here. The version then selects
  // the name of the type key and the rows to read.
  if ((s = GetIniU16(ini, kIniHeaderSection, "Version", 1, kInterfaceFileVersion, &version))) return s;
  if ((s = GetIniString(ini, section, "InterfaceName", record->InterfaceName, 64))) return s;
  // The type only has to be present and in range: the record keeps the
  // caller's.
  if (version <= 2) s = GetIniU32(ini, section, "InterfaceType", 0, 2, &anyType);
  else s = GetIniU32(ini, section, "InterfaceTypeEx", 0, 4294967295.0, &anyType);
  if (s) return s;
  // Pointers into the record itself, so the loop below writes the four name fields directly. Each
  // key must be present; a missing one ends the read.
  char *cameras[4] = {record->Camera0, record->Camera1, record->Camera2, record->Camera3};
  static const char *const kCameraKeys[4] = {"Camera0", "Camera1", "Camera2", "Camera3"};
  for (int c = 0; c < 4; ++c)
    if ((s = GetIniString(ini, section, kCameraKeys[c], cameras[c], 64))) return s;
  if ((s = GetIniU32(ini, section, "DefaultChannel", 0, 3, &record->DefaultChannel))) return s;
  // An analog record gets this number twice: here into the record and again into the analog block,
  // because kInterfaceRows has a "SerialNumber" row for the same key and section.
  if ((s = GetIniU32(ini, section, "SerialNumber", 0, 4294967295.0, &record->SerialNumber))) return s;
  if (record->AnalogData) {
    for (const IniAttributeRow &row : kInterfaceRows) {
      // For example, a version 1 file leaves FrameTimeOut at 120 and BinaryThresholdHigh at 255,
      // and a version 3 file lacks only the latter.
      if (row.fromVersion > version) continue;  // later rows keep their defaults
      if ((s = ReadRow(ini, section, row, record->AnalogData))) return s;
    }
    // SetInterfaceType built the tables from the default thresholds; the rows just read may have
    // changed them.
    BuildLookupTables(record);
  }
  return 0;
}

// Collects the whole file in a new INI object and saves it at the end, so a key that cannot be put
// stops the call before the file at the path is touched. Nothing from an earlier file is carried
// over.
VyraStatusCode WriteInterfaceFile(const char *path, PCI_VYRA_INTERFACE *record) {
  if (!record) return kVyraArg1;
  // An analog record must carry its settings block.
  if ((record->Type & kAnalogItypeMask) && !record->AnalogData) return kVyraArg1;
  IniScope scope;
  IniHandle ini = scope.get();
  if (!ini) return kVyraNotSupported;
  VyraStatusCode s;
  const char *section = kIniInterfaceSection;
  if ((s = PutIniU16(ini, kIniHeaderSection, "Type", kInterfaceFileType))) return s;
  // The current version is written whatever version the record was read from, so the type goes
  // under "InterfaceTypeEx" and the rows need no version check. Reading an old file and writing it
  // back upgrades it.
  if ((s = PutIniU16(ini, kIniHeaderSection, "Version", kInterfaceFileVersion))) return s;
  // The temporary NameField lives until the end of the full expression, so its text is still valid
  // during the call. A pointer to that text must not be kept beyond it.
  if ((s = PutIniString(ini, section, "InterfaceName", NameField(record->InterfaceName).text))) return s;
  if ((s = PutIniU32(ini, section, "InterfaceTypeEx", record->Type))) return s;
  const char *cameras[4] = {record->Camera0, record->Camera1, record->Camera2, record->Camera3};
  static const char *const kCameraKeys[4] = {"Camera0", "Camera1", "Camera2", "Camera3"};
  for (int c = 0; c < 4; ++c)
    if ((s = PutIniString(ini, section, kCameraKeys[c], NameField(cameras[c]).text))) return s;
  if (record->Type & kAnalogItypeMask) {
    // The serial number goes through its table row, from the analog block.
    for (const IniAttributeRow &row : kInterfaceRows)
      if ((s = WriteRow(ini, section, row, record->AnalogData))) return s;
  } else {
    // Without an analog block there is no table row to supply the serial number, yet
    // ReadInterfaceFile demands the key for any type.
    if ((s = PutIniU32(ini, section, "SerialNumber", record->SerialNumber))) return s;
  }
  if ((s = PutIniU32(ini, section, "DefaultChannel", record->DefaultChannel))) return s;
  // A null path is noticed only now, after the keys have been put; the scope then discards them
  // and nothing is saved.
  if (!path) return kVyraArg1;
  // The result of the save is returned as it is, without the mapping that PutResult gives the
  // single keys.
  return static_cast<VyraStatusCode>(IniWriteToFile(ini, path));
}

// Learns a file's interface type without needing a record, so that a caller can pass it on to
// ReadInterfaceFile. The output is set only on success.
VyraStatusCode ReadInterfaceFileType(const char *path, std::uint32_t *type) {
  if (!path) return kVyraArg1;
  if (!type) return kVyraArg2;
  IniScope scope;
  IniHandle ini = scope.get();
  if (!ini) return kVyraNotSupported;
  // Any load failure becomes kVyraIniKey here, whereas ReadInterfaceFile passes the INI layer's
  // own code on.
  if (IniReadFromFile(ini, path) < 0) return kVyraIniKey;
  std::uint16_t fileType = 0, version = 0;
  VyraStatusCode s;
  // The limits span the whole 16-bit range, so "Type" and "Version" only have to be present;
  // neither the kind of file nor a newer version is refused at this point.
  if ((s = GetIniU16(ini, kIniHeaderSection, "Type", 0, 65535, &fileType))) return s;
  if ((s = GetIniU16(ini, kIniHeaderSection, "Version", 0, 65535, &version))) return s;
  std::uint32_t value = 0;
  if (version <= 2) {
    if ((s = GetIniU32(ini, kIniInterfaceSection, "InterfaceType", 0, 2, &value))) return s;
    // Old files count interface types differently. A version 2 file with "InterfaceType" 2 is
    // reported as 64, the value a newer file would hold under "InterfaceTypeEx".
    value = OldInterfaceType(value);
  } else {
    if ((s = GetIniU32(ini, kIniInterfaceSection, "InterfaceTypeEx", 0, 4294967295.0, &value))) return s;
  }
  *type = value;
  return 0;
}

// --- INI camera files -----------------------------------------------------

std::uint32_t ReadCameraInterfaceTypes(IniHandle ini, std::uint32_t version, std::uint32_t cameraType) {
  // Returns the interface types a camera suits as a bit mask. There is no separate error: a
  // missing or refused key gives 0, the same as a file that states 0, and ReadCameraFile carries
  // on with it.
  std::uint32_t value = 0;
  const bool standardVideo = cameraType <= VyraCameraPAL;
  if (version <= 3) {
    // Equal limits accept the value 1 and nothing else. A nonzero status, for a missing key or
    // another number, ends in 0.
    if (GetIniU32(ini, kIniCameraSection, "InterfaceType", 1, 1, &value)) return 0;
    // These files have no mask, so one is made from the camera type: 0x0B is the bits 1, 2 and 8
    // together for standard video, and other cameras get bit 1 alone.
    return standardVideo ? 0x0B : 0x01;
  }
  if (GetIniU32(ini, kIniCameraSection, "InterfaceTypeEx", 0, 4294967295.0, &value)) return 0;
  // Version 4 files predate board type 8, which takes every standard video
  // camera.
  if (version == 4 && standardVideo) value |= 0x08;
  // A standard video camera with 0x03 in a version 4 file comes out as 0x0B; from version 5 on,
  // 0x03 is returned as it stands.
  return value;
}

// Works on a local copy and hands it over only when the entire file has been accepted, so on any
// failure the caller's record keeps its former contents.
VyraStatusCode ReadCameraFile(std::uint32_t interfaceType, const char *path, PCI_VYRA_ANALOG_CAMERA *record) {
  if (!record) return kVyraArg2;
  PCI_VYRA_ANALOG_CAMERA copy;
  std::memset(&copy, 0, sizeof copy);
  IniScope scope;
  IniHandle ini = scope.get();
  if (!ini) return kVyraNotSupported;
  const std::int32_t loaded = path ? IniReadFromFile(ini, path) : kIniBadObject;
  if (loaded < 0) return static_cast<VyraStatusCode>(loaded);
  std::uint16_t fileType = 0, version = 0, cameraType = 0;
  VyraStatusCode s;
  if ((s = GetIniU16(ini, kIniHeaderSection, "Type", kCameraFileType, kCameraFileType, &fileType))) return s;
  if ((s = GetIniU16(ini, kIniHeaderSection, "Version", 1, kCameraFileVersion, &version))) return s;
  // The camera type is needed before anything else in this section because it selects the defaults
  // that InitAnalogCamera puts in the copy. It is read again below, this time into the record's
  // 32-bit field.
  if ((s = GetIniU16(ini, kIniCameraSection, "CameraType", 0, 8, &cameraType))) return s;
  // Has to come before the name, type and rows are read; run later, it could overwrite values
  // taken from the file.
  InitAnalogCamera(interfaceType, &copy, cameraType);
  if ((s = GetIniString(ini, kIniCameraSection, "CameraName", copy.CameraName, 64))) return s;
  if ((s = GetIniU32(ini, kIniCameraSection, "CameraType", 0, 9, &copy.CameraType))) return s;
  copy.InterfaceTypeEx = ReadCameraInterfaceTypes(ini, version, copy.CameraType);
  for (const IniAttributeRow &row : kCameraRows) {
    // A version 5 file, for instance, leaves StartField as InitAnalogCamera set it, while a
    // version 4 file also skips the rows that start at 5.
    if (row.fromVersion > version) continue;  // later rows keep the built-in defaults
    if ((s = ReadRow(ini, kIniCameraSection, row, &copy))) return s;
  }
  std::memcpy(record, &copy, sizeof copy);
  return 0;
}

// Saves the record as a version 6 file, with the rows in table order. That order carries meaning:
// for the doubled keys the later row wins, so moving the rows would change which field is saved.
VyraStatusCode WriteCameraFile(const char *path, PCI_VYRA_ANALOG_CAMERA *record) {
  if (!record) return kVyraArg2;
  IniScope scope;
  IniHandle ini = scope.get();
  if (!ini) return kVyraNotSupported;
  VyraStatusCode s;
  if ((s = PutIniU16(ini, kIniHeaderSection, "Type", kCameraFileType))) return s;
  if ((s = PutIniU16(ini, kIniHeaderSection, "Version", kCameraFileVersion))) return s;
  if ((s = PutIniString(ini, kIniCameraSection, "CameraName", NameField(record->CameraName).text))) return s;
  // The mask is written as it stands. Since the file says version 6, ReadCameraInterfaceTypes
  // returns it without adding any bits.
  if ((s = PutIniU32(ini, kIniCameraSection, "InterfaceTypeEx", record->InterfaceTypeEx))) return s;
  if ((s = PutIniU32(ini, kIniCameraSection, "CameraType", record->CameraType))) return s;
  for (const IniAttributeRow &row : kCameraRows)
    if ((s = WriteRow(ini, kIniCameraSection, row, record))) return s;
  // As in WriteInterfaceFile, a missing path is reported after the keys have been put, so an
  // earlier key failure takes precedence over it.
  if (!path) return kVyraArg1;
  return static_cast<VyraStatusCode>(IniWriteToFile(ini, path));
}
