#pragma once

#include "window_message_qt.h"

class CIEFrame;

// The platform window of a browser pane: a child widget of its skinned window,
// so it is drawn with it, moves with it and goes with it.
// Close requests and destruction reach the frame as KWM_CLOSE and KWM_DESTROY;
// painting is the frame's.
class CPaneWindow : public CMessageWidget {
public:
    CPaneWindow(CIEFrame* frame, QWidget* owner);
    ~CPaneWindow() override;

    // After this the window neither paints through the frame nor tells it anything.
    void DetachFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CIEFrame* frame;
};
