/*
 * Waits on a condition while the thread's window messages keep running.
 */
#include "message_pump_win32.h"

#include <windows.h>

bool PumpUntil(const std::function<bool()>& done) {
    const ULONGLONG giveUp = GetTickCount64() + 60000;
    while (!done()) {
        if (GetTickCount64() > giveUp) {
            return false;
        }
        // Returns on new input or after 50 ms, so done() is polled again even when no message
        // arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        PumpPending();
    }
    return true;
}

void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
