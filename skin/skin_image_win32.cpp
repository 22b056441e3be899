/*
 * Loads PNG pictures from the program's resources, or from a folder once one is set, and blends
 * label text into a frame. Both sources of bytes lead to the same WIC decoder, which yields a null
 * picture on failure, while a picture that cannot be found or read yields nullptr. Text is first
 * drawn by GDI into a separate surface and then blended pixel by pixel, because the frame needs
 * premultiplied alpha that GDI text output does not supply.
 */
#include "skin_image.h"

#include "memory_surface_win32.h"

#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Pictures are resources of type "PNG" of the program (button strips by their
// number), decoded with WIC; label text is drawn with GDI in the label face
// carried as a resource.

namespace {

// Owns one COM reference and releases it on destruction, so each early return in Decode cleans up.
// Copying is barred because two owners would release the same reference twice.
template <typename T> class CComRef {
public:
    CComRef() = default;
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;
    ~CComRef() {
        if (pointer) {
            pointer->Release();
        }
    }
    // Meant for an empty holder: filling it a second time would overwrite the first pointer
    // without releasing it.
    T** Out() { return &pointer; }
    T* operator->() const { return pointer; }
    T* Get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    T* pointer = nullptr;
};

// Copies code units one by one. Both types are 16 bits wide on Windows, so surrogate pairs stay
// intact.
std::wstring Wide(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// While this is empty, pictures come from the resources.
std::wstring& PictureFolder() {
    static std::wstring folder;
    return folder;
}

// COM for the decoder, once per thread; a thread that chose another apartment keeps it.
void EnsureCom() {
    thread_local const bool ready = [] {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
    }();
    (void)ready;
}

// Straight ARGB in memory order is WIC's 32bppBGRA.
CPicture Decode(const void* data, size_t size) {
    EnsureCom();
    CComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())))) {
        return {};
    }
    // The stream reads the caller's memory without copying it, so data must stay alive until the
    // pixels are copied out. That happens before this function returns.
    CComRef<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.Out())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)),
                                            static_cast<DWORD>(size)))) {
        return {};
    }
    CComRef<IWICBitmapDecoder> decoder;
    CComRef<IWICBitmapFrameDecode> frame;
    CComRef<IWICBitmapSource> converted;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
        FAILED(decoder->GetFrame(0, frame.Out())) ||
        FAILED(
            WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out()))) {
        return {};
    }
    UINT width = 0;
    UINT height = 0;
    // With both sides at most 16384, the byte count below is at most 16384 * 16384 * 4 =
    // 1073741824, which fits in a UINT.
    if (FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 ||
        height > 16384) {
        return {};
    }
    CPicture picture(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Writes all rows from the first one on with a stride of width * 4, which relies on the
    // picture storing its rows without gaps.
    if (FAILED(converted->CopyPixels(nullptr, width * 4, width * height * 4,
                                     reinterpret_cast<BYTE*>(picture.Row(0))))) {
        return {};
    }
    return picture;
}

bool ReadFileBytes(const std::wstring& path, std::vector<char>& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    // Sizes from 268435456 bytes up are refused, so the casts to DWORD below lose nothing.
    bool read = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart < (1 << 28);
    if (read) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read; a short read counts as failure.
        read = bytes.empty() ||
               (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                got == bytes.size());
    }
    CloseHandle(file);
    return read;
}

// "101.PNG" -> 101: the number a button strip is carried under.
int StripNumber(const std::wstring& name) {
    const size_t dot = name.find(L'.');
    if (dot == 0 || dot == std::wstring::npos || dot > 5 || _wcsicmp(name.c_str() + dot, L".PNG")) {
        return 0;
    }
    int number = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < L'0' || name[i] > L'9') {
            return 0;
        }
        number = number * 10 + (name[i] - L'0');
    }
    return number <= 0xFFFF ? number : 0;
}

// The label face from the resources, private to the process; its family name.
const wchar_t* LabelFace() {
    static const bool loaded = [] {
        const HMODULE module = GetModuleHandleW(nullptr);
        const HRSRC found = FindResourceW(module, L"KORVATHLABEL.TTF", MAKEINTRESOURCEW(10));
        const HGLOBAL block = found ? LoadResource(module, found) : nullptr;
        void* bytes = block ? LockResource(block) : nullptr;
        DWORD faces = 0;
        return bytes && AddFontMemResourceEx(bytes, SizeofResource(module, found), nullptr,
                                             &faces) != nullptr;
    }();
    (void)loaded;
    return L"Korvath Label";
}

// Computes channel * alpha / 255, rounded, without a division: 255 and 128 give t = 32768, then
// (32768 + 128) >> 8 = 128. Two values of 255 give 255 again.
uint32_t Scale255(uint32_t channel, uint32_t alpha) {
    const uint32_t t = channel * alpha + 0x80;
    return (t + (t >> 8)) >> 8;
}

} // namespace

void SetPngResourceFolder(const std::u16string& folder) {
    PictureFolder() = Wide(folder);
}

