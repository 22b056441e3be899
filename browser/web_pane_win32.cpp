/*
 * Shows a web page in a hidden popup window placed over an owner, with a picture and an optional
 * edit field to stand in when loading fails. Create builds the window, the control site and two
 * event sinks, then starts the navigation under a time limit. The load ends in OnDocumentComplete
 * or in Fail; both post a report to the pane's own window, and HandleMessage shows the pane and
 * calls the user's callbacks from there. Clicks and keys, from the page or from the fallback
 * field, take the same posted route. The field methods use the fallback field when it exists and
 * the page's element otherwise. The control has to close before its window, and OLE is left last.
 */
#include "web_pane_win32.h"

#include "dispatch_sink_win32.h"
#include "web_control_site_win32.h"

#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtml.h>

#include <utility>

namespace {

constexpr wchar_t kPaneClass[] = L"IEFrame";
// The window text by which the control is known.
constexpr wchar_t kPaneText[] = L"Shell.Explorer";

// The document's event interface; the import libraries do not carry its identifier.
constexpr IID kHtmlDocumentEvents2 = {
    0x3050f613, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

// Identifies the timer that limits the load; it is unrelated to the report numbers below.
constexpr UINT_PTR kLoadBoundTimer = 1;
// The pane's reports to its user go through its own queue, so that the user
// never runs inside one of the control's calls: wParam is the report.
constexpr UINT kReportMessage = WM_APP + 0x21;
// Only a key report uses lParam: the low 16 bits hold the virtual key and kKeyShift tells whether
// Shift was down.
enum Report : WPARAM { kReportLoaded, kReportClicked, kReportKey };
// Lies just above the 16 bits of the key, so Shift+Tab (key 0x09) travels as 0x10009 and
// HandleMessage takes it apart again.
constexpr LPARAM kKeyShift = 0x10000;

// The page's background, under the failure picture's translucent pixels.
constexpr uint32_t kBackground = 0x222527;
// The page's field: 308 x 24 from the top-left corner, 6 pixels of padding.
constexpr int kFieldWidth = 308;
constexpr int kFieldHeight = 24;
constexpr int kFieldPadding = 6;
// Limits what the user can type; EM_SETLIMITTEXT does not shorten text set by SetFieldText.
constexpr int kFieldLimit = 256;

// Registers once per process and remembers the outcome, counting a class that exists already as
// success. The class has only the default procedure; Create gives each window its own.
bool RegisterPaneClass() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kPaneClass;
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Blends one pixel over kBackground, channel by channel; the 127 rounds the division by 255 to
// nearest. For 0x80FFFFFF the alpha is 128, so the top channel, with 0x22 beneath, gives (255 *
// 128 + 34 * 127 + 127) / 255 = 145, and the whole pixel becomes 0x919293. The top byte of the
// result is 0.
uint32_t OverBackground(uint32_t argb) {
    const uint32_t alpha = argb >> 24;
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t over = (argb >> shift) & 0xFF;
        const uint32_t under = (kBackground >> shift) & 0xFF;
        result |= ((over * alpha + under * (255 - alpha) + 127) / 255) << shift;
    }
    return result;
}

// Makes a 32-bit bitmap whose pixels the caller writes directly through bits. At 4 bytes a pixel
// the rows have no padding, so pixel (x, y) is at y * width + x. The caller owns the bitmap, and
// gets null on failure.
HBITMAP MakeDib(int32_t width, int32_t height, uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* memory = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
    *bits = static_cast<uint32_t*>(memory);
    if (bitmap && !memory) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

// The picture over the page's background, at size.
HBITMAP MakeBitmap(const CWebPane::Picture& picture, SIZE size) {
    uint32_t* bits = nullptr;
    HBITMAP natural = MakeDib(picture.width, picture.height, &bits);
    if (!natural) {
        return nullptr;
    }
    // The picture's pixels run in the same top-down row order as the bitmap, so one index serves
    // both. Create has already checked that their number equals width times height.
    for (size_t i = 0; i < picture.argb.size(); ++i) {
        bits[i] = OverBackground(picture.argb[i]);
    }
    // At natural size no second bitmap is needed, and the first one goes to the caller.
    if (size.cx == picture.width && size.cy == picture.height) {
        return natural;
    }
    HBITMAP scaled = MakeDib(size.cx, size.cy, &bits);
    if (scaled) {
        HDC source = CreateCompatibleDC(nullptr);
        HDC target = CreateCompatibleDC(nullptr);
        HGDIOBJ sourceBefore = SelectObject(source, natural);
        HGDIOBJ targetBefore = SelectObject(target, scaled);
        SetStretchBltMode(target, HALFTONE);
        // GDI asks for the brush origin to be set again after HALFTONE is chosen, or the brush may
        // be misaligned.
        SetBrushOrgEx(target, 0, 0, nullptr);
        StretchBlt(target, 0, 0, size.cx, size.cy, source, 0, 0, picture.width, picture.height,
                   SRCCOPY);
        // A bitmap still selected into a device context cannot be deleted, so both are swapped out
        // first.
        SelectObject(source, sourceBefore);
        SelectObject(target, targetBefore);
        DeleteDC(source);
        DeleteDC(target);
    }
    DeleteObject(natural);
    return scaled;
}

// Two interface pointers to one object may differ, but COM promises a single IUnknown pointer per
// object, so that is what is compared. Null on either side never matches.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) {
        return false;
    }
    IUnknown* identityA = nullptr;
    IUnknown* identityB = nullptr;
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityA));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identityB));
    const bool same = identityA && identityA == identityB;
    if (identityA) {
        identityA->Release();
    }
    if (identityB) {
        identityB->Release();
    }
    return same;
}

