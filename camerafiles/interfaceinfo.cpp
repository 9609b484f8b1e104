#include "interfaceinfo.h"

#include "kinds.h"
#include "stream.h"

VyraInterfaceInfo::~VyraInterfaceInfo() = default;

VyraInterfaceInfo* VyraInterfaceInfo::CreateFromStream(CameraFileStream& stream, std::string& error,
                                                       CameraFileVersionEnum version, const std::string* typeWord,
                                                       bool partial) {
  if (CameraFileKinds::InterfaceInfoReader reader = CameraFileKinds::GetInterfaceInfoReader())
    return reader(stream, error, version, typeWord, partial);
  error = "Parse error on line " + stream.CurrentLineStr() +
          " of the camera file.  InterfaceInfo sections are not supported.";
  return nullptr;
}

VyraInterfaceInfo** find(VyraInterfaceInfo** first, VyraInterfaceInfo** last, imgItypeEnum type) {
  for (; first != last; ++first)
    if (*first && (*first)->GetInterfaceType() == type) return first;
  return last;
}

bool VyraInterfaceInfo_LESS(VyraInterfaceInfo* a, VyraInterfaceInfo* b) {
  return a->GetInterfaceType() < b->GetInterfaceType();
}
