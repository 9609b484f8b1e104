/*
 * Drives the graph control through its automation object, by member number. CPFGraph::Create makes
 * the control's window and attaches its dispatch interface to control_; GetPlots and GetAxes then
 * ask that object for the collections, whose Item and Add calls wrap the single plots and axes.
 * The numbers passed to Invoke must match the control's own, since the compiler cannot check them.
 * The wrappers return nothing about a failed call: setters drop the result, and GetCount gives 0.
 */
#include "pfgraph.h"

namespace vyrapanels {

using namespace kxplat;

void CPFPlot::SetLineColor(std::int32_t colour) { Invoke(14, DISPATCH_PROPERTYPUT, {VariantI4(colour)}, nullptr); }

void CPFPlot::PlotY(const VARIANT &data, const VARIANT &firstX, const VARIANT &step) {
  Invoke(20, DISPATCH_METHOD, {data, firstX, step}, nullptr);
}

void CPFAxis::SetLog(bool on) { Invoke(1, DISPATCH_PROPERTYPUT, {VariantBool(on)}, nullptr); }

void CPFAxis::SetMaximum(const VARIANT &maximum) { Invoke(2, DISPATCH_PROPERTYPUT, {maximum}, nullptr); }

namespace {

// The object a call hands back, or none.
IDispatch *ObjectOf(HRESULT hr, VARIANT &v) {
  // The interface is handed on without VariantClear, which would release its reference. Any other
  // result is cleared and becomes a null pointer.
  if (SUCCEEDED(hr) && v.vt == VT_DISPATCH) return v.pdispVal;
  VariantClear(&v);
  return nullptr;
}

}  // namespace

CPFPlot CPFPlots::Item(const VARIANT &index) const {
  VARIANT v;
  // ObjectOf takes v by reference, so it reads what Invoke has just written there.
  return CPFPlot(ObjectOf(Invoke(0, DISPATCH_METHOD, {index}, &v), v));
}

short CPFPlots::GetCount() const {
  VARIANT v;
  std::int32_t count = 0;
  if (SUCCEEDED(Invoke(256, DISPATCH_PROPERTYGET, {}, &v))) VariantToI4(v, &count);
  VariantClear(&v);
  return static_cast<short>(count);
}

void CPFPlots::Remove(const VARIANT &index) { Invoke(257, DISPATCH_METHOD, {index}, nullptr); }

CPFPlot CPFPlots::Add() {
  VARIANT v;
  return CPFPlot(ObjectOf(Invoke(258, DISPATCH_METHOD, {}, &v), v));
}

CPFAxis CPFAxes::Item(const VARIANT &index) const {
  VARIANT v;
  return CPFAxis(ObjectOf(Invoke(0, DISPATCH_METHOD, {index}, &v), v));
}

BOOL CPFGraph::Create(const RECT &rect, kxmfc::CWnd *parent, kxmfc::UINT id) {
  // A second Create on a live window is refused, so control_ is not replaced under it.
  if (m_hWnd || !parent || !parent->m_hWnd) return FALSE;
  const HWND hwnd = CreateControlWindow(GetClsid(), WS_CHILD | WS_VISIBLE, rect, parent->m_hWnd, id);
  if (!hwnd) return FALSE;
  control_.AttachDispatch(ControlDispatch(hwnd));
  return Attach(hwnd);
}

BOOL CPFGraph::DestroyWindow() {
  // The automation object is let go while the control's window still exists.
  control_.ReleaseDispatch();
  return CWnd::DestroyWindow();
}

CPFPlots CPFGraph::GetPlots() const { return CPFPlots(control_.GetObject(10)); }

CPFAxes CPFGraph::GetAxes() const { return CPFAxes(control_.GetObject(11)); }

void CPFGraph::PlotY(const VARIANT &data, const VARIANT &firstX, const VARIANT &step, const VARIANT &options) {
  control_.Invoke(13, DISPATCH_METHOD, {data, firstX, step, options}, nullptr);
}

}  // namespace vyrapanels