// Returns a new reference that the caller must release, or null when the object is null or lacks
// the interface.
template <typename T> T* Query(IUnknown* object, REFIID iid) {
    T* result = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&result)))) {
        return nullptr;
    }
    return result;
}

} // namespace

CWebPane::CWebPane() = default;

CWebPane::~CWebPane() {
    Destroy();
}

// Takes over shape whatever the outcome: it is deleted on failure or given to the window. False
// means that no pane exists. A control or navigation that fails still returns true, and the
// failure arrives later through the loaded callback. A pane that exists already is destroyed
// first.
bool CWebPane::Create(const Placement& placement, Picture failPicture, HRGN shape,
                      const std::wstring& url, bool withFieldFallback) {
    Destroy();
    if (!RegisterPaneClass() || failPicture.width <= 0 || failPicture.height <= 0 ||
        failPicture.argb.size() !=
            static_cast<size_t>(failPicture.width) * static_cast<size_t>(failPicture.height)) {
        if (shape) {
            DeleteObject(shape);
        }
        return false;
    }
    owner = placement.owner;
    offset = placement.offset;
    // A requested size counts only if both sides are positive; for 0 x 200 the picture's own size
    // is used.
    size = placement.size.cx > 0 && placement.size.cy > 0
               ? placement.size
               : SIZE{failPicture.width, failPicture.height};
    scale = placement.scale > 0 ? placement.scale : 1.0;
    fieldFallback = withFieldFallback;
    failed = false;
    // Popup style only: the pane starts hidden.
    window = CreateWindowExW(0, kPaneClass, kPaneText, WS_POPUP, 0, 0, size.cx, size.cy, owner,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        if (shape) {
            DeleteObject(shape);
        }
        return false;
    }
    // The pane pointer is stored before the procedure is swapped, so WindowProc can find the pane
    // from its first message on.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWebPane::WindowProc));
    Place();
    // On success the system owns the region and it must not be deleted here.
    if (shape && !SetWindowRgn(window, shape, FALSE)) {
        DeleteObject(shape);
    }
    // Prepared up front at the pane's size, so that Fail and Paint need neither the picture data
    // nor any scaling.
    failBitmap = MakeBitmap(failPicture, size);

    // Counted per call: the thread may have initialised it already.
    oleInitialised = SUCCEEDED(OleInitialize(nullptr));
    site = CWebControlSite::Create(window);
    if (!site) {
        // No control: the page counts as failed.
        Fail();
        return true;
    }
    // Both handlers capture this, which is why CloseControl makes the sinks drop them before
    // letting go.
    browserSink = new CDispatchSink(DIID_DWebBrowserEvents2,
                                    [this](DISPID event, DISPPARAMS* arguments, VARIANT*) {
                                        OnBrowserEvent(event, arguments);
                                    });
    browserSink->Connect(site->Browser());
    // Connected only in OnDocumentComplete, because there is no document to listen to before that.
    documentSink = new CDispatchSink(kHtmlDocumentEvents2,
                                     [this](DISPID event, DISPPARAMS* arguments, VARIANT* result) {
                                         OnDocumentEvent(event, arguments, result);
                                     });
    // Started before the navigation, so that a page that never completes still ends in Fail.
    SetTimer(window, kLoadBoundTimer, loadBoundMs, nullptr);

    BSTR address = SysAllocString(url.c_str());
    // Empty variants leave out the optional flags, frame name, post data and headers.
    VARIANT none;
    VariantInit(&none);
    const HRESULT navigated = site->Browser()->Navigate(address, &none, &none, &none, &none);
    SysFreeString(address);
    if (FAILED(navigated)) {
        Fail();
    }
    return true;
}