std::unique_ptr<CPicture> LoadPngResource(const std::u16string& name) {
    const std::wstring wide = Wide(name);
    if (!PictureFolder().empty()) {
        // The file system ignores case, as the resource lookup does.
        std::vector<char> bytes;
        // Names with a separator are refused, so only entries of the folder itself can be found.
        if (wide.find_first_of(L"\\/") != std::wstring::npos ||
            !ReadFileBytes(PictureFolder() + L"\\" + wide, bytes)) {
            return nullptr;
        }
        return std::make_unique<CPicture>(Decode(bytes.data(), bytes.size()));
    }
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, wide.c_str(), L"PNG");
    if (!found) {
        // A resource carried under that very name wins; the number is tried only after it.
        if (const int number = StripNumber(wide)) {
            found = FindResourceW(module, MAKEINTRESOURCEW(number), L"PNG");
        }
    }
    const HGLOBAL block = found ? LoadResource(module, found) : nullptr;
    const void* bytes = block ? LockResource(block) : nullptr;
    if (!bytes) {
        return nullptr;
    }
    // A picture that does not decode stays null: size 0 x 0, draws nothing.
    return std::make_unique<CPicture>(Decode(bytes, SizeofResource(module, found)));
}

void DrawLabelText(CFrame& frame, const LabelSpec& label, int32_t scale) {
    const int32_t s = std::max(1, scale);
    // From here on the box is in device pixels: left 10 and right 60 at scale 2 make 100.
    const int32_t width = (label.rect.right - label.rect.left) * s;
    const int32_t height = (label.rect.bottom - label.rect.top) * s;
    if (frame.IsNull() || width <= 0 || height <= 0 || label.text.empty()) {
        return;
    }
    // White text on black in a surface of the box's size, grey anti-aliased:
    // its brightness is the text's coverage, which becomes the alpha of the
    // label's colour over the frame. The surface's edges clip the text.
    const CMemorySurface surface(width, height, CMemorySurface::Rows::TopDown);
    if (!surface.IsValid()) {
        return;
    }
    HDC memory = surface.Dc();
    void* bits = surface.Bits();
    // Pixels the text does not touch must read as black, which means coverage 0.
    std::memset(bits, 0, static_cast<size_t>(width) * height * 4);

    const LogFont& record = label.font;
    const bool ownFace = record.faceName.empty();
    LOGFONTW logFont{};
    // The record's height is the face's pixel size, as on Linux: a negative
    // height asks GDI for the em, a positive one for the taller cell.
    logFont.lfHeight = -std::abs(record.height) * s;
    logFont.lfWidth = record.width * s;
    logFont.lfEscapement = record.escapement;
    logFont.lfOrientation = record.orientation;
    logFont.lfWeight = record.weight;
    logFont.lfItalic = record.italic;
    logFont.lfUnderline = record.underline;
    logFont.lfStrikeOut = record.strikeOut;
    // The carried face is matched by its name, whatever the record's character set.
    logFont.lfCharSet = ownFace ? DEFAULT_CHARSET : record.charSet;
    logFont.lfOutPrecision = record.outPrecision;
    logFont.lfClipPrecision = record.clipPrecision;
    logFont.lfQuality = ANTIALIASED_QUALITY; // coverage, never colour fringes
    logFont.lfPitchAndFamily = record.pitchAndFamily;
    const std::wstring face = ownFace ? std::wstring(LabelFace()) : Wide(record.faceName);
    // Copies at most 31 characters; the structure was zeroed, so the terminator is already there.
    wcsncpy(logFont.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ previousFont = font ? SelectObject(memory, font) : nullptr;
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(255, 255, 255));

    std::wstring line = Wide(label.text);
    std::replace(line.begin(), line.end(), L'\n', L' ');
    std::replace(line.begin(), line.end(), L'\r', L' ');
    RECT box{0, 0, width, height};
    // Without DT_NOPREFIX an ampersand would vanish and underline the next letter.
    DrawTextW(memory, line.c_str(), static_cast<int>(line.size()), &box,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    // GDI may batch its drawing, so it has to finish before the surface's memory is read directly.
    GdiFlush();

    const uint32_t colourAlpha = label.color >> 24;
    const int32_t left = label.rect.left * s;
    const int32_t top = label.rect.top * s;
    uint32_t* target = frame.Bits();
    const auto* drawn = static_cast<const uint32_t*>(bits);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t fy = top + y;
        // The box may reach beyond the frame; rows and columns outside it are skipped.
        if (fy < 0 || fy >= frame.Height()) {
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const int32_t fx = left + x;
            const uint32_t pixel = drawn[static_cast<size_t>(y) * width + x];
            const uint32_t coverage =
                std::max({(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF});
            if (fx < 0 || fx >= frame.Width() || coverage == 0) {
                continue;
            }
            // The colour's own alpha is scaled by the coverage, so half-covered edge pixels of a
            // translucent label become fainter still.
            const uint32_t a = Scale255(colourAlpha, coverage);
            const uint32_t source = Premultiply((a << 24) | (label.color & 0x00FFFFFF));
            uint32_t& destination = target[static_cast<size_t>(fy) * frame.Width() + fx];
            uint32_t blended = 0;
            // Source-over on premultiplied channels, alpha included. With a = 128 over an opaque
            // pixel, the old alpha shrinks to 127 and 128 + 127 = 255, so the frame stays opaque.
            // The cap keeps a rounding excess from carrying into the next channel.
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t over = Scale255((destination >> shift) & 0xFF, 0xFF - a);
                blended |= std::min<uint32_t>(((source >> shift) & 0xFF) + over, 0xFF) << shift;
            }
            destination = blended;
        }
    }

    // The font has to be deselected first, since GDI does not delete one that is still selected
    // into a device context.
    if (previousFont) {
        SelectObject(memory, previousFont);
    }
    if (font) {
        DeleteObject(font);
    }
}
