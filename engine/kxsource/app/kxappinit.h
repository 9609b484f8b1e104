// Application initialisation and shut-down: the standard folders, the
// version records, the temporary folder and resource files, and the start
// and stop of every subsystem in order (AppInit, AppCleanup).
#pragma once

#include "kxenginefiles.h"
#include "kxsettings.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgobjheap.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"
#include "wevent.h"

// Reads 'CLR#' 1000 (an int32 count and the colours, big-endian) into the
// colour table of type codes; a missing list is reported.
MgErr LoadTypeCodeColors();
// The float precision of TDMapNumCode from the integer key "floatPrecision"
// (0 float32, 1 float64, 2 extended); other values are ignored.
void ReadFloatPrecisionSetting();

// The start of the engine, step by step; 0 when it is ready, else the
// first error (everything it made is taken down again, temporary files
// and the execution systems included).
MgErr AppInit();
// The last step AppInit began (1 to 39).
int32 AppInitLastStep();
// The stop after the main loop, ending with the private temporary folder.
void AppCleanup();

// The width of the release banner in the application font, measured at
// start-up.
int32 ReleaseBannerWidth();
Wind UtilityWindow();
int32 HelpFileCount();
