// Interface-information sections: the board-side settings of a camera, one
// section per board type. VyraInterfaceInfo owns the settings every board
// type shares (scaling, frame time-out, look-up table, binary threshold, bit
// depth, acquisition window, maximum image size, scan type), the factory that
// builds a section from a camera file, the merge of one section into another
// and the written form of the section's head. Vyra287xInterfaceInfo is the
// section of the digital boards: serial line, taps, enables, on-board clock,
// interlacing and signal levels.
//
// Every setting is an "in use" flag and a value: the flag says the value was
// given (by a file, a setter, a merge or a copy); only settings in use are
// written and merged, and a value not in use still holds its default.
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"
#include "keywords.h"
#include "owned.h"

class CameraFileStream;
class CameraTapInfo;
class VyraSerialInterface;

// 0 means no scan type was given.
enum CameraScanTypeEnum : std::int32_t {
  CameraScanTypeNone = 0,
  CameraScanTypeArea = 1,
  CameraScanTypeLine = 2,
};

// 0 means no level was given.
enum SignalLevelEnum : std::int32_t {
  SignalLevelNone = 0,
  SignalLevelRS422 = 1,
  SignalLevelTTL = 2,
};

// The first frame of a sequentially interlaced camera.
enum FrameInterlaceEnum : std::int32_t {
  FrameInterlaceNone = 0,
  FrameInterlaceEven = 1,
  FrameInterlaceOdd = 2,
  FrameInterlaceNext = 3,
};

// Look-up table codes. Code 6 is accepted as a number but has no name; it is
// written as the number, which reads back as the same code.
enum : std::int32_t {
  kLUTNormal = 0,
  kLUTInverse = 1,
  kLUTLog = 2,
  kLUTInverseLog = 3,
  kLUTBinary = 4,
  kLUTInverseBinary = 5,
  kLUTUnnamed = 6,
};

class VYRACAM_API VyraInterfaceInfo {
 public:
  virtual ~VyraInterfaceInfo();
  virtual VyraInterfaceInfo* clone() const = 0;
  virtual bool ChangeType(imgItypeEnum type) = 0;
  // The base body writes the head ("InterfaceInfo (" unless headerWritten,
  // the type word, the open brace) and the shared keywords; a subclass calls
  // it first, then writes its own keywords and closes the block.
  virtual bool WriteObject(CameraFileStream& stream, std::string& error, bool headerWritten) = 0;
  // Copies the settings in use in other into this section when the two
  // types share a bit; false and no change otherwise.
  virtual bool UpdateFromObject(VyraInterfaceInfo* other);

 protected:
  // The base reads one shared keyword; subclasses read a whole section.
  virtual bool Parse(CameraFileStream& stream);

 public:
  // A new section owned by the caller, or null with error set. The type word
  // is read from the stream when typeWord is null; an interface action hands
  // over the word it read, in upper case.
  static VyraInterfaceInfo* CreateFromStream(CameraFileStream& stream, std::string& error,
                                             CameraFileVersionEnum version, const std::string* typeWord,
                                             bool partial);
  // The section reader compiled into the library (registered in kinds.cpp).
  static VyraInterfaceInfo* ReadSection(CameraFileStream& stream, std::string& error, CameraFileVersionEnum version,
                                        const std::string* typeWord, bool partial);

  imgItypeEnum GetInterfaceType() const { return interfaceType_; }
  bool operator==(imgItypeEnum type) const { return interfaceType_ == type; }
  bool IsValid() const { return valid_; }
  // The text of the last error. An object read from a file that has had no
  // error reports its class's starting text, which is not stored in every
  // object (making it for each object of a large file was a good part of
  // reading it).
  std::string GetErrorMessage() const {
    return errorText_.empty() ? "VyraInterfaceInfo undefined error." : errorText_;
  }

  bool UseScaling() const { return scalingInUse_; }
  std::int32_t GetScaling() const { return scaling_; }
  bool SetScaling(int factor);
  bool SetScaling(const std::string& factor);

