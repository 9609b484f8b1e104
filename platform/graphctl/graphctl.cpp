// The graph control: its state behind the window, its automation objects
// (which keep the state alive while a caller holds one) and its drawing.
#include "graphctl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "gdi.h"
#include "textout.h"

namespace kxplat {

const GUID CLSID_GraphControl = {0x6C1E3A52, 0x9F0B, 0x4B7E, {0x8E, 0x21, 0x5A, 0x3D, 0x7C, 0x90, 0xB1, 0x04}};

namespace {

constexpr char kClassName[] = "KXGraphControl";
constexpr COLORREF kGreen = 0x00FF00;

// One data series: value i is drawn at x = firstX + step * i. The id stays with the plot when
// removals shift its position in the list.
struct Plot {
  explicit Plot(int plotId) : id(plotId) {}
  int id;
  COLORREF colour = kGreen;
  std::vector<std::int32_t> values;
  std::int32_t firstX = 0, step = 1;
};

// A maximum of 0 means that Paint derives the end of the axis from the data; AxisEnd gives -1 a
// special meaning on the x axis.
struct Axis {
  std::int32_t maximum = 0;
  bool log = false;
};

// State shared by the window and the automation objects, each holding a shared_ptr, so it lives
// until the last of them lets go. The std::mutex is not recursive: code that runs under it must
// not lock again.
struct Graph {
  std::mutex lock;
  HWND hwnd = 0;                   // guarded by lock; 0 once the window is gone
  std::vector<Plot> plots;         // guarded by lock
  Axis axes[2];                    // guarded by lock
  std::vector<std::string> calls;  // guarded by lock
  int nextId = 1;                  // guarded by lock

  // A new graph starts with one empty plot, whose id is 1.
  Graph() { plots.push_back(Plot(nextId++)); }
  // Must be called with lock held, because it reads hwnd. Once the window is gone, changes are
  // kept but nothing is redrawn.
  void Changed() {
    if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
  }
};

// One class, Object, serves these five kinds; the kind decides which member numbers it answers.
enum class Kind { graph, plots, axes, plot, axis };

// The arguments in their written order.
std::vector<VARIANT> Arguments(const DISPPARAMS *p) {
  std::vector<VARIANT> args;
  if (!p || !p->rgvarg) return args;
  // The arguments arrive last first, so walking down from cArgs restores the written order: stored
  // b, a comes out as a, b. The copies are shallow and take no references, so they are good only
  // for the duration of the call.
  for (UINT i = p->cArgs; i > 0; --i) args.push_back(p->rgvarg[i - 1]);
  return args;
}

// Copies the elements out, so the caller may destroy its array as soon as the call returns. The
// length comes from the two bounds, so the lower bound itself does not matter: bounds 1 to 256
// give 256 values.
bool ArrayValues(const VARIANT &v, std::vector<std::int32_t> *out) {
  if (v.vt != (VT_ARRAY | VT_I4) || !v.parray || SafeArrayElementType(v.parray) != VT_I4) return false;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v.parray, 1, &lo);
  SafeArrayGetUBound(v.parray, 1, &hi);
  void *data = nullptr;
  if (!SUCCEEDED(SafeArrayAccessData(v.parray, &data))) return false;
  const auto *first = static_cast<const std::int32_t *>(data);
  out->assign(first, first + (hi >= lo ? hi - lo + 1 : 0));
  // Without this the array would stay locked and its owner could not destroy it.
  SafeArrayUnaccessData(v.parray);
  return true;
}

// An automation object is a small handle: a kind, an item and a share of the graph. Several
// handles can exist for the same plot or axis; they hold no graph data of their own. The count
// starts at 1, owned by whoever created the handle, and the private destructor leaves Release as
// the way to end it.
class Object final : public IDispatch {
 public:
  Object(std::shared_ptr<Graph> graph, Kind kind, int item) : graph_(std::move(graph)), kind_(kind), item_(item) {}

  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IDispatch)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch *>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the member no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Invoke(DISPID member, WORD flags, DISPPARAMS *params, VARIANT *result) override {
    const std::vector<VARIANT> args = Arguments(params);
    if (result) VariantInit(result);
    // Held until the redraw has been requested. Record, Call and the helpers they use all rely on
    // it and take no lock themselves.
    std::lock_guard<std::mutex> g(graph_->lock);
    // Recorded before the call runs, so failed calls appear too, and a plot is named by its
    // position before any change.
    Record(member, flags, args);
    const HRESULT hr = Call(member, flags, args, result);
    // Any successful call that is not a property get asks for a redraw, even a method that merely
    // looks up an item.
    if (SUCCEEDED(hr) && !(flags & DISPATCH_PROPERTYGET)) graph_->Changed();
    return hr;
  }

