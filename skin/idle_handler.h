#pragma once

// Called by the thread's message loop on an idle pass.
class CIdleHandler {
public:
    virtual bool OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};
