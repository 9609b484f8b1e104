// The digital camera block: the flat record from which the driver interface
// library programs a digital board (PCI_VYRA_DIGITAL_CAMERA), filled from a
// camera object's digital-board section, with the default pulse-generator
// program translated into the block's transition tables.
#pragma once

#include <cstdint>

#include "camtypes.h"
#include "vyrarecords.h"
#include "vyrastatus.h"

class CameraAction;
class CameraInfo;

// The value a level or polarity takes in the block: 1 for RS422 or Low, 0 for
// TTL or High, 0xDEADBEEF for anything else (TriState, never set).
VYRACAM_API std::uint32_t SignalCode(std::uint32_t value);

// Fills the block from the camera's first section whose type shares a bit
// with interfaceType. The block is not cleared first.
VYRACAM_API void FillCameraBlock(CameraInfo *camera, PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t interfaceType);

// Adds a pulse-generator program to the block's tables: 0, kVyraArg1 (null
// block), kVyraArg2 (null or other action), kVyraPgBadTime,
// kVyraPgTooManyEntries. A failure leaves the tables as far as they were
// built.
VYRACAM_API VyraStatusCode ApplyPulseProgram(PCI_VYRA_DIGITAL_CAMERA *block, const CameraAction *action);

// The index of the table entry for time t of line n, searching from entry
// start and inserting a new entry where needed; -1 when the table is full.
VYRACAM_API int InsertTransition(PCI_VYRA_DIGITAL_CAMERA *block, int line, std::uint32_t time, int start);

// Loads a text camera file in full into a cleared block, which then owns the
// camera object. A path without folder names a file of the DATA folder.
VYRACAM_API VyraStatusCode LoadTextCamera(std::uint32_t interfaceType, const char *path,
                                          PCI_VYRA_DIGITAL_CAMERA *block, std::uint32_t size);

// Destroys a camera object that a block owns: 0 for null or a deleted
// object; kVyraArg1 for a pointer that is not a live block camera (nothing
// is touched).
VYRACAM_API VyraStatusCode DeleteCameraObject(CameraInfo *camera);
// Makes a camera object (allocated with new) one that DeleteCameraObject
// accepts; for code that puts its own copy into a block.
VYRACAM_API void AdoptCameraObject(CameraInfo *camera);
