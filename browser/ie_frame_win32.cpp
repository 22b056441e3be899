/*
 * Joins the toolkit's pane interface to a CWebPane, which hosts the page. CreatePane turns the
 * failure picture into the pane's size, shape and fallback image in device pixels, then hands them
 * over with the address. Events come back through the callbacks set in the constructor and go on
 * to the owner as window messages, so the owner must be stored before the pane is created. The
 * free functions at the end let callers reach the field through a plain CPane pointer or a window
 * handle.
 */
#include "ie_frame_win32.h"

#include "browser_emulation.h"
#include "region.h"
#include "skin_image.h"
#include "window_handle_win32.h"
#include "window_message.h"

#include <windows.h>

#include <cmath>
#include <vector>

namespace {

// Copies unit by unit: wchar_t is 16 bits wide on Windows, so surrogate pairs pass through
// unchanged.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string Utf16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

// The region in device pixels: scaled from the picture's pixels to size.
HRGN MakeRegion(const CRegion& region, const CPicture& picture, SIZE size) {
    const std::vector<Rect>& rects = region.Rects();
    std::vector<char> buffer(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    const Rect bounds = region.BoundingBox();
    // Rectangles go from position and size to edges, the right and bottom ones exclusive: x 10
    // with width 20 becomes left 10, right 30.
    data->rdh.rcBound = {bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
    auto* out = reinterpret_cast<RECT*>(data->Buffer);
    for (const Rect& rect : rects) {
        *out++ = {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    }
    XFORM scaling{};
    scaling.eM11 = static_cast<FLOAT>(size.cx) / static_cast<FLOAT>(picture.Width());
    scaling.eM22 = static_cast<FLOAT>(size.cy) / static_cast<FLOAT>(picture.Height());
    const bool same = size.cx == picture.Width() && size.cy == picture.Height();
    // A null transform means no scaling. Otherwise a picture 400 wide shown at 300 gives eM11 =
    // 0.75, and an edge at 40 lands at 30.
    return ExtCreateRegion(same ? nullptr : &scaling, static_cast<DWORD>(buffer.size()), data);
}

// Copies the pixels row by row into one block without gaps, so the result does not depend on the
// picture, which may be a local of CreatePane.
CWebPane::Picture PanePicture(const CPicture& picture) {
    CWebPane::Picture result;
    result.width = picture.Width();
    result.height = picture.Height();
    result.argb.reserve(static_cast<size_t>(result.width) * static_cast<size_t>(result.height));
    for (int32_t y = 0; y < result.height; ++y) {
        const uint32_t* row = picture.Row(y);
        result.argb.insert(result.argb.end(), row, row + result.width);
    }
    return result;
}

} // namespace

CIEFrame::CIEFrame() {
    // PaneFromWindow casts this back to CIEFrame, so it must be stored as exactly that type, not
    // as a CPane pointer.
    pane.context = this;
    // The owner's handler takes them as the toolkit means them (a key from
    // the pane keeps its KKEY_FROM_PANE).
    pane.events.loaded = [this](bool pageFailed) {
        // Set before the message goes out, so an owner that reads the member while handling it
        // sees the same answer as in lParam.
        failed = pageFailed ? 1 : 0;
        SendWindowMessage(owner, WM_PANE_LOADED,
                          reinterpret_cast<uintptr_t>(static_cast<CPane*>(this)), failed);
    };
    pane.events.clicked = [this] {
        SendWindowMessage(owner, WM_PANE_CLICKED,
                          reinterpret_cast<uintptr_t>(static_cast<CPane*>(this)), 0);
    };
    pane.events.closeRequested = [this] { PostWindowMessage(owner, KWM_CLOSE); };
    pane.events.keyDown = [this](uintptr_t key, bool shift) {
        // Shift is reported for Tab alone; Shift+Enter arrives as plain Enter.
        SendWindowMessage(owner, KWM_KEYDOWN, key,
                          KKEY_FROM_PANE | (shift && key == KVK_TAB ? KKEY_SHIFT : 0));
    };
}

CIEFrame::~CIEFrame() = default;

WindowHandle CIEFrame::CreatePane(WindowHandle ownerWindow, const std::u16string& failImage,
                                  const std::u16string& url, Point offset) {
    failed = 0;
    failPicture = LoadPngResource(failImage);
    if (!failPicture || failPicture->IsNull()) {
        // An empty picture counts as a missing one; dropping it makes Size answer zero.
        failPicture.reset();
        return nullptr;
    }
    owner = ownerWindow;
    // The skinned windows are drawn at the screen's scale; so is the pane:
    // its offset and size in device pixels, from the 2x picture where the
    // screen is denser than 1x and one is carried.
    const UINT dpi = GetDpiForWindow(ToHwnd(owner));
    // 96 dpi is 1x, so 144 gives 1.5. A dpi of 0, the answer for an invalid window, falls back to
    // 1x.
    const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
    std::unique_ptr<CPicture> picture2x;
    if (scale > 1.0) {
        picture2x = LoadPngResource2x(failImage, *failPicture);
    }
    const CPicture& shown = picture2x ? *picture2x : *failPicture;
    CWebPane::Placement placement;
    placement.owner = ToHwnd(owner);
    // Rounds to the nearest pixel, halves away from zero: an offset of 21 at 1.5 is 31.5 and
    // becomes 32.
    placement.offset = {static_cast<LONG>(std::lround(offset.x * scale)),
                        static_cast<LONG>(std::lround(offset.y * scale))};
    // Measured from the 1x picture even when the 2x one is shown, since scale already holds the
    // enlargement; MakeRegion fits the shown picture's outline to this size.
    placement.size = {static_cast<LONG>(std::lround(failPicture->Width() * scale)),
                      static_cast<LONG>(std::lround(failPicture->Height() * scale))};
    placement.scale = scale;
    HRGN shape =
        MakeRegion(RegionFromAlpha(shown, shown.Width(), shown.Height()), shown, placement.size);
    // The one-line text page keeps a native field where the page fails.
    const bool fieldPage = url == TextPageAddress();
    if (!pane.Create(placement, PanePicture(shown), shape, Wide(url), fieldPage)) {
        return nullptr;
    }
    return pane.Window();
}

WindowHandle CIEFrame::Window() const {
    return pane.Window();
}

void CIEFrame::TakeKeyboard() {
    pane.TakeKeyboard();
}

Point CIEFrame::Size() const {
    // The window is checked too, because the picture stays loaded when pane.Create fails.
    if (!pane.Window() || !failPicture) {
        return {};
    }
    return {failPicture->Width(), failPicture->Height()};
}

std::u16string CIEFrame::GetFieldText() const {
    return Utf16(pane.GetFieldText());
}

void CIEFrame::SetFieldText(const std::u16string& text) {
    pane.SetFieldText(Wide(text));
}

void CIEFrame::DisableField() {
    pane.DisableField();
}

// A null pane, or one of another class, reads as empty text; the two functions below then do
// nothing.
std::u16string GetFieldText(CPane* pane) {
    auto* frame = dynamic_cast<CIEFrame*>(pane);
    return frame ? frame->GetFieldText() : std::u16string();
}

void SetFieldText(CPane* pane, const std::u16string& text) {
    if (auto* frame = dynamic_cast<CIEFrame*>(pane)) {
        frame->SetFieldText(text);
    }
}

void DisableField(CPane* pane) {
    if (auto* frame = dynamic_cast<CIEFrame*>(pane)) {
        frame->DisableField();
    }
}

// CreatePane compares its url with this exact string to recognise the text page, so callers should
// pass the result unaltered.
std::u16string TextPageAddress() {
    // res://<the executable's full path>/single_line_text.html
    const std::wstring path = ExecutablePath();
    if (path.empty()) {
        return {};
    }
    return u"res://" + Utf16(path) + u"/single_line_text.html";
}

CIEFrame* PaneFromWindow(WindowHandle paneWindow) {
    CWebPane* pane = CWebPane::FromWindow(ToHwnd(paneWindow));
    return pane ? static_cast<CIEFrame*>(pane->context) : nullptr;
}
