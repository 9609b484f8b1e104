// The cfm... exports and the application of attribute actions to a digital
// camera block.
#include "cfm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "action.h"
#include "attribute.h"
#include "attrlookup.h"
#include "camerainfo.h"
#include "cnumbers.h"
#include "digitalblock.h"
#include "integer.h"
#include "interfaceinfo.h"
#include "list.h"
#include "memprobe.h"
#include "stream.h"

namespace {

// Bounds both attribute names and the value text of the string setter. The copies are made with
// strnlen, so they end at this many bytes even where no terminator was found.
constexpr std::size_t kMaxNameText = 1024;
// Limit that Cut puts on a stored serial command or response, in bytes without the terminator.
constexpr std::size_t kMaxSerialText = 255;

// The first interface section of the camera whose type shares a bit with
// interfaceType, or null.
VyraInterfaceInfo *SectionFor(CameraInfo *camera, std::uint32_t interfaceType) {
  // No camera and a camera without an interface list both give null, so callers need one test for
  // "no section to work on".
  if (!camera || !camera->GetInterfaceInfo()) return nullptr;
  // The match is a bit test, not equality: a section of type 96 serves a request for 32 because 96
  // & 32 is 32, while a section of type 64 does not. If several sections match, list order
  // decides, and a request of 0 matches none.
  for (VyraInterfaceInfo *info : *camera->GetInterfaceInfo())
    if (info && (static_cast<std::uint32_t>(info->GetInterfaceType()) & interfaceType)) return info;
  return nullptr;
}

// A 300-byte text comes back as its first 255 bytes; one of exactly 255 is returned unchanged.
std::string Cut(const std::string &text) { return text.size() > kMaxSerialText ? text.substr(0, kMaxSerialText) : text; }

// The checks shared by the attribute setter and getter (argument positions:
// session 1, block 2, size 3, name 4, then 5 and 6).
VyraStatusCode CheckBlockAndName(PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t size, const char *name) {
  // The size is compared first, so a wrong size is reported as argument 3 even when the block
  // pointer is bad too. Nothing is read from the block here.
  if (size != kDigitalCameraBlockSize) return kVyraArg3;
  if (kxplat::IsBadWritePtr(block, kDigitalCameraBlockSize)) return kVyraArg2;
  if (kxplat::IsBadStringPtrA(name, kMaxNameText)) return kVyraArg4;
  return kVyraSuccess;
}

// Reads through the block, so it must run after CheckBlockAndName has probed the pointer. It tells
// three cases apart: a wrong Size field, a block with no camera object, and a camera with no
// section for the board type.
VyraStatusCode CheckCamera(PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t interfaceType) {
  if (block->Size != kDigitalCameraBlockSize) return kVyraArg2;
  if (!block->Camera) return kVyraNotSupported;
  if (!SectionFor(block->Camera, interfaceType)) return kVyraCameraInvalid;
  return kVyraSuccess;
}

// A name as the lookups compare it: upper case, at most 1024 bytes.
std::string UpperName(const char *name) { return UpperCase(std::string(name, strnlen(name, kMaxNameText))); }

// The text as a number in the "C" locale; false when it holds no number or
// more than one (blanks around it are allowed).
bool ParseNumber(const char *text, double *number) {
  char *end = nullptr;
  errno = 0;
  *number = CTextToDouble(text, &end);
  // Nothing was converted, as with an empty text or "abc". The output has been written by then, so
  // callers may use it only when the result is true.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // "12 " passes because the blank is skipped and the terminator follows; "12 7" stops at the 7
  // and fails.
  return *end == '\0';
}

}  // namespace

// ---- actions ---------------------------------------------------------------

VyraStatusCode ApplyInterfaceAction(PCI_VYRA_DIGITAL_CAMERA *block, const CameraAction *action,
                                    std::uint32_t interfaceType) {
  if (!block) return kVyraArg1;
  // The type test is what makes the static_cast below valid.
  if (!action || action->GetActionType() != CameraActionInterfaceType) return kVyraArg2;
  // The action changes the camera's own section and not the fields of the block. A caller that
  // needs the block to match has to refill it, as SetAttributeByName does with FillCameraBlock.
  VyraInterfaceInfo *target = SectionFor(block->Camera, interfaceType);
  if (!target) return kVyraNotSupported;
  const bool ok = static_cast<const CameraActionInterface *>(action)->UpdateInterfaceObject(target);
  return ok ? kVyraSuccess : kVyraNotSupported;
}

