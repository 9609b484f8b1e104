// The "Debugging window": a window of 24 text rows in which DbgPrintf shows
// numbered messages, the newest at the bottom once the rows are full.
//
// This module keeps the window's text: the message counter, the 24 line
// slots, the breaking of a message into display lines by the widths of its
// bytes, and which slot each row shows. The window itself, its font and its
// drawing belong to the window platform, which serves them through
// DebugWindowHost; without a host no window can be opened and DbgPrintf
// drops its messages.
#pragma once

#include <string>
#include <vector>

#include "mgtypes.h"

namespace kx {

class DebugWindowHost {
 public:
  virtual ~DebugWindowHost() = default;
  // The application font at size 12: the height of the text "a" and the
  // width of each of the 256 byte values.
  virtual void FontMetrics(int16 *lineHeight, int16 widths[256]) = 0;
  // Makes and shows the window (the given engine style, title and bounds on
  // the screen); false when it cannot be made. Its events come back through
  // DebugWindowEvent.
  virtual bool Create(ConstCStr title, const Rect &bounds, int32 style) = 0;
  virtual void Destroy() = 0;
  // Rows are drawn between these two, with the window as drawing port.
  virtual void BeginDrawing() = 0;
  virtual void EndDrawing() = 0;
  // The text in the box, text colour on background colour.
  virtual void DrawTextBox(const Rect &box, const uInt8 *text, int32 length, uInt32 textColour,
                           uInt32 backColour) = 0;
};

// The host of the window platform; null: none. Closes an open window first.
void SetDebugWindowHost(DebugWindowHost *host);
// An event of the window: 14 draw, 15 close request; others are ignored.
void DebugWindowEvent(int32 kind);

// What the rows show, top first, as long as the window is open.
struct DebugWindowRow {
  std::string text;
  int16 indent;
};
bool DebugWindowIsOpen();
std::vector<DebugWindowRow> DebugWindowRows();

}  // namespace kx
