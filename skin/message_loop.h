#pragma once

#include "idle_handler.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The user-interface thread's message loop. A run started while another one
// runs nests inside it and shares the idle handlers. Whenever the loop is
// about to wait and a redraw has been armed since the last idle pass, every
// registered idle handler runs once, in registration order.
class CMessageLoop {
public:
    CMessageLoop();
    ~CMessageLoop();
    CMessageLoop(const CMessageLoop&) = delete;
    CMessageLoop& operator=(const CMessageLoop&) = delete;

    // The loop registered for this thread, or nullptr.
    static CMessageLoop* Current();

    // Runs a (possibly nested) loop until the quit message; its code.
    int Run();
    bool IsRunning() const { return runs > 0; }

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
    struct Platform;
    // What the quit message does once it is taken from the queue.
    void TakeQuit(int code);
    // The first loop made on a thread is its loop until it goes.
    static void Register(CMessageLoop* loop);
    static void Unregister(CMessageLoop* loop);

    std::unique_ptr<Platform> platform;
    std::vector<CIdleHandler*> idleHandlers;
    std::optional<int> pendingQuit;
    int runs = 0;
    bool idleArmed = true;
};

// The quit message for the thread's innermost run (named apart from the
// Windows function of the same purpose).
void PostLoopQuit(int code);
// Asks the thread's loop for an idle pass (the null message, an input, a timer).
void ArmIdlePass();
// Runs task on the user-interface thread, after what is queued there now;
// safe from any thread. Dropped when no application runs.
void PostToUserInterface(std::function<void()> task);
