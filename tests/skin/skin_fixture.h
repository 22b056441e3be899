#pragma once

#include "launcher_window.h"
#include "window_message_qt.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <string>

#include <functional>
#include <vector>

// A folder of pictures made by the test, used in place of the resources while
// the fixture lives.
class CPictureFolder {
public:
    CPictureFolder();
    ~CPictureFolder();
    void Save(const QString& name, const QImage& picture);
    QString Path() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

// A strip of four solid cells, cell s in colours[s].
QImage SolidStrip(int cellWidth, int cellHeight, const std::vector<QColor>& colours);

// A window whose test script runs in OnInitWindow (the window exists, hidden);
// it records the commands and activations that reach it. Unless the script
// ends the run itself, the run ends with a close request.
class CScriptWindow : public CLauncherWindow {
public:
    explicit CScriptWindow(const std::u16string& prefix) : CLauncherWindow(prefix) {}

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // The message handler at a window point; hit tests take screen points.
    intptr_t Send(uint32_t message, int x, int y);
    intptr_t HitTestAt(int x, int y);
    bool HasCapture() const;
    // The window's widget, to drive it with Qt's own events.
    CMessageWidget* Widget() const { return WidgetFromHandle(Window()); }
    // Delivers everything posted so far, as the loop would.
    static void DeliverPosted();

    std::function<void(CScriptWindow&)> script;
    std::function<void(CScriptWindow&, uintptr_t)> onCommand;
    std::vector<uintptr_t> commands;
    int bringToFront = 0;
    bool closeAfterScript = true;

protected:
    void OnInitWindow() override;
};
