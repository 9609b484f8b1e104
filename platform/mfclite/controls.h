// The standard controls as window classes of the window server: edit,
// drop-down-list combo box, list box, buttons (push, default, check, radio,
// group box), static text and picture, up-down, trackbar and tab control.
// They draw with the drawing device and the dialog font and keep the
// platform's notification rules (see the table in the class layer's tests):
// a program's SetWindowText on an edit sends EN_CHANGE, a program's
// selection or position change sends nothing, the user's does; disabled
// controls drop their input.
#pragma once

#include <cstdint>
#include <vector>

#include "font.h"
#include "winapi.h"

namespace kxmfc {

using namespace kxplat;  // NOLINT: the class layer speaks the platform's names

// Registers the classes (again after the window server was reset); true when
// all are there. The frame side's classes (tree, bars, menu bar) come too.
bool RegisterControlClasses();
bool RegisterFrameClasses();
// Registers a window class of the program unless one of that name is there
// already; true when it is there afterwards. `background` is a system colour
// index, or -1 for none.
bool RegisterClassOnce(const char *name, WNDPROC proc, UINT style = 0, int extraBytes = 0, int background = -1);

constexpr UINT WM_NOTIFY = 0x004E, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031, WM_GETDLGCODE = 0x0087;

struct NMHDR {
  HWND hwndFrom;
  UINT idFrom;
  UINT code;
};
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};
static_assert(sizeof(NMHDR) == 12, "a notification header is 12 bytes");

// Class names.
constexpr char kEditClass[] = "EDIT", kComboClass[] = "COMBOBOX", kListClass[] = "LISTBOX",
               kButtonClass[] = "BUTTON", kStaticClass[] = "STATIC", kUpDownClass[] = "msctls_updown32",
               kTrackbarClass[] = "msctls_trackbar32", kTabClass[] = "SysTabControl32";

// Edit
constexpr DWORD ES_LEFT = 0, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800, ES_NUMBER = 0x2000;
constexpr UINT EM_GETSEL = 0xB0, EM_SETSEL = 0xB1, EM_LIMITTEXT = 0xC5, EM_SETREADONLY = 0xCF;
constexpr UINT EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300, EN_UPDATE = 0x400;

// Combo box (drop-down list)
constexpr DWORD CBS_DROPDOWN = 2, CBS_DROPDOWNLIST = 3;
constexpr UINT CB_ADDSTRING = 0x143, CB_DELETESTRING = 0x144, CB_GETCOUNT = 0x146, CB_GETCURSEL = 0x147,
               CB_GETLBTEXT = 0x148, CB_GETLBTEXTLEN = 0x149, CB_INSERTSTRING = 0x14A, CB_RESETCONTENT = 0x14B,
               CB_SETCURSEL = 0x14E, CB_SHOWDROPDOWN = 0x14F, CB_GETITEMDATA = 0x150, CB_SETITEMDATA = 0x151,
               CB_GETDROPPEDSTATE = 0x157, CB_FINDSTRINGEXACT = 0x158;
constexpr LRESULT CB_ERR = -1;
constexpr UINT CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8;

// List box
constexpr DWORD LBS_NOTIFY = 1;
constexpr UINT LB_ADDSTRING = 0x180, LB_INSERTSTRING = 0x181, LB_DELETESTRING = 0x182, LB_RESETCONTENT = 0x184,
               LB_SETCURSEL = 0x186, LB_GETCURSEL = 0x188, LB_GETTEXT = 0x189, LB_GETTEXTLEN = 0x18A,
               LB_GETCOUNT = 0x18B, LB_GETITEMDATA = 0x199, LB_SETITEMDATA = 0x19A;
constexpr LRESULT LB_ERR = -1;
constexpr UINT LBN_SELCHANGE = 1, LBN_DBLCLK = 2;

// Buttons
constexpr DWORD BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_CHECKBOX = 2, BS_AUTOCHECKBOX = 3,
                BS_RADIOBUTTON = 4, BS_GROUPBOX = 7, BS_AUTORADIOBUTTON = 9, BS_TYPEMASK = 0xF;