// Silences the sinks first, so that closing the control no longer reaches the pane, then releases
// the document, and closes the site last. Each member is null before its object is touched.
// Destroy and WM_DESTROY can therefore both come here, and the second call does nothing.
void CWebPane::CloseControl() {
    for (CDispatchSink** sink : {&browserSink, &documentSink}) {
        if (CDispatchSink* held = std::exchange(*sink, nullptr)) {
            held->DropHandler();
            held->Disconnect();
            held->Release();
        }
    }
    if (IDispatch* held = std::exchange(document, nullptr)) {
        held->Release();
    }
    if (CWebControlSite* held = std::exchange(site, nullptr)) {
        held->Close();
        held->Release();
    }
}

void CWebPane::Destroy() {
    // The control closes while its window is still there.
    CloseControl();
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY through HandleMessage before it returns. If
    // the owner has already taken the window down, the member is null and this is skipped.
    if (window) {
        DestroyWindow(window);
    }
    window = nullptr;
    fallbackField = nullptr;
    // The field uses the font and the brush while it exists, so these objects go after the window.
    for (HGDIOBJ* object :
         {reinterpret_cast<HGDIOBJ*>(&failBitmap), reinterpret_cast<HGDIOBJ*>(&fieldBrush),
          reinterpret_cast<HGDIOBJ*>(&fieldFont)}) {
        if (HGDIOBJ held = std::exchange(*object, nullptr)) {
            DeleteObject(held);
        }
    }
    // Balances the OleInitialize in Create, once, and only after the COM objects have been
    // released.
    if (std::exchange(oleInitialised, false)) {
        OleUninitialize();
    }
}

// Recognises a pane by its window procedure, since other windows may carry the same class name.
// The result is null for a foreign window and for a pane whose window is past WM_NCDESTROY.
CWebPane* CWebPane::FromWindow(HWND paneWindow) {
    if (!paneWindow || !IsWindow(paneWindow) ||
        GetWindowLongPtrW(paneWindow, GWLP_WNDPROC) !=
            reinterpret_cast<LONG_PTR>(&CWebPane::WindowProc)) {
        return nullptr;
    }
    return reinterpret_cast<CWebPane*>(GetWindowLongPtrW(paneWindow, GWLP_USERDATA));
}

