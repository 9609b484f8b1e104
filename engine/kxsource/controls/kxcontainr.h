// The container control's services that stand apart from the control
// itself: the file name of a control made for an OLE control class.
#pragma once

#include "mgtypes.h"

// The ".ctl" file name of the control made for an OLE control class: the
// class name up to its first "(", "{" or ",", blanks before that point
// dropped from the end; path separators ("/", "\\", ":"), characters no
// file name may hold ("*?\"<>|") and control characters become "_"; at
// most 251 characters before ".ctl". A name that is empty, or only dots
// (".", ".."), is refused (mgArgErr, `out` empty): the name comes from the
// registry and must never lead outside the chosen folder.
MgErr OLEControlFileName(ConstPStr className, PStr out);
