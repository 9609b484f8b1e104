#include "actionlist.h"

#include <new>

#include "action.h"

bool ReadActionInto(OptionalList<CameraAction>& list, CameraFileStream& stream, std::string& error,
                    CameraFileVersionEnum version) {
  if (!list) {
    list.reset(new (std::nothrow) OwnedList<CameraAction>);
    if (!list) {
      error = "Can't allocate memory for the action list.";
      return false;
    }
  }
  CameraAction* action = CameraAction::CreateFromStream(stream, error, version);
  if (!action) return false;
  list->Append(action);
  return true;
}

bool WriteActionList(const std::vector<CameraAction*>* list, CameraFileStream& stream, std::string& error) {
  if (list)
    for (CameraAction* action : *list)
      if (!action->WriteObject(stream, error)) return false;
  return true;
}