  bool UseFrameTimeout() const { return frameTimeoutInUse_; }
  std::uint32_t GetFrameTimeout() const { return frameTimeout_; }
  bool SetFrameTimeout(std::uint32_t milliseconds);

  bool UseLUT() const { return lutInUse_; }
  std::int32_t GetLUT() const { return lut_; }
  bool SetLUT(int code);
  bool SetLUT(const std::string& name);

  bool UseLUTTransformArray() const { return lutTransformInUse_; }
  void GetLUTTransformArray(long values[16]) const;

  bool UseBinaryThreshold() const { return binaryThresholdInUse_; }
  void GetBinaryThreshold(std::uint32_t& low, std::uint32_t& high) const {
    low = binaryThresholdLow_;
    high = binaryThresholdHigh_;
  }
  bool SetBinaryThreshold(std::uint32_t low, std::uint32_t high);
  bool SetBinaryThreshold(const std::string& low, const std::string& high);

  bool UseBitDepth() const { return bitDepthInUse_; }
  std::uint32_t GetBitDepth() const { return bitDepth_; }

  bool UseMaxImageSize() const { return maxImageSizeInUse_; }
  void GetMaxImageSize(std::uint32_t& width, std::uint32_t& height) const {
    width = maxImageWidth_;
    height = maxImageHeight_;
  }

  bool UseScanType() const { return scanTypeInUse_; }
  CameraScanTypeEnum GetScanType() const { return scanType_; }

  bool UseAcquisitionWindow() const { return windowInUse_; }
  // The window as the board needs it; the stored values do not change.
  void GetAcquisitionWindow(std::uint32_t& left, std::uint32_t& top, std::uint32_t& width,
                            std::uint32_t& height) const;
  // Stores the window when it lies within the maximum image size.
  bool SetAcquisitionWindow(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height);

