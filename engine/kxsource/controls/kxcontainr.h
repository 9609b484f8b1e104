// The container control's services that stand apart from the control
// itself: the file name of a control made for an OLE control class.
#pragma once

#include <string>
#include <vector>

#include "mgimage.h"
#include "mgtypes.h"

// The ".ctl" file name of the control made for an OLE control class: the
// class name up to its first "(", "{" or ",", blanks before that point
// dropped from the end; path separators ("/", "\\", ":"), characters no
// file name may hold ("*?\"<>|") and control characters become "_"; at
// most 251 characters before ".ctl". A name that is empty, or only dots
// (".", ".."), is refused (mgArgErr, `out` empty): the name comes from the
// registry and must never lead outside the chosen folder.
MgErr OLEControlFileName(ConstPStr className, PStr out);

// One OLE class of the registry: its identifier (the 16 bytes of the key's
// name "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in the order written), its
// name (the key's default value), its icon reference ("module,number") and
// whether its server file exists.
struct OLEClassEntry {
  uInt8 clsid[16] = {};
  std::string name;
  std::string icon;
  int32 serverFound = 0;
};
// The control classes and the insertable document classes, each sorted by
// name.
struct OLEClassLists {
  std::vector<OLEClassEntry> controls, documents;
};
// Walks the classes root's "CLSID" key: 0; 4000 when the key cannot be
// opened; 1 without a record. A class needs a server ("InprocServer32",
// else "LocalServer32"); a key whose name is no class identifier is passed.
MgErr EnumOLEClasses(OLEClassLists *lists);

// The icon reference of a class ("module path, resource number", blanks
// after the comma skipped) split; false when it has no comma or no number.
bool SplitIconReference(const std::string &ref, std::string *module, int32 *number);
// The icon bitmap of a class, read out of its module file as data: the
// module is never loaded, so none of its code runs (a module named in the
// registry is outside input). 0, or the image manager's error; mgArgErr
// for a reference that does not split.
MgErr OLEClassIconImage(const std::string &ref, ImageID *out);
