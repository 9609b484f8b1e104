/*
 * Turns a camera object's digital section into the flat block for a digital board, and tracks
 * which camera objects blocks own. LoadTextCamera runs the whole path: it drops the block's former
 * camera, clears the block, reads the new camera, registers it through AdoptCameraObject and calls
 * FillCameraBlock, which ends by handing the default pulse-generator action to ApplyPulseProgram.
 * That merges the transitions of the separate lines into one time-ordered table, using
 * InsertTransition to find or make entries. The set of live cameras is shared state, reached only
 * under gCamerasMutex.
 */
#include "digitalblock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "camerainfo.h"
#include "interfaceinfo.h"
#include "pgaction.h"
#include "serial.h"
#include "tapinfo.h"

namespace {

constexpr std::uint32_t kNoSignal = 0xDEADBEEFu;
constexpr std::uint32_t kMaxEntries = 32;  // an insertion that reaches this fails

// The camera objects that blocks own. DeleteCameraObject destroys only
// these, so that a damaged block's pointer is refused without touching it.
std::mutex gCamerasMutex;
std::set<const CameraInfo *> &LiveCameras() {
  // Allocated once and never freed, so the set still exists if a camera is deleted while static
  // objects are being destroyed. Callers must hold gCamerasMutex.
  static auto *cameras = new std::set<const CameraInfo *>;
  return *cameras;
}

void SetLineBit(std::uint32_t &lines, int line, bool high) {
  if (high) lines |= (1u << line);
  else lines &= ~(1u << line);
}

// A state of a line: 1 Low, anything else High or TriState.
bool IsHigh(std::uint32_t state) { return state != SignalPolarityLow; }

Vyra287xInterfaceInfo *DigitalSection(CameraInfo *camera, std::uint32_t interfaceType) {
  if (!camera || !camera->GetInterfaceInfo()) return nullptr;
  // The first section that shares a bit decides: if it is not a Vyra287xInterfaceInfo, the cast
  // gives null and later sections are not tried.
  for (VyraInterfaceInfo *info : *camera->GetInterfaceInfo())
    if (info && (static_cast<std::uint32_t>(info->GetInterfaceType()) & interfaceType))
      return dynamic_cast<Vyra287xInterfaceInfo *>(info);
  return nullptr;
}

}  // namespace

std::uint32_t SignalCode(std::uint32_t value) {
  switch (value) {
    case 1:
      return 1;
    case 2:
      return 0;
    default:
      return kNoSignal;
  }
}

