// Blinking controls: each panel's blink list (a root word of its heap), the
// one global blink state {count, stop request, phase}, the blink timer of
// the application window (id 200) and the controls' Blink methods (the
// panel meaning of the CompKind message slot: 44 back to the normal look,
// 45 the blink look). User-interface thread only.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

enum : int32 { kBlinkTimerId = 200, kBlinkPhaseNormal = 34, kBlinkPhaseBlink = 35 };
enum : int32 { kBlinkMsgNormal = 44, kBlinkMsgBlink = 45 };

struct BlinkState {
  int32 count = 0;  // blinking controls in all counted panels
  int32 stop = 0;   // the next tick cancels the timer
  int16 phase = kBlinkPhaseNormal;
};
const BlinkState &BlinkStateNow();

// Start-up: {0, 0, 34}, no panel counted.
void BlinkInit();
// A loaded front panel of an ordinary VI: its blink list counted.
void BlinkAddPanelCount(OHeap heap);
// A panel heap going away: its counted controls leave the count.
void BlinkRemovePanel(OHeap heap);
// 1 when the object is in its panel's blink list (ordinary VIs only).
Bool32 BlinkWhichList(OHeap heap, int32 obj);
// Starts or stops one control blinking (an array's element is not
// changed). The first control starts the timer; the last sets the stop
// request; a control stopped is invalidated at once.
void BlinkSetOn(OHeap heap, int32 obj, Bool32 on);
// Takes a control out of its blink list: 1 when it was in it, else 0.
int32 BlinkRemove(OHeap heap, int32 obj);
// Clears the stop request and starts the timer with the blink period.
void BlinkStartTimer(int32 kind);
// The application's timer event 200.
void BlinkTimerTick(int32 id);
// Sends the phase message to every control of the list that has data; 1
// when it sent any.
Bool32 BlinkPanelPass(OHeap heap, int32 list, int32 message);
// Every blinking control of the panel in its normal look, the window
// updated.
void BlinkShowNormal(OHeap heap);
// The painters' draw kind: 1 and 2 as given; 4 becomes 1 (phase 35) or 2
// (phase 34) for a listed control of a running ordinary VI, else stays 4.
int32 BlinkResolveKind(OHeap heap, int32 obj, int32 kind);
// Whether the part id is one the control's class draws in blink colours
// (for a slide, only the active slider's parts).
Bool32 IsBlinkPart(OHeap heap, int32 control, int32 part);
// The Blink methods of the panel classes.
void RegisterBlinkMethods();
// The blink seams of the layers below filled with these routines.
void InstallBlinkWiring();
