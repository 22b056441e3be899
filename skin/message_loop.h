#pragma once

#include "idle_handler.h"

#include <QObject>

#include <optional>
#include <vector>

class QEventLoop;

// The user-interface thread's message loop. Each run is a QEventLoop; a run
// started while another one runs nests inside it and shares the idle handlers.
// Whenever the loop is about to wait and a redraw has been armed since the
// last idle pass, every registered idle handler runs once, in registration order.
class CMessageLoop : public QObject {
public:
    CMessageLoop();
    ~CMessageLoop() override;

    // The loop registered for this thread, or nullptr.
    static CMessageLoop* Current();

    // Runs a (possibly nested) loop until the quit message; its code.
    int Run();
    bool IsRunning() const { return !runs.empty(); }

    void AddIdleHandler(CIdleHandler* handler);
    void RemoveIdleHandler(CIdleHandler* handler);

    // Queues the quit message: it ends the innermost run going when it is
    // delivered; delivered outside any run, the next run ends at once.
    void Quit(int code);
    void ArmIdlePass() { idleArmed = true; }
    bool IdleArmed() const { return idleArmed; }
    // Runs the idle handlers now if a pass is armed (what waiting would do).
    void RunIdlePass();

private:
    std::vector<QEventLoop*> runs;
    std::vector<CIdleHandler*> idleHandlers;
    std::optional<int> pendingQuit;
    bool idleArmed = true;
};

// The quit message for the thread's innermost run.
void PostQuitMessage(int code);
// Asks the thread's loop for an idle pass (the null message, an input, a timer).
void ArmIdlePass();