void FillCameraBlock(CameraInfo *camera, PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t interfaceType) {
  if (!block) return;
  Vyra287xInterfaceInfo *info = DigitalSection(camera, interfaceType);
  if (!info) return;

  block->InterfaceType = interfaceType;
  block->CameraType = VyraCameraDigital;
  std::memset(block->CameraFileName, 0, sizeof block->CameraFileName);
  const std::string &name = camera->GetFilename();
  // At most 63 characters are copied over the zeroed field, so an 80-character name keeps its
  // first 63.
  std::memcpy(block->CameraFileName, name.data(), std::min<std::size_t>(name.size(), 63));

  info->GetMaxImageSize(block->MaxWidth, block->MaxHeight);
  info->GetAcquisitionWindow(block->WindowLeft, block->WindowTop, block->WindowWidth, block->WindowHeight);
  block->FrameTimeout = info->GetFrameTimeout();
  block->LineScan = info->GetScanType() == CameraScanTypeLine ? 1 : 0;
  block->Scaling = static_cast<std::uint32_t>(info->GetScaling());
  block->Scaling2 = static_cast<std::uint32_t>(info->GetScaling());
  block->OnBoardClock = info->GetOnBoardClockFrequency();
  block->PixelClock = 0;
  block->HSyncBlanking = info->GetHSyncBlanking() ? 1 : 0;
  block->SynchronizeEnables = info->GetSynchronizeEnables() ? 1 : 0;
  block->DetectPixelClock = info->GetDetectPixelClock() ? 1 : 0;
  block->ActiveTapMask = info->GetActiveTapMask();
  block->BitDepth = info->GetBitDepth();

  for (int t = 0; t < 4; ++t) {
    const CameraTapInfo *tap = info->GetTap(t);
    if (!tap) continue;
    const CameraTapStartEnum start = tap->GetTapStart();
    // Left and top give 0, everything else 1: a tap starting at the right top gets HorizontalStart
    // 1 and VerticalStart 0.
    block->Tap[t].HorizontalStart = (start == CameraTapStartLeftTop || start == CameraTapStartLeftBottom) ? 0 : 1;
    block->Tap[t].VerticalStart = (start == CameraTapStartLeftTop || start == CameraTapStartRightTop) ? 0 : 1;
    block->Tap[t].Position = static_cast<std::uint32_t>(tap->GetTapPosition());
  }

  info->GetEnables(block->EnablesMode, block->HEnable, block->VEnable);
  block->EnableAPolarity = SignalCode(info->GetEnableAPolarity());
  block->EnableBPolarity = SignalCode(info->GetEnableBPolarity());
  block->EnableCPolarity = SignalCode(info->GetEnableCPolarity());
  block->EnableDPolarity = SignalCode(info->GetEnableDPolarity());
  block->PixelClockPolarity = SignalCode(info->GetPixelClockPolarity());
  block->MasterClockLevel = SignalCode(info->GetMasterClockLevel());
  block->PixelClockLevel = SignalCode(info->GetPixelClockLevel());
  block->DataLinesLevel = SignalCode(info->GetDatalinesLevel());
  block->EnableALevel = SignalCode(info->GetEnableALevel());
  block->EnableBLevel = SignalCode(info->GetEnableBLevel());
  block->EnableCLevel = SignalCode(info->GetEnableCLevel());
  block->EnableDLevel = SignalCode(info->GetEnableDLevel());
  block->PgOutputLevel = SignalCode(info->GetPGoutputLevel());
  block->LUT = static_cast<std::uint32_t>(info->GetLUT());
  info->GetBinaryThreshold(block->BinaryThresholdLow, block->BinaryThresholdHigh);
  long transform[16];
  info->GetLUTTransformArray(transform);
  // Narrowed one by one, because long is 64 bits wide on some platforms and a plain memory copy
  // would then misplace the values.
  for (int i = 0; i < 16; ++i) block->LUTTransform[i] = static_cast<std::int32_t>(transform[i]);

  block->SerialReserved = 0;
  if (const VyraSerialInterface *serial = info->GetSerialInfo()) {
    block->SerialPresent = 1;
    block->BaudRate = static_cast<std::uint32_t>(serial->GetBaudRate());
    block->StopBits = static_cast<std::uint8_t>(serial->GetStopbits());
    block->DataBits = static_cast<std::uint8_t>(serial->GetDatabits());
    switch (serial->GetParity()) {
      case SerialParityNone:
        block->Parity = 'N';
        break;
      case SerialParityOdd:
        block->Parity = 'O';
        break;
      case SerialParityEven:
        block->Parity = 'E';
        break;
      default:
        break;
    }
    const std::string term = serial->GetTermChars();
    // Terminators that do not fit are not cut short: count and characters both keep their former
    // values. A full field has no closing zero, so TermCharCount gives the length.
    if (term.size() <= sizeof block->TermChars) {
      block->TermCharCount = static_cast<std::uint32_t>(term.size());
      std::memcpy(block->TermChars, term.data(), term.size());
    }
    std::uint8_t lines = 0;
    block->UseStaticLines = serial->UseStaticLines(lines) ? 1 : 0;
    block->StaticLines = lines;
    block->SerialFlag2 = 0;
    block->SerialFlag1 = 1;
  } else {
    block->SerialPresent = 0;
  }

  if (info->IsInterlaced()) {
    // IsInterlaced only opens this branch; IsCurrentlyInterlaced decides the flag, so Sequential
    // and Simultaneous can be set while Interlaced is 0.
    block->Interlaced = info->IsCurrentlyInterlaced() ? 1 : 0;
    FrameInterlaceEnum first = FrameInterlaceNone;
    const bool sequential = info->IsSequential(first);
    int a = 0, b = 0;
    const bool simultaneous = info->IsSimultaneous(a, b);
    block->Sequential = sequential ? 1 : 0;
    block->Simultaneous = simultaneous ? 1 : 0;
    block->SimultaneousA = static_cast<std::uint32_t>(a);
    block->SimultaneousB = static_cast<std::uint32_t>(b);
    if (block->Interlaced) {
      block->FrameMode = info->InFrameMode() ? 1 : 0;
      if (sequential) {
        // Even gives 1, Odd 0 and Next 4. A camera that is not sequential also gets 0, so
        // FirstField means Odd only together with Sequential.
        block->FirstField = first == FrameInterlaceEven ? 1 : first == FrameInterlaceOdd ? 0
                                                          : first == FrameInterlaceNext ? 4 : 0;
      } else {
        block->FirstField = 0;
      }
    } else {
      block->FrameMode = 0;
    }
  } else {
    block->Interlaced = 0;
    block->FrameMode = 0;
  }

  // An action of another type is refused by ApplyPulseProgram before it writes anything.
  if (const CameraAction *pattern = camera->GetDefaultPGAction()) ApplyPulseProgram(block, pattern);
}

