// What the show tool can show: the registered dialog templates (as
// "dialog:<id>") and named dialogs and sheets that libraries add with
// RegisterShowable (the gallery's "gallery" and "gallery-sheet").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afxdlgs.h"

namespace kxmfc {

// Makes the window (created and visible) on the calling thread; null when
// it cannot.
using ShowableFactory = std::function<std::unique_ptr<CWnd>()>;
void RegisterShowable(const std::string &name, ShowableFactory factory);
std::vector<std::string> ShowableNames();
// Null with the reason when the name is unknown or the window fails.
std::unique_ptr<CWnd> MakeShowable(const std::string &name, std::string *why);
// Dispatches the calling thread's waiting messages, paints included, so that
// every window shows its current state.
void PaintPending();
// The window of a showable, painted, as a PNG file.
bool SaveShowablePng(const std::string &name, const std::string &path, std::string *why);

}  // namespace kxmfc
