/*
 * Hosts one web-browser control inside a plain window by answering the COM questions that a
 * control asks of its container. Create makes the control, hands it this site and activates it;
 * during activation the control calls back for the window, the frame and the area to fill.
 * Afterwards the site holds one reference to the control and one to its browser interface until
 * Close gives both up. Most of the callbacks are fixed answers that accept a notice, decline a
 * feature or leave the control's own behaviour in place.
 */
#include "web_control_site_win32.h"

#include <utility>

namespace {

// Clears the pointer before releasing the object, so that a call arriving back during Release
// already finds null.
template <typename T> void ReleaseInto(T*& pointer) {
    if (T* held = std::exchange(pointer, nullptr)) {
        held->Release();
    }
}

} // namespace

// The reference count starts at 1, and that reference belongs to whoever receives the site from
// Create.
CWebControlSite::CWebControlSite(HWND hostWindow) : window(hostWindow) {}

CWebControlSite::~CWebControlSite() {
    Close();
}

// COM must be initialised on the calling thread first, as CWebPane::Create does with
// OleInitialize.
CWebControlSite* CWebControlSite::Create(HWND window) {
    auto* site = new CWebControlSite(window);
    IOleObject* object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object))) ||
        !object) {
        // The site holds no control yet, so dropping the first reference simply deletes it.
        site->Release();
        return nullptr;
    }
    // The reference from CoCreateInstance passes to the site; Close releases it.
    site->control = object;
    RECT area{};
    GetClientRect(window, &area);
    IWebBrowser2* browser = nullptr;
    // The client site goes in before the verb, because in-place activation asks it for the window
    // and its context. The area is the client rectangle at this moment.
    if (FAILED(object->SetClientSite(static_cast<IOleClientSite*>(site))) ||
        FAILED(OleSetContainedObject(object, TRUE)) ||
        FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site),
                              0, window, &area)) ||
        FAILED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) ||
        !browser) {
        site->Release();
        return nullptr;
    }
    // The reference from QueryInterface is kept here and is what Browser() lends out.
    site->browser = browser;
    // Script errors and certificate prompts would be dialogs over the window.
    browser->put_Silent(VARIANT_TRUE);
    return site;
}

// IOleInPlaceObject derives from IOleWindow, so the pointer can be held as the base interface just
// to ask for the window. The result stays null when the control is closed or does not answer.
HWND CWebControlSite::ControlWindow() const {
    if (!control) {
        return nullptr;
    }
    IOleWindow* oleWindow = nullptr;
    HWND result = nullptr;
    if (SUCCEEDED(
            control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&oleWindow))) &&
        oleWindow) {
        oleWindow->GetWindow(&result);
        oleWindow->Release();
    }
    return result;
}

// Unlike the in-place activation in Create, the UI-activate verb also moves the focus into the
// control. After Close there is no control and nothing happens.
void CWebControlSite::Activate() {
    if (!control) {
        return;
    }
    RECT area{};
    GetClientRect(window, &area);
    control->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, window,
                    &area);
}

void CWebControlSite::Close() {
    // Loading is stopped while the browser interface is still held.
    if (browser) {
        browser->Stop();
    }
    ReleaseInto(browser);
    // The member is null before the teardown calls begin, so a second or nested Close finds
    // nothing left to do.
    if (IOleObject* object = std::exchange(control, nullptr)) {
        AddRef(); // the control's last calls may release the site
        IOleInPlaceObject* inPlace = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject,
                                             reinterpret_cast<void**>(&inPlace))) &&
            inPlace) {
            // The control leaves the window before it is closed.
            inPlace->InPlaceDeactivate();
            inPlace->Release();
        }
        object->Close(OLECLOSE_NOSAVE);
        // Makes the control drop its reference to this site; without it the two could keep each
        // other alive.
        object->SetClientSite(nullptr);
        object->Release();
        Release();
    }
}

