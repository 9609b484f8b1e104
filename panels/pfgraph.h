// CPFGraph: the histogram window's wrapper around the graph control, made
// from the control's class id, with typed calls that go through the
// control's automation object by member number; and the wrappers of the
// objects it hands out (plots and axes collections, a plot, an axis).
#pragma once

#include <cstdint>

#include "afxwin.h"
#include "graphctl.h"

namespace vyrapanels {

using kxmfc::BOOL;

class CPFPlot : public kxplat::DispatchDriver {
 public:
  using DispatchDriver::DispatchDriver;
  void SetLineColor(std::int32_t colour);                                            // 14
  void PlotY(const kxplat::VARIANT &data, const kxplat::VARIANT &firstX, const kxplat::VARIANT &step);  // 20
};

class CPFAxis : public kxplat::DispatchDriver {
 public:
  using DispatchDriver::DispatchDriver;
  void SetLog(bool on);                             // 1
  void SetMaximum(const kxplat::VARIANT &maximum);  // 2
};

class CPFPlots : public kxplat::DispatchDriver {
 public:
  using DispatchDriver::DispatchDriver;
  CPFPlot Item(const kxplat::VARIANT &index) const;  // 0
  short GetCount() const;                            // 256
  void Remove(const kxplat::VARIANT &index);         // 257
  CPFPlot Add();                                     // 258
};

class CPFAxes : public kxplat::DispatchDriver {
 public:
  using DispatchDriver::DispatchDriver;
  CPFAxis Item(const kxplat::VARIANT &index) const;  // 0
};

class CPFGraph : public kxmfc::CWnd {
 public:
  static const kxplat::GUID &GetClsid() { return kxplat::CLSID_GraphControl; }
  // The control as a child of the parent; FALSE when it cannot be made.
  BOOL Create(const kxplat::RECT &rect, kxmfc::CWnd *parent, kxmfc::UINT id);
  BOOL DestroyWindow() override;

  CPFPlots GetPlots() const;  // 10
  CPFAxes GetAxes() const;    // 11
  // 13: the data into plot 1; options left out.
  void PlotY(const kxplat::VARIANT &data, const kxplat::VARIANT &firstX, const kxplat::VARIANT &step,
             const kxplat::VARIANT &options);

 private:
  kxplat::DispatchDriver control_;
};

}  // namespace vyrapanels