// An entry holds the state of all lines from its Time on. The search begins at start, the entry of
// this line's previous transition, whose bit must already show the state after that transition.
// The caller sets the new state in the returned entry.
int InsertTransition(PCI_VYRA_DIGITAL_CAMERA *block, int line, std::uint32_t time, int start) {
  if (!block || line < 0 || line > 31 || start < 0 || block->PgEntryCount > kMaxEntries) return -1;
  if (static_cast<std::uint32_t>(start) >= kMaxEntries) return -1;
  VYRA_PG_ENTRY *table = block->PgTable;
  const bool high = (table[start].Lines >> line) & 1;
  std::uint32_t i = static_cast<std::uint32_t>(start);
  for (; i < block->PgEntryCount; ++i) {
    // Lines that change at the same time share one entry.
    if (table[i].Time == time) return static_cast<int>(i);
    if (table[i].Time > time) break;
    // The line keeps its state up to the new transition.
    SetLineBit(table[i].Lines, line, high);
  }
  const std::uint32_t p = i;
  if (++block->PgEntryCount >= kMaxEntries) return -1;
  // Runs from the end down so that no entry is overwritten before it has been moved.
  for (std::uint32_t k = block->PgEntryCount - 1; k > p; --k) table[k] = table[k - 1];
  // The other lines do not change at this time, so they take their state from the entry before.
  table[p].Lines = table[p > 0 ? p - 1 : 0].Lines;
  table[p].Time = time;
  return static_cast<int>(p);
}

