/*
 * Reads one Action entry into an optional list and writes such lists back, with the reason for a
 * failure left in error.
 */
#include "actionlist.h"

#include "action.h"

bool ReadActionInto(OptionalList<CameraAction>& list, CameraFileStream& stream, std::string& error,
                    CameraFileVersionEnum version) {
  // Made before the read, so the list exists even when the read fails.
  OwnedList<CameraAction>& actions = list.Make();
  CameraAction* action = CameraAction::CreateFromStream(stream, error, version);
  if (!action) return false;
  actions.Append(action);
  return true;
}

bool WriteActionList(const std::vector<CameraAction*>* list, CameraFileStream& stream, std::string& error) {
  if (list)
    for (CameraAction* action : *list)
      if (!action->WriteObject(stream, error)) return false;
  return true;
}