void CWebPane::OnBrowserEvent(long event, void* parameters) {
    auto* arguments = static_cast<DISPPARAMS*>(parameters);
    switch (event) {
    // If no completion follows the error, the load timer still leads to Fail.
    case DISPID_NAVIGATEERROR:
        // The control goes on to its own error page, whose completion shows
        // the failure picture.
        failed = true;
        break;
    case DISPID_DOCUMENTCOMPLETE:
        // (source, address), last first.
        if (arguments && arguments->cArgs >= 2 && arguments->rgvarg[1].vt == VT_DISPATCH) {
            OnDocumentComplete(arguments->rgvarg[1].pdispVal);
        }
        break;
    default:
        break;
    }
}

void CWebPane::OnDocumentComplete(IDispatch* source) {
    if (failed) {
        // Any completion once failed, frames included.
        Fail();
        return;
    }
    if (!site || !SameObject(source, site->Browser())) {
        return; // a frame inside the page
    }
    IDispatch* current = nullptr;
    // get_Document returns a counted reference, which moves into the member while the one from an
    // earlier page is released. FindField works from this member.
    if (SUCCEEDED(site->Browser()->get_Document(&current)) && current) {
        documentSink->Connect(current);
        if (IDispatch* earlier = std::exchange(document, current)) {
            earlier->Release();
        }
    }
    // The page has arrived, so the time limit no longer applies. The pane is shown when the posted
    // report is handled, not here.
    KillTimer(window, kLoadBoundTimer);
    PostMessageW(window, kReportMessage, kReportLoaded, 0);
}

// Switches the pane to its failure look: the page's events stop, the control's window is hidden so
// that the picture can be seen, and the fallback field is made if it was asked for. It can run
// several times, as each completion after a failure comes here; the field is made only once, but
// each run posts another loaded report.
void CWebPane::Fail() {
    failed = true;
    KillTimer(window, kLoadBoundTimer);
    if (documentSink) {
        documentSink->Disconnect();
    }
    if (IDispatch* earlier = std::exchange(document, nullptr)) {
        earlier->Release();
    }
    if (site) {
        if (HWND control = site->ControlWindow()) {
            ShowWindow(control, SW_HIDE);
        }
    }
    if (fieldFallback && !fallbackField) {
        MakeFallbackField();
    }
    // No erase is requested, because WM_ERASEBKGND does nothing and Paint covers the whole area.
    InvalidateRect(window, nullptr, FALSE);
    PostMessageW(window, kReportMessage, kReportLoaded, 0);
}

