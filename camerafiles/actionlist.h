// Lists of owned actions, as attribute values, list entries and the camera's
// reset program hold them: null until the first action is read. Internal to
// the camera-file classes.
#pragma once

#include <string>
#include <vector>

#include "camtypes.h"

class CameraAction;
class CameraFileStream;

using CameraActionList = std::vector<CameraAction*>;

// A deep copy, or null for null; an action that fails to copy is left out,
// and the list itself stays null when it cannot be made.
CameraActionList* CloneActionList(const CameraActionList* list);
// Deletes the actions and the list, and leaves list null.
void DeleteActionList(CameraActionList*& list);
// Reads the rest of an "Action" entry and appends it, making the list when
// it does not exist yet.
bool ReadActionInto(CameraActionList*& list, CameraFileStream& stream, std::string& error,
                    CameraFileVersionEnum version);
// Every action of the list in order; nothing for null.
bool WriteActionList(const CameraActionList* list, CameraFileStream& stream, std::string& error);
