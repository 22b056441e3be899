#pragma once

#include <windows.h>

#include <cstdint>

// A 32-bit device-independent bitmap selected into a memory device context
// compatible with the screen, both released with the object. Its rows run
// top-down or bottom-up in memory as asked.
class CMemorySurface {
public:
    enum class Rows { TopDown, BottomUp };

    CMemorySurface(int32_t width, int32_t height, Rows rows);
    ~CMemorySurface();
    CMemorySurface(const CMemorySurface&) = delete;
    CMemorySurface& operator=(const CMemorySurface&) = delete;

    // False if the bitmap could not be made; Dc and Bits are then unusable.
    bool IsValid() const { return m_bits != nullptr; }
    HDC Dc() const { return m_dc; }
    // Width * height pixels of four bytes, blue first.
    void* Bits() const { return m_bits; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    void* m_bits = nullptr;
};
