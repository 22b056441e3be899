#pragma once

#include "window_message.h"

#include <QEvent>
#include <QWidget>

#include <cstdint>

// The message layer on Qt: a posted message is a custom event, and every
// window that takes messages is a CMessageWidget with a handle of its own.

class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
    static QEvent::Type EventType();

    const uint32_t message;
    const uintptr_t wParam;
    const intptr_t lParam;
};

// A window whose posted and sent messages go to one handler: the platform
// window of skinned windows and panes. Its handle is valid from construction
// to destruction and never names another window afterwards.
class CMessageWidget : public QWidget {
public:
    explicit CMessageWidget(CWindowMessageHandler* handler, QWidget* parent = nullptr,
                            Qt::WindowFlags flags = {});
    ~CMessageWidget() override;

    CWindowMessageHandler* Handler() const { return handler; }
    // After this no message reaches the handler (used while it is destroyed).
    void DetachHandler() { handler = nullptr; }
    WindowHandle Handle() const { return handle; }

protected:
    bool event(QEvent* event) override;

private:
    CWindowMessageHandler* handler;
    WindowHandle handle;
};

// The widget of a live window's handle; nullptr for null or stale handles.
// User-interface thread only.
CMessageWidget* WidgetFromHandle(WindowHandle window);
// The handle of widget's window (itself or its top-level), null when it has none.
WindowHandle HandleFromWidget(QWidget* widget);
