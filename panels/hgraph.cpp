// CHGraph: the histogram window. It owns itself and its holder: it closes
// only under the holder's mutex (a close while another thread holds it is
// posted again), tells the frame with notice 8, and deletes itself and the
// holder.
#include <cstring>

#include "memprobe.h"
#include "vyradialogs.h"
#include "vyrapanels.h"

namespace vyrapanels {

using namespace kxplat;

namespace {

constexpr COLORREF kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

}  // namespace

CHGraph::CHGraph() : CDialog(IDD_HISTOGRAM) {}

CHGraph::~CHGraph() {
  for (SAFEARRAY *&a : m_arrays) {
    SafeArrayDestroy(a);
    a = nullptr;
  }
}

BOOL CHGraph::OnInitDialog() {
  CDialog::OnInitDialog();
  // The graph fills the window above the "Log" box.
  RECT client{}, box{};
  GetClientRect(&client);
  if (const HWND log = ::kxplat::GetDlgItem(m_hWnd, IDC_HGRAPH_LOG)) {
    ::kxplat::GetWindowRect(log, &box);
    POINT top{box.left, box.top};
    ScreenToClient(m_hWnd, &top);
    client.bottom = top.y - 4;
  }
  client.left += 4, client.top += 4, client.right -= 4;
  m_graph.Create(client, this, IDC_HGRAPH_GRAPH);
  MapCommand(kxmfc::BN_CLICKED, IDC_HGRAPH_LOG, [this] { OnLog(); });
  MapMessage(WM_HISTOGRAM, [this](WPARAM w, LPARAM l) { return OnHistogram(w, l); });
  return TRUE;
}

LRESULT CHGraph::OnHistogram(WPARAM wparam, LPARAM lparam) {
  if (wparam & kHistogramLog) {
    if (const HWND box = ::kxplat::GetDlgItem(m_hWnd, IDC_HGRAPH_LOG))
      SendMessageA(box, kxmfc::BM_SETCHECK, lparam != 0 ? kxmfc::BST_CHECKED : kxmfc::BST_UNCHECKED, 0);
    OnLog();
  }
  if (!(wparam & kHistogramImage)) return static_cast<LRESULT>(wparam);
  const auto *image = reinterpret_cast<const HistogramImage *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(lparam)));
  if (!image || IsBadReadPtr(image, sizeof *image)) return -1;
  return Plot(*image);
}

void CHGraph::OnLog() {
  const HWND box = ::kxplat::GetDlgItem(m_hWnd, IDC_HGRAPH_LOG);
  SetLog(box && SendMessageA(box, kxmfc::BM_GETCHECK, 0, 0) == kxmfc::BST_CHECKED);
}

void CHGraph::SetLog(bool on) {
  m_bLog = on;
  m_graph.GetAxes().Item(VariantI4(2)).SetLog(on);
}

bool CHGraph::Arrays(int count) {
  const SAFEARRAYBOUND bound{kHistogramBins, 0};
  for (int i = 0; i < count; ++i)
    if (!m_arrays[i] && !(m_arrays[i] = SafeArrayCreate(VT_I4, 1, &bound))) return false;
  return true;
}

void CHGraph::Copy(int channel) {
  void *data = nullptr;
  if (!SUCCEEDED(SafeArrayAccessData(m_arrays[channel], &data))) return;
  std::memcpy(data, m_bins[channel], sizeof m_bins[channel]);
  SafeArrayUnaccessData(m_arrays[channel]);
}

int CHGraph::Plot(const HistogramImage &image) {
  if (!image.pixels || IsBadReadPtr(image.pixels, image.size)) return -1;
  const bool colour = IsColourImage(image);
  if (!Arrays(colour ? 3 : 1)) return -1;
  CountHistogram(image, m_bins);
  CPFPlots plots = m_graph.GetPlots();
  CPFAxis xAxis = m_graph.GetAxes().Item(VariantI4(1));
  if (!colour) {
    Copy(0);
    // A depth outside the table plots its empty bins over the 8-bit axis.
    const HistogramDepth *depth = HistogramDepthOf(image.bitsPerPixel, image.bytesPerPixel);
    const std::int32_t step = depth ? depth->xStep : 1, maximum = depth ? depth->axisMaximum : 256;
    if (plots.GetCount() > 1) {
      plots.Remove(VariantI4(1));
      plots.Remove(VariantI4(2));
    }
    plots.Item(VariantI4(1)).SetLineColor(kGreen);
    xAxis.SetMaximum(VariantI4(maximum));
    m_graph.PlotY(VariantArray(m_arrays[0]), VariantI4(0), VariantI4(step), VariantMissing());
    return 0;
  }
  for (int c = 0; c < 3; ++c) Copy(c);
  xAxis.SetMaximum(VariantI4(256));
  if (plots.GetCount() == 1) {
    plots.Add();
    plots.Add();
  }
  const COLORREF colours[3] = {kRed, kGreen, kBlue};
  for (int c = 0; c < 3; ++c) {
    CPFPlot plot = plots.Item(VariantI4(c + 1));
    plot.SetLineColor(static_cast<std::int32_t>(colours[c]));
    plot.PlotY(VariantArray(m_arrays[c]), VariantI4(0), VariantI4(1));
  }
  return 0;
}

void CHGraph::OnCancel() { PostMessage(WM_CLOSE); }

void CHGraph::OnClose() {
  const DWORD wait = WaitForMutex(m_hMutex, 0, "OnCloseHistograph");
  if (wait == WAIT_TIMEOUT) {
    // Another thread holds the mutex (a frame handing over an image): try
    // again once it is free.
    PostMessage(WM_CLOSE);
    return;
  }
  ownsMutex_ = OwnsAfterWait(wait);
  DestroyWindow();
}

void CHGraph::OnDestroy() {
  RECT r{};
  GetWindowRect(&r);
  closedAt_ = static_cast<std::int32_t>((m_bLog ? 0x80000000u : 0u) | ((static_cast<std::uint32_t>(r.left) & 0x7FFF) << 16) |
                                        (static_cast<std::uint32_t>(r.top) & 0xFFFF));
  m_graph.DestroyWindow();
  for (SAFEARRAY *&a : m_arrays) {
    SafeArrayDestroy(a);
    a = nullptr;
  }
  CDialog::OnDestroy();
}

void CHGraph::PostNcDestroy() {
  const HWND frame = m_hFrameWnd;
  const HANDLE mutex = m_hMutex;
  const bool owns = ownsMutex_;
  const std::int32_t closedAt = closedAt_;
  if (frame && IsWindow(frame)) SendMessageA(frame, WM_SHEET_NOTICE, kNoticeHistogramClosed, closedAt);
  // From here no holder reaches the window, and the one it owns is its own.
  CVyraDialogs *holder = ForgetHistogram(this);
  delete this;
  if (holder) {
    holder->m_pDialog = nullptr;
    delete holder;
  }
  if (owns) ReleaseMutex(mutex);
}

}  // namespace vyrapanels
