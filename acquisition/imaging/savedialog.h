// The save dialog of the front ends' Save Image commands, reached through a
// chooser so that a frame, a view or a test can supply its own.
#pragma once

#include <functional>
#include <string>

#include "afxext.h"

namespace vyraimaging {

// What the save dialog is asked to offer.
struct SaveDialogRequest {
  std::string filter;  // "text|pattern|...||"
  std::string defaultExtension, initialName, initialFolder;
  kxmfc::DWORD flags = 0;
};
// Shows the dialog; true with the chosen path (engine text), false when the
// user cancelled.
using SaveFileChooser = std::function<bool(const SaveDialogRequest &, std::string *path)>;
// The platform's save dialog under `parent` (may be null).
SaveFileChooser FileDialogChooser(kxmfc::CWnd *parent);

}  // namespace vyraimaging
