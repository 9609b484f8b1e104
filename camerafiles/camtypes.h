// Types shared by every class of the camera file manager.
#pragma once

#include <cstdint>

// Classes and functions that other image-acquisition files call. The library
// keeps the compiler's default visibility; the macro marks the exported
// surface and gives one place to change if it is ever built hidden.
#if defined(VYRACAM_HIDDEN_BUILD)
#define VYRACAM_API __attribute__((visibility("default")))
#else
#define VYRACAM_API
#endif

// Version of a camera file: "4.00", "4.10", "4.20"; 0 when not set.
enum CameraFileVersionEnum : std::int32_t {
  CameraFileVersionNone = 0,
  CameraFileVersion400 = 400,
  CameraFileVersion410 = 410,
  CameraFileVersion420 = 420,
};

enum CameraTypeEnum : std::int32_t {
  CameraTypeNone = 0,
  CameraTypeAnalog = 2,
  CameraTypeDigital = 3,
};

// 0 is what a failed read gives.
enum SignalPolarityEnum : std::int32_t {
  SignalPolarityNone = 0,
  SignalPolarityLow = 1,
  SignalPolarityHigh = 2,
  SignalPolarityTriState = 3,
};

// Board types as bits: 1, 2, 4, 8 and 16 are analog boards, 32 (board 2872)
// and 64 (board 2874) digital ones; 96 is a section for both digital boards.
using imgItypeEnum = std::int32_t;
constexpr imgItypeEnum kAnalogItypeMask = 31;
constexpr imgItypeEnum kDigitalItypeMask = 96;
constexpr imgItypeEnum kItype2872 = 32;
constexpr imgItypeEnum kItype2874 = 64;
constexpr imgItypeEnum kItypeDigital = 96;

// 0 in a default-constructed action.
enum CameraActionType : std::int32_t {
  CameraActionNone = 0,
  CameraActionClockType = 1,
  CameraActionSerialType = 2,
  CameraActionPGType = 3,
  CameraActionInterfaceType = 4,
};
