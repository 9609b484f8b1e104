#include "actionlist.h"

#include <new>

#include "action.h"

CameraActionList* CloneActionList(const CameraActionList* list) {
  if (!list) return nullptr;
  auto* copy = new (std::nothrow) CameraActionList;
  if (copy)
    for (const CameraAction* action : *list)
      if (CameraAction* clone = action->clone()) copy->push_back(clone);
  return copy;
}

void DeleteActionList(CameraActionList*& list) {
  if (!list) return;
  for (CameraAction* action : *list) delete action;
  delete list;
  list = nullptr;
}

bool ReadActionInto(CameraActionList*& list, CameraFileStream& stream, std::string& error,
                    CameraFileVersionEnum version) {
  if (!list) {
    list = new (std::nothrow) CameraActionList;
    if (!list) {
      error = "Can't allocate memory for the action list.";
      return false;
    }
  }
  CameraAction* action = CameraAction::CreateFromStream(stream, error, version);
  if (!action) return false;
  list->push_back(action);
  return true;
}

bool WriteActionList(const CameraActionList* list, CameraFileStream& stream, std::string& error) {
  if (list)
    for (CameraAction* action : *list)
      if (!action->WriteObject(stream, error)) return false;
  return true;
}