// Each supported interface needs its own cast, since the class has several COM bases and each has
// its own pointer. IUnknown is answered with the IOleClientSite pointer every time, because COM
// compares objects by that pointer.
HRESULT CWebControlSite::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
        *object = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
        *object = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
        *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (IsEqualIID(iid, IID_IDocHostUIHandler)) {
        *object = static_cast<IDocHostUIHandler*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The count is a plain integer, so it relies on the calls coming from one thread.
ULONG CWebControlSite::AddRef() {
    return ++references;
}

ULONG CWebControlSite::Release() {
    // The new count is kept in a local because the member is gone once the object deletes itself.
    const ULONG left = --references;
    if (left == 0) {
        delete this;
    }
    return left;
}

// The control is closed with OLECLOSE_NOSAVE, and a request to save gets no support.
HRESULT CWebControlSite::SaveObject() {
    return E_NOTIMPL;
}

// COM callers expect out pointers to be null on failure, so this and the similar methods below
// clear them before declining.
HRESULT CWebControlSite::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) {
        *moniker = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CWebControlSite::GetContainer(IOleContainer** container) {
    if (container) {
        *container = nullptr;
    }
    return E_NOINTERFACE;
}

HRESULT CWebControlSite::ShowObject() {
    return S_OK;
}

HRESULT CWebControlSite::OnShowWindow(WINBOOL) {
    return S_OK;
}

HRESULT CWebControlSite::RequestNewObjectLayout() {
    return E_NOTIMPL;
}

// One override serves both the in-place site and the frame: they share the same host window.
HRESULT CWebControlSite::GetWindow(HWND* result) {
    if (!result) {
        return E_POINTER;
    }
    *result = window;
    return S_OK;
}

HRESULT CWebControlSite::ContextSensitiveHelp(WINBOOL) {
    return E_NOTIMPL;
}

// S_OK permits the activation that Create asks for.
HRESULT CWebControlSite::CanInPlaceActivate() {
    return S_OK;
}

HRESULT CWebControlSite::OnInPlaceActivate() {
    return S_OK;
}

HRESULT CWebControlSite::OnUIActivate() {
    return S_OK;
}

// The site acts as its own frame and hands out a counted reference to itself. A null document
// window tells the control that frame and document window are the same. Position and clip are both
// the whole client area, so the control fills the window, and no accelerator table is offered.
HRESULT CWebControlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                          LPRECT position, LPRECT clip,
                                          LPOLEINPLACEFRAMEINFO info) {
    if (!frame || !document || !position || !clip || !info) {
        return E_POINTER;
    }
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    GetClientRect(window, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = window;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

HRESULT CWebControlSite::Scroll(SIZE) {
    return E_NOTIMPL;
}

HRESULT CWebControlSite::OnUIDeactivate(WINBOOL) {
    return S_OK;
}

HRESULT CWebControlSite::OnInPlaceDeactivate() {
    return S_OK;
}

HRESULT CWebControlSite::DiscardUndoState() {
    return E_NOTIMPL;
}

HRESULT CWebControlSite::DeactivateAndUndo() {
    return E_NOTIMPL;
}

// The control asks for a new rectangle and takes it up only when the container calls
// SetObjectRects, so the wish is granted unchanged, with the same rectangle as clip.
HRESULT CWebControlSite::OnPosRectChange(LPCRECT position) {
    if (!control || !position) {
        return S_OK;
    }
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(
            control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))) &&
        inPlace) {
        inPlace->SetObjectRects(position, position);
        inPlace->Release();
    }
    return S_OK;
}

// The window has no room for tool bars, so border space is refused here and in RequestBorderSpace.
HRESULT CWebControlSite::GetBorder(LPRECT) {
    return INPLACE_E_NOTOOLSPACE;
}

HRESULT CWebControlSite::RequestBorderSpace(LPCBORDERWIDTHS) {
    return INPLACE_E_NOTOOLSPACE;
}

HRESULT CWebControlSite::SetBorderSpace(LPCBORDERWIDTHS) {
    return S_OK;
}

HRESULT CWebControlSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
    return S_OK;
}

HRESULT CWebControlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) {
    return E_NOTIMPL;
}

HRESULT CWebControlSite::SetMenu(HMENU, HOLEMENU, HWND) {
    return S_OK;
}

HRESULT CWebControlSite::RemoveMenus(HMENU) {
    return E_NOTIMPL;
}

HRESULT CWebControlSite::SetStatusText(LPCOLESTR) {
    return S_OK;
}

HRESULT CWebControlSite::EnableModeless(WINBOOL) {
    return S_OK;
}

// S_FALSE means the keystroke was not used here, so it remains the control's to handle.
HRESULT CWebControlSite::TranslateAccelerator(LPMSG, WORD) {
    return S_FALSE;
}

HRESULT CWebControlSite::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
    // The control's own menu.
    return S_FALSE;
}

HRESULT CWebControlSite::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    // The size field tells the control which version of the structure it has been given.
    info->cbSize = sizeof *info;
    // The page grows with the screen's scale, as the skinned windows do.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_THEME |
                    DOCHOSTUIFLAG_DPI_AWARE;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
}

HRESULT CWebControlSite::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
    // The control shows its own (none: it has no tool bars here).
    return S_FALSE;
}

HRESULT CWebControlSite::HideUI() {
    return S_OK;
}

HRESULT CWebControlSite::UpdateUI() {
    return S_OK;
}

HRESULT CWebControlSite::OnDocWindowActivate(WINBOOL) {
    return S_OK;
}

HRESULT CWebControlSite::OnFrameWindowActivate(WINBOOL) {
    return S_OK;
}

HRESULT CWebControlSite::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) {
    return S_OK;
}

HRESULT CWebControlSite::TranslateAccelerator(LPMSG, const GUID*, DWORD) {
    return S_FALSE;
}

// With no key path given, the control reads its usual settings.
HRESULT CWebControlSite::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (key) {
        *key = nullptr;
    }
    return S_FALSE;
}

// Declining leaves the control with its own drop target.
HRESULT CWebControlSite::GetDropTarget(IDropTarget*, IDropTarget** result) {
    if (result) {
        *result = nullptr;
    }
    return E_NOTIMPL;
}

// Scripts in the page get no host object through window.external.
HRESULT CWebControlSite::GetExternal(IDispatch** external) {
    if (external) {
        *external = nullptr;
    }
    return S_FALSE;
}

// S_FALSE leaves the address as it is.
HRESULT CWebControlSite::TranslateUrl(DWORD, LPWSTR, LPWSTR* result) {
    if (result) {
        *result = nullptr;
    }
    return S_FALSE;
}

// S_FALSE leaves clipboard and drag data as the control made it.
HRESULT CWebControlSite::FilterDataObject(IDataObject*, IDataObject** result) {
    if (result) {
        *result = nullptr;
    }
    return S_FALSE;
}
