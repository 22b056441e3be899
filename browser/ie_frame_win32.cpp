#include "ie_frame_win32.h"

#include "region.h"
#include "skin_image.h"
#include "window_message.h"

#include <windows.h>

#include <vector>

namespace {

// The window backend's handles are the windows themselves.
HWND NativeWindow(WindowHandle handle) {
    return static_cast<HWND>(handle);
}

std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string Utf16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

HRGN MakeRegion(const CRegion& region) {
    const std::vector<Rect>& rects = region.Rects();
    std::vector<char> buffer(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = static_cast<DWORD>(rects.size());
    data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    const Rect bounds = region.BoundingBox();
    data->rdh.rcBound = {bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
    auto* out = reinterpret_cast<RECT*>(data->Buffer);
    for (const Rect& rect : rects) {
        *out++ = {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    }
    return ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()), data);
}

} // namespace

CIEFrame::CIEFrame() {
    pane.context = this;
    pane.events.loaded = [this](bool pageFailed) {
        failed = pageFailed ? 1 : 0;
        SendMessageW(NativeWindow(owner), WM_PANE_LOADED,
                     reinterpret_cast<WPARAM>(static_cast<CPane*>(this)), failed);
    };
    pane.events.clicked = [this] {
        SendMessageW(NativeWindow(owner), WM_PANE_CLICKED,
                     reinterpret_cast<WPARAM>(static_cast<CPane*>(this)), 0);
    };
    pane.events.closeRequested = [this] { PostMessageW(NativeWindow(owner), WM_CLOSE, 0, 0); };
    pane.events.keyDown = [this](uintptr_t key, bool shift) {
        SendMessageW(NativeWindow(owner), KWM_KEYDOWN, key,
                     KKEY_FROM_PANE | (shift && key == KVK_TAB ? KKEY_SHIFT : 0));
    };
}

CIEFrame::~CIEFrame() = default;

WindowHandle CIEFrame::CreatePane(WindowHandle ownerWindow, const std::u16string& failImage,
                                  const std::u16string& url, Point offset) {
    failed = 0;
    failPicture = LoadPngResource(failImage);
    if (!failPicture || failPicture->IsNull()) {
        failPicture.reset();
        return nullptr;
    }
    owner = ownerWindow;
    CWebPane::Picture picture;
    picture.width = failPicture->Width();
    picture.height = failPicture->Height();
    picture.argb.reserve(static_cast<size_t>(picture.width) * picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint32_t* row = failPicture->Row(y);
        picture.argb.insert(picture.argb.end(), row, row + picture.width);
    }
    // The owner's window origin; its move handling keeps the pane at offset.
    RECT ownerRect{};
    GetWindowRect(NativeWindow(owner), &ownerRect);
    const POINT position{ownerRect.left + offset.x, ownerRect.top + offset.y};
    HRGN shape = MakeRegion(RegionFromAlpha(*failPicture, picture.width, picture.height));
    const bool fieldPage = url == TextPageAddress();
    if (!pane.Create(NativeWindow(owner), position, std::move(picture), shape, Wide(url),
                     fieldPage)) {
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
    RECT rect{};
    if (!pane.Window() || !GetWindowRect(pane.Window(), &rect)) {
        return {};
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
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

std::u16string TextPageAddress() {
    // res://<the executable's full path>/single_line_text.html
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return u"res://" + Utf16(path) + u"/single_line_text.html";
}

CIEFrame* PaneFromWindow(WindowHandle paneWindow) {
    CWebPane* pane = CWebPane::FromWindow(NativeWindow(paneWindow));
    return pane ? static_cast<CIEFrame*>(pane->context) : nullptr;
}
