// The engine's record of consistency failures, manager-error reports, alerts
// and debug lines. Consistency failures end the process unless continuing is
// allowed; tests allow it and read back what was raised, so that every
// "failure, then this result" rule can be checked.
#pragma once

#include <string>
#include <vector>

#include "mgtypes.h"

namespace kx {

struct RaisedFailure {
  enum Kind { Assertion, ManagerError, Alert, DebugLine } kind;
  std::string file;  // base name of the reporting source file; empty for alerts and lines
  int32 line = 0;
  MgErr code = 0;    // the manager error; 0 for the other kinds
  std::string text;  // the check's message, or the alert or debug text
};

// Whether a failure report returns to its caller instead of ending the process.
void SetContinueAfterFailure(bool on);
bool ContinueAfterFailure();

// Whether debug lines are printed at all (the "debugging" setting).
void SetDebugging(bool on);
bool Debugging();

// Everything raised since the last clear, oldest first. The log keeps at most
// the newest 4096 entries so a long run cannot grow it without bound.
std::vector<RaisedFailure> RaisedFailures();
void ClearRaisedFailures();
// Counts of one kind, and of one kind with a given code.
int CountRaised(RaisedFailure::Kind kind);
int CountRaised(RaisedFailure::Kind kind, MgErr code);

// Appends to the log (used by the reporting functions).
void RecordRaised(RaisedFailure entry);

}  // namespace kx