 private:
  ~Object() = default;

  // Plots are named by their present position, counted from 1, not by id. If the first of three
  // plots is removed, the handle for id 2 reports as plot1.
  std::string Name() const {
    switch (kind_) {
      case Kind::graph: return "graph";
      case Kind::plots: return "plots";
      case Kind::axes: return "axes";
      case Kind::axis: return "axis" + std::to_string(item_ + 1);
      case Kind::plot: {
        const int at = PlotIndex();
        return at < 0 ? std::string("plot?") : "plot" + std::to_string(at + 1);
      }
    }
    return "?";
  }

  // Adds one line per call; fetching the first plot gives "plots 0 call(i4:1)". If several flags
  // are set, put wins over get and get over call.
  void Record(DISPID member, WORD flags, const std::vector<VARIANT> &args) {
    std::string line = Name() + " " + std::to_string(member) + " ";
    line += (flags & DISPATCH_PROPERTYPUT) ? "put(" : (flags & DISPATCH_PROPERTYGET) ? "get(" : "call(";
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? ", " : "") + VariantText(args[i]);
    graph_->calls.push_back(line + ")");
  }

  // Finds the plot by id. Ids come from a counter that only goes up, so the handle of a removed
  // plot gets -1 rather than some later plot.
  int PlotIndex() const {
    for (std::size_t i = 0; i < graph_->plots.size(); ++i)
      if (graph_->plots[i].id == item_) return static_cast<int>(i);
    return -1;
  }

  // The object a call hands out; dropped when the caller takes no result.
  HRESULT Hand(Kind kind, int item, VARIANT *result) {
    if (!result) return S_OK;
    result->vt = VT_DISPATCH;
    // The new handle's initial reference passes to the caller with the variant, so no AddRef is
    // needed here.
    result->pdispVal = new Object(graph_, kind, item);
    return S_OK;
  }

  // Plots the data into a plot: data, first x, step.
  static HRESULT PlotData(Plot &plot, const std::vector<VARIANT> &args) {
    std::vector<std::int32_t> values;
    std::int32_t first = 0, step = 0;
    // The arguments are converted into locals first, so a wrong type in any of them leaves the
    // plot untouched. Callers must already have checked that at least three are present.
    if (!ArrayValues(args[0], &values) || !VariantToI4(args[1], &first) || !VariantToI4(args[2], &step))
      return DISP_E_TYPEMISMATCH;
    plot.values = std::move(values);
    plot.firstX = first;
    plot.step = step;
    return S_OK;
  }

  // Picks the action by kind and member number. It runs under the graph's lock, and an unknown
  // member falls through to DISP_E_MEMBERNOTFOUND.
  HRESULT Call(DISPID member, WORD flags, const std::vector<VARIANT> &args, VARIANT *result) {
    Graph &g = *graph_;
    const bool get = flags & DISPATCH_PROPERTYGET, put = flags & DISPATCH_PROPERTYPUT,
               method = flags & DISPATCH_METHOD;
    // Checks the way a member is called and then the argument count; args may be indexed only
    // after this has returned S_OK.
    auto expect = [&](bool kind, std::size_t count) -> HRESULT {
      if (!kind) return DISP_E_MEMBERNOTFOUND;
      return args.size() == count ? S_OK : DISP_E_BADPARAMCOUNT;
    };
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    switch (kind_) {
      case Kind::graph:
        if (member == 10 || member == 11) {
          if ((hr = expect(get, 0)) != S_OK) return hr;
          return Hand(member == 10 ? Kind::plots : Kind::axes, 0, result);
        }
        if (member == 13) {
          if ((hr = expect(method, 4)) != S_OK) return hr;
          // The fourth argument is accepted only as the marker for one left out, as VariantMissing
          // makes it.
          if (args[3].vt != VT_ERROR || args[3].scode != DISP_E_PARAMNOTFOUND) return DISP_E_TYPEMISMATCH;
          // The caller may have removed every plot; one is added so that g.plots[0] exists.
          // Otherwise the first plot keeps its colour and only its data is replaced.
          if (g.plots.empty()) g.plots.push_back(Plot(g.nextId++));
          return PlotData(g.plots[0], args);
        }
        return hr;
      case Kind::plots:
      case Kind::axes: {
        const std::size_t count = kind_ == Kind::plots ? g.plots.size() : 2;
        if (member == 0 || (kind_ == Kind::plots && member == 257)) {
          if ((hr = expect(method, 1)) != S_OK) return hr;
          std::int32_t index = 0;
          if (!VariantToI4(args[0], &index)) return DISP_E_TYPEMISMATCH;
          // Indexes count from 1, so 1 means g.plots[0]. Testing for less than 1 first keeps a
          // negative index from turning into a huge unsigned one.
          if (index < 1 || std::size_t(index) > count) return DISP_E_BADINDEX;
          if (member == 257) {
            // Later plots move down one place. Their handles go on working because they hold ids,
            // not positions.
            g.plots.erase(g.plots.begin() + (index - 1));
            return S_OK;
          }
          // A plot's handle stores its id, an axis handle its index from 0, since the two axes are
          // fixed.
          return kind_ == Kind::plots ? Hand(Kind::plot, g.plots[std::size_t(index - 1)].id, result)
                                      : Hand(Kind::axis, index - 1, result);
        }
        if (kind_ == Kind::plots && member == 256) {
          if ((hr = expect(get, 0)) != S_OK) return hr;
          if (!result) return E_INVALIDARG;
          *result = VariantI2(static_cast<std::int16_t>(count));
          return S_OK;
        }
        if (kind_ == Kind::plots && member == 258) {
          if ((hr = expect(method, 0)) != S_OK) return hr;
          // The plot is added even if the caller takes no result; it can then be reached by its
          // index.
          g.plots.push_back(Plot(g.nextId++));
          return Hand(Kind::plot, g.plots.back().id, result);
        }
        return hr;
      }
      case Kind::axis: {
        Axis &axis = g.axes[item_];
        if (member == 1) {
          if ((hr = expect(put, 1)) != S_OK) return hr;
          if (args[0].vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
          // Any nonzero value counts as true; VARIANT_TRUE itself is -1.
          axis.log = args[0].boolVal != 0;
          return S_OK;
        }
        if (member == 2) {
          if ((hr = expect(put, 1)) != S_OK) return hr;
          return VariantToI4(args[0], &axis.maximum) ? S_OK : DISP_E_TYPEMISMATCH;
        }
        return hr;
      }
      case Kind::plot: {
        const int at = PlotIndex();
        // Unknown members are turned away first, so they get the same error whether or not the
        // plot still exists.
        if (member != 14 && member != 20) return hr;
        if (at < 0) return DISP_E_BADINDEX;  // the plot was removed
        Plot &plot = g.plots[std::size_t(at)];
        if (member == 14) {
          if ((hr = expect(put, 1)) != S_OK) return hr;
          std::int32_t colour = 0;
          if (!VariantToI4(args[0], &colour)) return DISP_E_TYPEMISMATCH;
          // Only the low 24 bits are kept, so -1 becomes 0xFFFFFF.
          plot.colour = static_cast<COLORREF>(colour) & 0x00FFFFFF;
          return S_OK;
        }
        if ((hr = expect(method, 3)) != S_OK) return hr;
        return PlotData(plot, args);
      }
    }
    return hr;
  }

  std::shared_ptr<Graph> graph_;
  Kind kind_;
  int item_;  // the plot's id, or the axis index
  std::atomic<ULONG> refs_{1};
};

