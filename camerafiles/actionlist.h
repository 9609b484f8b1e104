// Lists of owned actions, as attribute values, list entries and the camera's
// reset program hold them: absent until the first action is read. Internal
// to the camera-file classes.
#pragma once

#include <string>
#include <vector>

#include "camtypes.h"
#include "owned.h"

class CameraAction;
class CameraFileStream;

// Reads the rest of an "Action" entry and appends it, making the list when
// it does not exist yet.
bool ReadActionInto(OptionalList<CameraAction>& list, CameraFileStream& stream, std::string& error,
                    CameraFileVersionEnum version);
// Every action of the list in order; nothing for null.
bool WriteActionList(const std::vector<CameraAction*>* list, CameraFileStream& stream, std::string& error);
