#pragma once

#include <QString>
#include <QWidget>

#include <memory>

// A pane floating over a skinned window at a fixed offset (the browser pane).
// The toolkit creates panes through the factory, moves them with their window
// and destroys them with it.
class CPane {
public:
    virtual ~CPane() = default;
    // Creates the pane window owned by owner at screen position x, y; the pane
    // window, or nullptr when no pane was made.
    virtual QWidget* CreatePane(QWidget* owner, const QString& failImage, const QString& url,
                                int x, int y) = 0;
    virtual QWidget* Window() const = 0;
};

using PaneFactory = std::unique_ptr<CPane> (*)();

// Without a factory, windows run without their panes.
void SetPaneFactory(PaneFactory factory);
PaneFactory GetPaneFactory();
