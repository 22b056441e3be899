#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The object that the pane's injected script reaches through the web channel.
// It lives in the page's isolated script world, out of reach of the page's
// own scripts.
class CPaneBridge : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::function<void()> onClick;
    std::function<void(const QString&)> onFieldInput;
    std::function<void(int)> onKey;

public slots:
    // A click on the top-level document.
    void clicked();
    // The input "text" changed; value is its new content.
    void fieldChanged(const QString& value);
    // Enter (KVK_RETURN) or Esc (KVK_ESCAPE) went down in the page.
    void keyPressed(int virtualKey);
};
