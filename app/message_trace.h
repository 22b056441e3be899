#pragma once

#include <cstdint>

// A diagnostic for tests, off unless KORVATH_TRACE_MESSAGES=1: one line on
// standard error when the main window is shown ("main window shown"), per
// WM_BRING_TO_FRONT that reaches it ("WM_BRING_TO_FRONT"), per pane shown in
// it, with its place in the window ("pane shown at X,Y WxH"), and per
// activation request refused for its user ("activation ignored: uid N").
bool MessageTraceEnabled();
// Watches the main window when the trace is on; needs the window system.
void InstallMessageTrace();
// Prints unconditionally; callers install it only when the trace is on.
void TraceRejectedActivation(int64_t peerUid);
