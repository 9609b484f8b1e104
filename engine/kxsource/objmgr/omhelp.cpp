// The help of classes, attributes and methods, whether an invoke node's
// stored method is still the one the class offers, and what menus offer.
#include <cstdio>
#include <cstring>

#include "kxobjmgr.h"
#include "mgerrors.h"
#include "wservices.h"

int32 OMShowHelp(const void *id, Wind window, Path helpPath, int32 helpContext) {
  if (!id) return 0;
  switch (kx::TDGet16(id)) {
    case kOMIdAutomation:
      if (!ObjMgrHooks().showAutomationHelp) return 1;
      return ObjMgrHooks().showAutomationHelp(id, window, helpPath, helpContext);
    case kOMIdEngine: {
      // The keyword command reads its data as text: the context goes as its
      // decimal form, never as a number the viewer would take for an address.
      char keyword[16];
      std::snprintf(keyword, sizeof keyword, "%ld", static_cast<long>(helpContext));
      return WShowHelpFile(window, helpPath, kOMHelpKeyCommand, keyword);
    }
    default: return 0;
  }
}

MgErr OMGetItemHelp(const void *classId, int32 attrId, std::string *nameOut, std::string *helpOut) {
  const OMAttrRec *a = OMFindAttrById(classId, attrId);
  if (!a) return 1;
  if (nameOut) *nameOut = a->longName.empty() ? a->shortName : a->longName;
  if (helpOut) *helpOut = a->hasHelp ? a->helpText : std::string();
  return mgNoErr;
}

Bool32 OMMethodMatches(int32 nodeMethodId, ConstPStr nodeMethodName, int32 nodeRowCount, const OMMethodRec *method) {
  if (!method || !nodeMethodName || method->id != nodeMethodId) return false;
  if (nodeRowCount < 0 || static_cast<size_t>(nodeRowCount) != method->params.size()) return false;
  return method->name.size() == nodeMethodName[0] &&
         std::memcmp(method->name.data(), nodeMethodName + 1, method->name.size()) == 0;
}

Bool32 OMDeveloperMode() { return ObjMgrHooks().developerMode && ObjMgrHooks().developerMode(); }

Bool32 OMOffered(int32 flags) { return !(flags & kOMPrivate) || OMDeveloperMode(); }

void OMCollectOfferedAttrs(const void *id, std::vector<const OMAttrRec *> &list) {
  std::vector<const OMAttrRec *> all;
  OMCollectAttrs(id, all);
  const bool developer = OMDeveloperMode();
  for (const OMAttrRec *a : all)
    if (developer || !(a->flags & kOMPrivate)) list.push_back(a);
}

void OMCollectOfferedMethods(const void *id, std::vector<const OMMethodRec *> &list) {
  std::vector<const OMMethodRec *> all;
  OMCollectMethods(id, all);
  const bool developer = OMDeveloperMode();
  for (const OMMethodRec *m : all)
    if (developer || !(m->flags & kOMPrivate)) list.push_back(m);
}