// The window's reference to its state, behind its first extra word.
std::shared_ptr<Graph> *Holder(HWND hwnd) {
  return reinterpret_cast<std::shared_ptr<Graph> *>(
      static_cast<std::uintptr_t>(static_cast<std::uint32_t>(GetWindowLongA(hwnd, 0))));
}

// Returns a shared reference to the window's state, or null for anything but a live graph window.
// The class name is checked before Holder reads the extra word, because in a window of another
// class that word would not be a pointer to a Graph.
std::shared_ptr<Graph> StateOf(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  char name[32] = {};
  GetClassNameA(hwnd, name, sizeof name);
  if (std::string(name) != kClassName) return nullptr;
  std::shared_ptr<Graph> *h = Holder(hwnd);
  return h ? *h : nullptr;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// -1 stands for the full unsigned 32-bit range; other values are used as they are.
double AxisEnd(std::int32_t maximum) { return maximum == -1 ? 4294967296.0 : double(maximum); }

// Draws background, axes, labels and then the plots, so the curves lie on top. The caller holds
// the graph's lock throughout.
void Paint(HWND hwnd, HDC dc, Graph &g) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const HBRUSH white = CreateSolidBrush(0xFFFFFF);
  FillRect(dc, &client, white);
  DeleteObject(white);
  // The margins leave room for the labels. A client area of 200 by 100 gives columns 44 to 187 and
  // rows 8 to 77, so width is 144 and height 70.
  const RECT area{client.left + 44, client.top + 8, client.right - 12, client.bottom - 22};
  // Too small for a chart: the window has already been filled white and stays that way.
  if (area.right <= area.left + 4 || area.bottom <= area.top + 4) return;
  const int width = area.right - area.left, height = area.bottom - area.top;

  // The x axis ends at its maximum, else after the last point; the y axis
  // at the largest value.
  double xEnd = AxisEnd(g.axes[0].maximum), yEnd = g.axes[1].maximum > 0 ? double(g.axes[1].maximum) : 0;
  for (const Plot &p : g.plots) {
    // The end lies one step past the last point: 256 values from 0 with step 1 give 256, while the
    // last is drawn at 255.
    if (g.axes[0].maximum == 0) xEnd = std::max(xEnd, double(p.firstX) + double(p.step) * double(p.values.size()));
    if (g.axes[1].maximum <= 0)
      for (std::int32_t v : p.values) yEnd = std::max(yEnd, double(v));
  }
  // Both ends are divisors below, as is the logarithm of 1 + yEnd, so neither may stay at zero.
  if (xEnd <= 0) xEnd = 1;
  if (yEnd <= 0) yEnd = 1;
  auto scaleY = [&](double v) {
    // Adding 1 before the logarithm maps value 0 to 0. With yEnd = 999 the value 9 gives log 10 /
    // log 1000, a third of the height. The clamp pins values outside the range to the edges of the
    // chart.
    const double f = g.axes[1].log ? std::log10(1 + std::max(v, 0.0)) / std::log10(1 + yEnd) : v / yEnd;
    return area.bottom - 1 - static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * (height - 1)));
  };
  auto scaleX = [&](double x) {
    return area.left + static_cast<int>(std::lround(std::clamp(x / xEnd, 0.0, 1.0) * (width - 1)));
  };

  const HPEN black = CreatePen(PS_SOLID, 1, 0x000000);
  HGDIOBJ old = SelectObject(dc, black);
  MoveToEx(dc, area.left, area.top, nullptr);
  LineTo(dc, area.left, area.bottom - 1);
  LineTo(dc, area.right, area.bottom - 1);
  for (int q = 0; q <= 4; ++q) {
    // Multiplying before dividing puts the last tick exactly on the last column: for width 144 the
    // offsets are 0, 35, 71, 107 and 143.
    const int x = area.left + (width - 1) * q / 4, y = area.bottom - 1 - (height - 1) * q / 4;
    MoveToEx(dc, x, area.bottom - 1, nullptr);
    LineTo(dc, x, area.bottom + 3);
    MoveToEx(dc, area.left - 4, y, nullptr);
    LineTo(dc, area.left, y);
  }
  // The old pen goes back first, since a pen must not be deleted while it is selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(black);

  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, 0x000000);
  const std::string x0 = "0", x1 = Number(xEnd), y1 = Number(yEnd);
  TextOutA(dc, area.left - 2, area.bottom + 4, x0.c_str(), static_cast<int>(x0.size()));
  SIZE s{0, 0};
  GetTextExtentPoint32A(dc, x1.c_str(), static_cast<int>(x1.size()), &s);
  TextOutA(dc, area.right - s.cx, area.bottom + 4, x1.c_str(), static_cast<int>(x1.size()));
  GetTextExtentPoint32A(dc, y1.c_str(), static_cast<int>(y1.size()), &s);
  // A label wider than the left margin starts at column 0 instead of being cut off at its front.
  TextOutA(dc, std::max(0, area.left - 6 - static_cast<int>(s.cx)), area.top - 2, y1.c_str(), static_cast<int>(y1.size()));
  TextOutA(dc, area.left - 14, area.bottom - 10, x0.c_str(), 1);

  for (const Plot &p : g.plots) {
    if (p.values.empty()) continue;
    std::vector<POINT> points;
    points.reserve(p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i)
      points.push_back({scaleX(double(p.firstX) + double(p.step) * double(i)), scaleY(double(p.values[i]))});
    const HPEN pen = CreatePen(PS_SOLID, 1, p.colour);
    old = SelectObject(dc, pen);
    if (points.size() == 1) {
      MoveToEx(dc, points[0].x, points[0].y, nullptr);
      // LineTo leaves out its end point, so a line one pixel long draws exactly the single point.
      LineTo(dc, points[0].x + 1, points[0].y);
    } else {
      Polyline(dc, points.data(), static_cast<int>(points.size()));
    }
    SelectObject(dc, old);
    DeleteObject(pen);
  }
}

