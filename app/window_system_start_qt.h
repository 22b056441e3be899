#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

// Without a reachable window system Qt ends the process from inside the
// application object's constructor: a hint to reinstall, SIGABRT, and the
// activation socket left behind. While a CWindowSystemStart is active, such a
// failure ends the process instead with one clear line on standard error and
// exit code 2, after cleanUp has run. Qt's messages of that moment are held
// back and passed on once the start has succeeded.
class CWindowSystemStart {
public:
    explicit CWindowSystemStart(void (*cleanUp)());
    ~CWindowSystemStart();
    CWindowSystemStart(const CWindowSystemStart&) = delete;
    CWindowSystemStart& operator=(const CWindowSystemStart&) = delete;

    // The application object exists: the previous message handler is back and
    // receives the held messages.
    void Started();

    // The line printed when no window system could be reached.
    static std::string FailureLine();

private:
    struct HeldMessage {
        QtMsgType type;
        std::string file, function, category, text;
        int line;
    };

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    static CWindowSystemStart* active;
    QtMessageHandler previous = nullptr;
    void (*cleanUp)();
    std::vector<HeldMessage> held;
};
