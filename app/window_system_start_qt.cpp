/*
 * Stands in for Qt's message handler while the application object is being built. Ordinary
 * messages are copied into a list, while a fatal one ends the process. Started, called directly or
 * by the destructor, restores the earlier handler and replays the list in order. The handler is a
 * plain function and finds its object through the static active pointer, so one start at a time
 * can be in use.
 */
#include "window_system_start_qt.h"

#include <QString>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

CWindowSystemStart* CWindowSystemStart::active = nullptr;

CWindowSystemStart::CWindowSystemStart(void (*cleanUp)()) : cleanUp(cleanUp) {
    active = this;
    previous = qInstallMessageHandler(Handle);
}

CWindowSystemStart::~CWindowSystemStart() {
    Started();
}

void CWindowSystemStart::Started() {
    // Lets the destructor follow an explicit Started without restoring or replaying twice.
    if (active != this) {
        return;
    }
    qInstallMessageHandler(previous);
    active = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.c_str(), message.line,
                                         message.function.c_str(), message.category.c_str());
        if (previous) {
            previous(message.type, context, QString::fromStdString(message.text));
        }
    }
    held.clear();
}

std::string CWindowSystemStart::FailureLine() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        return "korvath-downloader: no display to open the window on (DISPLAY is not set)";
    }
    // DISPLAY is named first; when it is empty, the test above ensures that WAYLAND_DISPLAY is
    // not.
    return std::string("korvath-downloader: cannot open the window on display \"") +
           (display && *display ? display : wayland) + "\"";
}

void CWindowSystemStart::Handle(QtMsgType type, const QMessageLogContext& context,
                                const QString& text) {
    CWindowSystemStart* start = active;
    if (!start) {
        return;
    }
    if (type != QtFatalMsg) {
        // The strings are copied because the context's pointers may not outlive this call.
        start->held.push_back(
            {type, context.file ? context.file : "", context.function ? context.function : "",
             context.category ? context.category : "", text.toStdString(), context.line});
        return;
    }
    // Qt aborts once this returns; the process ends here instead, without
    // running anything of the half-made application object.
    if (start->cleanUp) {
        start->cleanUp();
    }
    const std::string line = FailureLine() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // No exit handlers or static destructors run here, so whatever must be undone belongs in
    // cleanUp.
    _exit(2);
}
