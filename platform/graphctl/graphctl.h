// The graph control: a window class of ours that stands in for the outside
// graph component the histogram window was designed around. It is made from
// its class id and reached through its automation object by member number:
//
//   object      member  kind          arguments                      result
//   graph       10      property get  -                              the plots collection
//   graph       11      property get  -                              the axes collection
//   graph       13      method        data, first x, x step, options the data plotted into plot 1
//   collection  0       method        1-based index (2 or 4 bytes)   the item
//   plots       256     property get  -                              the count (2-byte integer)
//   plots       257     method        1-based index                  that plot removed
//   plots       258     method        -                              a new plot
//   axis        1       property put  bool                           log scale on or off
//   axis        2       property put  4-byte integer                 the maximum (-1: 2^32)
//   plot        14      property put  4-byte integer                 line colour, 0x00BBGGRR
//   plot        20      method        data, first x, x step          the data plotted
//
// Data are arrays of 4-byte integers; first x and step 2- or 4-byte
// integers; "options" must be left out (the missing variant). Anything else
// fails: DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH or
// DISP_E_BADINDEX. Axis 1 is the x axis, axis 2 the y axis. A new graph has
// one plot (green), and each new plot is green too.
//
// It draws a white field with black axes, ticks at each quarter, the
// numbers at the axes' ends, and each plot as a line joining its points (the
// y axis runs from 0 to the largest value of all plots, or on a log scale
// of one plus the value). Each call is recorded, for tests, as
// "OBJECT MEMBER KIND(ARGS)", for example "plots 257 call(i4:2)" or
// "plot1 14 put(i4:65280)".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "automation.h"
#include "winapi.h"

namespace kxplat {

extern const GUID CLSID_GraphControl;

// A child control window of the class id (only the graph control's is
// known); 0 for any other id or when the window cannot be made.
HWND CreateControlWindow(const GUID &clsid, DWORD style, const RECT &rect, HWND parent, UINT id);
// The control's automation object with a reference for the caller; null
// for a window that is no control.
IDispatch *ControlDispatch(HWND control);

// What the control holds, for tests and pictures.
struct GraphPlotView {
  COLORREF colour;
  std::vector<std::int32_t> values;
  std::int32_t firstX, step;
};
struct GraphView {
  std::vector<GraphPlotView> plots;
  std::int32_t xMaximum, yMaximum;  // as put; 0 until then
  bool xLog, yLog;
};
// False for a window that is no graph control.
bool GraphSnapshot(HWND control, GraphView *out);
std::vector<std::string> GraphCalls(HWND control);
void ClearGraphCalls(HWND control);

}  // namespace kxplat