void CWebPane::OnDocumentEvent(long event, void* parameters, void* answer) {
    auto* arguments = static_cast<DISPPARAMS*>(parameters);
    auto* result = static_cast<VARIANT*>(answer);
    IHTMLEventObj* eventObject = nullptr;
    // The event object is the handler's one argument. Query adds a reference, released at the end.
    if (arguments && arguments->cArgs >= 1 && arguments->rgvarg[0].vt == VT_DISPATCH) {
        eventObject = Query<IHTMLEventObj>(arguments->rgvarg[0].pdispVal, IID_IHTMLEventObj);
    }
    if (event == DISPID_HTMLDOCUMENTEVENTS2_ONCLICK) {
        PostMessageW(window, kReportMessage, kReportClicked, 0);
        // The click takes its normal course.
        if (result) {
            VariantClear(result);
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
    } else if (event == DISPID_HTMLDOCUMENTEVENTS2_ONKEYDOWN && eventObject) {
        long key = 0;
        VARIANT_BOOL shift = VARIANT_FALSE;
        eventObject->get_keyCode(&key);
        eventObject->get_shiftKey(&shift);
        // Only these three keys are reported. Enter and Esc also go on to the page, while Tab is
        // cancelled below.
        if (key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB) {
            PostMessageW(window, kReportMessage, kReportKey,
                         key | (shift == VARIANT_TRUE ? kKeyShift : 0));
            if (key == VK_TAB) {
                // The owner moves the focus; the page keeps its own.
                VARIANT no;
                VariantInit(&no);
                no.vt = VT_BOOL;
                no.boolVal = VARIANT_FALSE;
                eventObject->put_returnValue(no);
            }
        }
    }
    if (eventObject) {
        eventObject->Release();
    }
}

// Builds an edit control in the top-left corner, where the page has its field, and subclasses it
// with FieldProc. If the window cannot be created, fallbackField stays null and the field methods
// find no field.
void CWebPane::MakeFallbackField() {
    const auto scaled = [this](int windowPixels) {
        // Adding 0.5 rounds to the nearest pixel: at a scale of 1.25 the width 308 becomes 385 and
        // the padding 6 becomes 8 (7.5 rounded up).
        return static_cast<int>(windowPixels * scale + 0.5);
    };
    // The face's own Chinese character set: some field renderers draw Han
    // characters only from a font chosen for it.
    fieldFont = CreateFontW(-scaled(12), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, GB2312_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                            DEFAULT_PITCH | FF_SWISS, L"Korvath Label");
    if (failBitmap) {
        // The field paints its background with the picture itself. Both start at the pane's
        // top-left corner, so the pattern lines up with what Paint draws around it. Moving the
        // field would break this match.
        fieldBrush = CreatePatternBrush(failBitmap);
    }
    // The field never reaches beyond a pane that is smaller than it.
    const int width = size.cx < scaled(kFieldWidth) ? size.cx : scaled(kFieldWidth);
    const int height = size.cy < scaled(kFieldHeight) ? size.cy : scaled(kFieldHeight);
    fallbackField =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, width,
                        height, window, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!fallbackField) {
        return;
    }
    SendMessageW(fallbackField, WM_SETFONT, reinterpret_cast<WPARAM>(fieldFont), FALSE);
    SendMessageW(fallbackField, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                 MAKELPARAM(scaled(kFieldPadding), scaled(kFieldPadding)));
    SendMessageW(fallbackField, EM_SETLIMITTEXT, kFieldLimit, 0);
    // The text sits in the middle of the field's height.
    RECT text{};
    SendMessageW(fallbackField, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
    const int lineHeight = text.bottom - text.top;
    if (lineHeight > 0 && lineHeight < height) {
        text.top = (height - lineHeight) / 2;
        text.bottom = text.top + lineHeight;
        SendMessageW(fallbackField, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&text));
    }
    // The pane pointer goes in before the procedure, as for the pane's own window. The old
    // procedure is kept because FieldProc passes on to it what it does not handle.
    SetWindowLongPtrW(fallbackField, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    fieldBaseProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        fallbackField, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWebPane::FieldProc)));
}

// Returns a new reference that the caller must release. The result is null before the page has
// completed, after a failure, and when the page has no such element.
IHTMLElement* CWebPane::FindField() const {
    if (failed || !document) {
        return nullptr;
    }
    auto* html = Query<IHTMLDocument2>(document, IID_IHTMLDocument2);
    if (!html) {
        return nullptr;
    }
    IHTMLElementCollection* all = nullptr;
    IHTMLElement* element = nullptr;
    if (SUCCEEDED(html->get_all(&all)) && all) {
        // The first element whose id or name is "text".
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(L"text");
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = 0;
        IDispatch* item = nullptr;
        if (SUCCEEDED(all->item(name, index, &item)) && item) {
            element = Query<IHTMLElement>(item, IID_IHTMLElement);
            item->Release();
        }
        // Also frees the string allocated for the name.
        VariantClear(&name);
        all->Release();
    }
    html->Release();
    return element;
}

std::wstring CWebPane::GetFieldText() const {
    if (fallbackField) {
        const int length = GetWindowTextLengthW(fallbackField);
        // One extra character makes room for the terminator that GetWindowTextW writes; the resize
        // then cuts the text to the number of characters really copied.
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(fallbackField, text.data(), length + 1)));
        return text;
    }
    // Stays empty when the page has no field or the element is not a text input.
    std::wstring text;
    if (IHTMLElement* element = FindField()) {
        if (auto* input = Query<IHTMLInputTextElement>(element, IID_IHTMLInputTextElement)) {
            BSTR value = nullptr;
            if (SUCCEEDED(input->get_value(&value)) && value) {
                // The BSTR carries its own length, so the text is not cut at an embedded null
                // character.
                text.assign(value, SysStringLen(value));
            }
            SysFreeString(value);
            input->Release();
        }
        element->Release();
    }
    return text;
}

