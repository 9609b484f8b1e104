// The status codes of the camera file manager's C interfaces (the imgr...
// and cfm... functions and the record operations behind them). Warnings have
// the high half 0x3FF6, errors 0xBFF6; argument checks give 0xBFF60005 for
// the first argument up to 0xBFF6000A for the sixth.
#pragma once

#include "status.h"

constexpr VyraStatusCode kVyraLockedHere = 0x3FF60003;        // locked by this process (count raised or still above 0)
constexpr VyraStatusCode kVyraNotOffered = 0xBFF60001;        // operation not offered for this kind of handle
constexpr VyraStatusCode kVyraNoMemory = 0xBFF60003;
constexpr VyraStatusCode kVyraIniKey = 0xBFF60004;            // INI key missing, put failed, file not loaded
constexpr VyraStatusCode kVyraArg1 = 0xBFF60005;              // null or invalid handle, or first argument
constexpr VyraStatusCode kVyraArg2 = 0xBFF60006;
constexpr VyraStatusCode kVyraArg3 = 0xBFF60007;
constexpr VyraStatusCode kVyraArg4 = 0xBFF60008;
constexpr VyraStatusCode kVyraArg5 = 0xBFF60009;
constexpr VyraStatusCode kVyraArg6 = 0xBFF6000A;
constexpr VyraStatusCode kVyraNotSupported = 0xBFF6000D;      // also out of range, INI object not made, table full
constexpr VyraStatusCode kVyraCameraOpen = 0xBFF60014;        // a camera file could not be opened
constexpr VyraStatusCode kVyraCameraInvalid = 0xBFF60018;     // camera not opened for a channel, not valid, no section for the board
constexpr VyraStatusCode kVyraNoInterface = 0xBFF60027;       // no interface file of that name
constexpr VyraStatusCode kVyraLockedElsewhere = 0xBFF6002E;   // locked by another process, or locked while opened by name
constexpr VyraStatusCode kVyraPgTooManyEntries = 0xBFF60040;  // a pulse program needs more than 31 entries
constexpr VyraStatusCode kVyraPgBadTime = 0xBFF60041;         // a transition time cannot be evaluated
