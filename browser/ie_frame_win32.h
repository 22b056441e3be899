#pragma once

#include "ie_frame.h"
#include "pane_field.h"
#include "pane_hook.h"
#include "picture.h"
#include "web_pane_win32.h"

#include <cstdint>
#include <memory>
#include <string>

// A browser pane: the system web-browser control in a borderless popup owned
// by a skinned window. It shows itself when the top-level document has
// loaded, shows its failure picture instead of the page once the page has
// failed (a navigation error, or no completion within the load bound), and
// sends its owner WM_PANE_LOADED (wParam: this pane as a CPane*, lParam:
// failed) and WM_PANE_CLICKED (wParam: this pane as a CPane*, lParam: 0) for
// clicks on the page. Enter, Esc and Tab in the page reach the owner as
// KWM_KEYDOWN (lParam KKEY_FROM_PANE, with KKEY_SHIFT for Shift+Tab). A close
// request to the pane is posted to the owner as KWM_CLOSE. The one-line text
// page, once failed, gives way to a native field over its failure picture, so
// the folder still shows and can be edited where no page renders.
class CIEFrame : public CPane {
public:
    CIEFrame();
    ~CIEFrame() override;
    CIEFrame(const CIEFrame&) = delete;
    CIEFrame& operator=(const CIEFrame&) = delete;

    // Loads the failure picture failImage (its size and alpha give the pane's
    // size and shape, in window pixels), creates the hidden pane at offset
    // over owner and starts loading url. Null when the picture is missing.
    WindowHandle CreatePane(WindowHandle owner, const std::u16string& failImage,
                            const std::u16string& url, Point offset) override;
    WindowHandle Window() const override;
    void TakeKeyboard() override;
    // In window pixels: the failure picture's size.
    Point Size() const override;

    // The input "text" of the loaded page (by id, else by name), or the native
    // field of a failed text page. Use them after WM_PANE_LOADED.
    std::u16string GetFieldText() const;
    void SetFieldText(const std::u16string& text);
    void DisableField();

    // The pane itself, for inspection.
    const CWebPane& Pane() const { return pane; }
    // A page not completed by then counts as failed; set before CreatePane.
    void SetLoadBound(unsigned milliseconds) { pane.loadBoundMs = milliseconds; }

    // Set once the page has failed; never cleared.
    uint32_t failed = 0;
    // The failure picture; owned.
    std::unique_ptr<CPicture> failPicture;

private:
    CWebPane pane;
    WindowHandle owner = nullptr;
};
