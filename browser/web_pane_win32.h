#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDispatchSink;
class CWebControlSite;
struct IDispatch;
struct IHTMLElement;

// What a web pane tells its user. Each call comes from the pane window's own
// message handling, never from inside the control, so the user may destroy
// the pane in it.
struct WebPaneEvents {
    // The top-level document completed (failed: false), or the page failed:
    // a navigation error, a control that could not be made, or no completion
    // within the load bound (failed: true).
    std::function<void(bool failed)> loaded;
    std::function<void()> clicked;
    // The pane was asked to close; it stays.
    std::function<void()> closeRequested;
    // Enter, Esc or Tab went down in the page or the field.
    std::function<void(uintptr_t virtualKey, bool shift)> keyDown;
};

// A hidden borderless popup owned by a window, hosting the system web-browser
// control on one address. It shows itself with its first completed top-level
// document, or with its failure picture in place of the page once the page
// has failed. A pane made with a field fallback shows a native one-line field
// over the failure picture after a failure, so the field keeps working where
// no page can be shown.
class CWebPane {
public:
    CWebPane();
    ~CWebPane();
    CWebPane(const CWebPane&) = delete;
    CWebPane& operator=(const CWebPane&) = delete;

    struct Picture {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> argb; // straight ARGB, rows top to bottom
    };

    // Where the pane goes, in device pixels: its owner, its top-left corner's
    // offset from the owner's, its size (0 x 0: the failure picture's) and
    // the device pixels per window pixel, by which the native field's metrics
    // grow. The pane takes its place when it is made and again when it first
    // shows; the owner keeps it there as it moves.
    struct Placement {
        HWND owner = nullptr;
        POINT offset{};
        SIZE size{};
        double scale = 1.0;
    };

    // Creates the hidden pane, shaped by shape (taken over; null: the whole
    // rectangle), with the failure picture stretched to its size where they
    // differ, and starts loading url. False, with no window, when the picture
    // is empty or the window cannot be made.
    bool Create(const Placement& placement, Picture failPicture, HRGN shape,
                const std::wstring& url, bool fieldFallback);

    HWND Window() const { return window; }
    bool Failed() const { return failed; }
    // The native field of a failed field pane, or null.
    HWND FallbackField() const { return fallbackField; }

    // The input "text" of the loaded page (by id, else by name), or the native
    // field; empty and without effect when there is neither.
    std::wstring GetFieldText() const;
    void SetFieldText(const std::wstring& text);
    void DisableField();
    void TakeKeyboard();

    // The pane whose window is paneWindow, or null.
    static CWebPane* FromWindow(HWND paneWindow);

    WebPaneEvents events;
    // The user's own pointer, kept for it.
    void* context = nullptr;
    // A page not completed by then counts as failed; set before Create.
    UINT loadBoundMs = 10000;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void OnBrowserEvent(long event, void* arguments);
    void OnDocumentEvent(long event, void* arguments, void* result);
    void OnDocumentComplete(IDispatch* source);
    void Fail();
    void ShowAndReport();
    void MakeFallbackField();
    // The failure picture once failed; nothing before.
    void Paint(HDC target);
    void Place();
    IHTMLElement* FindField() const;
    void CloseControl();
    void Destroy();

    HWND window = nullptr;
    HWND owner = nullptr;
    HWND fallbackField = nullptr;
    WNDPROC fieldBaseProc = nullptr;
    HBITMAP failBitmap = nullptr; // the failure picture at the window's size
    HBRUSH fieldBrush = nullptr;
    HFONT fieldFont = nullptr;
    POINT offset{};
    SIZE size{};
    double scale = 1.0;
    bool fieldFallback = false;
    bool failed = false;
    bool oleInitialised = false;
    CWebControlSite* site = nullptr;
    CDispatchSink* browserSink = nullptr;
    CDispatchSink* documentSink = nullptr;
    IDispatch* document = nullptr;
};
