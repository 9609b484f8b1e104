// The application's own windows around start-up (the launch picture and its
// status lines), the automatic launch of the VIs the main resource file
// names, the in-process VI-server entry, and small services that other
// subsystems call: appending text to long strings, finding a cluster
// element by name, and the alert entry of the run-time routine table.
#pragma once

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"
#include "wevent.h"

// The launch window: 560 x 430, centred on the monitor nearest (0, 0),
// shown at once; null when it cannot be made (or is already up: the one
// window is returned).
Wind CreateLaunchWindow();
Wind LaunchWindow();
// The start-up's launch window made and drawn at once, and its status line
// (the bottom line, kept for redraws; nothing without the window).
void OpenLaunchWindow();
void ShowLaunchWindowStatus(ConstPStr text);
// White, the launch picture (4997 in colour, 4996 in black and white)
// centred 10 pixels below the top, the text of 'STR ' 5200; with
// redrawStatus the kept status line again.
void DrawLaunchPicture(Wind window, Bool32 redrawStatus);
// A status text at line 1 to 4 (transparent, rising 25 pixels a line above
// the bottom: 50, 25, 75, 100) or at the bottom line (any other line: on
// white, kept for redraws), each raised by extraOffset.
void ShowLaunchStatus(Wind window, ConstPStr text, int32 line, int32 extraOffset);
// Destroys the launch window; the second also closes the start dialog when
// it is up.
void CloseLaunchWindow();
void CloseLaunchAndStartDialog();

// The About box on the launch rectangle moved down by 25: the launch
// picture, the version (item 1 of list 316), free and used memory (items 5
// and 3), and the credits of long-string list 121: item 1's first line
// fixed, item 2 scrolling sideways one pixel every 20 ms after a pause of
// 3000 ms, again after each pass. A mouse-down, the key of code 2 or cancel
// closes it. Asked for while it is up, it beeps.
void ShowAboutBox();
void CloseAboutBox();
Wind AboutBoxWindow();
int32 AboutCreditsScroll();

// Opens the VIs of 'PTH#' 200 of the main resource chain, in order, as
// documents (option 12); a path that is not absolute is named in a debug
// line and dropped.
void AutoLaunchVIs();

// The reply of a VI-server request made in this process.
struct VIServerReply {
  int32 status;
  LStrHandle text;
};
// No VI server runs in-process: the reply says so; always 53.
extern "C" MgErr LocalVIServer(const void *request, VIServerReply *reply);

// Appends a zero-terminated text (kind 52) or a length-byte text (kind 53)
// to a long-string handle: 0, the resize error, or 1 for another kind or a
// null handle.
enum : int32 { kTextKindCString = 52, kTextKindPString = 53 };
MgErr AppendTextToLStr(int32 kind, LStrHandle h, const void *text);

// The index of the element of a cluster type whose name is `name`, with its
// byte offset in the cluster's data; -1 when there is none (or the type is
// not a cluster).
int32 FindClusterElementByName(ConstTDPtr clusterType, ConstPStr name, int32 *offsetOut);

// The controls of a panel heap's control list (the Front Panel's), searched
// by label: the first whose trimmed label text equals name (a long string),
// or 0. FindPanelControlOfType also asks for the data type (equal to type)
// and the direction (an indicator when isIndicator, else a control), and
// gives the control's index in the list (-1 when none); CheckControlOfType
// gives its offset and answers whether there is one.
int32 FindControlByLabel(OHeap panelHeap, LStrHandle name);
int32 FindPanelControlOfType(OHeap panelHeap, LStrHandle name, ConstTDPtr type, Bool32 isIndicator, int32 *indexOut);
Bool32 CheckControlOfType(OHeap panelHeap, LStrHandle name, ConstTDPtr type, Bool32 isIndicator, int32 *offsetOut);

// Run-time routine 628: shows 'STR ' 2002 in an alert when it exists; 0.
extern "C" int32 ShowRoutineAlert(int32 ignored);
constexpr int32 kShowRoutineAlertIndex = 628;

// Puts ShowRoutineAlert in the routine table (the launch window, the About
// box and the start dialog are plain calls of the start-up and the event
// handler).
void InstallLaunchWiring();