// Ties the state to the window's life: made at WM_NCCREATE, let go at WM_NCDESTROY. Both messages
// still go on to DefWindowProcA.
LRESULT GraphProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE: {
      auto *holder = new std::shared_ptr<Graph>(std::make_shared<Graph>());
      (*holder)->hwnd = hwnd;
      SetWindowLongA(hwnd, 0, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(holder)));
      break;
    }
    case WM_NCDESTROY:
      if (std::shared_ptr<Graph> *holder = Holder(hwnd)) {
        {
          // Clearing hwnd under the lock stops surviving handles from invalidating a dead window.
          // The guard's block ends before the holder is deleted, because that may destroy the
          // graph together with its mutex.
          std::lock_guard<std::mutex> g((*holder)->lock);
          (*holder)->hwnd = 0;
        }
        delete holder;
        SetWindowLongA(hwnd, 0, 0);
      }
      break;
    case WM_ERASEBKGND:
      // Reports the background as erased; Paint fills the whole client area itself.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (std::shared_ptr<Graph> *holder = Holder(hwnd)) {
        std::lock_guard<std::mutex> g((*holder)->lock);
        Paint(hwnd, dc, **holder);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, w, l);
}

bool RegisterGraphClass() {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // Makes registration repeatable, as it is asked for with each control created.
  if (GetClassInfoExA(0, kClassName, &existing)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = GraphProc;
  // Reserves the extra word in which GraphProc stores the holder and from which Holder reads it.
  wc.cbWndExtra = 4;
  wc.lpszClassName = kClassName;
  return RegisterClassExA(&wc) != 0;
}

}  // namespace