  bool Keyword_Scaling(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_FrameTimeout(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_LUT(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_LUTTransform(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_BinaryThreshold(const std::string& keyword, CameraFileStream& stream, std::string& error,
                               bool write);
  bool Keyword_AcquisitionWindow(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                 bool write);
  bool Keyword_MaxImageSize(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_ScanType(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_BitDepth(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);

 protected:
  VyraInterfaceInfo();
  VyraInterfaceInfo(const VyraInterfaceInfo& other) = default;
  VyraInterfaceInfo& operator=(const VyraInterfaceInfo& other) = default;

 private:
  static void FillKeywords(KeywordTable<VyraInterfaceInfo>& table);
  KeywordShare<VyraInterfaceInfo, &VyraInterfaceInfo::FillKeywords> keywords_;

 protected:
  bool valid_ = false;
  bool partial_ = false;
  std::string errorText_;
  imgItypeEnum interfaceType_ = 0;
  CameraFileVersionEnum fileVersion_ = CameraFileVersionNone;
  bool scalingInUse_ = false;
  std::int32_t scaling_ = 0;
  bool frameTimeoutInUse_ = false;
  std::uint32_t frameTimeout_ = 100;
  bool lutInUse_ = false;
  std::int32_t lut_ = kLUTNormal;
  bool lutTransformInUse_ = false;
  std::int32_t lutTransform_[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  bool binaryThresholdInUse_ = false;
  std::uint32_t binaryThresholdLow_ = 0;
  std::uint32_t binaryThresholdHigh_ = 255;
  bool bitDepthInUse_ = false;
  std::uint32_t bitDepth_ = 8;
  bool windowInUse_ = false;
  std::uint32_t windowLeft_ = 0;
  std::uint32_t windowTop_ = 0;
  std::uint32_t windowWidth_ = 0;
  std::uint32_t windowHeight_ = 0;
  bool maxImageSizeInUse_ = false;
  std::uint32_t maxImageWidth_ = 0;
  std::uint32_t maxImageHeight_ = 0;
  bool scanTypeInUse_ = false;
  CameraScanTypeEnum scanType_ = CameraScanTypeNone;
};

// The section of the digital boards 2872 and 2874 (types 32, 64, 96).
class VYRACAM_API Vyra287xInterfaceInfo : public VyraInterfaceInfo {
 public:
  Vyra287xInterfaceInfo();
  // Reads the section body when type has bit 32 or 64.
  Vyra287xInterfaceInfo(CameraFileStream& stream, imgItypeEnum type, CameraFileVersionEnum version, bool partial);
  // Deep copies: the serial settings and the taps are copied.
  Vyra287xInterfaceInfo(const Vyra287xInterfaceInfo& other);
  Vyra287xInterfaceInfo& operator=(const Vyra287xInterfaceInfo& other);
  ~Vyra287xInterfaceInfo() override;

  VyraInterfaceInfo* clone() const override;
  bool ChangeType(imgItypeEnum type) override;
  bool WriteObject(CameraFileStream& stream, std::string& error, bool headerWritten) override;
  bool UpdateFromObject(VyraInterfaceInfo* other) override;

 protected:
  bool Parse(CameraFileStream& stream) override;

 public:
  bool UseSerialInfo() const { return serialInUse_; }
  const VyraSerialInterface* GetSerialInfo() const { return serial_.get(); }

  bool UseTapInfo() const { return tapsInUse_; }
  std::int32_t GetNumberOfTaps() const { return numberOfTaps_; }
  std::uint32_t GetActiveTapMask() const { return activeTapMask_; }
  // Tap 0 to 3, or null when that tap is not defined or the index is not one.
  const CameraTapInfo* GetTap(int index) const;

  bool UseEnables() const { return enablesInUse_; }
  void GetEnables(std::uint32_t& mode, std::uint32_t& hEnable, std::uint32_t& vEnable) const {
    mode = enableMode_;
    hEnable = hEnable_;
    vEnable = vEnable_;
  }

  bool UseOnBoardClockFrequency() const { return onBoardClockInUse_; }
  double GetOnBoardClockFrequency() const { return onBoardClock_; }

  bool UseHSyncBlanking() const { return hSyncBlankingInUse_; }
  bool GetHSyncBlanking() const { return hSyncBlanking_; }
  bool UseSynchronizeEnables() const { return synchronizeEnablesInUse_; }
  bool GetSynchronizeEnables() const { return synchronizeEnables_; }
  bool UseDetectPixelClock() const { return detectPixelClockInUse_; }
  bool GetDetectPixelClock() const { return detectPixelClock_; }
  bool SetDetectPixelClock(bool detect);

  bool UseInterlacedInfo() const { return interlaceInUse_; }
  bool IsInterlaced() const { return interlaced_; }
  bool IsCurrentlyInterlaced() const { return interlaced_ && currentlyInterlaced_; }
  // Only an interlaced camera can be switched.
  bool SetCurrentInterlaceMode(bool interlaced);
  bool InFrameMode() const { return frameMode_; }
  bool SetFrameMode(bool frame);
  bool IsSequential(FrameInterlaceEnum& first) const {
    first = firstFrame_;
    return sequential_;
  }
  bool IsSimultaneous(int& first, int& second) const {
    first = simultaneous_[0];
    second = simultaneous_[1];
    return simultaneousGiven_;
  }

  bool UseSignalLevelPolarityInfo() const { return signalLevelsInUse_; }
  SignalLevelEnum GetMasterClockLevel() const { return levels_[kMasterClock]; }
  SignalLevelEnum GetPixelClockLevel() const { return levels_[kPixelClock]; }
  SignalLevelEnum GetDatalinesLevel() const { return levels_[kDataLines]; }
  SignalLevelEnum GetEnableALevel() const { return levels_[kEnableA]; }
  SignalLevelEnum GetEnableBLevel() const { return levels_[kEnableB]; }
  SignalLevelEnum GetEnableCLevel() const { return levels_[kEnableC]; }
  SignalLevelEnum GetEnableDLevel() const { return levels_[kEnableD]; }
  SignalLevelEnum GetPGoutputLevel() const { return levels_[kPGOutput]; }
  bool SetMasterClockLevel(SignalLevelEnum level) { return SetLevel(kMasterClock, level); }
  bool SetPixelClockLevel(SignalLevelEnum level) { return SetLevel(kPixelClock, level); }
  bool SetDatalinesLevel(SignalLevelEnum level) { return SetLevel(kDataLines, level); }
  bool SetEnableALevel(SignalLevelEnum level) { return SetLevel(kEnableA, level); }
  bool SetEnableBLevel(SignalLevelEnum level) { return SetLevel(kEnableB, level); }
  bool SetEnableCLevel(SignalLevelEnum level) { return SetLevel(kEnableC, level); }
  bool SetEnableDLevel(SignalLevelEnum level) { return SetLevel(kEnableD, level); }
  bool SetPGoutputLevel(SignalLevelEnum level) { return SetLevel(kPGOutput, level); }
  SignalPolarityEnum GetPixelClockPolarity() const { return polarities_[kPixelClockPolarity]; }
  SignalPolarityEnum GetEnableAPolarity() const { return polarities_[kEnableAPolarity]; }
  SignalPolarityEnum GetEnableBPolarity() const { return polarities_[kEnableBPolarity]; }
  SignalPolarityEnum GetEnableCPolarity() const { return polarities_[kEnableCPolarity]; }
  SignalPolarityEnum GetEnableDPolarity() const { return polarities_[kEnableDPolarity]; }
  bool SetPixelClockPolarity(SignalPolarityEnum p) { return SetPolarity(kPixelClockPolarity, p); }
  bool SetEnableAPolarity(SignalPolarityEnum p) { return SetPolarity(kEnableAPolarity, p); }
  bool SetEnableBPolarity(SignalPolarityEnum p) { return SetPolarity(kEnableBPolarity, p); }
  bool SetEnableCPolarity(SignalPolarityEnum p) { return SetPolarity(kEnableCPolarity, p); }
  bool SetEnableDPolarity(SignalPolarityEnum p) { return SetPolarity(kEnableDPolarity, p); }
  static bool IsValidSignalLevel(SignalLevelEnum level);
  static bool IsValidSignalPolarity(SignalPolarityEnum polarity);

  bool Keyword_Serial(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Tap(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Enables(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Interlaced(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SignalLevels(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_OnBoardClock(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_HSyncBlanking(const std::string& keyword, CameraFileStream& stream, std::string& error,
                             bool write);
  bool Keyword_SynchronizeEnables(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                  bool write);
  bool Keyword_DetectPixelClock(const std::string& keyword, CameraFileStream& stream, std::string& error,
                                bool write);
  bool Keyword_SL_MasterClock(const std::string& keyword, CameraFileStream& stream, std::string& error,
                              bool write);
  bool Keyword_SL_PixelClock(const std::string& keyword, CameraFileStream& stream, std::string& error,
                             bool write);
  bool Keyword_SL_DataLines(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SL_EnableA(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SL_EnableB(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SL_EnableC(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SL_EnableD(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_SL_PGoutput(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_IL_Sequential(const std::string& keyword, CameraFileStream& stream, std::string& error,
                             bool write);
  bool Keyword_IL_Simultaneous(const std::string& keyword, CameraFileStream& stream, std::string& error,
                               bool write);
  bool Keyword_IL_Current(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_IL_Mode(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);

  // A level in parentheses (levelOnly), or "(" and the level and "," ahead
  // of a polarity; 0 on failure with error set.
  SignalLevelEnum GetSignalLevel(CameraFileStream& stream, std::string& error, bool levelOnly);
  // The level in parentheses (levelOnly), or " (", the level and ", ".
  bool WriteSignalLevel(SignalLevelEnum level, CameraFileStream& stream, std::string& error, bool levelOnly);

 private:
  // Indexes of the signals into the level and polarity arrays.
  enum Signal { kMasterClock, kPixelClock, kDataLines, kEnableA, kEnableB, kEnableC, kEnableD, kPGOutput };
  enum PolaritySignal { kPixelClockPolarity, kEnableAPolarity, kEnableBPolarity, kEnableCPolarity, kEnableDPolarity };

  bool SetLevel(Signal signal, SignalLevelEnum level);
  bool SetPolarity(PolaritySignal signal, SignalPolarityEnum polarity);
  bool YesNoKeyword(const char* spelled, bool& inUse, bool& value, CameraFileStream& stream, std::string& error,
                    bool write);
  bool LevelOnlySignal(Signal signal, const char* spelled, CameraFileStream& stream, std::string& error, bool write);
  bool PolaritySignalKeyword(Signal signal, PolaritySignal polarity, const char* spelled, CameraFileStream& stream,
                             std::string& error, bool write);
  bool ReadBlockOfSubKeywords(bool interlace, const char* braceKeyword, const char* sectionName,
                              const char* eofKeyword, CameraFileStream& stream, std::string& error);

  // The section's keywords, and those of its SignalLevels and Interlaced
  // blocks: three tables, each shared by all objects of the class.
  struct LevelKeywords;
  struct InterlaceKeywords;
  static void FillKeywords(KeywordTable<Vyra287xInterfaceInfo>& table);
  static void FillLevelKeywords(KeywordTable<Vyra287xInterfaceInfo>& table);
  static void FillInterlaceKeywords(KeywordTable<Vyra287xInterfaceInfo>& table);
  KeywordShare<Vyra287xInterfaceInfo, &Vyra287xInterfaceInfo::FillKeywords> keywords_;
  KeywordShare<Vyra287xInterfaceInfo, &Vyra287xInterfaceInfo::FillLevelKeywords, LevelKeywords> levelKeywords_;
  KeywordShare<Vyra287xInterfaceInfo, &Vyra287xInterfaceInfo::FillInterlaceKeywords, InterlaceKeywords>
      interlaceKeywords_;

  bool serialInUse_ = false;
  Owned<VyraSerialInterface> serial_;
  bool tapsInUse_ = false;
  std::int32_t numberOfTaps_ = 0;
  std::uint32_t activeTapMask_ = 0;
  Owned<CameraTapInfo> taps_[4];
  bool enablesInUse_ = false;
  std::uint32_t enableMode_ = 0;
  std::uint32_t hEnable_ = 0;
  std::uint32_t vEnable_ = 0;
  bool onBoardClockInUse_ = false;
  double onBoardClock_ = 20.0;
  bool hSyncBlankingInUse_ = false;
  bool hSyncBlanking_ = true;
  bool synchronizeEnablesInUse_ = false;
  bool synchronizeEnables_ = false;
  bool detectPixelClockInUse_ = false;
  bool detectPixelClock_ = true;
  bool interlaceInUse_ = false;
  bool interlaced_ = false;
  bool currentlyInterlaced_ = false;
  bool frameMode_ = true;
  bool sequential_ = false;
  FrameInterlaceEnum firstFrame_ = FrameInterlaceNone;
  bool simultaneousGiven_ = false;
  std::int32_t simultaneous_[2] = {0, 0};
  bool signalLevelsInUse_ = false;
  SignalLevelEnum levels_[8] = {};
  SignalPolarityEnum polarities_[5] = {};
};

// First position whose section has exactly this type, or last.
VYRACAM_API VyraInterfaceInfo** find(VyraInterfaceInfo** first, VyraInterfaceInfo** last, imgItypeEnum type);

// Sections are written in ascending order of their type (signed compare).
VYRACAM_API bool VyraInterfaceInfo_LESS(VyraInterfaceInfo* a, VyraInterfaceInfo* b);
