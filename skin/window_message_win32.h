#pragma once

#include "window_message.h"

#include <windows.h>

// The handler of one of the program's windows, which SendWindowMessage calls
// directly: the message then means what the toolkit says, whatever the system
// would make of the same number. Windows without one get SendMessageW.
void SetMessageHandler(HWND window, CWindowMessageHandler* handler);
CWindowMessageHandler* MessageHandler(HWND window);