// Runs the actions of the value's current setting in order, then goes down into its
// sub-attributes. The first failure ends the run, and whatever earlier actions did stays in
// effect. Bits are only added to changes, so the caller must clear it before the first call.
VyraStatusCode ApplyValueActions(std::uint32_t session, CameraValue *value, PCI_VYRA_DIGITAL_CAMERA *block,
                                 std::uint32_t *changes, std::uint32_t interfaceType, bool pgOnly) {
  if (!value) return kVyraSuccess;
  if (std::vector<CameraAction *> *actions = value->CurrentActions()) {
    for (CameraAction *action : *actions) {
      if (!action) continue;
      const CameraActionType type = action->GetActionType();
      // With pgOnly set, the clock, serial and interface actions are passed over without setting
      // their bits, so pulse programs can be rebuilt without sending serial commands again.
      if (pgOnly && type != CameraActionPGType) continue;
      VyraStatusCode status = kVyraSuccess;
      switch (type) {
        case CameraActionClockType: {
          *changes |= kCfmChangeClock;
          const auto *clock = static_cast<const CameraActionClock *>(action);
          // The frequency comes either from the attribute's value or from the action itself. An
          // internal value of 20000000 would give a PixelClock of 20000000.0.
          if (clock->UseValueFrequency()) {
            if (value->IsInteger()) {
              int internal;
              static_cast<const CameraValueInteger *>(value)->GetCurrentInternalValue(internal);
              block->PixelClock = static_cast<double>(internal);
            } else if (value->IsList()) {
              // A list setting offers no number to use as a frequency, so the camera description
              // is reported as invalid. A value that is neither integer nor list leaves PixelClock
              // as it was.
              return kVyraCameraInvalid;
            }
          } else {
            block->PixelClock = clock->GetFrequency();
          }
          break;
        }
        case CameraActionSerialType: {
          *changes |= kCfmChangeSerial;
          const auto *serial = static_cast<const CameraActionSerial *>(action);
          // These cut texts are what is sent when the value is not an integer.
          std::string command = Cut(serial->GetCommand());
          std::string response = Cut(serial->GetResponse());
          if (value->IsInteger()) {
            int internal;
            static_cast<const CameraValueInteger *>(value)->GetCurrentInternalValue(internal);
            // For an integer value the formatter works from the full stored texts, and its results
            // replace the cut ones. Both must format before anything is sent.
            if (!FormatSerialText(serial->GetCommand(), internal, &command) ||
                !FormatSerialText(serial->GetResponse(), internal, &response))
              return kVyraCameraInvalid;
          }
          status = SerialExchange(session, command.c_str(), response.c_str(), serial->GetTimeout(),
                                  serial->GetDelay());
          break;
        }
        case CameraActionPGType:
          *changes |= kCfmChangePG;
          status = ApplyPulseProgram(block, action);
          break;
        case CameraActionInterfaceType:
          *changes |= kCfmChangeInterface;
          status = ApplyInterfaceAction(block, action, interfaceType);
          break;
        default:
          break;
      }
      // The change bit is set before an action is tried, so after a failure changes still names
      // the kind of action that failed.
      if (status != kVyraSuccess) return status;
    }
  }
  // Sub-attributes follow the value's own actions and are visited even when it has none. They
  // share the same changes, so the bits of all levels add up.
  if (std::vector<CameraAttribute> *sub = value->GetSubAttributes())
    return ApplyAttributeActions(session, sub, block, changes, interfaceType, pgOnly);
  return kVyraSuccess;
}

// Calls ApplyValueActions for each attribute, which calls back here for nested lists; the
// recursion ends at values without sub-attributes.
VyraStatusCode ApplyAttributeActions(std::uint32_t session, std::vector<CameraAttribute> *attributes,
                                     PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t *changes,
                                     std::uint32_t interfaceType, bool pgOnly) {
  if (!attributes) return kVyraSuccess;
  for (CameraAttribute &attribute : *attributes) {
    CameraValue *value = attribute.Value();
    if (!value) continue;
    // A nonzero status counts as failure, which relies on kVyraSuccess being zero.
    if (const VyraStatusCode status = ApplyValueActions(session, value, block, changes, interfaceType, pgOnly))
      return status;
  }
  return kVyraSuccess;
}

