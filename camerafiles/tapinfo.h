// One tap of a multi-tap digital camera: the corner where its first pixel
// lies and its share of the image. The Tap block of a digital interface
// section; the section writes "Tap (n)" and the braces around it.
#pragma once

#include <cstdint>
#include <string>

#include "camtypes.h"
#include "keywords.h"

class CameraFileStream;

// 0: none given.
enum CameraTapStartEnum : std::int32_t {
  CameraTapStartNone = 0,
  CameraTapStartLeftTop = 1,
  CameraTapStartRightTop = 2,
  CameraTapStartLeftBottom = 3,
  CameraTapStartRightBottom = 4,
};

enum CameraTapPosEnum : std::int32_t {
  CameraTapPosNormal = 0,
  CameraTapPosAdjacent = 1,
  CameraTapPosHalfTop = 2,
  CameraTapPosHalfBottom = 3,
  CameraTapPosHalfLeft = 4,
  CameraTapPosHalfRight = 5,
  CameraTapPosQuadTopLeft = 6,
  CameraTapPosQuadTopRight = 7,
  CameraTapPosQuadBottomLeft = 8,
  CameraTapPosQuadBottomRight = 9,
  CameraTapPosQuadHorizontal1 = 10,
  CameraTapPosQuadHorizontal2 = 11,
  CameraTapPosQuadHorizontal3 = 12,
  CameraTapPosQuadHorizontal4 = 13,
  CameraTapPosQuadVertical1 = 14,
  CameraTapPosQuadVertical2 = 15,
  CameraTapPosQuadVertical3 = 16,
  CameraTapPosQuadVertical4 = 17,
};

class VYRACAM_API CameraTapInfo {
 public:
  // Reads the block that follows "Tap (n)".
  CameraTapInfo(CameraFileStream& stream, CameraFileVersionEnum version);
  CameraTapInfo();

  CameraTapStartEnum GetTapStart() const { return start_; }
  CameraTapPosEnum GetTapPosition() const { return position_; }
  // 0 when the tap starts at a left corner, else 1.
  std::uint32_t GetHorizontalStart() const;
  // 0 when the tap starts at a top corner, else 1.
  std::uint32_t GetVerticalStart() const;
  bool IsValid() const { return valid_; }
  // The text of the last error. An object read from a file that has had no
  // error reports its class's starting text, which is not stored in every
  // object (making it for each object of a large file was a good part of
  // reading it).
  std::string GetErrorMessage() const { return errorText_.empty() ? "CameraTapInfo: constructor." : errorText_; }

  // The tap's keywords, without the surrounding block.
  bool WriteObject(CameraFileStream& stream, std::string& error);

  bool Keyword_Start(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);
  bool Keyword_Position(const std::string& keyword, CameraFileStream& stream, std::string& error, bool write);

 private:
  bool Parse(CameraFileStream& stream);
  static void FillKeywords(KeywordTable<CameraTapInfo>& table);

  KeywordShare<CameraTapInfo, &CameraTapInfo::FillKeywords> keywords_;
  CameraTapStartEnum start_ = CameraTapStartNone;
  CameraTapPosEnum position_ = CameraTapPosNormal;
  bool valid_ = false;
  std::string errorText_;
  [[maybe_unused]] CameraFileVersionEnum fileVersion_ = CameraFileVersionNone;
};