// Takes edges, not a size: left 10, top 20, right 210, bottom 120 makes a window of 200 by 100.
// The id travels in the menu argument, as usual for child windows, and an unknown class id gives
// 0.
HWND CreateControlWindow(const GUID &clsid, DWORD style, const RECT &rect, HWND parent, UINT id) {
  if (!(clsid == CLSID_GraphControl) || !RegisterGraphClass()) return 0;
  return CreateWindowExA(0, kClassName, "", style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, static_cast<HMENU>(id), 0,
                         nullptr);
}

// Makes a new root handle on each call, which the caller must release. It stays usable after the
// window is destroyed.
IDispatch *ControlDispatch(HWND control) {
  std::shared_ptr<Graph> g = StateOf(control);
  return g ? new Object(std::move(g), Kind::graph, 0) : nullptr;
}

// Copies the state under the lock, so the view is consistent and independent of later calls. When
// it returns false, *out is not touched.
bool GraphSnapshot(HWND control, GraphView *out) {
  const std::shared_ptr<Graph> g = StateOf(control);
  if (!g || !out) return false;
  std::lock_guard<std::mutex> lock(g->lock);
  out->plots.clear();
  for (const Plot &p : g->plots) out->plots.push_back({p.colour, p.values, p.firstX, p.step});
  out->xMaximum = g->axes[0].maximum;
  out->yMaximum = g->axes[1].maximum;
  out->xLog = g->axes[0].log;
  out->yLog = g->axes[1].log;
  return true;
}

std::vector<std::string> GraphCalls(HWND control) {
  const std::shared_ptr<Graph> g = StateOf(control);
  if (!g) return {};
  std::lock_guard<std::mutex> lock(g->lock);
  return g->calls;
}

void ClearGraphCalls(HWND control) {
  if (const std::shared_ptr<Graph> g = StateOf(control)) {
    std::lock_guard<std::mutex> lock(g->lock);
    g->calls.clear();
  }
}

}  // namespace kxplat
