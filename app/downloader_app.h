#pragma once

// Runs the program: single-instance lock, platform services, the main window
// through runMainWindow, and the shutdown in reverse. Returns the exit code:
// the window's quit code (101, 109 or 2); a second instance does not return
// but ends with -1.
int RunDownloader(int argc, char** argv, int (*runMainWindow)());

// Constructs the main window, runs it without an owner and returns its quit
// code (2 when it could not be created).
int RunMainWindow();