VyraStatusCode ApplyPulseProgram(PCI_VYRA_DIGITAL_CAMERA *block, const CameraAction *action) {
  if (!block) return kVyraArg1;
  if (!action || action->GetActionType() != CameraActionPGType) return kVyraArg2;
  const auto *pg = dynamic_cast<const CameraActionPG *>(action);
  if (!pg) return kVyraArg2;

  // Settings that the program leaves undefined keep the block's values.
  if (pg->IsDefinedTimebase()) block->PgTimebase = static_cast<std::uint32_t>(pg->GetTimebase());
  if (pg->IsDefinedClock()) block->PgClock = static_cast<std::uint32_t>(pg->GetClock());
  if (pg->IsDefinedPulseMode()) block->PgPulseMode = static_cast<std::uint32_t>(pg->GetPulseMode());
  if (pg->IsDefinedCaptureFollowsPG()) block->PgCaptureFollows = pg->GetCaptureFollowsPG() ? 1 : 0;
  block->PgPresent = 1;
  switch (pg->GetRepeatSource()) {
    case CFActionPGRepeatFixed:
      block->PgRepeatRate = static_cast<std::uint32_t>(pg->GetRepeatSourceFixedRate());
      break;
    case CFActionPGRepeatTrig:
    case CFActionPGRepeatKLIX:
      block->PgRepeatRate = 0;
      break;
    default:
      break;
  }
  // A count beyond the table (a damaged block) is not built on.
  if (block->PgEntryCount > kMaxEntries) return kVyraPgTooManyEntries;

  // Passed along when transition times are resolved; null when the block has no camera.
  std::vector<CameraAttribute> *attributes = block->Camera ? &block->Camera->GetAttributes() : nullptr;
  VYRA_PG_ENTRY *table = block->PgTable;
  for (int n = 0; n < CameraActionPG::kLines; ++n) {
    if (!pg->IsDefined(n)) continue;
    std::uint32_t state = pg->GetInitialLineState(n);
    SetLineBit(block->PgInitialLines, n, IsHigh(state));
    SetLineBit(table[0].Lines, n, IsHigh(state));
    table[0].Time = 0;
    const int transitions = pg->GetNumberOfTransitions(n);
    // Entry 0 stands for the state at time 0 and counts only once some line has a transition. With
    // constant lines alone the table stays empty and PgInitialLines carries their states.
    if (block->PgEntryCount == 0 && transitions > 0) block->PgEntryCount = 1;
    int j = 0;
    std::uint32_t t = 0;
    for (int k = 0; k < transitions; ++k) {
      const std::uint32_t step = pg->GetTransitionTime(n, k, attributes);
      if (step == CameraActionPG::kFailure) return kVyraPgBadTime;
      t += step;  // times are cumulative per line
      j = InsertTransition(block, n, t, j);
      if (j < 0) return kVyraPgTooManyEntries;
      // Each transition flips the line; TriState counts as high, so its first flip goes to low.
      state = state == SignalPolarityLow ? SignalPolarityHigh : SignalPolarityLow;
      SetLineBit(table[j].Lines, n, IsHigh(state));
    }
    // Entries of other lines after this line's last transition must show its final state.
    for (std::uint32_t e = static_cast<std::uint32_t>(j) + 1; e < block->PgEntryCount; ++e)
      SetLineBit(table[e].Lines, n, IsHigh(state));
  }

  // Neighbouring entries with the same lines are one.
  for (std::uint32_t c = block->PgEntryCount; c-- > 1;) {
    if (table[c].Lines != table[c - 1].Lines) continue;
    for (std::uint32_t k = c; k + 1 < block->PgEntryCount; ++k) table[k] = table[k + 1];
    --block->PgEntryCount;
  }
  if (block->PgEntryCount != 0) {
    const std::uint32_t last = table[block->PgEntryCount - 1].Time;
    for (std::uint32_t c = 0; c < block->PgEntryCount; ++c) {
      // Times are counted back from the last entry, modulo 2^32: 0, 10, 15 become -15, -5, 0.
      block->PgRelativeTable[c].Time = table[c].Time - last;
      block->PgRelativeTable[c].Lines = table[c].Lines;
    }
  }
  return 0;
}

VyraStatusCode LoadTextCamera(std::uint32_t interfaceType, const char *path, PCI_VYRA_DIGITAL_CAMERA *block,
                              std::uint32_t size) {
  if (!path) return kVyraArg1;
  if (!block) return kVyraArg2;
  if (size != kDigitalCameraBlockSize || block->Size != kDigitalCameraBlockSize) return kVyraArg3;
  // Must come before the clearing, which wipes the pointer. A pointer that is not in the live set
  // is refused and simply overwritten.
  DeleteCameraObject(block->Camera);
  std::memset(block, 0, sizeof *block);
  block->Size = kDigitalCameraBlockSize;

  std::unique_ptr<CameraInfo> loaded(new (std::nothrow) CameraInfo(path, false));
  if (!loaded) return kVyraNoMemory;
  // On failure the unique_ptr frees the object, and the block stays zeroed apart from Size.
  if (!loaded->IsValid() || !DigitalSection(loaded.get(), interfaceType)) return kVyraCameraInvalid;
  CameraInfo *camera = loaded.release();
  AdoptCameraObject(camera);
  // Set before the fill, because ApplyPulseProgram reads the attributes through block->Camera.
  block->Camera = camera;
  FillCameraBlock(camera, block, interfaceType);
  return 0;
}

void AdoptCameraObject(CameraInfo *camera) {
  if (!camera) return;
  std::lock_guard<std::mutex> guard(gCamerasMutex);
  LiveCameras().insert(camera);
}

VyraStatusCode DeleteCameraObject(CameraInfo *camera) {
  if (!camera) return 0;
  {
    std::lock_guard<std::mutex> guard(gCamerasMutex);
    // Only the pointer's value is compared. Of two threads passing the same pointer, just one
    // finds it here and goes on to delete.
    if (LiveCameras().erase(camera) == 0) return kVyraArg1;
  }
  delete camera;
  return 0;
}