// ---- set and get by name -----------------------------------------------------

VyraStatusCode SetAttributeByName(std::uint32_t session, const std::string &upperName,
                                  std::vector<CameraAttribute> *attributes, const char *valueText,
                                  PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t *changes,
                                  std::uint32_t interfaceType) {
  *changes = 0;
  // Status codes count this function's own arguments: 2 is the name, 4 the value text. A missing
  // list therefore answers as "name not found", which lets an outer search go on.
  if (!attributes) return kVyraArg2;
  for (CameraAttribute &attribute : *attributes) {
    CameraValue *value = attribute.Value();
    if (!value) continue;
    // Only the stored name is converted, so the caller must pass upperName in upper case already.
    // The search is depth first and the first match wins.
    if (UpperCase(attribute.Name()) != upperName) {
      if (std::vector<CameraAttribute> *sub = value->GetSubAttributes()) {
        // Only "not found" goes on: a failure of the found attribute's
        // actions is the caller's answer.
        const VyraStatusCode status =
            SetAttributeByName(session, upperName, sub, valueText, block, changes, interfaceType);
        if (status != kVyraArg2) return status;
      }
      continue;
    }
    if (value->IsInteger()) {
      double number = 0;
      if (!ParseNumber(valueText, &number)) return kVyraArg4;
      // The new value is stored before its actions run, so a refused value returns here with no
      // action applied.
      if (!static_cast<CameraValueInteger *>(value)->SetCurrentValue(number)) return kVyraArg4;
    } else if (value->IsList()) {
      if (!static_cast<CameraValueList *>(value)->SetCurrentValue(valueText)) return kVyraArg4;
    } else {
      return kVyraArg4;
    }
    // The actions of the new setting run at once, including those of its sub-attributes.
    const VyraStatusCode status = ApplyValueActions(session, value, block, changes, interfaceType, false);
    // Interface actions changed the camera's section, so the block's fields are filled again from
    // it. This waits until every action has succeeded.
    if (status == kVyraSuccess && (*changes & kCfmChangeInterface))
      FillCameraBlock(block->Camera, block, interfaceType);
    return status;
  }
  return kVyraArg2;
}

// Shared by the string and numeric getters. Its status codes fit the string getter's argument
// positions, buffer 5 and buffer size 6, so the numeric getter has to translate them.
VyraStatusCode GetAttributeText(std::uint32_t, PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t size,
                                const char *name, char *buffer, std::uint32_t bufferSize,
                                std::uint32_t interfaceType, bool *isNumeric) {
  if (const VyraStatusCode status = CheckBlockAndName(block, size, name)) return status;
  if (kxplat::IsBadWritePtr(buffer, bufferSize)) return kVyraArg5;
  if (const VyraStatusCode status = CheckCamera(block, interfaceType)) return status;
  const VyraStatusCode status =
      FindAttributeText(UpperName(name), &block->Camera->GetAttributes(), buffer, bufferSize, isNumeric, false);
  // The lookup reports an unknown name as argument 2; for callers of the exports the name is
  // argument 4.
  return status == kVyraArg2 ? kVyraArg4 : status;
}

bool ConvertEscapeCodesSized(const char *text, char *out, std::size_t outSize) {
  if (!text || !out || outSize == 0) return false;
  // Converted in a string of its own first, so that out receives only a complete result.
  std::string coded(text);
  ConvertEscapeCodes(coded, true);
  // The terminator needs room as well: 4 converted bytes fit an outSize of 5 but not of 4. On
  // failure out holds an empty string.
  if (coded.size() >= outSize) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, coded.c_str(), coded.size() + 1);
  return true;
}

// ---- exports -------------------------------------------------------------