constexpr DWORD WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
constexpr UINT BM_GETCHECK = 0xF0, BM_SETCHECK = 0xF1, BM_GETSTATE = 0xF2, BM_CLICK = 0xF5;
constexpr UINT BN_CLICKED = 0;
constexpr WPARAM BST_UNCHECKED = 0, BST_CHECKED = 1;

// Static
constexpr DWORD SS_CENTER = 1, SS_RIGHT = 2, SS_BITMAP = 0xE, SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80;
constexpr UINT STM_SETIMAGE = 0x172, STM_GETIMAGE = 0x173;
constexpr WPARAM IMAGE_BITMAP = 0;

// Up-down
constexpr DWORD UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4, UDS_ALIGNLEFT = 0x8,
                UDS_AUTOBUDDY = 0x10, UDS_ARROWKEYS = 0x20, UDS_HORZ = 0x40, UDS_NOTHOUSANDS = 0x80;
constexpr UINT UDM_SETRANGE = 0x465, UDM_GETRANGE = 0x466, UDM_SETPOS = 0x467, UDM_GETPOS = 0x468,
               UDM_SETBUDDY = 0x469, UDM_GETBUDDY = 0x46A, UDM_SETACCEL = 0x46B, UDM_GETACCEL = 0x46C,
               UDM_SETRANGE32 = 0x46F, UDM_GETRANGE32 = 0x470, UDM_SETPOS32 = 0x471, UDM_GETPOS32 = 0x472;
constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
struct UDACCEL {
  UINT nSec;
  UINT nInc;
};

// Trackbar
constexpr DWORD TBS_HORZ = 0, TBS_VERT = 2, TBS_NOTICKS = 0x10;
constexpr UINT TBM_GETPOS = 0x400, TBM_GETRANGEMIN = 0x401, TBM_GETRANGEMAX = 0x402, TBM_SETTIC = 0x404,
               TBM_SETPOS = 0x405, TBM_SETRANGE = 0x406, TBM_SETRANGEMIN = 0x407, TBM_SETRANGEMAX = 0x408,
               TBM_CLEARTICS = 0x409, TBM_GETNUMTICS = 0x410, TBM_SETTICFREQ = 0x414, TBM_SETPAGESIZE = 0x415,
               TBM_GETPAGESIZE = 0x416, TBM_SETLINESIZE = 0x417, TBM_GETLINESIZE = 0x418;
constexpr UINT TB_LINEUP = 0, TB_LINEDOWN = 1, TB_PAGEUP = 2, TB_PAGEDOWN = 3, TB_THUMBPOSITION = 4,
               TB_THUMBTRACK = 5, TB_TOP = 6, TB_BOTTOM = 7, TB_ENDTRACK = 8;

// Tab control
struct TCITEMA {
  UINT mask;
  DWORD dwState, dwStateMask;
  char *pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
constexpr UINT TCIF_TEXT = 1, TCIF_PARAM = 8;
constexpr UINT TCM_GETITEMCOUNT = 0x1304, TCM_INSERTITEMA = 0x1307, TCM_DELETEITEM = 0x1308,
               TCM_DELETEALLITEMS = 0x1309, TCM_GETITEMRECT = 0x130A, TCM_GETCURSEL = 0x130B,
               TCM_SETCURSEL = 0x130C, TCM_ADJUSTRECT = 0x1328;
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551), TCN_SELCHANGING = static_cast<UINT>(-552);

// A window's children in the order they were made (the order of a
// dialog's items: tab order and radio groups follow it).
std::vector<HWND> ChildrenInOrder(HWND parent);

// The dialog font every control draws with: 8-point "MS Sans Serif" (the
// font layer resolves the face); 0 when no font can be made.
HFONT DialogFont();

inline WPARAM MakeWParam(int lo, int hi) {
  return static_cast<WPARAM>((static_cast<std::uint32_t>(lo) & 0xFFFF) | (static_cast<std::uint32_t>(hi) << 16));
}
inline LPARAM MakeLong(int lo, int hi) { return static_cast<LPARAM>(MakeWParam(lo, hi)); }
inline int LoWord(std::uint32_t v) { return static_cast<int>(v & 0xFFFF); }
inline int HiWord(std::uint32_t v) { return static_cast<int>(v >> 16); }

}  // namespace kxmfc
