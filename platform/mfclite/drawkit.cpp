// The shared drawing helpers of the class layer's window classes.
#include "drawkit.h"

#include <cstring>

#include "textout.h"

namespace kxmfc::drawkit {

// Gives window classes small GDI building blocks: both edge styles are built from one-pixel Line
// calls, and both text drawers share one aligned draw that measures the text first. Fill and Line
// free the brush or pen they make, while measuring leaves the dialog font selected in the device
// context, and the text output after it relies on that. Mouse positions are read as signed 16-bit
// halves, so 0xFFFF comes out as -1.
int MouseX(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
int MouseY(LPARAM l) { return static_cast<short>((static_cast<std::uint32_t>(l) >> 16) & 0xFFFF); }

// The buffer has one extra byte for the terminator, and the result is cut at the first zero byte,
// so a text shorter than the reported length leaves no zeros at the end.
std::string TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthA(hwnd);
  std::string s(std::size_t(n > 0 ? n : 0) + 1, '\0');
  GetWindowTextA(hwnd, s.data(), n + 1);
  s.resize(std::strlen(s.c_str()));
  return s;
}

void Fill(HDC dc, const RECT &r, COLORREF c) {
  const HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  const HPEN pen = CreatePen(PS_SOLID, 1, c);
  const HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // A pen must not be deleted while it is selected, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(pen);
}

// LineTo leaves out its end point, so each stroke starts on the corner where the one before
// stopped. In a rectangle from 0 to 10 the last outer stroke runs from x 9 down to 0 and recolours
// the bottom-left pixel.
void Edge(HDC dc, const RECT &r, bool raised) {
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), dark = GetSysColor(COLOR_BTNSHADOW), black = RGB(0, 0, 0),
                 face = GetSysColor(COLOR_BTNFACE);
  const COLORREF outerTl = raised ? light : dark, outerBr = raised ? black : light;
  const COLORREF innerTl = raised ? face : black, innerBr = raised ? dark : face;
  Line(dc, r.left, r.bottom - 1, r.left, r.top, outerTl);
  Line(dc, r.left, r.top, r.right - 1, r.top, outerTl);
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, outerBr);
  Line(dc, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1, outerBr);
  Line(dc, r.left + 1, r.bottom - 2, r.left + 1, r.top + 1, innerTl);
  Line(dc, r.left + 1, r.top + 1, r.right - 2, r.top + 1, innerTl);
  Line(dc, r.right - 2, r.top + 1, r.right - 2, r.bottom - 2, innerBr);
  Line(dc, r.right - 2, r.bottom - 2, r.left, r.bottom - 2, innerBr);
}

void ThinEdge(HDC dc, const RECT &r, bool raised) {
  const COLORREF tl = GetSysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
  const COLORREF br = GetSysColor(raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
  Line(dc, r.left, r.bottom - 1, r.left, r.top, tl);
  Line(dc, r.left, r.top, r.right - 1, r.top, tl);
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, br);
  Line(dc, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1, br);
}

SIZE Measure(HDC dc, const std::string &text) {
  SIZE s{0, 0};
  if (const HFONT f = DialogFont()) SelectFont(dc, f);
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
  return s;
}

namespace {

// Draws the text as Text does; its top-left corner and size.
POINT DrawAligned(HDC dc, const RECT &r, const std::string &text, int align, COLORREF colour, SIZE *size) {
  // Measuring comes first because it also selects the font that TextOutA uses.
  const SIZE s = Measure(dc, text);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  int x = r.left;
  if (align == 1) x = r.left + (r.right - r.left - s.cx) / 2;
  if (align == 2) x = r.right - s.cx;
  const int y = r.top + (r.bottom - r.top - s.cy) / 2;
  TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  *size = s;
  return POINT{x, y};
}

}  // namespace

void Text(HDC dc, const RECT &r, const std::string &text, int align, COLORREF colour) {
  if (text.empty()) return;
  SIZE s;
  DrawAligned(dc, r, text, align, colour, &s);
}

std::string LabelShown(const std::string &label, int *mark) {
  std::string shown;
  *mark = -1;
  // A lone '&' at the very end stays as text, and only the first marked character counts: "&Save
  // && E&xit" shows "Save & Exit" with mark 0.
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) {
      ++i;
      if (label[i] != '&' && *mark < 0) *mark = static_cast<int>(shown.size());
    }
    shown += label[i];
  }
  return shown;
}

void LabelText(HDC dc, const RECT &r, const std::string &label, int align, COLORREF colour) {
  int mark;
  const std::string shown = LabelShown(label, &mark);
  if (shown.empty()) return;
  SIZE s;
  const POINT at = DrawAligned(dc, r, shown, align, colour, &s);
  if (mark < 0) return;
  // The underline spans the difference of two prefix widths: for "Exit" with mark 1 it runs from
  // the width of "E" to the width of "Ex".
  const LONG from = at.x + Measure(dc, shown.substr(0, std::size_t(mark))).cx;
  const LONG to = at.x + Measure(dc, shown.substr(0, std::size_t(mark) + 1)).cx;
  if (to > from) Line(dc, from, at.y + s.cy - 1, to, at.y + s.cy - 1, colour);
}

COLORREF TextColour(HWND hwnd) { return GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT); }

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

}  // namespace kxmfc::drawkit