extern "C" {

VyraStatusCode cfmInitCamera(std::uint32_t session, std::uint32_t interfaceType, PCI_VYRA_DIGITAL_CAMERA *block,
                             std::uint32_t size) {
  if (size != kDigitalCameraBlockSize) return kVyraArg4;
  // The order matters: the Size field is read only once the probe has accepted the pointer.
  if (kxplat::IsBadWritePtr(block, kDigitalCameraBlockSize) || block->Size != kDigitalCameraBlockSize)
    return kVyraArg3;
  if (!block->Camera) return kVyraNotSupported;
  CameraInfo *camera = block->Camera;
  // A camera that does not fit the board is refused before any serial command goes out.
  if (!SectionFor(camera, interfaceType)) return kVyraCameraInvalid;

  // The camera may still be starting: its first command is tried five times
  // in all. After one command has been answered, any failure ends the reset.
  if (std::vector<CameraAction *> *reset = camera->GetResetActions()) {
    bool first = true;
    for (CameraAction *action : *reset) {
      // Skipped entries do not use up the extra tries, which belong to the first serial action
      // found.
      if (!action || action->GetActionType() != CameraActionSerialType) continue;
      const auto *serial = static_cast<const CameraActionSerial *>(action);
      const std::string command = Cut(serial->GetCommand());
      const std::string response = Cut(serial->GetResponse());
      const int tries = first ? 5 : 1;
      first = false;
      VyraStatusCode status = kVyraSuccess;
      for (int attempt = 0; attempt < tries; ++attempt) {
        status = SerialExchange(session, command.c_str(), response.c_str(), serial->GetTimeout(),
                                serial->GetDelay());
        if (status == kVyraSuccess) break;
      }
      if (status != kVyraSuccess) return status;
    }
  }
  // The bits are needed by the call below but are not handed to the caller of this export.
  std::uint32_t changes = 0;
  return ApplyAttributeActions(session, &camera->GetAttributes(), block, &changes, interfaceType, false);
}

VyraStatusCode cfmSetCameraAttributeString(std::uint32_t session, PCI_VYRA_DIGITAL_CAMERA *block,
                                           std::uint32_t size, const char *name, const char *value,
                                           std::uint32_t *changes, std::uint32_t interfaceType) {
  if (const VyraStatusCode status = CheckBlockAndName(block, size, name)) return status;
  if (kxplat::IsBadStringPtrA(value, kMaxNameText)) return kVyraArg5;
  // Probed before the setter runs, because SetAttributeByName writes to changes straight away.
  if (kxplat::IsBadWritePtr(changes, sizeof *changes)) return kVyraArg6;
  if (const VyraStatusCode status = CheckCamera(block, interfaceType)) return status;

  CameraInfo *camera = block->Camera;
  const std::string text(value, strnlen(value, kMaxNameText));
  VyraStatusCode status =
      SetAttributeByName(session, UpperName(name), &camera->GetAttributes(), text.c_str(), block, changes,
                         interfaceType);
  // Translates the setter's argument numbers into this export's: the name moves from 2 to 4 and
  // the value from 4 to 5. Testing in this order keeps a translated 4 from being translated again.
  if (status == kVyraArg2) return kVyraArg4;
  if (status == kVyraArg4) return kVyraArg5;
  if (status != kVyraSuccess) return status;
  // The pulse-generator program is rebuilt: the default one first, then
  // every attribute's current one, in attribute order.
  if (const CameraAction *pattern = camera->GetDefaultPGAction())
    if ((status = ApplyPulseProgram(block, pattern)) != kVyraSuccess) return status;
  // Bits are added to those the setter left, so the pulse-generator bit can appear even when only
  // another attribute has such an action.
  return ApplyAttributeActions(session, &camera->GetAttributes(), block, changes, interfaceType, true);
}

VyraStatusCode cfmSetCameraAttributeNumeric(std::uint32_t session, PCI_VYRA_DIGITAL_CAMERA *block,
                                            std::uint32_t size, const char *name, double value,
                                            std::uint32_t *changes, std::uint32_t interfaceType) {
  // The number travels as text so that both setters share one path. The value is argument 5 in
  // both exports, so the status codes need no translation.
  const std::string text = CFormatGeneral(value, 24);
  return cfmSetCameraAttributeString(session, block, size, name, text.c_str(), changes, interfaceType);
}

VyraStatusCode cfmGetCameraAttributeString(std::uint32_t session, PCI_VYRA_DIGITAL_CAMERA *block,
                                           std::uint32_t size, const char *name, char *buffer,
                                           std::uint32_t bufferSize, std::uint32_t interfaceType) {
  // Required by GetAttributeText, but of no interest for the string form.
  bool isNumeric = false;
  return GetAttributeText(session, block, size, name, buffer, bufferSize, interfaceType, &isNumeric);
}

VyraStatusCode cfmGetCameraAttributeNumeric(std::uint32_t session, PCI_VYRA_DIGITAL_CAMERA *block,
                                            std::uint32_t size, const char *name, double *value,
                                            std::uint32_t interfaceType) {
  char text[64] = {};
  bool isNumeric = false;
  const VyraStatusCode status =
      GetAttributeText(session, block, size, name, text, sizeof text, interfaceType, &isNumeric);
  // Here codes 5 and 6 concern the local text buffer and not an argument of the caller, whose
  // argument 5 is value.
  if (status == kVyraArg5 || status == kVyraArg6) return kVyraNotSupported;
  if (status != kVyraSuccess) return status;
  if (!isNumeric) return kVyraArg5;
  if (kxplat::IsBadWritePtr(value, sizeof *value)) return kVyraArg5;
  // Cleared first, since an ERANGE left over from an earlier call would reject a good number. The
  // caller's value is written only after this test.
  errno = 0;
  const double number = CTextToDouble(text, nullptr);
  if (errno == ERANGE) return kVyraArg5;
  *value = number;
  return kVyraSuccess;
}

VyraStatusCode cfmUpdateCameraDataFromObject(std::uint32_t interfaceType, PCI_VYRA_DIGITAL_CAMERA *block,
                                             std::uint32_t size, CameraInfo *camera, std::uint32_t *changes) {
  if (size != kDigitalCameraBlockSize) return kVyraArg3;
  if (kxplat::IsBadWritePtr(block, kDigitalCameraBlockSize)) return kVyraArg2;
  if (kxplat::IsBadWritePtr(camera, sizeof *camera)) return kVyraArg4;
  if (kxplat::IsBadWritePtr(changes, sizeof *changes)) return kVyraArg5;
  if (block->Size != kDigitalCameraBlockSize) return kVyraArg2;
  if (!SectionFor(camera, interfaceType)) return kVyraCameraInvalid;

  // The copy is made before the block lets go of its own object, so that a
  // failure leaves the block as it was.
  auto *copy = new (std::nothrow) CameraInfo(*camera);
  if (!copy) return kVyraNoMemory;
  // Keeps the old fields for the comparison below, since the memset wipes the block. Its Camera
  // pointer refers to the object deleted next and must not be followed.
  const PCI_VYRA_DIGITAL_CAMERA before = *block;
  DeleteCameraObject(block->Camera);
  std::memset(block, 0, sizeof *block);
  // The memset cleared this field too, and later calls refuse a block whose Size does not match.
  block->Size = kDigitalCameraBlockSize;
  AdoptCameraObject(copy);
  block->Camera = copy;
  // Filled from the copy: the caller may have passed the block's own object,
  // which is gone now.
  FillCameraBlock(copy, block, interfaceType);

  // The interface bit is set without comparing, as the whole description has been replaced. The
  // serial bit depends on the new state alone, while clock and pulse generator are compared with
  // the old block.
  std::uint32_t bits = kCfmChangeInterface;
  if (block->SerialPresent == 1) bits |= kCfmChangeSerial;
  if (block->PixelClock != before.PixelClock || block->OnBoardClock != before.OnBoardClock) bits |= kCfmChangeClock;
  bool pg = block->PgPresent != before.PgPresent || block->PgTimebase != before.PgTimebase ||
            block->PgClock != before.PgClock || block->PgPulseMode != before.PgPulseMode ||
            block->PgCaptureFollows != before.PgCaptureFollows || block->PgRepeatRate != before.PgRepeatRate ||
            block->PgInitialLines != before.PgInitialLines || block->PgEntryCount != before.PgEntryCount;
  // The 32 table entries are compared only while no difference has been found, so the loop ends at
  // the first one.
  for (int i = 0; i < 32 && !pg; ++i)
    pg = std::memcmp(&block->PgRelativeTable[i], &before.PgRelativeTable[i], sizeof block->PgRelativeTable[i]) != 0;
  if (pg) bits |= kCfmChangePG;
  *changes = bits;
  return kVyraSuccess;
}

// A text of 3 characters needs 13 bytes in out; the caller must provide that room, since no size
// is passed. With either pointer null nothing is written.
void cfmConvertEscapeCodes(const char *text, char *out) {
  if (!text || !out) return;
  // The caller's room is the documented 4 * length + 1.
  ConvertEscapeCodesSized(text, out, 4 * std::strlen(text) + 1);
}

}  // extern "C"
