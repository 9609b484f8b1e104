/*
 * Wraps the platform's modal file dialog in a callable; it keeps `parent` as a plain pointer, so
 * that window must outlive the chooser. Cancelling leaves `*path` untouched.
 */
#include "savedialog.h"

namespace vyraimaging {

using namespace kxmfc;

SaveFileChooser FileDialogChooser(CWnd *parent) {
  return [parent](const SaveDialogRequest &request, std::string *path) {
    CFileDialog dialog(FALSE, request.defaultExtension.c_str(), request.initialName.c_str(), request.flags,
                       request.filter.c_str(), parent);
    if (!request.initialFolder.empty()) dialog.m_ofn.lpstrInitialDir = request.initialFolder.c_str();
    if (dialog.DoModal() != IDOK) return false;
    *path = dialog.GetPathName().str();
    return true;
  };
}

}  // namespace vyraimaging
