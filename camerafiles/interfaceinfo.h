// Interface-information sections: the board-side settings of a camera, one
// section per board type. This header holds the part of the section classes
// that the camera object and the interface action use: the abstract base
// with its type, validity, bit depth and binary threshold, the digital
// section's tap mask, and the free functions over a list of sections. The
// keyword reading, writing and merging of the sections are supplied by the
// classes that derive from these and register their factory (kinds.h).
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"

class CameraFileStream;

class VYRACAM_API VyraInterfaceInfo {
 public:
  virtual ~VyraInterfaceInfo();
  virtual VyraInterfaceInfo* clone() const = 0;
  virtual bool ChangeType(imgItypeEnum type) = 0;
  virtual bool WriteObject(CameraFileStream& stream, std::string& error, bool headerWritten) = 0;
  virtual bool UpdateFromObject(VyraInterfaceInfo* other) = 0;

  // A new section owned by the caller, or null with error set. The type word
  // is read from the stream when typeWord is null.
  static VyraInterfaceInfo* CreateFromStream(CameraFileStream& stream, std::string& error,
                                             CameraFileVersionEnum version, const std::string* typeWord,
                                             bool partial);

  imgItypeEnum GetInterfaceType() const { return interfaceType_; }
  bool operator==(imgItypeEnum type) const { return interfaceType_ == type; }
  bool IsValid() const { return valid_; }
  std::string GetErrorMessage() const { return errorText_; }

  bool UseBinaryThreshold() const { return binaryThresholdInUse_; }
  void GetBinaryThreshold(std::uint32_t& low, std::uint32_t& high) const {
    low = binaryThresholdLow_;
    high = binaryThresholdHigh_;
  }
  bool SetBinaryThreshold(std::uint32_t low, std::uint32_t high) {
    binaryThresholdLow_ = low;
    binaryThresholdHigh_ = high;
    binaryThresholdInUse_ = true;
    return true;
  }
  bool UseBitDepth() const { return bitDepthInUse_; }
  std::uint32_t GetBitDepth() const { return bitDepth_; }

 protected:
  VyraInterfaceInfo() = default;
  VyraInterfaceInfo(const VyraInterfaceInfo&) = default;
  VyraInterfaceInfo& operator=(const VyraInterfaceInfo&) = default;

  bool valid_ = false;
  bool partial_ = false;
  std::string errorText_ = "VyraInterfaceInfo undefined error.";
  imgItypeEnum interfaceType_ = 0;
  CameraFileVersionEnum fileVersion_ = CameraFileVersionNone;
  bool binaryThresholdInUse_ = false;
  std::uint32_t binaryThresholdLow_ = 0;
  std::uint32_t binaryThresholdHigh_ = 255;
  bool bitDepthInUse_ = false;
  std::uint32_t bitDepth_ = 8;
};

// The section of the digital boards; tap n is defined when bit n is set.
class VYRACAM_API Vyra287xInterfaceInfo : public VyraInterfaceInfo {
 public:
  bool UseTapInfo() const { return tapsInUse_; }
  std::int32_t GetNumberOfTaps() const { return numberOfTaps_; }
  std::uint32_t GetActiveTapMask() const { return activeTapMask_; }

 protected:
  Vyra287xInterfaceInfo() = default;
  Vyra287xInterfaceInfo(const Vyra287xInterfaceInfo&) = default;
  Vyra287xInterfaceInfo& operator=(const Vyra287xInterfaceInfo&) = default;

  bool tapsInUse_ = false;
  std::int32_t numberOfTaps_ = 0;
  std::uint32_t activeTapMask_ = 0;
};

// First position whose section has exactly this type, or last.
VYRACAM_API VyraInterfaceInfo** find(VyraInterfaceInfo** first, VyraInterfaceInfo** last, imgItypeEnum type);

// Sections are written in ascending order of their type (signed compare).
VYRACAM_API bool VyraInterfaceInfo_LESS(VyraInterfaceInfo* a, VyraInterfaceInfo* b);
