/*
 * Makes a bitmap that GDI can draw on and code can write directly, then undoes the steps in
 * reverse.
 */
#include "memory_surface_win32.h"

CMemorySurface::CMemorySurface(int32_t width, int32_t height, Rows rows) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes a DIB's rows run top-down, a positive one bottom-up.
    info.bmiHeader.biHeight = rows == Rows::TopDown ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (m_bitmap && bits) {
        m_bits = bits;
        m_previous = SelectObject(m_dc, m_bitmap);
    }
}

CMemorySurface::~CMemorySurface() {
    // A bitmap cannot be deleted while selected into a device context, so the earlier one goes
    // back first.
    if (m_previous) {
        SelectObject(m_dc, m_previous);
    }
    if (m_bitmap) {
        DeleteObject(m_bitmap);
    }
    if (m_dc) {
        DeleteDC(m_dc);
    }
}