// Has no effect when neither field exists, so text set before the page has loaded is not kept for
// later.
void CWebPane::SetFieldText(const std::wstring& text) {
    if (fallbackField) {
        SetWindowTextW(fallbackField, text.c_str());
        InvalidateRect(fallbackField, nullptr, TRUE);
        return;
    }
    if (IHTMLElement* element = FindField()) {
        if (auto* input = Query<IHTMLInputTextElement>(element, IID_IHTMLInputTextElement)) {
            BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            input->put_value(value);
            SysFreeString(value);
            input->Release();
        }
        element->Release();
    }
}

// Works on whichever field exists now; a field that appears later starts out enabled.
void CWebPane::DisableField() {
    if (fallbackField) {
        EnableWindow(fallbackField, FALSE);
        InvalidateRect(fallbackField, nullptr, TRUE);
        return;
    }
    if (IHTMLElement* element = FindField()) {
        if (auto* input = Query<IHTMLInputElement>(element, IID_IHTMLInputElement)) {
            input->put_disabled(VARIANT_TRUE);
            input->Release();
        }
        element->Release();
    }
}

void CWebPane::TakeKeyboard() {
    if (fallbackField) {
        SetFocus(fallbackField);
        const int length = GetWindowTextLengthW(fallbackField);
        // An empty selection at the end puts the caret after the existing text.
        SendMessageW(fallbackField, EM_SETSEL, length, length);
        return;
    }
    if (!site || failed) {
        return;
    }
    // The control is activated first, since the element can take keystrokes only once the control
    // has the keyboard.
    site->Activate();
    if (IHTMLElement* element = FindField()) {
        if (auto* focusable = Query<IHTMLElement2>(element, IID_IHTMLElement2)) {
            focusable->focus();
            focusable->Release();
        }
        element->Release();
    }
}

