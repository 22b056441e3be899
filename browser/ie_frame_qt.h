#pragma once

#include "ie_frame.h"
#include "pane_field.h"
#include "pane_hook.h"
#include "picture.h"
#include "window_message_qt.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class CPaneBridge;
class CPaneCover;
class CPaneWindow;
class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineView;

// A browser pane: one web page in a child window of a skinned window. It
// shows itself when the top-level document has loaded, shows its failure
// picture instead of the page once a navigation has failed, and sends its
// owner WM_PANE_LOADED (wParam: this pane as a CPane*, lParam: failed) and
// WM_PANE_CLICKED (wParam: this pane as a CPane*, lParam: 0) for clicks on the
// page. Enter, Esc and Tab in the page reach the owner as KWM_KEYDOWN (wParam
// KVK_RETURN, KVK_ESCAPE or KVK_TAB; lParam KKEY_FROM_PANE, with KKEY_SHIFT
// for Shift+Tab). A close request to the pane
// is posted to the owner as KWM_CLOSE.
class CIEFrame : public CPane, public CWindowMessageHandler {
public:
    CIEFrame();
    ~CIEFrame() override;
    CIEFrame(const CIEFrame&) = delete;
    CIEFrame& operator=(const CIEFrame&) = delete;

    // Loads the failure picture failImage (its size and alpha give the pane's
    // size and shape), creates the hidden pane at offset in owner and starts
    // loading url. Null when the picture is missing.
    WindowHandle CreatePane(WindowHandle owner, const std::u16string& failImage,
                            const std::u16string& url, Point offset) override;
    WindowHandle Window() const override;
    void TakeKeyboard() override;
    Point Size() const override;
    // The pane window as a widget; null without a pane.
    QWidget* Widget() const;

    // The input "text" of the loaded page (by id, else by name). Reading answers
    // at once from the value that the page last reported or that the pane last
    // wrote; empty without such a field or after a failure. Writing and
    // disabling do nothing without the field. Use them after WM_PANE_LOADED.
    QString GetFieldText() const;
    void SetFieldText(const QString& text);
    void DisableField();

    intptr_t ProcessWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Paints the pane window: the failure picture once failed.
    void Paint(QWidget* window);

    // The web view, for the owner's and tests' inspection; null without a pane.
    QWebEngineView* Browser() const;

    // Set by the first navigation error; never cleared.
    uint32_t failed = 0;
    // The failure picture; owned.
    std::unique_ptr<CPicture> failPicture;

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnNavigateError();
    void OnDocumentComplete();
    void ReportLoaded();
    void OnDocumentClick();
    void OnKeyDown(int virtualKey);
    void Disconnect();

    QPointer<CPaneWindow> window;
    WindowHandle owner = nullptr;
    QImage failImage;   // failPicture as the painter draws it
    QImage failImage2x; // its 2x picture, if carried, for screens above 1x
    QPointer<QWebEngineView> browser;
    QPointer<QWebChannel> channel;
    QPointer<CPaneBridge> bridge;
    QPointer<CPaneCover> cover;
    QString fieldText;
    bool fieldPresent = false;
    // Counts top-level completions, so a late field query of an older
    // document is not taken for the current one.
    uint64_t documentSerial = 0;
    // Callbacks of the web engine that may outlive this object check it.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};
