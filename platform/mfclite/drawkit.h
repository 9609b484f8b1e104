// The drawing helpers every window class of the class layer shares: fills,
// lines, the raised and sunken edges of buttons and fields, text in the
// dialog font, and the paint bracket.
#pragma once

#include <cstdint>
#include <string>

#include "controls.h"

namespace kxmfc::drawkit {

int MouseX(LPARAM l);
int MouseY(LPARAM l);
std::string TextOf(HWND hwnd);

void Fill(HDC dc, const RECT &r, COLORREF c);
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c);
// A raised (buttons) or sunken (fields) edge two pixels wide.
void Edge(HDC dc, const RECT &r, bool raised);
// A one-pixel edge: light top-left and dark bottom-right when raised.
void ThinEdge(HDC dc, const RECT &r, bool raised);
SIZE Measure(HDC dc, const std::string &text);
// Text in a rectangle: left (0), centred (1) or right (2), centred vertically.
void Text(HDC dc, const RECT &r, const std::string &text, int align, COLORREF colour);
// The text a control's label shows: "&&" stands for one '&', and a single
// '&' marks the character after it, whose index in the result goes to
// *mark (-1 when none is marked).
std::string LabelShown(const std::string &label, int *mark);
// A label drawn as Text draws, its marked character underlined.
void LabelText(HDC dc, const RECT &r, const std::string &label, int align, COLORREF colour);
COLORREF TextColour(HWND hwnd);
void Redraw(HWND hwnd);

template <class F>
LRESULT Paint(HWND hwnd, F draw) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  draw(dc, r);
  EndPaint(hwnd, &ps);
  return 0;
}

}  // namespace kxmfc::drawkit