// A popup has screen coordinates and does not follow its owner, so its position is worked out
// afresh from the owner's window rectangle plus the offset. With the owner at (100, 50) and an
// offset of (8, 30), the pane goes to (108, 80). Size, stacking order and activation stay as they
// are, and without an owner the pane does not move.
void CWebPane::Place() {
    RECT ownerRect{};
    if (owner && GetWindowRect(owner, &ownerRect)) {
        SetWindowPos(window, nullptr, ownerRect.left + offset.x, ownerRect.top + offset.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Draws only after a failure; until then the control's own window covers the pane. The bitmap
// already has the pane's size, so a plain copy is enough.
void CWebPane::Paint(HDC target) {
    if (target && failed && failBitmap) {
        HDC source = CreateCompatibleDC(target);
        HGDIOBJ previous = SelectObject(source, failBitmap);
        BitBlt(target, 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
    }
}

LRESULT CALLBACK CWebPane::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* pane = reinterpret_cast<CWebPane*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that match no live pane, such as those after WM_NCDESTROY has cleared the pointer,
    // get the default handling.
    if (!pane || pane->window != window) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return pane->HandleMessage(message, wParam, lParam);
}

LRESULT CWebPane::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kReportMessage:
        switch (wParam) {
        case kReportLoaded:
            // This is where the hidden pane first appears, before the user is told. It is shown
            // without taking the activation from the owner.
            if (!IsWindowVisible(window)) {
                // Wherever the owner went meanwhile.
                Place();
                ShowWindow(window, SW_SHOWNOACTIVATE);
            }
            if (events.loaded) {
                events.loaded(failed);
            }
            break;
        case kReportClicked:
            if (events.clicked) {
                events.clicked();
            }
            break;
        case kReportKey:
            if (events.keyDown) {
                events.keyDown(static_cast<uintptr_t>(lParam & 0xFFFF), (lParam & kKeyShift) != 0);
            }
            break;
        default:
            break;
        }
        return 0;
    case WM_TIMER:
        if (wParam == kLoadBoundTimer) {
            // Window timers repeat, so this one is stopped at its first tick.
            KillTimer(window, kLoadBoundTimer);
            if (site && site->Browser()) {
                site->Browser()->Stop();
            }
            Fail();
        }
        return 0;
    case WM_CLOSE:
        // The owner decides; the pane stays.
        if (events.closeRequested) {
            events.closeRequested();
        }
        return 0;
    case WM_DESTROY:
        // With its owner: the control goes before its window.
        KillTimer(window, kLoadBoundTimer);
        // When the owner takes the window down, Destroy has not run, so the control is closed
        // here. The bitmap, font, brush and OLE stay until Destroy.
        CloseControl();
        return 0;
    case WM_NCDESTROY:
        // The last message of the window: the link back to the pane is cut and the handles are
        // forgotten, so a later Destroy does not touch a dead window.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window = nullptr;
        fallbackField = nullptr;
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        Paint(BeginPaint(window, &paint));
        EndPaint(window, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        // Here the caller supplies the device context in wParam, so the picture also appears when
        // the window is printed into a bitmap.
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        // Claims that the background is done, which avoids a flash of blank colour before the
        // picture is drawn.
        return 1;
    case WM_MOUSEACTIVATE:
        // A pane is part of its owner: while a modal window has the owner
        // disabled, clicks into the pane (its page or field) go nowhere.
        if (owner && !IsWindowEnabled(owner)) {
            return MA_NOACTIVATEANDEAT;
        }
        break;
    // An edit control asks for its colours with the first message, and with the second once it is
    // disabled, so both are needed to keep the look after DisableField.
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == fallbackField && fallbackField) {
            auto* context = reinterpret_cast<HDC>(wParam);
            SetTextColor(context, RGB(255, 255, 255));
            // The picture brush shows between the letters instead of a solid box. Without a brush,
            // the stock black still sets off the white text.
            SetBkMode(context, TRANSPARENT);
            return reinterpret_cast<LRESULT>(fieldBrush ? fieldBrush : GetStockObject(BLACK_BRUSH));
        }
        break;
    case WM_COMMAND:
        // The field draws its text over the picture: a change redraws it whole.
        if (HIWORD(wParam) == EN_CHANGE && reinterpret_cast<HWND>(lParam) == fallbackField) {
            InvalidateRect(fallbackField, nullptr, TRUE);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Gives the fallback field the page field's key behaviour and leaves the rest to the edit
// control's own procedure.
LRESULT CALLBACK CWebPane::FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* pane = reinterpret_cast<CWebPane*>(GetWindowLongPtrW(field, GWLP_USERDATA));
    if (!pane || !pane->fieldBaseProc) {
        return DefWindowProcW(field, message, wParam, lParam);
    }
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_TAB) {
            const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            // Posted in the same form as a key from the page, so the user's callback sees no
            // difference. Returning 0 keeps the key from the edit control.
            PostMessageW(pane->window, kReportMessage, kReportKey,
                         static_cast<LPARAM>(wParam) | (shift ? kKeyShift : 0));
            return 0;
        }
        // wParam is a virtual key here, so 'A' matches with or without Shift; a negative key state
        // means that Ctrl is down.
        if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0) {
            // Select all, as in the page's field.
            SendMessageW(field, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_CHAR:
        // Their characters would only beep.
        if (wParam == L'\r' || wParam == 0x1B || wParam == L'\t' || wParam == 0x01) {
            return 0;
        }
        break;
    case WM_GETDLGCODE:
        // Asks a dialog-style message loop to leave every key to the field; otherwise Tab, Enter
        // and Esc could be used up before WM_KEYDOWN arrives.
        return CallWindowProcW(pane->fieldBaseProc, field, message, wParam, lParam) |
               DLGC_WANTALLKEYS;
    default:
        break;
    }
    return CallWindowProcW(pane->fieldBaseProc, field, message, wParam, lParam);
}
