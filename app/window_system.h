#pragma once

#include <memory>

// The window system of the run: the toolkit's application object, which the
// windows, their timers and posted messages need. Windows end their runs
// with their own quit codes, so the last window's closing ends nothing.
class CWindowSystem {
public:
    // Connects to the window system. With startFailed, a window system that
    // cannot be reached ends the process: startFailed runs, one line goes to
    // standard error and the exit code is 2. Without, the toolkit's own
    // handling applies.
    CWindowSystem(int& argc, char** argv, void (*startFailed)());
    ~CWindowSystem();
    CWindowSystem(const CWindowSystem&) = delete;
    CWindowSystem& operator=(const CWindowSystem&) = delete;

    // The toolkit's own texts (message box buttons, the folder browser) in
    // simplified Chinese like every other text of the program, whatever the
    // user's locale. False when its translations are not installed; it then
    // shows its English.
    bool InstallTranslations();

private:
    struct Toolkit;
    std::unique_ptr<Toolkit> toolkit;
};
